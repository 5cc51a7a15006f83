#pragma once
// The receipt printer capture: listens on the scale's printer line in place of
// the printer, reads the receipt text line by line, checks every row and the
// totals, and hands over a small table with one row per denomination and a
// final "<SUM>" row.
//
// Receipt text: any lines until a line whose head (first four characters,
// upper case) is "DENO"; any lines until a "----" rule; one row per
// denomination (name, value per piece, count, value) until the next rule; then
// one totals line (count, value). Lines end with CR LF and are trimmed of
// blanks and control characters before they are looked at.
//
// Everything runs on the GUI thread: received data arrives through the serial
// component's queued notification, device changes through a hidden window,
// to which a udev monitor of the tty subsystem posts WM_DEVICECHANGE with
// DBT_DEVNODES_CHANGED whenever a serial port comes or goes. A port named by
// DevicePath (a pseudo-terminal, a link) comes and goes without udev hearing
// of it: while it is closed or hung up, a timer looks for it again.
#include <cstddef>
#include <memory>
#include <string>

#include "data/UnitDataSet.h"
#include "device/UnitSerial.h"
#include "platform/core/Classes.h"
#include "platform/gui/Controls.h"

namespace px {

class TDeviceChangeWindow;
class TTimer;

// Why a receipt was refused: its first fault (a wrong line also spoils the
// totals that follow, which are then not what is wrong).
enum TReceiptFault : Byte {
  refNone = 0,
  refRowNotRead,    // a row that is not a name, a value per piece, a count and a value
  refRowValue,      // a row whose value is not value per piece times count
  refRowTooLarge,   // value per piece times count beyond what a receipt holds
  refLineTooLong,   // a line longer than MaxLineLength
  refTotalsNotRead,  // a totals line that is not a count and a value
  refTotalsDiffer,  // totals other than the sums of the rows
};

struct TReceiptError {
  Byte Fault = refNone;
  // The line, counted from 1 at the first line after the previous receipt
  // (or after the capture started), and its text trimmed (empty for a line
  // too long).
  Integer Line = 0;
  std::string Text;
  // What the line says: a row's value per piece, count and value, or the
  // totals line's count and value.
  Int64 PerPiece = 0, Count = 0, Value = 0;
  // For refTotalsDiffer: what the rows add up to.
  Int64 CountSum = 0, ValueSum = 0;
};

class TVantorel9183PrinterCapture : public TObject {
 public:
  // Longest line kept. A line that runs on beyond this (text without CR LF,
  // garbage at a wrong baud rate) is cut here, counts as a malformed line and
  // its rest up to the next CR LF is dropped.
  static constexpr size_t MaxLineLength = 4096;
  // How often a named port that is closed or hung up is looked for, in ms.
  static constexpr Cardinal PortWatchInterval = 500;

  TVantorel9183PrinterCapture();
  ~TVantorel9183PrinterCapture() override;
  TVantorel9183PrinterCapture(const TVantorel9183PrinterCapture&) = delete;
  TVantorel9183PrinterCapture& operator=(const TVantorel9183PrinterCapture&) = delete;

  // Processes Text as if it had been received from the port.
  void FeedText(const std::string& Text);

  TSerial& Serial() { return *serial_; }
  // The table of the last receipt: fields "Denomination", "Value/piece",
  // "Count", "Value"; rows in receipt order, then "<SUM>". Empty (null) until
  // the first receipt starts.
  const IMemDataSet& Receipt() const { return receipt_; }
  HWND WindowHandle() const;
  // Whether the udev monitor of serial ports runs.
  bool WatchingHotPlug() const;
  Integer State() const { return state_; }
  // The first fault of the last receipt refused; Fault is refNone while the
  // receipt being read has none.
  const TReceiptError& LastError() const { return error_; }
  Int64 CountSum() const { return countSum_; }
  Int64 ValueSum() const { return valueSum_; }
  bool Valid() const { return valid_; }

  TNotifyEvent OnResult;
  TNotifyEvent OnError;

  // Where ports are looked for. A non-empty DevicePath replaces the search:
  // that path is the one port, present while it exists.
  std::string SysfsRoot = "/sys";
  std::string DevRoot = "/dev";
  std::string DevicePath = DefaultDevicePath;
  // The DevicePath every new capture starts with (the program's receipt-port
  // option sets it, so that a pseudo-terminal can stand in for the adapter).
  static inline std::string DefaultDevicePath;
  // The adapter looked for: its USB manufacturer text contains this, or its
  // driver is AdapterDriver.
  static constexpr const char* AdapterManufacturer = "Prolific";
  static constexpr const char* AdapterDriver = "pl2303";

 protected:
  virtual void DebugMessage(const std::string& Text);
  virtual void DoResult();
  virtual void DoError();

 private:
  void choosePort();
  void watchPort();
  void processLines();
  bool nextLine(std::string& line, bool& overlong);
  void processLine(const std::string& raw, bool overlong);
  void reportError(const std::string& text, TReceiptError error);

  TObjectPtr<TSerial> serial_;
  IMemDataSet receipt_;
  std::unique_ptr<TDeviceChangeWindow> window_;
  TObjectPtr<TTimer> portWatch_;
  Integer state_ = 0;
  Integer lineNo_ = 0;  // lines since the previous receipt ended
  TReceiptError error_;
  Int64 countSum_ = 0;
  Int64 valueSum_ = 0;
  bool valid_ = false;
  std::string pendingText_;
  bool processing_ = false;    // line processing runs; a nested call leaves the lines to it
  bool skippingLine_ = false;  // dropping the rest of an overlong line from the port
  bool lookAgain_ = false;     // a device change came while lines were taken
};

}  // namespace px
