/*
 * Finds the hidraw nodes in a sysfs tree and reads what they tell about their HID devices.
 * ListHidNodes resolves each class/hidraw entry through a TSysfsTree and names its device node
 * from the uevent DEVNAME or from the entry name. ReadHidDeviceDetails reopens the tree at the
 * root the node carries and reads the HID device's uevent, its parent, and any USB ancestor. It
 * turns those values into fields and into typed registry-style properties. Every link is resolved
 * through the tree, so a failed or out-of-tree resolution shows up as an empty path and the value
 * is skipped.
 */
#include "platform/hid/HidDeviceList.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/core/Exceptions.h"
#include "platform/core/Guid.h"
#include "platform/core/SysfsTree.h"

namespace px {

namespace fs = std::filesystem;

namespace {

// The value of KEY=value in a uevent file's text; empty when absent.
std::string ueventValue(const std::string& uevent, std::string_view key) {
  // Scans line by line and the first matching line wins. The key must be followed directly by '=',
  // so key "HID" does not match "HID_ID=…". A "KEY=" line with nothing after it returns empty, and
  // a last line without a newline is still read.
  size_t pos = 0;
  while (pos < uevent.size()) {
    size_t end = uevent.find('\n', pos);
    if (end == std::string::npos) end = uevent.size();
    std::string_view line(uevent.data() + pos, end - pos);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
    pos = end + 1;
  }
  return {};
}

// Hexadecimal digits to a number; false for anything else or an overflow of
// the given limit.
bool parseHex(std::string_view text, uint64_t limit, uint64_t& out) {
  // The limit is checked after every digit, so an oversized value stops early. The 16-digit cap
  // keeps the value from wrapping a 64-bit number, and leading zeros count toward that cap. For
  // example "0003" with limit 0xFFFF gives 3, and "10000" fails because 65536 is over the limit.
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > limit) return false;
  }
  out = v;
  return true;
}

// Ten digits always fit in 64 bits, and the range is checked against 32 bits at the end, so
// "4294967296" fails. A sign or any space fails as well.
bool parseDecimal(std::string_view text, uint32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// HID_ID is "bus:vendor:product", each in hexadecimal (4 and 8 digits).
bool parseHidId(const std::string& id, Cardinal& bus, Word& vendor, Word& product) {
  // For example "0003:0000046D:0000C52B" gives bus 3, vendor 0x046D and product 0xC52B. Each field
  // is limited to 0xFFFF however many digits it has. A missing second colon fails, and the last
  // field runs to the end of the string, so a third colon makes that field fail. The outputs are
  // written only when all three fields parse.
  size_t a = id.find(':');
  size_t b = a == std::string::npos ? a : id.find(':', a + 1);
  if (b == std::string::npos) return false;
  uint64_t vb, vv, vp;
  if (!parseHex(std::string_view(id).substr(0, a), 0xFFFF, vb)) return false;
  if (!parseHex(std::string_view(id).substr(a + 1, b - a - 1), 0xFFFF, vv)) return false;
  if (!parseHex(std::string_view(id).substr(b + 1), 0xFFFF, vp)) return false;
  bus = static_cast<Cardinal>(vb);
  vendor = static_cast<Word>(vv);
  product = static_cast<Word>(vp);
  return true;
}

// The bytes carry no terminator, matching how REG_SZ is handed on.
TBytes textBytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// Empty text adds no property, so a value that is absent leaves no entry.
void addText(THidDeviceDetails& d, Cardinal code, const std::string& text) {
  if (!text.empty()) d.Properties.push_back({code, REG_SZ, textBytes(text)});
}

// Text that is empty or not decimal adds nothing. Otherwise the value is stored as four
// little-endian bytes, e.g. "258" gives 02 01 00 00.
void addNumber(THidDeviceDetails& d, Cardinal code, const std::string& text) {
  uint32_t v;
  if (!parseDecimal(text, v)) return;
  TBytes b{static_cast<Byte>(v), static_cast<Byte>(v >> 8), static_cast<Byte>(v >> 16), static_cast<Byte>(v >> 24)};
  d.Properties.push_back({code, REG_DWORD, std::move(b)});
}

// Only bus codes 3, 5 and 0x18 have their own names; every other code maps to "HID".
std::string enumeratorOf(Cardinal bus) {
  switch (bus) {
    case 0x03: return "USB";
    case 0x05: return "BLUETOOTH";
    case 0x18: return "I2C";
    default: return "HID";
  }
}

// The USB device above a HID device: the nearest ancestor folder that has
// idVendor and idProduct, within the tree. Empty when there is none within a
// few levels.
fs::path usbAncestor(const TSysfsTree& tree, const fs::path& hidDir) {
  // Starts at the parent of the HID device folder and climbs at most 8 levels. It stops at the
  // tree root or when the path leaves the tree. A folder counts only when both id files resolve
  // inside the tree.
  fs::path p = hidDir.parent_path();
  for (int level = 0; level < 8 && tree.Contains(p) && p != tree.Root(); ++level, p = p.parent_path())
    if (!tree.Resolve(p / "idVendor").empty() && !tree.Resolve(p / "idProduct").empty()) return p;
  return {};
}

}  // namespace

std::vector<THidNode> ListHidNodes(const std::string& sysfsRoot, const std::string& devRoot) {
  std::vector<THidNode> nodes;
  const TSysfsTree tree(sysfsRoot);
  const fs::path listed = fs::path(sysfsRoot) / "class" / "hidraw";
  std::error_code ec;
  // ec separates a missing folder (no error, so an empty list) from a failed check, which raises.
  if (!fs::exists(listed, ec)) {
    // No hidraw driver loaded means no HID devices; anything else is a fault.
    if (ec) RaiseOSError(ec.value(), "Listing " + listed.string());
    return nodes;
  }
  const fs::path classDir = tree.Resolve(listed);
  // An entry that resolves outside the tree counts the same as no class folder.
  if (classDir.empty()) return nodes;
  fs::directory_iterator it(classDir, ec);
  if (ec) RaiseOSError(ec.value(), "Listing " + listed.string());
  std::vector<std::string> names;
  // An error while stepping ends the listing but keeps the names gathered so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  // Plain string order, so hidraw10 sorts before hidraw2.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    fs::path real = tree.Resolve(classDir / name);
    if (real.empty()) continue;
    std::string uevent, devName;
    if (tree.ReadRaw(real / "uevent", uevent)) devName = SafeDevName(ueventValue(uevent, "DEVNAME"));
    // A name that leaves the device folder is not taken.
    if (devName.empty()) devName = SafeDevName(name);
    if (devName.empty()) continue;
    // The tree root is recorded so that ReadHidDeviceDetails reads inside the same tree.
    nodes.push_back({real.string(), (fs::path(devRoot) / devName).string(), tree.Root().string()});
  }
  return nodes;
}

THidDeviceDetails ReadHidDeviceDetails(const THidNode& node) {
  THidDeviceDetails d;
  const TSysfsTree tree(node.SysfsRoot);
  // The node's "device" link leads to the HID device. When it does not resolve, the details stay
  // at their defaults.
  fs::path hidDir = tree.Resolve(fs::path(node.Path) / "device");
  if (hidDir.empty()) return d;
  auto readRaw = [&](const fs::path& file, std::string& value) { return tree.ReadRaw(file, value); };
  auto readAttribute = [&](const fs::path& file, std::string& value) { return tree.ReadAttribute(file, value); };
  std::string uevent;
  // The result is not checked: an unreadable uevent stays empty, and every ueventValue below then
  // returns empty.
  readRaw(hidDir / "uevent", uevent);
  d.HasAttributes = parseHidId(ueventValue(uevent, "HID_ID"), d.BusType, d.VendorId, d.ProductId);
  if (!d.HasAttributes) d.BusType = 0;
  std::string hidName = ueventValue(uevent, "HID_NAME");
  std::string uniq = ueventValue(uevent, "HID_UNIQ");
  std::string descriptor;
  if (readRaw(hidDir / "report_descriptor", descriptor)) d.ReportDescriptor = textBytes(descriptor);

  fs::path usb = usbAncestor(tree, hidDir);
  std::string busNum, devNum, devPath, removable;
  if (!usb.empty()) {
    readAttribute(usb / "manufacturer", d.Manufacturer);
    readAttribute(usb / "product", d.Product);
    readAttribute(usb / "serial", d.SerialNumber);
    std::string bcd;
    uint64_t v;
    // bcdDevice is read as hex, e.g. "0110" gives 0x0110; text that fails to parse leaves the
    // version at 0.
    if (readAttribute(usb / "bcdDevice", bcd) && parseHex(bcd, 0xFFFF, v)) d.VersionNumber = static_cast<Word>(v);
    readAttribute(usb / "busnum", busNum);
    readAttribute(usb / "devnum", devNum);
    readAttribute(usb / "devpath", devPath);
    readAttribute(usb / "removable", removable);
  }
  // Devices on other buses name themselves only through the HID layer.
  if (d.Product.empty()) d.Product = hidName;
  if (d.SerialNumber.empty()) d.SerialNumber = uniq;

  addText(d, SPDRP_DEVICEDESC, hidName);
  std::string modalias = ueventValue(uevent, "MODALIAS");
  if (!modalias.empty()) {
    // The one string is followed by two zero bytes: its own terminator and the end of the list.
    TBytes multi = textBytes(modalias);
    multi.push_back(0);
    multi.push_back(0);
    d.Properties.push_back({SPDRP_HARDWAREID, REG_MULTI_SZ, std::move(multi)});
  }
  // What a class driver matches: the modalias of the device the HID device
  // hangs off (for USB the interface, whose id carries its class).
  std::string parentAlias;
  if (readAttribute(hidDir.parent_path() / "modalias", parentAlias) && !parentAlias.empty()) {
    TBytes multi = textBytes(parentAlias);
    multi.push_back(0);
    multi.push_back(0);
    d.Properties.push_back({SPDRP_COMPATIBLEIDS, REG_MULTI_SZ, std::move(multi)});
  }
  addText(d, SPDRP_SERVICE, ueventValue(uevent, "DRIVER"));
  addText(d, SPDRP_CLASS, "hidraw");
  addText(d, SPDRP_CLASSGUID, HidClassGuid);
  {
    fs::path driver = tree.Resolve(hidDir / "driver");
    // The full resolved path of the driver is stored, not only its folder name.
    if (!driver.empty()) addText(d, SPDRP_DRIVER, driver.string());
  }
  addText(d, SPDRP_MFG, d.Manufacturer);
  addText(d, SPDRP_FRIENDLYNAME, d.Product);
  addText(d, SPDRP_LOCATION_INFORMATION, ueventValue(uevent, "HID_PHYS"));
  addText(d, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, hidDir.string());
  // "removable" gives CM_DEVCAP_REMOVABLE (4) and "fixed" gives 0. Any other text, or no USB
  // ancestor, adds no capability. The number goes through text because addNumber parses decimal.
  if (removable == "removable")
    addNumber(d, SPDRP_CAPABILITIES, std::to_string(CM_DEVCAP_REMOVABLE));
  else if (removable == "fixed")
    addNumber(d, SPDRP_CAPABILITIES, "0");
  // The port on its hub: the last number of the USB device path ("1.4").
  const size_t dot = devPath.find_last_of('.');
  // "1.4" gives 4, "2" has no dot and gives 2, and an empty or non-decimal path adds nothing.
  addNumber(d, SPDRP_UI_NUMBER, dot == std::string::npos ? devPath : devPath.substr(dot + 1));
  if (d.HasAttributes) {
    // Bus 3 gets the USB GUID and every other bus the HID one, stored as the raw bytes from
    // ToBytes.
    TGUID bus = TGUID::FromString(d.BusType == 0x03 ? UsbBusTypeGuid : HidBusTypeGuid);
    const auto raw = bus.ToBytes();
    d.Properties.push_back({SPDRP_BUSTYPEGUID, REG_BINARY, TBytes(raw.begin(), raw.end())});
    addNumber(d, SPDRP_LEGACYBUSTYPE, std::to_string(PNPBus));
  }
  addNumber(d, SPDRP_BUSNUMBER, busNum);
  if (d.HasAttributes) addText(d, SPDRP_ENUMERATOR_NAME, enumeratorOf(d.BusType));
  addNumber(d, SPDRP_ADDRESS, devNum);
  std::string devType = ueventValue(uevent, "DEVTYPE");
  // When the HID device names no type, the type of its parent is used instead.
  if (devType.empty()) {
    std::string parentEvent;
    if (readRaw(hidDir.parent_path() / "uevent", parentEvent)) devType = ueventValue(parentEvent, "DEVTYPE");
  }
  addText(d, SPDRP_DEVTYPE, devType);
  return d;
}

}  // namespace px
