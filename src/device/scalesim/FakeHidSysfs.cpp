/*
 * Builds a fake sysfs tree of hidraw nodes under a root folder. The constructor makes the class
 * and dev folders that every Add needs. Add writes a device's USB attributes (USB devices only),
 * its HID device, its driver link, its node and the class link to that node. Remove follows the
 * class link back up the tree to delete the whole device.
 */
#include "device/scalesim/FakeHidSysfs.h"

#include <cstdio>
#include <fstream>


namespace px {

namespace fs = std::filesystem;

namespace {
// Replaces the file's content with exactly these bytes; callers add any trailing newline
// themselves.
void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

FakeHidSysfs::FakeHidSysfs(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_ / "sys" / "class" / "hidraw");
  fs::create_directories(root_ / "dev");
}

std::string FakeHidSysfs::Add(const FakeHidDevice& d) {
  char hidName[64];
  // With the defaults (bus 3, vendor 0x0FFF, product 2, instance 1) this gives
  // "0003:0FFF:0002.0001".
  std::snprintf(hidName, sizeof hidName, "%04X:%04X:%04X.%04X", d.Bus, d.VendorId, d.ProductId, d.Instance);
  std::string port = "1-" + std::to_string(d.Instance);
  fs::path usb = root_ / "sys" / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port;
  // A USB device's HID device sits under interface "1-N:1.0" of USB device "1-N"; any other sits
  // under a virtual "uhidN" folder.
  fs::path parent = d.Usb ? usb / (port + ":1.0") : root_ / "sys" / "devices" / "virtual" / "misc" / ("uhid" + std::to_string(d.Instance));
  fs::path hid = parent / hidName;
  fs::path node = hid / "hidraw" / d.Node;
  fs::create_directories(node);
  if (d.Usb) {
    char id[8];
    std::snprintf(id, sizeof id, "%04x", d.VendorId);
    WriteFileBytes(usb / "idVendor", std::string(id) + "\n");
    std::snprintf(id, sizeof id, "%04x", d.ProductId);
    WriteFileBytes(usb / "idProduct", std::string(id) + "\n");
    if (!d.Manufacturer.empty()) WriteFileBytes(usb / "manufacturer", d.Manufacturer + "\n");
    if (!d.Product.empty()) WriteFileBytes(usb / "product", d.Product + "\n");
    if (!d.Serial.empty()) WriteFileBytes(usb / "serial", d.Serial + "\n");
    WriteFileBytes(usb / "bcdDevice", d.BcdDevice + "\n");
    WriteFileBytes(usb / "busnum", "1\n");
    WriteFileBytes(usb / "devnum", std::to_string(d.Instance + 4) + "\n");
    WriteFileBytes(usb / "devpath", d.HubPort + std::to_string(d.Instance) + "\n");
    if (!d.Removable.empty()) WriteFileBytes(usb / "removable", d.Removable + "\n");
    char alias[96];
    std::snprintf(alias, sizeof alias, "usb:v%04Xp%04Xd%sdc00dsc00dp00ic03isc00ip00in00\n", d.VendorId, d.ProductId,
                  d.BcdDevice.c_str());
    WriteFileBytes(parent / "modalias", alias);
    WriteFileBytes(parent / "uevent", "DEVTYPE=usb_interface\nDRIVER=usbhid\nINTERFACE=3/0/0\n");
  }
  // The driver that serves the HID device.
  fs::path driver = root_ / "sys" / "bus" / "hid" / "drivers" / "hid-generic";
  fs::create_directories(driver);
  // Removed first because creating a symlink fails when one already exists, as when the same
  // device is added again.
  fs::remove(hid / "driver");
  fs::create_directory_symlink(fs::relative(driver, hid), hid / "driver");
  char line[128];
  std::snprintf(line, sizeof line, "HID_ID=%04X:%08X:%08X\n", d.Bus, d.VendorId, d.ProductId);
  char alias[128];
  std::snprintf(alias, sizeof alias, "MODALIAS=hid:b%04Xg0001v%08Xp%08X\n", d.Bus, d.VendorId, d.ProductId);
  WriteFileBytes(hid / "uevent", "DRIVER=hid-generic\n" + std::string(line) + "HID_NAME=" + d.HidName +
                                     "\nHID_PHYS=usb-0000:00:14.0-" + std::to_string(d.Instance) + "/input0\nHID_UNIQ=" +
                                     d.HidUniq + "\n" + alias);
  WriteFileBytes(hid / "report_descriptor", d.ReportDescriptor);
  WriteFileBytes(node / "uevent", "MAJOR=241\nMINOR=0\nDEVNAME=" + d.Node + "\n");
  // The node's "device" link leads two levels up, from hid/hidraw/node back to the HID device.
  fs::create_directory_symlink("../..", node / "device");
  fs::path link = root_ / "sys" / "class" / "hidraw" / d.Node;
  fs::remove(link);
  // Kept relative so the tree still resolves wherever the root folder lies.
  fs::create_directory_symlink(fs::relative(node, link.parent_path()), link);
  // Resolves through the class link, so the caller gets the node's path under sys/devices.
  return fs::canonical(link).string();
}

void FakeHidSysfs::Remove(const std::string& nodeName) {
  fs::path link = root_ / "sys" / "class" / "hidraw" / nodeName;
  std::error_code ec;
  fs::path real = fs::canonical(link, ec);
  fs::remove(link, ec);
  // The remove call resets ec, so an unresolved link is caught by real being empty.
  if (ec || real.empty()) return;
  // The node's HID device and, for USB, the USB device above it go.
  fs::path hid = real.parent_path().parent_path();
  fs::path top = hid.parent_path();
  // Only a USB interface name holds ':', so a USB device is removed from "1-N" down; a virtual one
  // from "uhidN".
  if (top.filename().string().find(':') != std::string::npos) top = top.parent_path();
  fs::remove_all(top, ec);
}

}  // namespace px
