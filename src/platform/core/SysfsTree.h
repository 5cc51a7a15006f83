#pragma once
// A sysfs tree as the device lists read it: its links are followed (the
// kernel links class folders to device folders and devices to their
// drivers), but never out of the tree's root. A tree laid out by a test, or
// a link that points elsewhere, then cannot make a list read files or name
// folders of the rest of the machine.
#include <filesystem>
#include <string>

namespace px {

class TSysfsTree {
 public:
  // The root with its own links resolved; a root that cannot be resolved
  // holds nothing.
  explicit TSysfsTree(const std::string& root);

  const std::filesystem::path& Root() const { return root_; }
  // The path with every link resolved when that lies inside the root (the
  // root itself included); empty otherwise, or when it cannot be resolved.
  std::filesystem::path Resolve(const std::filesystem::path& path) const;
  bool Contains(const std::filesystem::path& resolved) const;
  // A small file inside the tree read whole (at most 4096 bytes); false when
  // it is missing, unreadable or outside the tree.
  bool ReadRaw(const std::filesystem::path& file, std::string& value) const;
  // The same for a one-line attribute, without its newline and trailing blanks.
  bool ReadAttribute(const std::filesystem::path& file, std::string& value) const;

 private:
  std::filesystem::path root_;
};

// A device node's name from a uevent's DEVNAME, as a path under the device
// root: relative, with no "." or ".." part; empty otherwise.
std::string SafeDevName(const std::string& name);

}  // namespace px
