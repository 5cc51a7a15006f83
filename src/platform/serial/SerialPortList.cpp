/*
 * Lists the serial ports in a sysfs tree by walking class/tty. An entry is kept only if it
 * resolves inside the tree, has a device link, and does not report UART type "0" or an empty type.
 * Each port gets a device node name from its uevent or its entry name, a driver name, and, when
 * one of its ancestors has a vendor id, the USB ids and strings. The list is sorted with digit
 * runs compared by value.
 */
#include "platform/serial/SerialPortList.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/core/SysfsTree.h"

namespace px {

namespace fs = std::filesystem;

namespace {

// An unreadable uevent gives the fallback. Otherwise the first DEVNAME that survives SafeDevName
// wins, and the fallback is used when none does.
std::string devName(const TSysfsTree& tree, const fs::path& ttyDir, const std::string& fallback) {
  std::string uevent;
  if (!tree.ReadAttribute(ttyDir / "uevent", uevent)) return fallback;
  size_t pos = 0;
  while (pos < uevent.size()) {
    size_t end = uevent.find('\n', pos);
    if (end == std::string::npos) end = uevent.size();
    std::string_view line(uevent.data() + pos, end - pos);
    if (line.starts_with("DEVNAME=") && line.size() > 8) {
      // A name that leaves the device folder is not taken.
      std::string name = SafeDevName(std::string(line.substr(8)));
      if (!name.empty()) return name;
    }
    pos = end + 1;
  }
  return fallback;
}

// Any non-hex character, or a value above 0xFFFF, gives 0, e.g. "0403" gives 0x0403. Empty text
// also gives 0.
Word hexWord(const std::string& text) {
  unsigned long v = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
    v = v * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    if (v > 0xFFFF) return 0;
  }
  return static_cast<Word>(v);
}

// Name order with digit runs compared by value.
bool nameLess(const std::string& a, const std::string& b) {
  // Digit runs are compared by value: leading zeros are stripped, then the shorter run is smaller,
  // so "ttyUSB2" sorts before "ttyUSB10". Runs of equal value, such as "01" and "1", compare equal
  // and the scan goes on. Other characters compare as unsigned bytes.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string_view da(a.data() + i, ie - i), db(b.data() + j, je - j);
      while (da.size() > 1 && da[0] == '0') da.remove_prefix(1);
      while (db.size() > 1 && db[0] == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  // When one name runs out, the name with fewer characters left sorts first; equal remainders give
  // false.
  return a.size() - i < b.size() - j;
}

}  // namespace

std::vector<TSerialPortInfo> ListSerialPorts(const std::string& sysfsRoot, const std::string& devRoot) {
  std::vector<TSerialPortInfo> ports;
  const TSysfsTree tree(sysfsRoot);
  const fs::path classDir = tree.Resolve(fs::path(sysfsRoot) / "class" / "tty");
  // A missing class folder, or one that resolves outside the tree, gives an empty list.
  if (classDir.empty()) return ports;
  std::error_code ec;
  fs::directory_iterator it(classDir, ec), end;
  // An iteration error ends the loop, and the ports found so far are kept.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path ttyDir = tree.Resolve(it->path());
    if (ttyDir.empty()) continue;
    // Virtual terminals and pseudo-terminals have no device.
    const fs::path device = tree.Resolve(ttyDir / "device");
    if (device.empty()) continue;
    std::string type;
    // A missing type file does not exclude the port; only "0" or an empty text that was actually
    // read does.
    if (tree.ReadAttribute(ttyDir / "type", type) && (type == "0" || type.empty())) continue;  // no UART fitted

    TSerialPortInfo info;
    info.Name = it->path().filename().string();
    // The fallback is the entry name passed through SafeDevName. When both names come out empty,
    // the port is skipped.
    const std::string node = devName(tree, ttyDir, SafeDevName(info.Name));
    if (node.empty()) continue;
    info.DevNode = (fs::path(devRoot) / node).string();
    fs::path driver = tree.Resolve(device / "driver");
    if (!driver.empty()) info.Driver = driver.filename().string();

    // The USB device is the nearest ancestor with a vendor id; the walk stays
    // inside the sysfs tree.
    for (fs::path p = device; tree.Contains(p) && p != tree.Root(); p = p.parent_path()) {
      std::string vendor;
      if (!tree.ReadAttribute(p / "idVendor", vendor)) continue;
      info.IsUsb = true;
      info.VendorId = hexWord(vendor);
      std::string productId;
      if (tree.ReadAttribute(p / "idProduct", productId)) info.ProductId = hexWord(productId);
      info.HasManufacturer = tree.ReadAttribute(p / "manufacturer", info.Manufacturer);
      info.HasProduct = tree.ReadAttribute(p / "product", info.Product);
      break;
    }
    ports.push_back(std::move(info));
  }
  // Directory order is unspecified, so sorting at the end fixes the order, e.g. ttyS2 before
  // ttyS10.
  std::sort(ports.begin(), ports.end(),
            [](const TSerialPortInfo& a, const TSerialPortInfo& b) { return nameLess(a.Name, b.Name); });
  return ports;
}

}  // namespace px
