// The executable: reads the program's options, puts the simulated scale in
// place of the device tree when asked, ends on SIGTERM and SIGINT as File >
// Exit does, and runs the start-up sequence of px_app.
//
// SIGTERM and SIGINT are blocked in every thread and taken by the GUI
// thread's poll: the database client library otherwise catches them itself
// and shuts its engine down on a thread of its own while the program is
// still ending, which crashes the exit.
//
// The options are read before the QApplication exists, so that --help and a
// wrong option are answered without a display.
#include <QApplication>
#include <QTimer>

#include <pthread.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/Startup.h"
#include "app/UnitData.h"
#include "app/WaitingResults.h"
#include "dbclient/dbcLeftBehind.h"
#include "dbclient/dbclib.h"
#include "device/UnitHID.h"
#include "device/scalesim/SimulatedScale.h"
#include "platform/core/Exceptions.h"
#include "platform/gui/DisplayProbe.h"
#include "platform/gui/Forms.h"

namespace {

// Whether a stop signal waits, taking it.
bool stopSignalTaken(const sigset_t& stops) {
  timespec now{0, 0};
  return sigtimedwait(&stops, nullptr, &now) > 0;
}

const char* const usageText =
    "usage: Pondarix7350 [--simulated-scale FILE] [--receipt-port PATH]\n"
    "  --simulated-scale FILE  a simulated scale described by FILE in place of the USB devices\n"
    "  --receipt-port PATH     the receipt printer's port, in place of the search for its USB-serial adapter\n"
    "  --help                  prints this text and ends\n";

// Whether the end's notes are written: an end by a lost display would
// otherwise write them again from its exit handler after main's own end.
bool endNotesWritten = false;

// What the end leaves open that the user must learn of, told on stderr once
// the window is gone and before anything else goes: the one place for it.
void sayBeforeTheEnd() {
  if (endNotesWritten) return;
  endNotesWritten = true;
  // The database's calls end now, or are left behind (a server that stopped
  // answering while it was attached to, an engine whose storage stalls); a
  // store among them is named with what became of it, and so is the
  // counting the count screen held that the database does not surely hold.
  for (const std::string& note : px::EndNotes(std::chrono::milliseconds(300)))
    std::fprintf(stderr, "Pondarix7350: %s\n", note.c_str());
}

// Whether a database call that the end gave up still runs: the module's
// own calls, and those it was kept for once finalized.
bool callsLeftRunning() {
  return px::CallsLeftBehindRunning() || (px::dmDatabase && px::dmDatabase->CallsLeftRunning());
}

// The line that tells Qt could not start its platform (see endIfQtCannotStart).
std::string notStartedLine;

// Qt's message handler while the QApplication is made: Qt's fatal message
// there means that none of its platforms started, and Qt would abort once
// the handler returns, so the program ends here, with its own line and
// code 1. Qt's other messages (which say why a platform failed) go on to
// Qt's handler.
QtMessageHandler toolkitMessages = nullptr;
void endIfQtCannotStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    toolkitMessages(type, context, message);
    return;
  }
  std::fputs(notStartedLine.c_str(), stderr);
  std::fflush(stderr);
  // Not exit: its handlers would tear down a Qt that is half made.
  std::_Exit(1);
}

pthread_t guiThread;

// Qt ends the program with exit(1) from the GUI thread when its connection
// to the display breaks (a remote session dropped, the display server died):
// main gets no word of it, so the end's notes are written here, as a stop
// signal writes them. The window and the screens are still there, and so is
// what they hold: the counting of the count screen is told as it stands.
// Everything this touches was made before it was registered, so that it is
// destroyed only after this has run.
void sayAtALostDisplay() {
  // Another thread that calls exit is not the display's end, and the notes
  // read what only the GUI thread may touch.
  if (!pthread_equal(pthread_self(), guiThread)) return;
  if (!endNotesWritten) {
    px::WriteWaitingResultsAtStop("the loss of the display");
    sayBeforeTheEnd();
  }
  // A call given up that still runs would keep the client library's exit
  // handlers waiting for it: the process ends here, with the code Qt gave.
  if (callsLeftRunning()) px::EndLeavingCallsBehind(1);
}

}  // namespace

int main(int argc, char** argv) {
  px::TProgramSetup setup;
  std::string scaleFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(usageText, stdout);
      return 0;
    }
    if (a == "--simulated-scale" && i + 1 < argc) scaleFile = argv[++i];
    else if (a == "--receipt-port" && i + 1 < argc) setup.ReceiptPort = argv[++i];
    else {
      std::fputs(usageText, stderr);
      return 2;
    }
  }
  // Before the QApplication: Qt aborts when its display does not answer.
  px::TDisplayCheck display = px::CheckDisplay();
  if (display.Kind != px::TDisplayCheck::dcReachable) {
    if (display.Kind == px::TDisplayCheck::dcNoDisplay)
      std::fputs("Pondarix7350: no display (DISPLAY and WAYLAND_DISPLAY are not set); the program needs one, and "
                 "scripts/run starts a virtual one when there is none\n",
                 stderr);
    else
      std::fprintf(stderr, "Pondarix7350: %s\n", display.Detail.c_str());
    return 1;
  }
  // Before any thread starts, so that every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A write to a display server that has gone away would end the program
  // by SIGPIPE, before it could name what was waiting. With a handler of
  // its own the write fails instead, and Qt ends the program as at any loss
  // of its display (see sayAtALostDisplay). A handler, not SIG_IGN: the
  // programs the desk starts get the default again.
  struct sigaction onBrokenPipe {};
  onBrokenPipe.sa_handler = [](int) {};
  sigemptyset(&onBrokenPipe.sa_mask);
  sigaction(SIGPIPE, &onBrokenPipe, nullptr);
  // Qt sees only the program's name: an option's value that looks like one
  // of Qt's own options (a file named "-reverse") stays ours.
  int qtArgc = 1;
  // Where Qt cannot start after all (a platform the check does not know, a
  // display gone since), its fatal message would end the program by an
  // abort; the program's own line ends it instead. Only here: a fatal
  // message later is a fault of the program, and its core is wanted.
  notStartedLine = "Pondarix7350: " + display.NotStarted + "\n";
  toolkitMessages = qInstallMessageHandler(endIfQtCannotStart);
  QApplication app(qtArgc, argv);
  qInstallMessageHandler(toolkitMessages);
  // Qt holds a connection of its own now: the server keeps a client.
  display.Close();
  // QApplication has set the C library's locale from the environment. Every
  // number in a file or format goes through the locale-independent
  // conversions and the user's formats come from FormatSettings, so nothing
  // should depend on LC_NUMERIC; putting it back to "C" keeps a conversion
  // missed there (or one inside a library we call) from writing "0,5" into
  // a PDF or an SQL statement.
  std::setlocale(LC_NUMERIC, "C");
  int rc = 0;
  std::unique_ptr<px::TSimulatedScale> simulated;
  QTimer poll;
  bool stopping = false;
  try {
    if (!scaleFile.empty()) {
      simulated = std::make_unique<px::TSimulatedScale>(scaleFile);
      setup.SysfsRoot = simulated->SysfsRoot();
      setup.DevRoot = simulated->DevRoot();
      setup.WatchHotPlug = false;
      setup.Opener = simulated->Opener();
    }
    px::InitializeProgram(setup);
    // What the notes read is made before the handler is registered, so that
    // the exit destroys it only after the handler has run: the lists, and
    // the client library, whose exit handlers are registered as it loads
    // (it stays loaded; a call the notes give up must find it whole). The
    // database module and what a call left behind uses are never destroyed.
    // The embedded engine's module loads later, at the first attachment to
    // a local file, and its exit handlers run before this one: an engine
    // call still running at a lost display is given up on an engine that
    // may be ending (rare: its calls take milliseconds unless its storage
    // stalls).
    px::WaitingResults();
    px::UnstoredCounting();
    try {
      px::TDBCBaseLibrary().BindClientLibrary(px::TdmDatabase::ClientLibraryName);
    } catch (const px::Exception&) {
      // The first database call says why it cannot be made.
    }
    guiThread = pthread_self();
    std::atexit(sayAtALostDisplay);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (stopSignalTaken(stopSignals) && px::Application) {
        stopping = true;
        // The results still waiting are lost with the program: stderr keeps them.
        px::WriteWaitingResultsAtStop("a stop signal");
        px::Application->Terminate();
      }
      // A box's own loop does not end with the application's: each tick
      // closes what is open, also a box that the closing of another opened.
      if (stopping) px::CloseModalWindows();
      if (simulated && simulated->Poll() && px::HIDDevices) px::HIDDevices->Refresh();
    });
    poll.start(200);
    rc = px::RunMainBlock();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  sayBeforeTheEnd();
  // Still polling while the program ends: a box shown then ends too.
  px::FinalizeProgram();
  poll.stop();
  if (px::CallsLeftBehindRunning()) {
    simulated.reset();
    px::EndLeavingCallsBehind(rc);
  }
  // The databases are closed by now: the engine stops its threads and
  // flushes while the process is still whole, not from the client library's
  // exit handlers.
  px::ShutdownClientEngine(px::TdmDatabase::ClientLibraryName);
  simulated.reset();
  return rc;
}
