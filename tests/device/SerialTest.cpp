/*
 * Exercises TSerial end to end: property limits and defaults, opening a pseudo terminal and
 * checking the applied termios, terminator-based Receive over the reader thread's ring, flow
 * control when the ring fills, event delivery on the GUI thread, hang-up and close, and modem-line
 * handshakes. Tests either open a real pseudo terminal through the OpenSerial fixture, or swap the
 * line through PortFactory for FakeLine (FakeSerial fixture). FakeLine's pipe feeds the real
 * reader thread while sent bytes and line changes are logged. Callbacks run only when the test
 * pumps, so checks on them go through PumpUntil or PumpFor. A final test runs EnumerateComPorts
 * against a fake sysfs tree.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "DeviceTestSupport.h"
#include "device/UnitSerial.h"
#include "platform/core/Debug.h"
#include "platform/core/Exceptions.h"
#include "platform/core/StringList.h"
#include "platform/serial/SerialTestSupport.h"
#include "support/TempDir.h"

namespace px {

// Reaches into the port's thread_ member to read the reader thread's own CPU clock, so a test can
// tell a sleeping reader from a spinning one.
struct TSerialTestHook {
  // CPU time the port's reader thread has used.
  static double ReaderCpuSeconds(TSerial& serial) {
    clockid_t clock;
    // Returns -1 when no per-thread clock id can be had for the reader's handle.
    if (pthread_getcpuclockid(static_cast<pthread_t>(serial.thread_->Handle()), &clock) != 0) return -1;
    timespec ts{};
    clock_gettime(clock, &ts);
    // Whole seconds plus scaled nanoseconds, e.g. 1 s and 500000000 ns give 1.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
};

namespace {

using test::PseudoTerminal;
using test::PumpUntil;

// Runs f and returns the Message of a thrown Exception. When nothing throws it returns "(no
// exception)", so a comparison with an expected message fails visibly. Exceptions of other types
// pass through.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

// A fresh, unopened port must report these defaults. The flag mask is compared as a whole value.
TEST(Serial, PropertiesKeepTheirLimits) {
  auto s = MakeObject<TSerial>(nullptr);
  EXPECT_EQ(s->GetBaudRate(), 9600);
  EXPECT_EQ(s->GetByteSize(), 8);
  EXPECT_EQ(s->GetParity(), spNone);
  EXPECT_EQ(s->GetStopBits(), ssOne);
  EXPECT_EQ(s->GetRxBufferSize(), 8192);
  EXPECT_EQ(s->GetXOnLimit(), 6144);
  EXPECT_EQ(s->GetXOffLimit(), 4096);
  EXPECT_EQ(s->GetFlags(), 0x1011u);
  EXPECT_FALSE(s->GetActive());

  // Shrinking the receive buffer rescales both limits, to a half and three quarters: 1000 gives
  // XOff 500 and XOn 750, just as 8192 gives 4096 and 6144.
  s->SetRxBufferSize(1000);
  EXPECT_EQ(s->GetXOffLimit(), 500);
  EXPECT_EQ(s->GetXOnLimit(), 750);

  // A refused rate leaves the old one in place. 300 is the lowest rate this test sees accepted.
  EXPECT_EQ(messageOf([&] { s->SetBaudRate(299); }), "TSerial: Baudrate value invalid");
  EXPECT_EQ(s->GetBaudRate(), 9600);
  s->SetBaudRate(300);
  EXPECT_EQ(s->GetBaudRate(), 300);
  // Both sides of the accepted byte sizes are probed: 4 and 9 fail, 5 succeeds.
  EXPECT_EQ(messageOf([&] { s->SetByteSize(4); }), "TSerial: ByteSize value invalid");
  EXPECT_EQ(messageOf([&] { s->SetByteSize(9); }), "TSerial: ByteSize value invalid");
  s->SetByteSize(5);
  EXPECT_EQ(s->GetByteSize(), 5);
  // A zero receive size and a negative transmit size are refused, and the receive size stays at
  // 1000.
  EXPECT_EQ(messageOf([&] { s->SetRxBufferSize(0); }), "TSerial: RxBufferSize value invalid");
  EXPECT_EQ(messageOf([&] { s->SetTxBufferSize(-1); }), "TSerial: TxBufferSize value invalid");
  EXPECT_EQ(s->GetRxBufferSize(), 1000);

  // Pairs each boolean setter and getter, as member pointers, with the flag bit it is expected to
  // drive.
  struct Bit {
    void (TSerial::*set)(bool);
    bool (TSerial::*get)() const;
    int bit;
  };
  const Bit bits[] = {{&TSerial::SetParityChecking, &TSerial::GetParityChecking, 1},
                      {&TSerial::SetOutxCtsFlow, &TSerial::GetOutxCtsFlow, 2},
                      {&TSerial::SetOutxDsrFlow, &TSerial::GetOutxDsrFlow, 3},
                      {&TSerial::SetDsrSensitivity, &TSerial::GetDsrSensitivity, 6},
                      {&TSerial::SetTXContinueOnXoff, &TSerial::GetTXContinueOnXoff, 7},
                      {&TSerial::SetOutX, &TSerial::GetOutX, 8},
                      {&TSerial::SetInX, &TSerial::GetInX, 9},
                      {&TSerial::SetErrorChar, &TSerial::GetErrorChar, 10},
                      {&TSerial::SetDiscardNullBytes, &TSerial::GetDiscardNullBytes, 11},
                      {&TSerial::SetAbortOnError, &TSerial::GetAbortOnError, 14}};
  // Setting each property must add exactly its own bit on top of the default mask, and clearing it
  // must restore the mask. This proves no two properties share a bit and none disturbs the default
  // bits.
  for (const Bit& b : bits) {
    (s.get()->*b.set)(true);
    EXPECT_EQ(s->GetFlags(), 0x1011u | (1u << b.bit)) << b.bit;
    EXPECT_TRUE((s.get()->*b.get)());
    (s.get()->*b.set)(false);
    EXPECT_EQ(s->GetFlags(), 0x1011u);
  }
}

// Opens a real pseudo terminal slave so the settings the port applies can be read back with
// tcgetattr.
TEST(Serial, OpensThePortAsEightNoneOneRawAndRefusesChangesWhileOpen) {
  PseudoTerminal pty;
  auto s = MakeObject<TSerial>(nullptr);
  std::vector<TDebugEventType> events;
  // Only event types are recorded. Opening and closing must produce exactly a connect and then a
  // disconnect.
  s->OnDebugInfo = [&](TObject*, TDebugEventType t, const void*, Integer, Integer) { events.push_back(t); };
  s->SetCOMPort(pty.SlavePath());
  s->SetActive(true);
  ASSERT_TRUE(s->GetActive());
  EXPECT_TRUE(s->ReaderRunning());
  termios t{};
  // Reading the slave's termios confirms 9600 baud, 8 data bits, no parity, one stop bit, and raw
  // mode with no canonical input, echo, signals or output processing.
  ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  // While active, the port path and buffer sizes are refused, and the path keeps its old value.
  EXPECT_EQ(messageOf([&] { s->SetCOMPort("/dev/ttyS9"); }),
            "TSerial: Cannot change COMPort property while active.");
  EXPECT_EQ(s->GetCOMPort(), pty.SlavePath());
  EXPECT_EQ(messageOf([&] { s->SetRxBufferSize(100); }),
            "TSerial: Cannot change RxBufferSize property while active.");
  EXPECT_EQ(messageOf([&] { s->SetTxBufferSize(100); }),
            "TSerial: Cannot change TxBufferSize property while active.");
  // Applied at once while open; a rate termios cannot express is refused and
  // the old one stays.
  s->SetBaudRate(19200);
  // The new rate is already in the terminal's settings, with no reopen.
  ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), B19200);
  EXPECT_THROW(s->SetBaudRate(12345), EOSError);
  EXPECT_EQ(s->GetBaudRate(), 19200);
  s->SetStopBits(ssTwo);
  ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
  // Stop bits are likewise applied live and show as CSTOPB.
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);

  s->SetActive(false);
  EXPECT_FALSE(s->GetActive());
  EXPECT_EQ(events, (std::vector<TDebugEventType>{deConnect, deDisconnect}));
}

// Handlers are attached after Open so the connect event is not counted.
TEST(Serial, DestroyingAnOpenPortFiresNoEvent) {
  PseudoTerminal pty;
  int events = 0;
  auto s = MakeObject<TSerial>(nullptr);
  s->SetCOMPort(pty.SlavePath());
  s->Open();
  s->OnDebugInfo = [&](TObject*, TDebugEventType, const void*, Integer, Integer) { ++events; };
  s->OnDataRecieved = [&](TObject*) { ++events; };
  pty.Write("x\r\n");
  // Polls with plain sleeps, not pumping, for up to 15000 × 2 ms. The data notification therefore
  // stays queued, and destroying the port must drop it along with any disconnect event.
  for (int i = 0; i < 15000 && s->Available() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  s.reset();
  test::PumpFor(20);
  EXPECT_EQ(events, 0);
}

// A path that does not exist makes Open throw EOSError with the system error in its message. FAIL
// catches an Open that does not throw.
TEST(Serial, OpenFailureNamesTheSystemErrorAndLeavesThePortClosed) {
  auto s = MakeObject<TSerial>(nullptr);
  s->SetCOMPort("/nonexistent/ttyUSB0");
  try {
    s->Open();
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), "(Low level): CreateFile failed with code 2");
  }
  EXPECT_FALSE(s->GetActive());
  std::string data;
  // Receive on a port that never opened throws with its own message rather than waiting.
  EXPECT_EQ(messageOf([&] { s->Receive("\r\n", 0, data); }),
            "TSerial: Cannot change Recieve method while inactive.");
}

// Each test gets a fresh pseudo terminal and a port already opened on its slave.
class OpenSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    serial = MakeObject<TSerial>(nullptr);
    serial->SetCOMPort(pty.SlavePath());
    serial->Open();
  }
  // Waits until the reader has moved `count` bytes into the ring.
  bool waitAvailable(Integer count, int timeoutMs = 5000) {
    // Waits for the count while pumping; false means it was not reached within timeoutMs.
    return PumpUntil([&] { return serial->Available() >= count; }, timeoutMs);
  }
  // Declared before serial, so serial is destroyed first and the port closes before the terminal
  // goes away.
  PseudoTerminal pty;
  TObjectPtr<TSerial> serial;
};

TEST_F(OpenSerial, ReceiveTakesTextBeforeTheTerminatorAndPurgesIt) {
  std::vector<std::pair<TDebugEventType, std::string>> events;
  // Every debug event here must report its whole size as transferred. The buffer is copied as
  // text, or left empty when null.
  serial->OnDebugInfo = [&](TObject*, TDebugEventType t, const void* b, Integer size, Integer transferred) {
    EXPECT_EQ(size, transferred);
    events.emplace_back(t, b ? std::string(static_cast<const char*>(b), static_cast<size_t>(size)) : "");
  };
  pty.Write("ab\r\nc");
  ASSERT_TRUE(waitAvailable(5));
  // Starting with "old" proves Receive overwrites data rather than appending to it.
  std::string data = "old";
  EXPECT_TRUE(serial->Receive("\r\n", 0, data));
  EXPECT_EQ(data, "ab");
  EXPECT_EQ(serial->Available(), 1);
  // One receive event carries the text, and one purge event carries the terminator that was
  // dropped.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(deRecv, std::string("ab")));
  EXPECT_EQ(events[1], std::make_pair(dePurge, std::string("\r\n")));

  // Time-out 0 without a terminator: empty at once, nothing taken.
  EXPECT_FALSE(serial->Receive("\r\n", 0, data));
  EXPECT_EQ(data, "");
  EXPECT_EQ(serial->Available(), 1);
  // An empty line reports no received bytes, only the purge.
  pty.Write("\r\n");
  // The earlier 'c' and the new terminator now form a complete line.
  ASSERT_TRUE(serial->Receive("\r\n", 2000, data));
  EXPECT_EQ(data, "c");
  pty.Write("\r\n");
  events.clear();
  ASSERT_TRUE(serial->Receive("\r\n", 2000, data));
  EXPECT_EQ(data, "");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, dePurge);
  // Cleared because the handler captures the local events vector, and the fixture's port outlives
  // this test body.
  serial->OnDebugInfo = nullptr;
}

TEST_F(OpenSerial, ReceiveWaitsForATerminatorAndTimesOut) {
  std::string data;
  auto start = std::chrono::steady_clock::now();
  // With no data the call must wait at least the full 150 ms, yet return well before 1500 ms.
  EXPECT_FALSE(serial->Receive("\r\n", 150, data));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));

  // Splits the line over three writes, the CR and LF landing in different ones. Receive must join
  // the pieces and leave "rest" in the ring.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.Write("hel");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.Write("lo\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.Write("\nrest");
  });
  EXPECT_TRUE(serial->Receive("\r\n", 5000, data));
  writer.join();
  EXPECT_EQ(data, "hello");
}

// A terminator that lands between the search and the start of the wait must
// still end the wait: lines written at every moment around the call never
// make it time out.
TEST_F(OpenSerial, ReceiveNeverMissesATerminatorArrivingAsItStartsToWait) {
  // A fixed seed keeps the writer delays, 0 to 399 µs, the same on every run.
  std::mt19937 rng(12);
  for (int i = 0; i < 150; ++i) {
    int delayUs = static_cast<int>(rng() % 400);
    std::thread writer([&, delayUs] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      // Each line carries its index, so a line left over from an earlier round would show as a
      // mismatch.
      pty.Write("L" + std::to_string(i) + "\r\n");
    });
    std::string data;
    bool found = serial->Receive("\r\n", 3000, data);
    writer.join();
    ASSERT_TRUE(found) << i;
    ASSERT_EQ(data, "L" + std::to_string(i));
  }
}

TEST_F(OpenSerial, TerminatorWrapsAroundTheRingEnd) {
  const Integer ring = TSerialThread::RingSize;
  // Bring the read position to 6 bytes before the end; the next line's CR
  // then takes the last byte and its LF the first.
  std::string filler(static_cast<size_t>(ring - 6 - 2), 'a');
  pty.Write(filler + "\r\n");
  std::string data;
  ASSERT_TRUE(serial->Receive("\r\n", 5000, data));
  EXPECT_EQ(data.size(), filler.size());
  pty.Write("abcde\r\nxyz\r\n");
  ASSERT_TRUE(serial->Receive("\r\n", 5000, data));
  EXPECT_EQ(data, "abcde");
  ASSERT_TRUE(serial->Receive("\r\n", 5000, data));
  EXPECT_EQ(data, "xyz");
  // A multi-byte terminator split differently across the end.
  pty.Write(std::string(static_cast<size_t>(ring - 20), 'b') + "END");
  ASSERT_TRUE(serial->Receive("END", 5000, data));
  pty.Write(std::string(10, 'c') + "xEN" + "D!");
  ASSERT_TRUE(serial->Receive("END", 5000, data));
  // The text before the terminator is the ten c's and the x. The trailing '!' stays behind,
  // leaving one byte available.
  EXPECT_EQ(data, std::string(10, 'c') + "x");
  EXPECT_TRUE(PumpUntil([&] { return serial->Available() == 1; }));
}

// A full ring holds the line instead of dropping what comes: the bytes wait
// in the line, the reader sleeps, and every byte arrives once room is made.
TEST_F(OpenSerial, FullRingHoldsTheLineAndLosesNoByte) {
  std::mt19937 rng(63);
  // One MiB of pseudo-random bytes, which includes zeros and 0xFF, so no byte value gets special
  // treatment.
  std::string sent(1 << 20, '\0');
  for (char& c : sent) c = static_cast<char>(rng());
  std::atomic<bool> stop{false};
  std::thread writer([&] { pty.WriteUnlessStopped(sent, stop); });
  std::string got;
  // A full ring reports RingSize - 1 bytes. The long time-out allows for the writer's pace through
  // the terminal.
  const bool filled = waitAvailable(TSerialThread::RingSize - 1, 20000);
  if (filled) {
    // Over two idle seconds the reader may use under 50 ms of CPU. The ring must still be full and
    // the reader alive, so it blocks instead of polling or giving up.
    const double before = TSerialTestHook::ReaderCpuSeconds(*serial);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double stalled = TSerialTestHook::ReaderCpuSeconds(*serial) - before;
    EXPECT_LT(stalled, 0.050) << "the reader busy-waits on a full ring";
    EXPECT_EQ(serial->Available(), TSerialThread::RingSize - 1);
    EXPECT_TRUE(serial->ReaderRunning());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Drains in chunks of up to a full ring under a 60 s deadline, sleeping 1 ms whenever a Take
    // comes back empty.
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
      std::string piece = serial->Take(TSerialThread::RingSize);
      if (piece.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      got += piece;
    }
  }
  // The writer is stopped and joined before any ASSERT. An early return would otherwise destroy a
  // joinable std::thread, which terminates the process.
  stop = true;
  writer.join();
  ASSERT_TRUE(filled);
  ASSERT_EQ(got.size(), sent.size());
  // std::mismatch gives the offset of the first differing byte for the failure message.
  EXPECT_TRUE(got == sent) << "first difference at "
                           << std::mismatch(got.begin(), got.end(), sent.begin()).first - got.begin();
  // After the flood the port must still deliver ordinary lines.
  pty.Write("ok\r\n");
  std::string data;
  ASSERT_TRUE(serial->Receive("\r\n", 5000, data));
  EXPECT_EQ(data, "ok");
}

TEST_F(OpenSerial, DataReceivedRunsOnTheGuiThreadOncePerBatch) {
  int calls = 0;
  std::string got;
  // Each call drains every complete line with time-out 0, appending a '|' after each, so one call
  // may handle several lines.
  serial->OnDataRecieved = [&](TObject* sender) {
    EXPECT_EQ(sender, serial.get());
    EXPECT_TRUE(IsMainThread());
    ++calls;
    std::string line;
    while (serial->Receive("\r\n", 0, line)) got += line + "|";
  };
  pty.Write("one\r\ntwo\r\n");
  ASSERT_TRUE(PumpUntil([&] { return got == "one|two|"; }));
  pty.Write("three\r\n");
  ASSERT_TRUE(PumpUntil([&] { return got == "one|two|three|"; }));
  // The second write comes only after the first batch was handled, so at least two calls must have
  // run.
  EXPECT_GE(calls, 2);
}

TEST_F(OpenSerial, ClosingTheOtherEndEndsTheReader) {
  pty.Write("last\r\n");
  ASSERT_TRUE(waitAvailable(6));
  // Dropping the slave copy held by the helper and closing the master hangs up the line as seen by
  // the reader.
  pty.ReleaseSlave();
  pty.CloseMaster();
  ASSERT_TRUE(PumpUntil([&] { return !serial->ReaderRunning(); }));
  // The reader ending does not deactivate the port, so Close is still needed.
  EXPECT_TRUE(serial->GetActive());
  std::string data;
  EXPECT_TRUE(serial->Receive("\r\n", 0, data));  // what came before the hang-up stays readable
  EXPECT_EQ(data, "last");
  // With the reader gone and no terminator left, a 50 ms wait simply fails.
  EXPECT_FALSE(serial->Receive("\r\n", 50, data));
  serial->Close();
  EXPECT_FALSE(serial->GetActive());
}

// Zero and negative counts return empty and consume nothing.
TEST_F(OpenSerial, TakeOfNothingOrLessLeavesTheRingAsItWas) {
  pty.Write("abc");
  ASSERT_TRUE(waitAvailable(3));
  EXPECT_EQ(serial->Take(0), "");
  EXPECT_EQ(serial->Take(-2), "");
  EXPECT_EQ(serial->Available(), 3);
  EXPECT_EQ(serial->Take(10), "abc");
}

// A Receive that waits when the line hangs up returns once the reader has
// ended, whatever its time-out: no more data can come.
TEST_F(OpenSerial, AWaitingReceiveEndsWhenTheLineHangsUp) {
  pty.Write("part");
  ASSERT_TRUE(waitAvailable(4));
  // A watchdog aborts the process if Receive never returns, so a hang shows as a failure instead
  // of a stuck run.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
      std::fprintf(stderr, "watchdog: Receive still waits on a hung-up line\n");
      std::abort();
    }
  });
  std::thread hangUp([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.ReleaseSlave();
    pty.CloseMaster();
  });
  std::string data = "old";
  // Waits with no time-out; only the reader ending can release it.
  EXPECT_FALSE(serial->Receive("\r\n", INFINITE, data));
  // The output is cleared while the partial "part" stays in the ring.
  EXPECT_EQ(data, "");
  EXPECT_EQ(serial->Available(), 4);
  hangUp.join();
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  // A later wait with a time-out does not sit out its time either.
  auto start = std::chrono::steady_clock::now();
  // Once the reader has ended, even a 20 s time-out must return within 5 s.
  EXPECT_FALSE(serial->Receive("\r\n", 20000, data));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(OpenSerial, CloseDropsANotificationStillQueued) {
  int calls = 0;
  serial->OnDataRecieved = [&](TObject*) { ++calls; };
  pty.Write("x\r\n");
  // Sleeps instead of pumping, so the data notification is handed over but never run before Close.
  for (int i = 0; i < 15000 && serial->Available() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(serial->Available(), 3);  // handed over, not yet run: nobody pumps
  serial->Close();
  // Pumping after Close must not deliver the dropped notification.
  test::PumpFor(50);
  EXPECT_EQ(calls, 0);
}

// Open, flood and close again and again; a hang in the join or the hand-over
// shows as the watchdog firing.
TEST(Serial, OpenFloodClose100Times) {
  PseudoTerminal pty;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
      std::fprintf(stderr, "watchdog: open/flood/close hangs\n");
      std::abort();
    }
  });
  std::atomic<bool> stop{false};
  ::fcntl(pty.Master(), F_SETFL, ::fcntl(pty.Master(), F_GETFL) | O_NONBLOCK);
  std::thread flood([&] {
    std::string chunk(1024, 'f');
    chunk += "\r\n";
    while (!stop) {
      if (::write(pty.Master(), chunk.data(), chunk.size()) < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto s = MakeObject<TSerial>(nullptr);
  s->SetCOMPort(pty.SlavePath());
  int notified = 0;
  // The handler reads only one line per notification, so data is still pending when each Close
  // comes.
  s->OnDataRecieved = [&](TObject*) {
    ++notified;
    std::string line;
    s->Receive("\r\n", 0, line);
  };
  for (int i = 0; i < 100; ++i) {
    s->Open();
    // Pumps for 0 to 9 ms, so each close lands at a different point in the reader's work.
    test::PumpFor(i % 10);
    s->Close();
  }
  stop = true;
  flood.join();
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_FALSE(s->GetActive());
}

// A line with modem control in a test's hands: received bytes come through
// a pipe (so the real reader thread polls it), sent bytes, line changes and
// drains are logged, DSR and the driver's error count are set by the test.
class FakeLine : public ISerialPort {
 public:
  // A non-blocking pipe: the reader thread polls its read end, and Feed writes into the other end.
  FakeLine() { EXPECT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~FakeLine() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void Configure(const TSerialLineSettings& s) override {
    std::lock_guard lock(m_);
    settings_ = s;
  }
  void SetModemLines(bool dtr, bool rts) override {
    SetModemLine(ModemDTR, dtr);
    SetModemLine(ModemRTS, rts);
  }
  int Descriptor() const override { return fds_[0]; }
  // Errors and an empty pipe both come back as 0, never as a negative count.
  ptrdiff_t Read(void* buffer, size_t size) override {
    const ssize_t n = ::read(fds_[0], buffer, size);
    return n > 0 ? n : 0;
  }
  // Reports bytes still in the pipe, which lets a test see that the reader has consumed what was
  // fed.
  Integer QueuedBytes() override {
    int n = 0;
    ::ioctl(fds_[0], FIONREAD, &n);
    return n;
  }
  // Logs the bytes as "send …" and claims the whole buffer was written.
  ptrdiff_t Write(const void* buffer, size_t size) override {
    std::lock_guard lock(m_);
    log_.push_back("send " + std::string(static_cast<const char*>(buffer), size));
    return static_cast<ptrdiff_t>(size);
  }
  // Blocks while HoldDrain is in force. DiscardOutput lifts the hold and wakes it, and only then
  // is "drained" logged.
  void Drain() override {
    std::unique_lock lock(m_);
    changed_.wait(lock, [&] { return !holdDrain_; });
    log_.push_back("drained");
  }
  void DiscardOutput() override {
    std::lock_guard lock(m_);
    holdDrain_ = false;
    changed_.notify_all();
  }
  bool ModemStatus(Cardinal& bits) override {
    std::lock_guard lock(m_);
    bits = status_;
    return true;
  }
  // Registers as a waiter and notifies, so WaitForWaiter can see a caller has blocked. It then
  // waits until any requested line differs from its value at entry.
  bool WaitModemChange(Cardinal lines) override {
    std::unique_lock lock(m_);
    const Cardinal start = status_;
    ++waiters_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return ((status_ ^ start) & lines) != 0; });
    --waiters_;
    return true;
  }
  // Any line other than ModemDTR is logged as RTS. Unlike SetDSR this does not wake waiters.
  void SetModemLine(Cardinal line, bool on) override {
    std::lock_guard lock(m_);
    log_.push_back(std::string(line == ModemDTR ? "DTR" : "RTS") + (on ? "+" : "-"));
    status_ = on ? (status_ | line) : (status_ & ~line);
  }
  Cardinal LineErrors() override { return errors_; }

  void Feed(const std::string& bytes) { ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void SetDSR(bool on) {
    std::lock_guard lock(m_);
    status_ = on ? (status_ | ModemDSR) : (status_ & ~ModemDSR);
    changed_.notify_all();
  }
  void HoldDrain() {
    std::lock_guard lock(m_);
    holdDrain_ = true;
  }
  bool WaitForWaiter() {
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiters_ > 0; });
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(m_);
    return log_;
  }
  void ClearLog() {
    std::lock_guard lock(m_);
    log_.clear();
  }
  TSerialLineSettings Settings() {
    std::lock_guard lock(m_);
    return settings_;
  }
  // Atomic because the reader thread reads the count while the test sets it.
  std::atomic<Cardinal> errors_{0};

 private:
  int fds_[2] = {-1, -1};
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  TSerialLineSettings settings_;
  // DSR and CTS start high, so flow control does not hold anything until a test lowers them.
  Cardinal status_ = ModemDSR | ModemCTS;
  int waiters_ = 0;
  bool holdDrain_ = false;
};

class FakeSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    serial = MakeObject<TSerial>(nullptr);
    // Each Open builds a fresh FakeLine and keeps a raw pointer to it. The pointer is only valid
    // while that port stays open.
    serial->PortFactory = [this](const std::string&) {
      auto l = std::make_unique<FakeLine>();
      line = l.get();
      return l;
    };
  }
  bool receive(std::string& data) { return serial->Receive("\r\n", 5000, data); }
  TObjectPtr<TSerial> serial;
  FakeLine* line = nullptr;  // owned by the open port
};

TEST_F(FakeSerial, DsrFlowHoldsSendingAndDsrSensitivityDropsWhatComesWhileLow) {
  serial->SetOutxDsrFlow(true);
  serial->SetDsrSensitivity(true);
  serial->Open();
  // Lowers DSR after Open, whose own line changes appear in the log as DTR+ and RTS+.
  line->SetDSR(false);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    serial->Send("held");
    sent = true;
  });
  // Waits until the sender is blocked on the modem-change wait, then checks nothing was sent.
  ASSERT_TRUE(line->WaitForWaiter());
  EXPECT_FALSE(sent);
  EXPECT_EQ(line->Log(), (std::vector<std::string>{"DTR+", "RTS+"}));
  // Received while DSR is low: thrown away.
  line->Feed("lost\r\n");
  // Once the reader has emptied the pipe, the ring must still be empty: bytes arriving with DSR
  // low were dropped.
  ASSERT_TRUE(PumpUntil([&] { return line->QueuedBytes() == 0; }, 5000));
  EXPECT_EQ(serial->Available(), 0);

  // Raising DSR wakes the blocked sender, whose bytes are then logged as the last entry.
  line->SetDSR(true);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(line->Log().back(), "send held");
  line->Feed("kept\r\n");
  std::string data;
  ASSERT_TRUE(receive(data));
  EXPECT_EQ(data, "kept");
}

TEST_F(FakeSerial, DtrHandshakeDropsDtrAtThreeQuartersAndRaisesItAtOneQuarter) {
  serial->SetDTR(sDTRHandshake);
  serial->Open();
  const Integer ring = TSerialThread::RingSize;
  // Fills to one byte under three quarters, e.g. 3071 bytes for a ring of 4096. DTR must still be
  // up.
  line->Feed(std::string(static_cast<size_t>(ring / 4 * 3 - 1), 'a'));
  ASSERT_TRUE(PumpUntil([&] { return serial->Available() == ring / 4 * 3 - 1; }, 5000));
  EXPECT_EQ(line->Log(), (std::vector<std::string>{"DTR+", "RTS+"}));
  // Reaching three quarters (3072 for 4096) drops DTR.
  line->Feed("a");
  ASSERT_TRUE(PumpUntil([&] { return line->Log().size() == 3; }, 5000));
  EXPECT_EQ(line->Log().back(), "DTR-");
  // For 4096, taking 2047 leaves 1025, still above a quarter, so DTR stays down.
  serial->Take(ring / 2 - 1);  // ring / 4 + 1 left: still down
  EXPECT_EQ(line->Log().size(), 3u);
  // Leaving exactly a quarter (1024 for 4096) raises DTR again.
  serial->Take(1);
  EXPECT_EQ(line->Log().back(), "DTR+");
  EXPECT_EQ(line->Log().size(), 4u);
}

TEST_F(FakeSerial, RtsToggleIsHighOnlyWhileSending) {
  serial->SetRTS(sRTSToggle);
  serial->Open();
  // With toggling, RTS starts low at Open, is raised just for the write, and drops only after the
  // output has drained.
  EXPECT_EQ(line->Log(), (std::vector<std::string>{"DTR+", "RTS-"}));
  line->ClearLog();
  serial->Send("abc");
  EXPECT_EQ(line->Log(), (std::vector<std::string>{"RTS+", "send abc", "drained", "RTS-"}));
}

TEST_F(FakeSerial, DataTransmittedFiresOnTheGuiThreadOnceTheOutputDrained) {
  int transmitted = 0;
  serial->OnDataTransmitted = [&](TObject* sender) {
    EXPECT_EQ(sender, serial.get());
    EXPECT_TRUE(IsMainThread());
    ++transmitted;
  };
  serial->Open();
  line->HoldDrain();
  // Send returns while Drain is held, and the transmitted event must wait for the drain.
  serial->Send("first");  // returns while the output still drains
  test::PumpFor(100);
  EXPECT_EQ(transmitted, 0);
  line->DiscardOutput();  // the line has sent it
  ASSERT_TRUE(PumpUntil([&] { return transmitted == 1; }, 5000));
  // A close while the output still drains neither hangs nor fires the event.
  line->HoldDrain();
  // Closing with the drain still held must neither stall Close nor let the event arrive later.
  serial->Send("second");
  serial->Close();
  test::PumpFor(50);
  EXPECT_EQ(transmitted, 1);
}

TEST_F(FakeSerial, ErrorMarksBecomeTheErrorCharacterAndAbortTheNextCallOnce) {
  serial->SetErrorChar(true);
  serial->SetAbortOnError(true);
  serial->Open();
  // Enabling error characters asks the line to mark errors.
  EXPECT_TRUE(line->Settings().MarkErrors);
  // A doubled \377 is one \377; \377 \0 X is a byte received with an error;
  // a mark may be split between two reads.
  line->Feed(std::string("p\xFF\x00\x55q\xFF\xFFr\xFF", 9));
  ASSERT_TRUE(PumpUntil([&] { return serial->Available() == 5; }, 5000));
  // Completes the split mark as a second error byte, then adds s and CRLF, for nine bytes in all.
  line->Feed(std::string("\x00\x66s\r\n", 5));
  ASSERT_TRUE(PumpUntil([&] { return serial->Available() == 9; }, 5000));
  std::string data;
  // The abort consumes nothing, and the next call succeeds.
  EXPECT_THROW(serial->Receive("\r\n", 0, data), EOSError);  // once, however many errors came
  EXPECT_EQ(serial->Available(), 9);
  ASSERT_TRUE(serial->Receive("\r\n", 0, data));
  // Each error-marked byte arrives as a zero byte, and the doubled 0xFF as a single one.
  EXPECT_EQ(data, std::string("p\0q\xFFr\0s", 7));
  // Send succeeds, so the pending abort was spent by the failed Receive.
  serial->Send("after");

  // Errors the driver counts abort too; without AbortOnError nothing fails.
  line->errors_ = 3;
  line->Feed("t\r\n");
  ASSERT_TRUE(PumpUntil([&] { return serial->Available() == 3; }, 5000));
  EXPECT_THROW(serial->Send("y"), EOSError);
  ASSERT_TRUE(receive(data));
  EXPECT_EQ(data, "t");
  serial->SetAbortOnError(false);
  // With AbortOnError off, a grown error count fails nothing.
  line->errors_ = 4;
  line->Feed("u\r\n");
  ASSERT_TRUE(receive(data));
  EXPECT_EQ(data, "u");
}

TEST_F(OpenSerial, NullBytesAreDiscardedAndAReceivedFFComesThroughOnce) {
  serial->SetDiscardNullBytes(true);
  // Every zero byte is removed, including two in a row.
  pty.Write(std::string("a\0b\0\0c\r\n", 8));
  std::string data;
  ASSERT_TRUE(serial->Receive("\r\n", 5000, data));
  EXPECT_EQ(data, "abc");
  serial->SetDiscardNullBytes(false);
  // With error marks on, the line doubles a received \377: we undo that.
  serial->SetErrorChar(true);
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
  pty.Write(std::string("x\xFF\0y\r\n", 6));
  ASSERT_TRUE(serial->Receive("\r\n", 5000, data));
  EXPECT_EQ(data, std::string("x\xFF\0y", 4));
}

// Bytes must reach the master end, and the transmitted event follows once they are out.
TEST_F(OpenSerial, SendWritesToTheLine) {
  int transmitted = 0;
  serial->OnDataTransmitted = [&](TObject*) { ++transmitted; };
  serial->Send("hello\r\n");
  EXPECT_EQ(pty.ReadMaster(2000), "hello\r\n");
  ASSERT_TRUE(PumpUntil([&] { return transmitted == 1; }, 5000));
  serial->Close();
  // Send on a closed port throws instead of writing.
  EXPECT_EQ(messageOf([&] { serial->Send("x"); }), "TSerial: Cannot change Send method while inactive.");
}

TEST(EnumerateComPorts, FiltersByManufacturerOrDriver) {
  test::TempDir dir;
  // Builds a fake sysfs with four USB serial adapters, some missing manufacturer or product text,
  // and one UART.
  test::FakeSysfs sys(dir.Path() / "sys");
  sys.AddUsbSerial("ttyUSB0", "1-1", "pl2303", "Prolific Technology Inc.", "USB-Serial Controller D");
  sys.AddUsbSerial("ttyUSB1", "1-2", "pl2303", std::nullopt, std::nullopt);
  sys.AddUsbSerial("ttyUSB2", "1-3", "ftdi_sio", "FTDI", "FT232R USB UART", "0403", "6001");
  sys.AddUsbSerial("ttyUSB3", "1-4", "ch341", "QinHeng (made for Prolific users)", std::nullopt, "1a86", "7523");
  sys.AddUart("ttyS0", 4);
  const std::string root = (dir.Path() / "sys").string();

  // The existing entry survives, so results are appended to the list rather than replacing it.
  TStringList all;
  all.Add("kept");
  ASSERT_TRUE(EnumerateComPorts(all, "", "", root, "/dev"));
  // One kept entry plus all five devices. Each entry is "path=label", using the product text with
  // the name when there is one, else just the name.
  ASSERT_EQ(all.Count(), 6);
  EXPECT_EQ(all[0], "kept");
  EXPECT_EQ(all[1], "/dev/ttyS0=ttyS0");
  EXPECT_EQ(all[2], "/dev/ttyUSB0=USB-Serial Controller D (ttyUSB0)");
  EXPECT_EQ(all[3], "/dev/ttyUSB1=ttyUSB1");

  TStringList prolific;
  // A manufacturer filter matches its text anywhere in the manufacturer string, picking out two of
  // the adapters.
  ASSERT_TRUE(EnumerateComPorts(prolific, "Prolific", "", root, "/dev"));
  ASSERT_EQ(prolific.Count(), 2);  // the manufacturer text holds it anywhere
  EXPECT_EQ(prolific.Names(0), "/dev/ttyUSB0");
  EXPECT_EQ(prolific.Names(1), "/dev/ttyUSB3");

  TStringList adapter;
  // Adding a driver filter also admits the adapter that has no manufacturer text but uses that
  // driver.
  ASSERT_TRUE(EnumerateComPorts(adapter, "Prolific", "pl2303", root, "/dev"));
  ASSERT_EQ(adapter.Count(), 3);  // and the adapter without a manufacturer text, by its driver
  EXPECT_EQ(adapter.Names(1), "/dev/ttyUSB1");

  TStringList none;
  // A root that does not exist makes the call fail and add nothing, with the device directory left
  // at its default.
  EXPECT_FALSE(EnumerateComPorts(none, "", "", (dir.Path() / "missing").string()));
  EXPECT_EQ(none.Count(), 0);
}

}  // namespace
}  // namespace px
