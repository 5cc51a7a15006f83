#pragma once
// A whole PDF file written around hand-made objects: the objects' texts are
// numbered 1, 2, ... (object 1 is the catalog) and the classic cross-reference
// table and trailer are computed, so tests only write the objects.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace px::test {

inline std::string PdfFileOfObjects(const std::vector<std::string>& objects,
                                    const std::string& header = "%PDF-1.4\n") {
  std::string file = header;
  std::vector<size_t> offsets;
  for (size_t k = 0; k < objects.size(); ++k) {
    offsets.push_back(file.size());
    file += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const size_t xref = file.size();
  file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    file += line;
  }
  file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  return file;
}

// LZW data as PDF writers make it: a clear code first, codes of 9 to 12
// bits, most significant bit first, widened one code early (earlyChange) or
// when the table reaches the width's limit, and the end code.
inline std::string LzwEncode(const std::string& data, bool earlyChange = true) {
  std::map<std::string, int> table;
  for (int i = 0; i < 256; ++i) table[std::string(1, static_cast<char>(i))] = i;
  int next = 258, width = 9, emitted = 0;
  uint64_t buffer = 0;
  int bits = 0;
  std::string out;
  auto put = [&](int code) {
    buffer = (buffer << width) | static_cast<unsigned>(code);
    bits += width;
    while (bits >= 8) {
      out += static_cast<char>(buffer >> (bits - 8));
      bits -= 8;
    }
  };
  // The reader adds an entry for every code but the first and widens when
  // its next entry (plus one, early) reaches the limit.
  auto send = [&](int code) {
    put(code);
    ++emitted;
    const int readerNext = 257 + emitted;
    while (width < 12 && readerNext + (earlyChange ? 1 : 0) >= (1 << width)) ++width;
  };
  put(256);
  std::string w;
  for (char c : data) {
    if (table.count(w + c)) {
      w += c;
      continue;
    }
    send(table[w]);
    if (next < 4096) table[w + c] = next++;
    w = std::string(1, c);
  }
  if (!w.empty()) send(table[w]);
  put(257);
  if (bits > 0) out += static_cast<char>(buffer << (8 - bits));
  return out;
}

}  // namespace px::test
