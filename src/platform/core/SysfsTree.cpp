/*
 * Confines reads to one root folder. The constructor resolves the root with canonical. Resolve
 * resolves a path the same way and accepts it only when Contains finds every root component at its
 * start, and ReadRaw and ReadAttribute read only through Resolve. SafeDevName vets a device name
 * given as text.
 */
#include "platform/core/SysfsTree.h"

#include <fstream>
#include <system_error>

namespace px {

namespace fs = std::filesystem;

TSysfsTree::TSysfsTree(const std::string& root) {
  std::error_code ec;
  root_ = fs::canonical(fs::path(root), ec);
  // A missing root leaves root_ empty, which makes every later Resolve and Contains fail.
  if (ec) root_.clear();
}

bool TSysfsTree::Contains(const fs::path& resolved) const {
  if (root_.empty() || resolved.empty()) return false;
  auto r = root_.begin();
  auto p = resolved.begin();
  // Compared part by part, not as a string: /sys/class contains /sys/class/net but not
  // /sys/classes.
  for (; r != root_.end(); ++r, ++p)
    if (p == resolved.end() || *p != *r) return false;
  return true;
}

fs::path TSysfsTree::Resolve(const fs::path& path) const {
  if (root_.empty()) return {};
  std::error_code ec;
  // canonical removes links, "." and ".." before the check, so a link out of the root is caught; a
  // missing path fails.
  fs::path resolved = fs::canonical(path, ec);
  if (ec || !Contains(resolved)) return {};
  return resolved;
}

bool TSysfsTree::ReadRaw(const fs::path& file, std::string& value) const {
  const fs::path resolved = Resolve(file);
  if (resolved.empty()) return false;
  std::error_code ec;
  // A folder or a device node is no attribute (and a FIFO would block).
  if (!fs::is_regular_file(resolved, ec)) return false;
  std::ifstream in(resolved, std::ios::binary);
  if (!in) return false;
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than 4096 bytes sets eof and fail, which is expected; only bad marks a failed
  // read.
  if (in.bad()) return false;
  text.resize(static_cast<size_t>(in.gcount()));
  value = std::move(text);
  return true;
}

bool TSysfsTree::ReadAttribute(const fs::path& file, std::string& value) const {
  if (!ReadRaw(file, value)) return false;
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.pop_back();
  return true;
}

std::string SafeDevName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return {};
  for (const fs::path& part : fs::path(name))
    if (part == "." || part == ".." || part.empty()) return {};
  return name;
}

}  // namespace px
