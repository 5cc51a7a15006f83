// libFuzzer target: the HID and serial device lists over a sysfs tree built
// from the input: folders, small files and symbolic links (relative ones
// climbing a few levels, absolute ones, cycles) named from the words sysfs
// uses. Beside the tree's root lies a folder of the same words that the tree
// may link to. Every node and folder a list returns lies under the root (its
// device node under the device folder), and no file or folder outside the
// root is opened: an inotify watch on every folder around it tells.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/hid/HidDeviceList.h"
#include "platform/serial/SerialPortList.h"

namespace {

namespace fs = std::filesystem;
using namespace px;

const char* const kWords[] = {"class",     "hidraw",   "tty",       "hidraw0",   "ttyUSB0", "ttyS0",
                              "device",    "driver",   "devices",   "usb1",      "1-1",     "1-1:1.0",
                              "0003:0ABC:0001.0001",   "uevent",    "idVendor",  "idProduct", "manufacturer",
                              "product",   "serial",   "type",      "modalias",  "report_descriptor",
                              "bcdDevice", "busnum",   "devnum",    "devpath",   "removable", "drivers"};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

struct Tree {
  fs::path base, root, outside, dev;
  int watch = -1;
};

Tree* tree = nullptr;

struct Input {
  const uint8_t* at;
  const uint8_t* end;
  bool empty() const { return at == end; }
  uint8_t byte() { return at < end ? *at++ : 0; }
  fs::path path(size_t most) {
    fs::path p;
    const size_t parts = 1 + byte() % most;
    for (size_t i = 0; i < parts; ++i) p /= kWords[byte() % kWordCount];
    return p;
  }
  std::string text() {
    const size_t n = std::min(static_cast<size_t>(byte() % 96), static_cast<size_t>(end - at));
    std::string s(reinterpret_cast<const char*>(at), n);
    at += n;
    return s;
  }
};

void watch(const fs::path& folder) {
  if (inotify_add_watch(tree->watch, folder.c_str(), IN_OPEN | IN_ACCESS) < 0) std::abort();
}

// Everything the watches saw since the last call; true when something was opened.
bool drainOpened() {
  alignas(inotify_event) char buffer[8192];
  bool opened = false;
  for (;;) {
    const ssize_t n = read(tree->watch, buffer, sizeof buffer);
    if (n <= 0) return opened;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->mask & (IN_OPEN | IN_ACCESS)) opened = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

void clear(const fs::path& folder) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
}

bool under(const std::string& path, const fs::path& folder) {
  const std::string prefix = folder.string() + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  for (const fs::path& part : fs::path(path.substr(prefix.size())))
    if (part == ".." || part == ".") return false;
  return true;
}

void build(Input& in) {
  std::error_code ec;
  for (int op = 0; op < 48 && !in.empty(); ++op) {
    const uint8_t kind = in.byte();
    // Most of the tree is inside the root; a little of it beside it.
    const bool beside = (kind & 0x80) != 0;
    const fs::path at = (beside ? tree->outside : tree->root) / in.path(beside ? 2 : 5);
    // Making the tree never follows one of its own links out of the
    // fuzzer's folder (nor writes through one).
    const fs::path real = fs::weakly_canonical(at, ec);
    if (ec || !under(real.string(), tree->base) || fs::is_symlink(at, ec)) continue;
    fs::create_directories(at.parent_path(), ec);
    switch (kind % 4) {
      case 0: fs::create_directories(at, ec); break;
      case 1: {
        std::ofstream(at, std::ios::binary) << in.text();
        break;
      }
      default: {
        // A relative link climbing up to four folders, or an absolute one
        // into the root or beside it.
        const uint8_t how = in.byte();
        fs::path target;
        if (how % 3 == 0) {
          for (int up = 0; up < (how >> 2) % 5; ++up) target /= "..";
          target /= in.path(6);
        } else {
          target = (how % 3 == 1 ? tree->root : tree->outside) / in.path(5);
        }
        fs::create_symlink(target, at, ec);
        break;
      }
    }
    if (beside && fs::is_directory(at, ec) && !fs::is_symlink(at, ec)) watch(at);
    if (beside && fs::is_directory(at.parent_path(), ec) && at.parent_path() != tree->outside) watch(at.parent_path());
  }
}

bool insideRoot(const std::string& path) { return path == tree->root.string() || under(path, tree->root); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  base += "/fuzz_sysfs.XXXXXX";
  if (!mkdtemp(base.data())) std::abort();
  tree = new Tree;
  tree->base = fs::canonical(base);
  // The root sits four folders down, so that a link climbing four levels
  // from it still lands in a watched folder.
  tree->root = tree->base / "x" / "y" / "z" / "sys";
  tree->outside = tree->base / "outside";
  tree->dev = tree->base / "dev";
  for (const fs::path& p : {tree->root, tree->outside, tree->dev}) fs::create_directories(p);
  tree->watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (tree->watch < 0) std::abort();
  for (const fs::path& p : {tree->base, tree->base / "x", tree->base / "x" / "y", tree->base / "x" / "y" / "z",
                            tree->outside, tree->dev})
    watch(p);
  std::atexit([] { std::error_code ec; fs::remove_all(tree->base, ec); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  clear(tree->root);
  clear(tree->outside);
  Input in{data, data + size};
  build(in);
  drainOpened();

  try {
    for (const THidNode& node : ListHidNodes(tree->root.string(), tree->dev.string())) {
      if (!insideRoot(node.Path) || !under(node.DevNode, tree->dev)) __builtin_trap();
      const THidDeviceDetails d = ReadHidDeviceDetails(node);
      for (const THidRegistryProperty& p : d.Properties)
        if (p.Code == SPDRP_DRIVER || p.Code == SPDRP_PHYSICAL_DEVICE_OBJECT_NAME)
          if (!insideRoot(std::string(p.Data.begin(), p.Data.end()))) __builtin_trap();
    }
  } catch (const Exception&) {
  }
  for (const TSerialPortInfo& port : ListSerialPorts(tree->root.string(), tree->dev.string()))
    if (!under(port.DevNode, tree->dev)) __builtin_trap();
  if (drainOpened()) __builtin_trap();
  return 0;
}
