/*
 * Drives a serial line through a POSIX terminal descriptor. The constructor opens the path
 * non-blocking and takes exclusive use of it. Configure reads the current termios record, rewrites
 * it with FillTermios and applies it at once. Read and Write never wait: they return 0 when
 * nothing can move and -1 once the line is hung up. The modem-line calls are thin ioctl wrappers
 * that report failure as false or zero rather than raising. The destructor gives up exclusivity
 * and closes the descriptor.
 */
#include "platform/serial/SerialPort.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/core/Exceptions.h"

namespace px {

namespace {

struct SpeedCode {
  Integer rate;
  speed_t code;
};

// Only rates listed here exactly are accepted; a rate between two entries has no code.
constexpr SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Any count outside 5 to 8 raises EINVAL.
tcflag_t sizeFlag(Integer dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
  }
  RaiseOSError(EINVAL, "data bits");
}

}  // namespace

// Linear search for an equal rate, e.g. 115200 gives B115200 and 14400 gives 0. B0 is not in the
// table, so 0 can only mean "none".
unsigned TermiosSpeedOf(Integer baudRate) {
  for (const SpeedCode& s : kSpeeds)
    if (s.rate == baudRate) return s.code;
  return 0;
}

TTermiosSerialPort::TTermiosSerialPort(const std::string& path) {
  // O_NONBLOCK lets the open return without waiting and keeps Read and Write from blocking.
  // O_NOCTTY keeps the line from becoming the process's controlling terminal.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) RaiseLastOSError("open " + path);
  // Nobody else may open the line while we read it (root is exempt, as the
  // kernel has it).
  if (::ioctl(fd_, TIOCEXCL) != 0 || !::isatty(fd_)) {
    // ENOTTY is used when the failing call left errno at zero. The descriptor is closed before
    // raising, so a failed constructor holds no descriptor.
    int err = errno ? errno : ENOTTY;
    ::close(fd_);
    fd_ = -1;
    RaiseOSError(err, "open " + path);
  }
}

TTermiosSerialPort::~TTermiosSerialPort() {
  // The exclusive claim is released before the descriptor is closed.
  if (fd_ >= 0) {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
}

void FillTermios(termios& t, const TSerialLineSettings& settings) {
  // Both checks run before the record is touched, so invalid settings raise and leave t as it was.
  speed_t speed = TermiosSpeedOf(settings.BaudRate);
  if (speed == 0) RaiseOSError(EINVAL, "baud rate " + std::to_string(settings.BaudRate));
  tcflag_t size = sizeFlag(settings.DataBits);
  ::cfmakeraw(&t);
  // Every flag set below is cleared first, so bits left over from tcgetattr do not survive.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CREAD | CLOCAL;
  switch (settings.Parity) {
    case TSerialParityMode::None: break;
    case TSerialParityMode::Odd: t.c_cflag |= PARENB | PARODD; break;
    case TSerialParityMode::Even: t.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is fixed: PARODD makes it 1 (mark), and leaving PARODD off makes
    // it 0 (space).
    case TSerialParityMode::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TSerialParityMode::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  // OneAndHalf and Two both set the two-stop-bit flag.
  if (settings.StopBits != TSerialStopMode::One) t.c_cflag |= CSTOPB;
  if (settings.HardwareFlow) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(INPCK | PARMRK | IXON | IXOFF | IXANY);
  if (settings.CheckParity) t.c_iflag |= INPCK;
  // Marks need errors neither ignored nor stripped of their top bit.
  if (settings.MarkErrors) t.c_iflag = (t.c_iflag | INPCK | PARMRK) & ~(IGNPAR | ISTRIP);
  if (settings.XonXoffOut) t.c_iflag |= IXON;
  if (settings.XonXoffIn) t.c_iflag |= IXOFF;
  // One byte satisfies a read with no timer. The descriptor is non-blocking, so read still returns
  // at once when nothing waits.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) RaiseLastOSError("cfsetspeed");
}

void TTermiosSerialPort::Configure(const TSerialLineSettings& settings) {
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) RaiseLastOSError("tcgetattr");
  FillTermios(t, settings);
  // TCSANOW applies the change without waiting for queued output to go out.
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) RaiseLastOSError("tcsetattr");
}

void TTermiosSerialPort::SetModemLines(bool dtr, bool rts) {
  // A line without modem control (a pseudo-terminal) refuses these; there is
  // nothing to set then.
  int bits = TIOCM_DTR;
  ::ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &bits);
  bits = TIOCM_RTS;
  ::ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &bits);
}

ptrdiff_t TTermiosSerialPort::Read(void* buffer, size_t size) {
  for (;;) {
    // A read that is interrupted is retried; only EAGAIN or EWOULDBLOCK mean nothing is waiting.
    ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) return n;
    if (n == 0) return -1;  // hung up
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno == EIO) return -1;  // the other end of a pseudo-terminal is gone, or the adapter
    RaiseLastOSError("read");
  }
}

Integer TTermiosSerialPort::QueuedBytes() {
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) RaiseLastOSError("FIONREAD");
  return n;
}

ptrdiff_t TTermiosSerialPort::Write(const void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::write(fd_, buffer, size);
    // A partial count is returned as it is; the caller has to send the rest later.
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno == EIO) return -1;
    RaiseLastOSError("write");
  }
}

void TTermiosSerialPort::Drain() {
  // Only an interrupted wait is retried; any other error ends the wait without raising.
  while (::tcdrain(fd_) != 0) {
    if (errno != EINTR) return;  // a hung-up line has nothing left to send
  }
}

void TTermiosSerialPort::DiscardOutput() { ::tcflush(fd_, TCOFLUSH); }

bool TTermiosSerialPort::ModemStatus(Cardinal& bits) {
  int v = 0;
  if (::ioctl(fd_, TIOCMGET, &v) != 0) {
    // The bits are zeroed on failure so the caller never reads stale bits.
    bits = 0;
    return false;
  }
  bits = static_cast<Cardinal>(v);
  return true;
}

bool TTermiosSerialPort::WaitModemChange(Cardinal lines) {
  for (;;) {
    // An interrupted wait is repeated; any other error returns false.
    if (::ioctl(fd_, TIOCMIWAIT, static_cast<unsigned long>(lines)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void TTermiosSerialPort::SetModemLine(Cardinal line, bool on) {
  int bits = static_cast<int>(line);
  ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

Cardinal TTermiosSerialPort::LineErrors() {
  serial_icounter_struct c{};
  if (::ioctl(fd_, TIOCGICOUNT, &c) != 0) return 0;
  // Sums the frame, parity, overrun, break and buffer-overrun counters; a line that cannot report
  // them gives 0.
  return static_cast<Cardinal>(c.frame) + static_cast<Cardinal>(c.parity) + static_cast<Cardinal>(c.overrun) +
         static_cast<Cardinal>(c.brk) + static_cast<Cardinal>(c.buf_overrun);
}

// Fits the TSerialPortFactory signature, so it can serve as the default opener.
std::unique_ptr<ISerialPort> OpenTermiosSerialPort(const std::string& path) {
  return std::make_unique<TTermiosSerialPort>(path);
}

}  // namespace px
