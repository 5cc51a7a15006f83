// libFuzzer target: the database name and connection parameters as a
// settings file gives them. The input is taken as a database name (local or
// on a server) and as the text of the connection's parameters, split at
// line breaks as the connection does and at ";". A server name put back
// together from its server and path gives the name again; a local one comes
// back whole as the path; every parameter block reads back as a version byte
// and tag/length/value items that end exactly where the block ends, and a
// value too long for its length byte is refused, never cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dbclient/dbc.h"
#include "dbclient/dbclib.h"

namespace {

using namespace px;

void checkName(const std::string& name) {
  std::string server, path;
  TDBCDataBase::SplitDatabaseName(name, server, path);
  if (TDBCDataBase::IsLocalDatabaseName(name)) {
    if (!server.empty() || path != name) __builtin_trap();
    return;
  }
  if (server.empty()) __builtin_trap();
  const size_t scheme = name.find("://");
  if (scheme != std::string::npos && scheme == name.find(':')) {
    // "inet://host:port/path": the path follows the first slash after the host.
    const std::string prefix = name.substr(0, scheme + 3) + server;
    if (name != prefix + "/" + path && !(path.empty() && name == prefix)) __builtin_trap();
    return;
  }
  if (server + ":" + path != name) __builtin_trap();
}

// The longest run of bytes between two separators: no value can be longer.
size_t longestItem(std::string_view text, char separator) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == separator ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  return longest;
}

void checkParams(std::string_view text, char separator) {
  std::string block;
  try {
    block = BuildDatabaseParams(text, separator);
  } catch (const EDBCError& e) {
    // Refused only for a value longer than a length byte can say.
    if (e.Message().find("longer than 255 bytes") == std::string::npos || longestItem(text, separator) <= 255)
      __builtin_trap();
    return;
  }
  if (block.empty() || static_cast<unsigned char>(block[0]) != 1) __builtin_trap();
  size_t at = 1;
  while (at < block.size()) {
    if (at + 2 > block.size()) __builtin_trap();
    at += 2 + static_cast<unsigned char>(block[at + 1]);
  }
  if (at != block.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkName(text);
  checkParams(text, '\r');
  checkParams(text, ';');
  return 0;
}
