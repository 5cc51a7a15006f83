#include "pdf/UnitPDFStreams.h"

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "pdf/UnitPDFCCITTStream.h"
#include "pdf/UnitPDFLZWStream.h"
#include "pdf/UnitPDFUtilities.h"

namespace px {
namespace {

struct RegistryEntry {
  std::unique_ptr<TPDFStreamFilter> filter;
  std::string name;
};

std::vector<RegistryEntry>& registry() {
  static std::vector<RegistryEntry> entries = [] {
    std::vector<RegistryEntry> list;
    auto add = [&list](std::unique_ptr<TPDFStreamFilter> filter, const char* name) {
      list.push_back({std::move(filter), name});
    };
    add(std::make_unique<TPDFSCBase16>(), "ASCIIHexDecode");
    add(std::make_unique<TPDFSCBase16>(), "AHx");
    add(std::make_unique<TPDFSCBase85>(), "ASCII85Decode");
    add(std::make_unique<TPDFSCBase85>(), "A85");
    add(std::make_unique<TPDFSCFlate>(), "FlateDecode");
    add(std::make_unique<TPDFSCFlate>(), "Fl");
    add(std::make_unique<TPDFSCLZW>(), "LZWDecode");
    add(std::make_unique<TPDFSCLZW>(), "LZW");
    add(std::make_unique<TPDFSCCCITT>(), "CCITTFaxDecode");
    add(std::make_unique<TPDFSCCCITT>(), "CCF");
    add(std::make_unique<TPDFSCRunLength>(), "RunLengthDecode");
    add(std::make_unique<TPDFSCRunLength>(), "RL");
    add(std::make_unique<TPDFSCJPeg>(), "DCTDecode");
    add(std::make_unique<TPDFSCJPeg>(), "DCT");
    return list;
  }();
  return entries;
}

// The range [start, start + length) clipped to the data.
void clipRange(const TPDFBuffer& data, int32_t& start, int32_t& length) {
  const int64_t size = static_cast<int64_t>(data.size());
  if (start < 0) start = 0;
  if (start > size) start = static_cast<int32_t>(size);
  if (length < 0) length = 0;
  if (static_cast<int64_t>(start) + length > size) length = static_cast<int32_t>(size - start);
}

bool isSkippedByte(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

[[noreturn]] void notImplemented(const char* className) {
  Assert(false, std::string("Not implemented: ") + className + ".Encode");
  std::abort();
}

void ensureCapacity(TPDFBuffer& output, size_t needed) {
  if (static_cast<int64_t>(needed) > MaxDecodedStreamSize)
    RaisePDFReadError(0, "Decoded stream exceeds the size limit");
  if (needed > output.size()) output.resize(std::max(needed, output.size() + output.size() / 2));
}

// TIFF predictor 2 stores each sample as the difference to the same colour
// component of the pixel to its left, modulo the sample size; rows start
// afresh. Samples are packed most significant bit first, 16-bit samples are
// big-endian, so the differences cannot be undone byte by byte.
void undoTiffPredictor(const uint8_t* in, uint8_t* out, int64_t samples, int64_t colors, int bits) {
  if (bits == 8) {
    for (int64_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>(in[i] + (i >= colors ? out[i - colors] : 0));
  } else if (bits == 16) {
    for (int64_t i = 0; i < samples; ++i) {
      unsigned value = (in[2 * i] << 8) | in[2 * i + 1];
      if (i >= colors) value += (out[2 * (i - colors)] << 8) | out[2 * (i - colors) + 1];
      out[2 * i] = static_cast<uint8_t>(value >> 8);
      out[2 * i + 1] = static_cast<uint8_t>(value);
    }
  } else {
    // out starts zeroed; samples are or-ed into place.
    const unsigned mask = (1u << bits) - 1;
    auto shiftOf = [bits](int64_t i) { return 8 - bits - static_cast<int>((i * bits) & 7); };
    for (int64_t i = 0; i < samples; ++i) {
      const int64_t at = (i * bits) >> 3;
      unsigned value = (in[at] >> shiftOf(i)) & mask;
      if (i >= colors) value += (out[((i - colors) * bits) >> 3] >> shiftOf(i - colors)) & mask;
      out[at] = static_cast<uint8_t>(out[at] | ((value & mask) << shiftOf(i)));
    }
  }
}

}  // namespace

void RegisterStreamFilter(std::string name, std::unique_ptr<TPDFStreamFilter> filter) {
  Assert(filter != nullptr, "RegisterStreamFilter: nil filter");
  registry().push_back({std::move(filter), std::move(name)});
}

TPDFStreamFilter& FindStreamFilter(std::string_view name) {
  for (auto& entry : registry())
    if (entry.name == name) return *entry.filter;
  throw Exception("Stream enfilter/defilter not found: " + std::string(name));
}

// ---------------------------------------------------------------------------
// Predictors

void TPDFSCPredicter::ApplyPredictor(TPDFCollection* collection, TPDFDictionary* decodeParms, TPDFBuffer& output) {
  if (!decodeParms) return;
  const int32_t predictor = decodeParms->GetInteger(collection, "Predictor", 1);
  if (predictor == 1) return;
  if (predictor != 2 && (predictor < 10 || predictor > 15))
    throw Exception("Invalid stream decode parameter: predictor: " + std::to_string(predictor));
  const int64_t colors = decodeParms->GetInteger(collection, "Colors", 1);
  const int64_t columns = decodeParms->GetInteger(collection, "Columns", 1);
  const int64_t bits = decodeParms->GetInteger(collection, "BitsPerComponent", 8);
  if (colors <= 0 || colors > 32) RaisePDFReadError(0, "Invalid stream decode parameter: Colors");
  if (columns <= 0) RaisePDFReadError(0, "Invalid stream decode parameter: Columns");
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
    RaisePDFReadError(0, "Invalid stream decode parameter: BitsPerComponent");
  const int64_t rowLength = (columns * colors * bits + 7) / 8;
  const int64_t distance = std::max<int64_t>(1, (colors * bits + 7) / 8);
  const bool tagged = predictor >= 10;
  const int64_t encodedRow = rowLength + (tagged ? 1 : 0);
  int64_t rows = static_cast<int64_t>(output.size()) / encodedRow;
  // A short last row of a tagged predictor is kept as far as it goes (its tag
  // and at least one byte): images whose data ends early lose only what is
  // missing.
  const int64_t partial = tagged ? static_cast<int64_t>(output.size()) % encodedRow - 1 : 0;
  TPDFBuffer result(static_cast<size_t>(rows * rowLength + std::max<int64_t>(partial, 0)));
  if (partial > 0) ++rows;
  if (!tagged) {
    for (int64_t r = 0; r < rows; ++r)
      undoTiffPredictor(output.data() + r * rowLength, result.data() + r * rowLength, columns * colors, colors,
                        static_cast<int>(bits));
    output = std::move(result);
    return;
  }
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* in = output.data() + r * encodedRow + 1;
    uint8_t* out = result.data() + r * rowLength;
    const uint8_t* up = r > 0 ? out - rowLength : nullptr;
    const int type = output[r * encodedRow] + 10;
    const int64_t length = std::min<int64_t>(rowLength, static_cast<int64_t>(result.size()) - r * rowLength);
    for (int64_t i = 0; i < length; ++i) {
      const int left = i >= distance ? out[i - distance] : 0;
      const int above = up ? up[i] : 0;
      const int upperLeft = (up && i >= distance) ? up[i - distance] : 0;
      int value;
      switch (type) {
        case 10: value = in[i]; break;
        case 11: value = in[i] + left; break;
        case 12: value = in[i] + above; break;
        case 13: value = in[i] + (left + above) / 2; break;
        case 14: {
          int p = left + above - upperLeft;
          int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - upperLeft);
          int predicted = (pa <= pb && pa <= pc) ? left : (pb <= pc ? above : upperLeft);
          value = in[i] + predicted;
          break;
        }
        default: RaisePDFReadError(0, "Invalid predictor row type " + std::to_string(type));
      }
      out[i] = static_cast<uint8_t>(value);
    }
  }
  output = std::move(result);
}

// ---------------------------------------------------------------------------
// ASCIIHexDecode

void TPDFSCBase16::Decode(const TPDFBuffer& data, int32_t start, int32_t length, int32_t& endPos, TPDFCollection*,
                          TPDFDictionary*, TPDFDictionary*, TPDFBuffer& output) {
  clipRange(data, start, length);
  output.clear();
  output.reserve(length / 2 + 1);
  int high = -1;
  int32_t pos = start;
  const int32_t end = start + length;
  bool closed = false;
  while (pos < end) {
    uint8_t c = data[pos++];
    int value = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (value >= 0) {
      if (high < 0) {
        high = value;
      } else {
        output.push_back(static_cast<uint8_t>(high * 16 + value));
        high = -1;
      }
    } else if (c == '>') {
      closed = true;
      break;
    } else if (!isSkippedByte(c)) {
      throw EPDFException("Invalid character in Base16 encoded stream");
    }
  }
  (void)closed;
  if (high >= 0) output.push_back(static_cast<uint8_t>(high * 16));
  endPos = pos;
}

void TPDFSCBase16::Encode(const TPDFBuffer&, TPDFBuffer&) { notImplemented("TPDFSCBase16"); }

// ---------------------------------------------------------------------------
// ASCII85Decode

void TPDFSCBase85::Decode(const TPDFBuffer& data, int32_t start, int32_t length, int32_t& endPos, TPDFCollection*,
                          TPDFDictionary*, TPDFDictionary*, TPDFBuffer& output) {
  static const uint64_t weights[4] = {52200625u, 614125u, 7225u, 85u};
  clipRange(data, start, length);
  output.clear();
  output.reserve(static_cast<size_t>(length) * 4 / 5 + 32);
  // Five digits reach 85^5 - 1, beyond 32 bits: a group above 2^32 - 1 is
  // not one that an encoder writes, and it must not wrap into other bytes.
  uint64_t accumulator = 0;
  int k = 0;
  int32_t pos = start;
  auto checkGroup = [&] {
    if (accumulator > 0xFFFFFFFFu) RaisePDFReadError(pos, "Base85.Decode: Group value out of range.");
  };
  const int32_t end = start + length;
  auto put4 = [&](uint64_t value, int count) {
    if (static_cast<int64_t>(output.size()) + count > MaxDecodedStreamSize)
      RaisePDFReadError(pos, "Decoded stream exceeds the size limit");
    for (int i = 0; i < count; ++i) output.push_back(static_cast<uint8_t>(value >> (24 - 8 * i)));
  };
  while (pos < end) {
    uint8_t c = data[pos++];
    if (c >= '!' && c <= 'u') {
      uint32_t value = c - '!';
      if (k < 4) {
        accumulator += value * weights[k];
        ++k;
      } else {
        accumulator += value;
        checkGroup();
        put4(accumulator, 4);
        accumulator = 0;
        k = 0;
      }
    } else if (c == 0 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32) {
      continue;
    } else if (c == 'z') {
      if (k != 0) throw Exception("Base85.Decode: Unexpected character \"z\".");
      put4(0, 4);
    } else if (c == '~') {
      if (pos >= end || data[pos] != '>' || k == 1) throw Exception("Base85.Decode: Unexpected EOS (1).");
      ++pos;
      if (k > 1) {
        accumulator += weights[k - 1];
        checkGroup();
        put4(accumulator, k - 1);
      }
      endPos = pos;
      return;
    } else {
      throw Exception("Base85.Decode: Unexpected character (1).");
    }
  }
  if (k != 0) RaisePDFReadError(pos, "Base85.Decode: Unexpected EOS (2).");
  endPos = pos;
}

void TPDFSCBase85::Encode(const TPDFBuffer&, TPDFBuffer&) { notImplemented("TPDFSCBase85"); }

// ---------------------------------------------------------------------------
// FlateDecode

namespace {

int32_t directInteger(const TPDFDictionary* dictionary, std::string_view key, int32_t fallback) {
  auto* value = dictionary ? dynamic_cast<TPDFInteger*>(dictionary->Find(key)) : nullptr;
  return value ? value->Value : fallback;
}

std::string directName(const TPDFObject* object) {
  auto* name = dynamic_cast<const TPDFName*>(object);
  return name ? name->Name : std::string();
}

// The bytes an image whose only filter is Flate decodes to, from its size,
// depth and colours (0 when the stream is no such image or they are not
// given directly): its output is made that large at once rather than grown
// step by step from the compressed length.
int64_t imageBytes(const TPDFDictionary* stream, const TPDFDictionary* decodeParms) {
  if (!stream || directName(stream->Find("Subtype")) != "Image") return 0;
  const std::string filter = directName(stream->Find("Filter"));
  if (filter != "FlateDecode" && filter != "Fl") return 0;
  const int64_t width = directInteger(stream, "Width", 0), height = directInteger(stream, "Height", 0);
  if (width <= 0 || height <= 0) return 0;
  int64_t bits = directInteger(stream, "BitsPerComponent", 8), colours = 1;
  auto* mask = dynamic_cast<TPDFBoolean*>(stream->Find("ImageMask"));
  if (mask && mask->Value) {
    bits = 1;
  } else {
    TPDFObject* space = stream->Find("ColorSpace");
    std::string family = directName(space);
    if (auto* array = dynamic_cast<TPDFArray*>(space); array && array->Count() > 0) family = directName(array->GetItem(0));
    if (family == "DeviceRGB" || family == "RGB" || family == "CalRGB" || family == "Lab" || family == "ICCBased")
      colours = 3;
    else if (family == "DeviceCMYK" || family == "CMYK")
      colours = 4;
  }
  if (bits <= 0 || bits > 16) return 0;
  int64_t row = (width * colours * bits + 7) / 8;
  if (directInteger(decodeParms, "Predictor", 1) >= 10) ++row;
  return height > MaxDecodedStreamSize / row ? MaxDecodedStreamSize : row * height;
}

}  // namespace

namespace {

// Streams whose size is not known beforehand (object streams, page
// contents, fonts) are inflated into this buffer, kept by each thread from
// stream to stream, and copied out once at their exact size. Grown from the
// compressed length instead, the output was cleared and copied at every
// step, and each step's fresh memory cost its page faults, for a stream
// three to five times its compressed length several times over. Memory is
// handed out uncleared: zlib writes every byte that is copied out.
class InflateScratch {
 public:
  // Bytes past this are given back after the stream that needed them.
  static constexpr size_t Kept = size_t(4) << 20;
  static constexpr size_t Start = size_t(256) << 10;

  uint8_t* Data() { return bytes_.get(); }
  size_t Size() const { return size_; }
  // At least size bytes, the first used of them kept.
  void Grow(size_t size, size_t used) {
    if (size <= size_) return;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[size]);
    if (used) std::memcpy(grown.get(), bytes_.get(), used);
    bytes_ = std::move(grown);
    size_ = size;
  }
  void Trim() {
    if (size_ <= Kept) return;
    bytes_.reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace

void TPDFSCFlate::Decode(const TPDFBuffer& data, int32_t start, int32_t length, int32_t& endPos,
                         TPDFCollection* collection, TPDFDictionary* stream, TPDFDictionary* decodeParms,
                         TPDFBuffer& output) {
  clipRange(data, start, length);
  output.clear();
  endPos = start;
  if (length <= 0) return;
  // Deflate packs at most about 1032 bytes into one, so an image that
  // claims more than that cannot make its output that large.
  const int64_t image = imageBytes(stream, decodeParms);
  const int64_t expected =
      image > 0 ? std::min({image + 64, int64_t(length) * 1032 + 1024, MaxDecodedStreamSize}) : 0;
  // An image is inflated into its output, made as large as the image at
  // once; anything else into the scratch buffer.
  thread_local InflateScratch scratch;
  uint8_t* base;
  size_t capacity;
  if (expected > 0) {
    output.resize(static_cast<size_t>(std::max<int64_t>(expected, 256)));
    base = output.data();
    capacity = output.size();
  } else {
    scratch.Grow(InflateScratch::Start, 0);
    base = scratch.Data();
    capacity = scratch.Size();
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EDecompressionError("Error with PDF FlateDecode filter");
  z.next_in = const_cast<Bytef*>(data.data() + start);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = base;
  z.avail_out = static_cast<uInt>(std::min<size_t>(capacity, UINT_MAX));
  int result;
  for (;;) {
    // Z_FINISH: a stream that fits in one call is inflated without keeping
    // zlib's window of the last 32 KB; one that does not goes on as with
    // Z_NO_FLUSH.
    result = inflate(&z, Z_FINISH);
    if (result == Z_STREAM_END) break;
    // Z_NEED_DICT (a preset dictionary PDF cannot supply) and every error end
    // decoding, as does input that ends before the compressed stream.
    if (result != Z_OK && result != Z_BUF_ERROR) break;
    if (z.avail_out > 0) {
      result = Z_DATA_ERROR;
      break;
    }
    const size_t used = static_cast<size_t>(z.next_out - base);
    size_t grown = expected > 0 ? used + used / 2 : used * 2;
    if (static_cast<int64_t>(grown) > MaxDecodedStreamSize) grown = static_cast<size_t>(MaxDecodedStreamSize);
    if (grown <= used) {
      result = Z_MEM_ERROR;
      break;
    }
    if (expected > 0) {
      output.resize(grown);
      base = output.data();
    } else {
      scratch.Grow(grown, used);
      base = scratch.Data();
    }
    z.next_out = base + used;
    z.avail_out = static_cast<uInt>(std::min<size_t>(grown - used, UINT_MAX));
  }
  const size_t total = static_cast<size_t>(z.next_out - base);
  const size_t consumed = z.total_in;
  int endResult = inflateEnd(&z);
  if (result != Z_STREAM_END || endResult < 0) {
    output.clear();
    scratch.Trim();
    throw EDecompressionError("Error with PDF FlateDecode filter");
  }
  if (expected > 0) {
    output.resize(total);
  } else {
    output.assign(base, base + total);
    scratch.Trim();
  }
  endPos = start + static_cast<int32_t>(consumed);
  ApplyPredictor(collection, decodeParms, output);
}

namespace {

// Every report of a session embeds the same logo and, mostly, the same font
// subsets, and deflating them at level 9 is most of the cost of producing a
// short report. Deflate is deterministic, so the encoding of large inputs
// seen recently is kept and handed out again: the bytes are the ones a fresh
// encoding gives. A hit is confirmed by comparing the whole input.
class FlateMemo {
 public:
  static constexpr size_t MinInput = 16384;

  // output: null only to ask whether the encoding is kept.
  bool Find(const TPDFBuffer& data, uLong checksum, TPDFBuffer* output) {
    std::lock_guard guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->Checksum == checksum && it->Input == data) {
        if (output) *output = it->Output;
        entries_.splice(entries_.begin(), entries_, it);
        return true;
      }
    return false;
  }

  void Add(const TPDFBuffer& data, uLong checksum, const TPDFBuffer& output) {
    const size_t cost = data.size() + output.size();
    if (cost > MaxBytes / 4) return;
    std::lock_guard guard(lock_);
    for (const Entry& e : entries_)
      if (e.Checksum == checksum && e.Input == data) return;
    entries_.push_front({checksum, data, output});
    bytes_ += cost;
    while (bytes_ > MaxBytes || entries_.size() > MaxEntries) {
      bytes_ -= entries_.back().Input.size() + entries_.back().Output.size();
      entries_.pop_back();
    }
  }

 private:
  static constexpr size_t MaxBytes = size_t(8) << 20;
  static constexpr size_t MaxEntries = 32;
  struct Entry {
    uLong Checksum;
    TPDFBuffer Input;
    TPDFBuffer Output;
  };
  std::mutex lock_;
  std::list<Entry> entries_;
  size_t bytes_ = 0;
};

FlateMemo& flateMemo() {
  static FlateMemo memo;
  return memo;
}

// A document deflates many small streams (page contents, character maps);
// setting up the level 9 state (a few hundred KB) for each costs more than
// compressing them. Each thread keeps one state and resets it, which starts
// every stream exactly as a fresh state would.
class Deflater {
 public:
  Deflater() {
    if (deflateInit(&z_, 9) != Z_OK) throw ECompressionError("TPDFSCFlate.Encode 1");
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Encode(const TPDFBuffer& data, TPDFBuffer& output) {
    if (deflateReset(&z_) != Z_OK) throw ECompressionError("TPDFSCFlate.Encode 1");
    output.resize(deflateBound(&z_, static_cast<uLong>(data.size())));
    z_.next_in = const_cast<Bytef*>(data.data());
    z_.avail_in = static_cast<uInt>(data.size());
    z_.next_out = output.data();
    z_.avail_out = static_cast<uInt>(output.size());
    const int result = deflate(&z_, Z_FINISH);
    const size_t total = z_.total_out;
    if (result != Z_STREAM_END) throw ECompressionError("TPDFSCFlate.Encode 2");
    output.resize(total);
  }

 private:
  z_stream z_{};
};

void deflateLevel9(const TPDFBuffer& data, TPDFBuffer& output) {
  thread_local Deflater deflater;
  deflater.Encode(data, output);
}

uLong checksumOf(const TPDFBuffer& data) { return crc32_z(crc32(0, nullptr, 0), data.data(), data.size()); }

}  // namespace

bool PDFFlateEncodingKept(const TPDFBuffer& data) {
  return data.size() >= FlateMemo::MinInput && flateMemo().Find(data, checksumOf(data), nullptr);
}

void TPDFSCFlate::Encode(const TPDFBuffer& data, TPDFBuffer& output) {
  if (data.size() < FlateMemo::MinInput) return deflateLevel9(data, output);
  const uLong checksum = checksumOf(data);
  if (flateMemo().Find(data, checksum, &output)) return;
  deflateLevel9(data, output);
  flateMemo().Add(data, checksum, output);
}

// ---------------------------------------------------------------------------
// LZWDecode, CCITTFaxDecode

void TPDFSCLZW::Decode(const TPDFBuffer& data, int32_t start, int32_t length, int32_t& endPos,
                       TPDFCollection* collection, TPDFDictionary*, TPDFDictionary* decodeParms, TPDFBuffer& output) {
  clipRange(data, start, length);
  output.clear();
  const bool earlyChange = !decodeParms || decodeParms->GetInteger(collection, "EarlyChange", 1) != 0;
  if (!PDFLZWDecode(data, start, length, endPos, output, earlyChange)) throw Exception("LZW Decoding failed.");
  ApplyPredictor(collection, decodeParms, output);
}

void TPDFSCLZW::Encode(const TPDFBuffer&, TPDFBuffer&) { notImplemented("TPDFSCLZW"); }

void TPDFSCCCITT::Decode(const TPDFBuffer& data, int32_t start, int32_t length, int32_t& endPos,
                         TPDFCollection* collection, TPDFDictionary* stream, TPDFDictionary* decodeParms,
                         TPDFBuffer& output) {
  clipRange(data, start, length);
  output.clear();
  // An image's height (H inline) bounds the white rows after damaged data.
  int32_t height = 0;
  if (stream)
    if (auto* h = dynamic_cast<TPDFInteger*>(stream->Find("Height") ? stream->Find("Height") : stream->Find("H")))
      height = h->Value;
  if (!PDFCCITTDecode(data, start, length, endPos, output, decodeParms, collection, height))
    throw Exception("CCITTFax Decoding failed.");
}

void TPDFSCCCITT::Encode(const TPDFBuffer&, TPDFBuffer&) { notImplemented("TPDFSCCCITT"); }

// ---------------------------------------------------------------------------
// RunLengthDecode

void TPDFSCRunLength::Decode(const TPDFBuffer& data, int32_t start, int32_t length, int32_t& endPos,
                             TPDFCollection*, TPDFDictionary*, TPDFDictionary*, TPDFBuffer& output) {
  clipRange(data, start, length);
  output.assign(static_cast<size_t>(length), 0);
  size_t written = 0;
  int32_t pos = start;
  const int32_t end = start + length;
  while (pos < end) {
    uint8_t l = data[pos++];
    if (l < 128) {
      int count = l + 1;
      if (pos + count > end) throw Exception("TPDFSCRunLength.Decode: Corrupt data (1).");
      ensureCapacity(output, written + count);
      std::copy_n(data.data() + pos, count, output.data() + written);
      written += count;
      pos += count;
    } else if (l > 128) {
      if (pos >= end) throw Exception("TPDFSCRunLength.Decode: Corrupt data (2).");
      int count = 257 - l;
      ensureCapacity(output, written + count);
      std::fill_n(output.data() + written, count, data[pos++]);
      written += count;
    } else {
      output.resize(written);
      endPos = pos;
      return;
    }
  }
  throw Exception("TPDFSCRunLength.Decode: Corrupt data (3).");
}

void TPDFSCRunLength::Encode(const TPDFBuffer&, TPDFBuffer&) { notImplemented("TPDFSCRunLength"); }

// ---------------------------------------------------------------------------
// DCTDecode

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's default handler exits the process; ours jumps back to the caller.
void jpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, error->message);
  std::longjmp(error->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}

// The library's errors end in a jump back to the caller's setjmp, its
// warnings say nothing.
void routeJpegErrors(jpeg_decompress_struct& info, JpegError& error) {
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  error.manager.emit_message = jpegSilence;
}

uint8_t mul255(int a, int b) { return static_cast<uint8_t>((a * b + 127) / 255); }

}  // namespace

void DecodeJPEG(const uint8_t* data, size_t length, TJPEGImage& image, int64_t maxPixels, bool adobeMarkerInverts) {
  image = TJPEGImage{};
  // Plain data only between setjmp and longjmp: nothing with a destructor
  // may be created in this frame after the setjmp.
  jpeg_decompress_struct info{};
  JpegError error{};
  routeJpegErrors(info, error);
  volatile int stage = 0;  // 0 header, 1 pixels
  volatile bool adobeInverted = false;
  TJPEGImage* out = &image;
  std::vector<uint8_t> row;
  std::vector<uint8_t>* rowPtr = &row;
  if (setjmp(error.jump) != 0) {
    const int code = error.manager.msg_code;
    jpeg_destroy_decompress(&info);
    // Running out of the memory allowed is refusal, not damaged pixels.
    if (stage == 0 || code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) {
      *out = TJPEGImage{};
      throw EPDFException(std::string("JPEG error: ") + error.message);
    }
    // Pixels that cannot be decoded are left blank, with the image's size.
    out->Damaged = true;
    out->Samples.assign(static_cast<size_t>(out->Width) * static_cast<size_t>(out->Components) *
                            static_cast<size_t>(out->Height),
                        0);
    return;
  }
  jpeg_create_decompress(&info);
  // A progressive image keeps every coefficient of the image in memory
  // (twice the bytes of its samples); without a limit a few bytes of header
  // could demand gigabytes. There is no backing store, so going over the
  // limit ends decoding with an error.
  info.mem->max_memory_to_use = static_cast<long>(MaxDecodedStreamSize);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
  jpeg_read_header(&info, TRUE);
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    info.out_color_space = JCS_CMYK;
    adobeInverted = adobeMarkerInverts && info.saw_Adobe_marker;
  } else if (info.num_components == 1) {
    info.out_color_space = JCS_GRAYSCALE;
  } else {
    info.out_color_space = JCS_RGB;
  }
  jpeg_calc_output_dimensions(&info);
  const int components = info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  // Refused before libjpeg allocates anything for the pixels: the samples
  // it decodes (four per pixel for CMYK) and the image we return are both
  // bounded by the decoder's output limit.
  const int64_t pixels = static_cast<int64_t>(info.output_width) * static_cast<int64_t>(info.output_height);
  const int64_t samples = pixels * std::max({info.num_components, info.output_components, components});
  if (samples > MaxDecodedStreamSize || pixels > maxPixels) {
    jpeg_destroy_decompress(&info);
    throw EPDFException("JPEG error: image exceeds the size limit");
  }
  out->Width = static_cast<int32_t>(info.output_width);
  out->Height = static_cast<int32_t>(info.output_height);
  out->Components = components;
  const size_t rowBytes = static_cast<size_t>(info.output_width) * static_cast<size_t>(components);
  rowPtr->resize(static_cast<size_t>(info.output_width) * info.output_components);
  stage = 1;
  jpeg_start_decompress(&info);
  out->Samples.assign(rowBytes * info.output_height, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {rowPtr->data()};
    size_t y = info.output_scanline;
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    uint8_t* target = out->Samples.data() + y * rowBytes;
    if (info.out_color_space == JCS_CMYK) {
      for (size_t x = 0; x < info.output_width; ++x) {
        const uint8_t* p = rowPtr->data() + 4 * x;
        int c = p[0], m = p[1], yy = p[2], k = p[3];
        if (!adobeInverted) {
          c = 255 - c;
          m = 255 - m;
          yy = 255 - yy;
          k = 255 - k;
        }
        // Inverted values: 255 means no ink.
        target[3 * x] = mul255(c, k);
        target[3 * x + 1] = mul255(m, k);
        target[3 * x + 2] = mul255(yy, k);
      }
    } else {
      std::copy_n(rowPtr->data(), rowBytes, target);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

bool DecodeJPEGToPixels(const uint8_t* data, size_t length, int32_t width, int32_t height, int32_t components,
                        uint8_t* pixels, size_t stride) {
#ifdef JCS_EXTENSIONS
  if (width <= 0 || height <= 0 || (components != 1 && components != 3)) return false;
  // Plain data only between setjmp and longjmp, as in DecodeJPEG.
  jpeg_decompress_struct info{};
  JpegError error{};
  routeJpegErrors(info, error);
  volatile int stage = 0;  // 0 header, 1 pixels
  if (setjmp(error.jump) != 0) {
    const int code = error.manager.msg_code;
    jpeg_destroy_decompress(&info);
    if (stage == 0) return false;
    // Running out of memory on the way is no picture either: the general
    // decoder refuses it with its reason. Anything else leaves the image
    // blank.
    if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) return false;
    for (int32_t y = 0; y < height; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * stride);
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t black[4] = {0, 0, 0, 255};
        std::memcpy(row + x, black, 4);
      }
    }
    return true;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = static_cast<long>(MaxDecodedStreamSize);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const int decoded = info.num_components == 1 ? 1 : 3;
  if (cmyk || info.num_components != (components == 1 ? 1 : 3) || decoded != components) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Grey and colour alike come out as the 32-bit pixels themselves; the
  // library fills the fourth byte with 255.
  info.out_color_space = JCS_EXT_BGRX;
  jpeg_calc_output_dimensions(&info);
  const int64_t samples = static_cast<int64_t>(info.output_width) * static_cast<int64_t>(info.output_height) *
                          std::max(info.num_components, components);
  if (info.output_width != static_cast<JDIMENSION>(width) || info.output_height != static_cast<JDIMENSION>(height) ||
      samples > MaxDecodedStreamSize) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  stage = 1;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {pixels + static_cast<size_t>(info.output_scanline) * stride};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
#else
  (void)data, (void)length, (void)width, (void)height, (void)components, (void)pixels, (void)stride;
  return false;
#endif
}

void TPDFSCJPeg::Decode(const TPDFBuffer& data, int32_t start, int32_t length, int32_t& endPos, TPDFCollection*,
                        TPDFDictionary*, TPDFDictionary*, TPDFBuffer& output) {
  clipRange(data, start, length);
  output.clear();
  endPos = start;
  TJPEGImage image;
  DecodeJPEG(data.data() + start, static_cast<size_t>(length), image, INT64_MAX, false);
  output.swap(image.Samples);
}

void TPDFSCJPeg::Encode(const TPDFBuffer&, TPDFBuffer&) { notImplemented("TPDFSCJPeg"); }

}  // namespace px
