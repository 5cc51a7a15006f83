/*
 * Test helpers for the serial code. PseudoTerminal wraps an openpty pair whose descriptors are
 * close-on-exec and closed on destruction, with write and read helpers for the master side.
 * FakeSysfs builds sysfs-shaped folders and relative symbolic links under a root that listing code
 * can be pointed at. Each Add method creates a tty folder and a uevent naming the node, then links
 * it as class/tty/<name>. Driver links lead to bus/<bus>/drivers/<driver>.
 */
#include "platform/serial/SerialTestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <unistd.h>

namespace px::test {

namespace fs = std::filesystem;

PseudoTerminal::PseudoTerminal() {
  char name[256];
  // openpty writes the slave's path into name; on failure it throws before any descriptor is kept.
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  slavePath_ = name;
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

// The slave closes before the master.
PseudoTerminal::~PseudoTerminal() {
  ReleaseSlave();
  CloseMaster();
}

void PseudoTerminal::ReleaseSlave() {
  if (slave_ >= 0) ::close(slave_);
  // Resetting to -1 makes repeat calls harmless, so the destructor can run after a test already
  // closed it.
  slave_ = -1;
}

void PseudoTerminal::CloseMaster() {
  // Same reset, so CloseMaster in a test and again in the destructor closes only once.
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void PseudoTerminal::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A short write only advances done; the loop sends the rest.
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN arises when the master is non-blocking; wait up to 100 ms for room, then retry. Any
      // error other than EINTR throws.
      if (errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      throw std::runtime_error("write to pseudo-terminal failed");
    }
    done += static_cast<size_t>(n);
  }
}

bool PseudoTerminal::WriteUnlessStopped(const std::string& bytes, const std::atomic<bool>& stop) {
  size_t done = 0;
  while (done < bytes.size() && !stop) {
    pollfd p{master_, POLLOUT, 0};
    // The 100 ms poll rechecks stop at least that often; a time-out or a missing POLLOUT loops
    // without writing.
    if (::poll(&p, 1, 100) <= 0 || !(p.revents & POLLOUT)) continue;
    // Non-blocking for this one call, so that a full line never blocks it.
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    // The original flags are restored right after, and a failed or zero write is simply retried.
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    ::fcntl(master_, F_SETFL, flags);
    if (n > 0) done += static_cast<size_t>(n);
  }
  // False when stop was set before every byte went out.
  return done == bytes.size();
}

std::string PseudoTerminal::ReadMaster(int timeoutMs) {
  std::string out;
  pollfd p{master_, POLLIN, 0};
  // Returns empty on time-out or poll error. Otherwise it does one read of up to 4096 bytes, so
  // more may remain on the master.
  if (::poll(&p, 1, timeoutMs) <= 0) return out;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) out.assign(buf, static_cast<size_t>(n));
  return out;
}

namespace {
// Places a relative symbolic link at `at` pointing to `target`, replacing one
// left from an earlier add.
void linkTo(const fs::path& target, const fs::path& at) {
  std::error_code ec;
  fs::remove(at, ec);
  // The target is made relative to the link's own folder, so the link resolves inside the tree.
  // The earlier link is removed with an error code, so a missing one is not an error.
  fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
}

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // Parents are created first; binary mode writes the text as given.
  std::ofstream(p, std::ios::binary) << text;
}
}  // namespace

FakeSysfs::FakeSysfs(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_ / "class" / "tty");
}

fs::path FakeSysfs::driverDir(const std::string& bus, const std::string& driver) {
  fs::path d = root_ / "bus" / bus / "drivers" / driver;
  fs::create_directories(d);
  return d;
}

void FakeSysfs::addClassLink(const std::string& name, const fs::path& ttyDir) {
  // Every node gets MAJOR 188, MINOR 0, and a DEVNAME equal to its name.
  writeFile(ttyDir / "uevent", "MAJOR=188\nMINOR=0\nDEVNAME=" + name + "\n");
  linkTo(ttyDir, root_ / "class" / "tty" / name);
}

void FakeSysfs::AddUsbSerial(const std::string& name, const std::string& bus, const std::string& driver,
                             std::optional<std::string> manufacturer, std::optional<std::string> product,
                             const std::string& vid, const std::string& pid) {
  // Each USB device sits at the same PCI path under its bus name, so two adds on one bus share its
  // attribute files.
  fs::path usb = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / bus;
  writeFile(usb / "idVendor", vid + "\n");
  writeFile(usb / "idProduct", pid + "\n");
  if (manufacturer) writeFile(usb / "manufacturer", *manufacturer + "\n");
  if (product) writeFile(usb / "product", *product + "\n");
  fs::path portDev = usb / (bus + ":1.0") / name;
  fs::create_directories(portDev);
  // For usb-serial, the driver link sits on the port device below the interface. AddUsbAcm puts it
  // on the interface itself.
  linkTo(driverDir("usb-serial", driver), portDev / "driver");
  fs::path tty = portDev / "tty" / name;
  fs::create_directories(tty);
  linkTo(portDev, tty / "device");
  addClassLink(name, tty);
}

void FakeSysfs::AddUsbAcm(const std::string& name, const std::string& bus, std::optional<std::string> manufacturer,
                          std::optional<std::string> product) {
  fs::path usb = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / bus;
  writeFile(usb / "idVendor", "2341\n");
  writeFile(usb / "idProduct", "0043\n");
  if (manufacturer) writeFile(usb / "manufacturer", *manufacturer + "\n");
  if (product) writeFile(usb / "product", *product + "\n");
  fs::path iface = usb / (bus + ":1.0");
  fs::create_directories(iface);
  linkTo(driverDir("usb", "cdc_acm"), iface / "driver");
  fs::path tty = iface / "tty" / name;
  fs::create_directories(tty);
  linkTo(iface, tty / "device");
  addClassLink(name, tty);
}

void FakeSysfs::AddUart(const std::string& name, int type) {
  fs::path dev = root_ / "devices" / "platform" / "serial8250";
  // All UARTs share one serial8250 platform device, and its driver link is made only once.
  if (!fs::exists(dev / "driver")) {
    fs::create_directories(dev);
    linkTo(driverDir("platform", "serial8250"), dev / "driver");
  }
  fs::path tty = dev / "tty" / name;
  fs::create_directories(tty);
  writeFile(tty / "type", std::to_string(type) + "\n");
  linkTo(dev, tty / "device");
  addClassLink(name, tty);
}

// No device link and no driver, only the uevent and the class link.
void FakeSysfs::AddVirtual(const std::string& name) {
  fs::path tty = root_ / "devices" / "virtual" / "tty" / name;
  fs::create_directories(tty);
  addClassLink(name, tty);
}

// Only the class link goes; device folders stay, and a later add of the same name replaces its
// links through linkTo.
void FakeSysfs::Remove(const std::string& name) { fs::remove(root_ / "class" / "tty" / name); }

}  // namespace px::test
