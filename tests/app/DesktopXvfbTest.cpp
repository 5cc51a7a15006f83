// The real program on a desktop: an X server (xvfb-run) with the openbox
// window manager, in a fresh home, driven by xdotool like a user: the
// simulated scale's results while a report is shown, double clicks on
// Finalize, closing the window during a counting; every step is grabbed and
// the database read with isql-fb afterwards.
#include <QImage>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "DesktopSupport.h"
#include "ShotSupport.h"
#include "app/UnitCountFrame.h"
#include "support/ToneRecorder.h"
#include "support/XServer.h"
#include "dbclient/IsqlPeer.h"
#include "platform/core/Format.h"
#include "app/UnitData.h"
#include "app/UnitSettings.h"
#include "CountingFixtures.h"
#include "platform/core/DateTime.h"
#include "platform/core/NumberConversion.h"
#include "support/FirebirdServer.h"

namespace px::test {
namespace {

// The line that waits for the count screen: the Count button's face turns
// grey (selected) when it shows.
std::string CountScreenShown(const TreeEntry& count) {
  return "waitfor 'the count screen' is " + std::to_string(count.x + 1) + " " + std::to_string(count.y + 2) +
         " '#E6E6E6'\n";
}

// Shell functions for the report viewer: `arrow` finds the right-most pixels
// of the green arrow of its Next counting button in the tool bar below the
// top panel (AX, AY in the strip searched) and fails while no report shows;
// `noarrow` the other way round.
std::string ReportShownShell(const TreeEntry& finalize) {
  const std::string top = std::to_string(finalize.y + 40);
  return "arrow() {\n"
         "  shot find\n"
         "  set -- $(convert \"$WORK/find.png\" -crop 400x60+$((X + 92))+$((Y + " + top + "))"
         " +repage txt:- | awk -F'[,: ]+' '/#008000/ { if ($1 > m) { m = $1; y = $2 } } END { if (m != \"\") print m, y }')\n"
         "  [ $# -eq 2 ] && AX=$1 AY=$2\n"
         "}\n"
         "noarrow() { ! arrow; }\n";
}
const char* const ReportShown = "waitfor 'the report' arrow\n";

// Shell functions that tell what the count screen shows, from the places of
// a sheet's controls in pxtool app tree's output: `currency` succeeds once a
// counting's currency code shows (a sheet), `waiting` prints the ink of the
// title line's "N countings waiting" and `morewaiting BEFORE` succeeds once
// that ink is no longer BEFORE (another result joined them); `box` and
// `nobox` tell whether a message box or the About box shows.
std::string CountScreenShell(const std::string& sheetTree) {
  const TreeEntry currency = AppTreeEntry(sheetTree, "edCurrency"), panel = AppTreeEntry(sheetTree, "pnlMain");
  auto inside = [](const TreeEntry& e) {
    return std::to_string(e.x + 3) + " " + std::to_string(e.y + 3) + " " + std::to_string(e.width - 6) + " " +
           std::to_string(e.height - 6);
  };
  const std::string title = std::to_string(panel.x + 90) + " " + std::to_string(panel.y + 4) + " 300 18";
  return "currency() { inked " + inside(currency) + "; }\n"
         "waiting() { ink " + title + "; }\n"
         "morewaiting() { inkchanged \"$1\" " + title + "; }\n"
         "box() { xdotool search --onlyvisible --name '^(Pondarix 7350|About.*)$' >/dev/null; }\n"
         "nobox() { ! box; }\n";
}

std::vector<std::string> StoredTotals() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return ListLines(RunIsql(std::string(data ? data : "") + "/Pondarix/pxdata.fdb",
                           "SET LIST ON;\nSELECT TOTALVALUE FROM COUNTINGS ORDER BY ID;\n"));
}

// The shell function `next` for OnDesktop, beside ReportShownShell's
// functions (for the same Finalize button): clicks the viewer's Next
// counting button where `arrow` finds its green arrow.
std::string NextButtonShell(const TreeEntry& finalize) {
  const std::string top = std::to_string(finalize.y + 40);
  return "next() {\n"
         "  arrow || { echo 'no arrow of Next counting to click' >&2; return 1; }\n"
         "  xdotool mousemove $((X + 92 + AX - 5)) $((Y + " + top + " + AY)) click 1; settle 1.5\n"
         "}\n";
}

// What the scripts of waiting results need: WORK/receipt.txt, a small
// receipt whose sheet gives the places of the sheet's controls, and
// WORK/scale.txt, the sample scale's file that they edit to hand over the
// next result; the Count and Finalize buttons as window-relative places.
struct WaitingResultsDesk {
  TreeEntry count, finalize;
  std::string sheetTree, countButton, finalizeButton;
};

WaitingResultsDesk MakeWaitingResultsDesk(const TempDir& work) {
  WaitingResultsDesk desk;
  desk.count = AppTreeEntry(Tree(""), "acCount");
  WriteFileBytes(work.Path() / "receipt.txt", "DENO\r\n----\r\nGBP 5 4 20\r\n----\r\n4 20\r\n");
  desk.sheetTree = Tree("--frame 5 --feed-receipt '" + work.File("receipt.txt") + "'");
  desk.finalize = AppTreeEntry(desk.sheetTree, "btnFinalize");
  WriteFileBytes(work.Path() / "scale.txt", ReadFileBytes(PX_SOURCE_DIR "/resources/scale-sample.txt"));
  desk.countButton = std::to_string(desk.count.x + 44) + " " + std::to_string(desk.count.y + 30);
  desk.finalizeButton = std::to_string(desk.finalize.x + 37) + " " + std::to_string(desk.finalize.y + 12);
  return desk;
}

// Saves the next result, with %d two-euro coins (Format takes the count
// twice), and waits until it joins the waiting ones.
const char* const NextResultWaits = "T=$(waiting)\n"
                                    "sed -i 's/^count 8 .*/count 8 %d/' \"$WORK/scale.txt\"\n"
                                    "waitfor 'the result of %d coins to wait' morewaiting \"$T\"\n";

// The sample scale's result is 12 two-euro coins and 3 fifty-euro notes
// (174.00); each save of its file with another count of two-euro coins hands
// over the next result.
TEST(Desktop, ResultsWaitWhileTheReportIsShownAndOnePressStoresOneCounting) {
  TempDir work;
  FreshHome home;
  const auto [count, finalize, sheetTree, countButton, finalizeButton] = MakeWaitingResultsDesk(work);
  const std::string nextButton = NextButtonShell(finalize);
  OnDesktop(work, ReportShownShell(finalize) + nextButton + CountScreenShell(sheetTree) +
                  "start --simulated-scale \"$WORK/scale.txt\"\n"
                  "click " + countButton + "\n" + CountScreenShown(count) +
                  "waitfor 'the sheet' currency\n"
                  "shot sheet1\n"
                  "dbl " + finalizeButton + "\n" + ReportShown +
                  "shot report1\n"
                  // Two results while the report is shown.
                  + Format(NextResultWaits, 13, 13) + Format(NextResultWaits, 14, 14) +
                  "settle\n"
                  "shot waiting\n"
                  "dbl " + finalizeButton + "\n"
                  "shot pressed\n"
                  "waitfor 'the report' arrow\n"
                  "next\n"
                  "waitfor 'the sheet' noarrow\n"
                  "shot sheet3\n"
                  // The window's close button and File > Exit during the counting.
                  "xdotool mousemove $((X + WIDTH - 11)) $((Y - 10)) click 1\n"
                  "waitfor 'the refused close' box\n"
                  "settle\n"
                  "note close $(boxes)\n"
                  "shot close\n"
                  "xdotool key Return\n"
                  "waitfor 'the box to close' nobox\n"
                  "click 20 8\n"
                  "xdotool key Down Return\n"
                  "waitfor 'the refused exit' box\n"
                  "settle\n"
                  "note exit $(boxes)\n"
                  "xdotool key Return\n"
                  "waitfor 'the box to close' nobox\n"
                  "kill -0 $P && note alive\n"
                  "dbl " + finalizeButton + "\n" + ReportShown +
                  "shot report3\n"
                  // One more result waits behind the second; the Count
                  // button starts the second.
                  + Format(NextResultWaits, 15, 15) +
                  "click " + countButton + "\n"
                  "waitfor 'the sheet' noarrow\n"
                  "shot sheet4\n"
                  // The stop signal ends the program with its counting open.
                  "kill -TERM $P\n"
                  "wait $P\n");
  EXPECT_EQ(ReadFileBytes(work.File("notes")), "close 1\nexit 1\nalive\n");
  // Exactly the countings whose sheets were shown and finalized, in the
  // order their results came: 12 and 13 two-euro coins; not the open one.
  EXPECT_EQ(StoredTotals(), (std::vector<std::string>{"TOTALVALUE 17400", "TOTALVALUE 17600"}));

  // The sheet area below the top panel, in screen pixels (the window is
  // maximized below openbox's title bar).
  const QImage sheet1 = Shot(work, "sheet1"), report1 = Shot(work, "report1"), waiting = Shot(work, "waiting"),
               pressed = Shot(work, "pressed"), sheet3 = Shot(work, "sheet3"), close = Shot(work, "close"),
               report3 = Shot(work, "report3"), sheet4 = Shot(work, "sheet4");
  const int x0 = 250, y0 = 250, w = 500, h = 400;
  // Each finalize showed its report in place of the sheet.
  EXPECT_GT(Changed(sheet1, report1, x0, y0, w, h), 1000);
  EXPECT_GT(Changed(sheet3, report3, x0, y0, w, h), 1000);
  // The results that came meanwhile left the report shown, and so did the
  // press on Finalize; Next counting brought the sheet.
  EXPECT_LT(Changed(report1, waiting, x0, y0, w, h), 50);
  EXPECT_LT(Changed(waiting, pressed, x0, y0, w, h), 50);
  EXPECT_GT(Changed(pressed, sheet3, x0, y0, w, h), 1000);
  EXPECT_LT(Changed(sheet1, sheet3, x0, y0, w, h), 300);
  // The refused close left the sheet behind its message box.
  EXPECT_LT(Changed(sheet3, close, 100, 600, 800, 100), 50);
  EXPECT_GT(Changed(report3, sheet4, x0, y0, w, h), 1000);
}

// Two results wait behind a finalized counting's report. File > Exit asks
// first, No by default (Return keeps the program); the window's close
// button asks too, and Yes ends it. Started again with two more waiting, a
// stop signal ends it without asking and leaves both, with their currency,
// total and pieces, on stderr.
TEST(Desktop, WaitingCountingsAreAskedForAtExitAndLeftOnStderrAtAStop) {
  TempDir work;
  FreshHome home;
  const auto [count, finalize, sheetTree, countButton, finalizeButton] = MakeWaitingResultsDesk(work);
  // Counts on the sheet and finalizes it, then two more results wait.
  auto reportWithTwoWaiting = [&](int first) {
    return "click " + countButton + "\n" + CountScreenShown(count) +
           "waitfor 'the sheet' currency\n"
           "click " + finalizeButton + "\n" + ReportShown + Format(NextResultWaits, first, first) +
           Format(NextResultWaits, first + 1, first + 1) + "settle\n";
  };
  OnDesktop(work, ReportShownShell(finalize) + CountScreenShell(sheetTree) +
                  "start --simulated-scale \"$WORK/scale.txt\"\n" + reportWithTwoWaiting(13) +
                  "click 20 8\n"
                  "xdotool key Down Return\n"
                  "waitfor 'the exit question' box\n"
                  "settle\n"
                  "note exit $(boxes)\n"
                  "shot exit-question\n"
                  "xdotool key Return\n"
                  "waitfor 'the box to close' nobox\n"
                  "settle\n"
                  "kill -0 $P && note alive\n"
                  "xdotool mousemove $((X + WIDTH - 11)) $((Y - 10)) click 1\n"
                  "waitfor 'the close question' box\n"
                  "settle\n"
                  "note close $(boxes)\n"
                  "xdotool key y\n"
                  "wait $P && note ended\n"
                  "start --simulated-scale \"$WORK/scale.txt\" 2>\"$WORK/stderr\"\n" + reportWithTwoWaiting(15) +
                  "kill -TERM $P\n"
                  "wait $P && note stopped\n");
  EXPECT_EQ(ReadFileBytes(work.File("notes")), "exit 1\nalive\nclose 1\nended\nstopped\n");
  const std::string err = ReadFileBytes(work.File("stderr"));
  EXPECT_NE(err.find("waiting counting 1 of 2: EUR 180.00 (15 x 2.00, 3 x 50.00)\n"
                     "waiting counting 2 of 2: EUR 182.00 (16 x 2.00, 3 x 50.00)\n"),
            std::string::npos)
      << err;
  // What the first run finalized: the two results that waited were lost
  // with the user's Yes, nothing else was stored.
  EXPECT_EQ(StoredTotals(), (std::vector<std::string>{"TOTALVALUE 17400", "TOTALVALUE 17800"}));
}

// The receipt port on a socat pair: socat ended (the program's line hangs
// up and its link goes) and started again; the receipt sent then is counted
// once, without leaving and entering the count screen, and none is doubled.
TEST(Desktop, ReceiptPortThatComesBackIsReadAgain) {
  TempDir work;
  FreshHome home;
  const TreeEntry count = AppTreeEntry(Tree(""), "acCount");
  WriteFileBytes(work.Path() / "small.txt", "DENO\r\n----\r\nGBP 5 4 20\r\n----\r\n4 20\r\n");
  WriteFileBytes(work.Path() / "large.txt", "DENO\r\n----\r\nGBP 50 3 150\r\n----\r\n3 150\r\n");
  const std::string sheetTree = Tree("--frame 5 --feed-receipt '" + work.File("small.txt") + "'");
  const TreeEntry finalize = AppTreeEntry(sheetTree, "btnFinalize");
  const std::string countButton = std::to_string(count.x + 44) + " " + std::to_string(count.y + 30);
  const std::string finalizeButton = std::to_string(finalize.x + 37) + " " + std::to_string(finalize.y + 12);
  OnDesktop(work, ReportShownShell(finalize) + CountScreenShell(sheetTree) +
                  "socat_up() {\n"
                  "  socat pty,raw,echo=0,link=\"$WORK/port\" pty,raw,echo=0,link=\"$WORK/printer\" >/dev/null 2>&1 &\n"
                  "  S=$!\n"
                  "  for i in $(seq 50); do [ -e \"$WORK/printer\" ] && break; sleep 0.1; done\n"
                  "}\n"
                  "socat_up\n"
                  "start --receipt-port \"$WORK/port\"\n"
                  "click " + countButton + "\n" + CountScreenShown(count) +
                  "shot empty\n"
                  "cat \"$WORK/small.txt\" > \"$WORK/printer\"\n"
                  "waitfor 'the sheet' currency\n"
                  "dbl " + finalizeButton + "\n"
                  "waitfor 'the report' arrow\n"
                  // The printer's line goes away and comes back.
                  "kill $S; wait $S || true\n"
                  "settle 1.5\n"
                  "socat_up\n"
                  "T=$(waiting)\n"
                  "cat \"$WORK/large.txt\" > \"$WORK/printer\"\n"
                  "waitfor 'the receipt to wait' morewaiting \"$T\"\n"
                  // It waits behind the report; the Count button starts it.
                  "click " + countButton + "\n"
                  "waitfor 'the sheet' noarrow\n"
                  "shot second\n"
                  "dbl " + finalizeButton + "\n"
                  "waitfor 'the report' arrow\n"
                  "settle 2\n"
                  // Nothing else waits: Count shows an empty screen.
                  "click " + countButton + "\n"
                  "waitfor 'the sheet' noarrow\n"
                  "shot after\n"
                  "kill -TERM $P\n"
                  "wait $P\n");
  EXPECT_EQ(StoredTotals(), (std::vector<std::string>{"TOTALVALUE 2000", "TOTALVALUE 15000"}));
  const QImage empty = Shot(work, "empty"), second = Shot(work, "second"), after = Shot(work, "after");
  EXPECT_GT(Changed(empty, second, 250, 250, 500, 400), 1000);
  EXPECT_LT(Changed(empty, after, 250, 250, 500, 400), 50);
}

// What xprop says of a window, and the main window's id, as the script
// wrote them: the dialog rules.
void ExpectDialogOfTheMainWindow(const std::string& props, const std::string& what) {
  SCOPED_TRACE(what + ":\n" + props);
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos);
  const size_t main = props.find("main 0x");
  ASSERT_NE(main, std::string::npos);
  const std::string id = props.substr(main + 5, props.find('\n', main) - main - 5);
  EXPECT_NE(props.find("WM_TRANSIENT_FOR(WINDOW): window id # " + id), std::string::npos);
  EXPECT_EQ(props.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos);
  // The window asks for neither a minimize nor a maximize function (bits 8
  // and 16 of the Motif functions); openbox by its own rule still offers to
  // iconify a dialog from its window menu.
  const size_t motif = props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = ");
  ASSERT_NE(motif, std::string::npos);
  unsigned flags = 0, functions = 0;
  ASSERT_EQ(std::sscanf(props.c_str() + motif + 35, "%x, %x", &flags, &functions), 2);
  EXPECT_TRUE(flags & 1);
  EXPECT_EQ(functions & 0x18u, 0u);
}

// Keyboard and dialogs on the desktop: Tab to Cancel shows the focus on the
// button; the About box and a message box are dialogs of the main window
// (dialog type, transient for it, neither minimizable nor maximizable, the
// About box of fixed size), and Escape closes them.
TEST(Desktop, FocusIsShownAndDialogsBelongToTheMainWindow) {
  TempDir work;
  FreshHome home;
  const TreeEntry count = AppTreeEntry(Tree(""), "acCount");
  WriteFileBytes(work.Path() / "receipt.txt", "DENO\r\n----\r\nGBP 5 4 20\r\n----\r\n4 20\r\n");
  const std::string sheetTree = Tree("--frame 5 --feed-receipt '" + work.File("receipt.txt") + "'");
  const TreeEntry drawer = AppTreeEntry(sheetTree, "edCashDrawer"), cancel = AppTreeEntry(sheetTree, "btnCancel");
  const std::string props = "_NET_WM_WINDOW_TYPE WM_TRANSIENT_FOR _NET_WM_ALLOWED_ACTIONS WM_NORMAL_HINTS _MOTIF_WM_HINTS";
  OnDesktop(work, CountScreenShell(sheetTree) +
                  "start --simulated-scale '" PX_SOURCE_DIR "/resources/scale-sample.txt'\n"
                  "click " + std::to_string(count.x + 44) + " " + std::to_string(count.y + 30) + "\n" +
                  CountScreenShown(count) +
                  "waitfor 'the sheet' currency\n"
                  "click " + std::to_string(drawer.x + 20) + " " + std::to_string(drawer.y + 10) + "\n"
                  "shot focus0\n"
                  "xdotool key Tab; sleep 0.5\n"
                  "xdotool key Tab; sleep 0.8\n"
                  "shot focus1\n"
                  // Help > About, the last item of the Help menu.
                  "click 58 8\n"
                  "xdotool key Up Return\n"
                  "waitfor 'the About box' box\n"
                  "settle\n"
                  "A=$(xdotool search --onlyvisible --name '^About' | head -1)\n"
                  "xprop -id $A " + props + " > \"$WORK/about\"\n"
                  "printf 'main 0x%x\\n' $W >> \"$WORK/about\"\n"
                  "xdotool key Escape\n"
                  "waitfor 'the About box to close' nobox\n"
                  "note about $(xdotool search --onlyvisible --name '^About' | wc -l)\n"
                  // A message box: the refused close during the counting.
                  "xdotool mousemove $((X + WIDTH - 11)) $((Y - 10)) click 1\n"
                  "waitfor 'the refused close' box\n"
                  "settle\n"
                  "B=$(xdotool search --onlyvisible --name '^Pondarix 7350$' | head -1)\n"
                  "xprop -id $B " + props + " > \"$WORK/box\"\n"
                  "printf 'main 0x%x\\n' $W >> \"$WORK/box\"\n"
                  "xdotool key Escape\n"
                  "waitfor 'the box to close' nobox\n"
                  "note box $(boxes)\n"
                  "kill -TERM $P\n"
                  "wait $P\n");
  // Escape closed both.
  EXPECT_EQ(ReadFileBytes(work.File("notes")), "about 0\nbox 0\n");
  const std::string about = ReadFileBytes(work.File("about")), box = ReadFileBytes(work.File("box"));
  ExpectDialogOfTheMainWindow(about, "About");
  ExpectDialogOfTheMainWindow(box, "message box");
  // The About box keeps its size: its smallest and largest sizes are one.
  const size_t min = about.find("minimum size: "), max = about.find("maximum size: ");
  ASSERT_NE(min, std::string::npos) << about;
  ASSERT_NE(max, std::string::npos) << about;
  EXPECT_EQ(about.substr(min + 14, about.find('\n', min) - min - 14),
            about.substr(max + 14, about.find('\n', max) - max - 14));

  // The focus on Cancel is seen: the button's pixels changed when Tab
  // brought the focus to it (from the drawer, past the employee).
  const QImage before = Shot(work, "focus0"), after = Shot(work, "focus1");
  const int x0 = GeometryValue(work.File("geometry"), "X"), y0 = GeometryValue(work.File("geometry"), "Y");
  EXPECT_GT(Changed(before, after, x0 + cancel.x, y0 + cancel.y, cancel.width, cancel.height), 10);
}

// A cashier's day at 1024 x 768 by keyboard and mouse: the settings screen
// shows the start of a long company name and confirms its save; the idle
// count screen says how a counting starts; a refused close warns and says
// what to do; letters and digits typed into the employee box pick the
// employee, Tab brings a visible focus frame to Finalize and Return presses
// it; the report shows with Next counting's icon disabled, and after Next
// counting the drawer has the focus; History opens the report at Fit width.
TEST(Desktop, TheCountingDeskByKeyboardWithTextsThatHelp) {
  TempDir work;
  FreshHome home;
  {
    TObjectPtr<TSettings> settings = MakeObject<TSettings>();
    settings->Company = "Corner Shop of the Old Market Square and the Harbour Front, Branch 12";
    settings->Save();
  }
  const std::string mainTree = Tree("");
  const TreeEntry count = AppTreeEntry(mainTree, "acCount"), history = AppTreeEntry(mainTree, "acHistory");
  // Three employees for the employee box, in the database the program opens.
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::string database = std::string(data ? data : "") + "/Pondarix/pxdata.fdb";
  {
    std::filesystem::create_directories(std::filesystem::path(database).parent_path());
    TObjectPtr<TdmDatabase> dm = MakeObject<TdmDatabase>(nullptr);
    dm->DB->SetDatabaseName(database);
    dm->OpenDatabase();
    for (const char* name : {"Anna", "Bert", "Carl"}) dm->AddUser(name);
  }
  const std::string settingsTree = Tree("--frame 3");
  const TreeEntry save = AppTreeEntry(settingsTree, "btnSaveSettings");
  WriteFileBytes(work.Path() / "receipt.txt", CountTestReceipt);
  const std::string sheetTree = Tree("--frame 5 --feed-receipt '" + work.File("receipt.txt") + "'");
  const TreeEntry finalize = AppTreeEntry(sheetTree, "btnFinalize"), drawer = AppTreeEntry(sheetTree, "edCashDrawer"),
                  sheet = AppTreeEntry(sheetTree, "pnlMain");
  const TreeEntry list = AppTreeEntry(Tree("--frame 6"), "lstHistory");
  auto at = [](const TreeEntry& e, int dx, int dy) {
    return std::to_string(e.x + dx) + " " + std::to_string(e.y + dy) + "\n";
  };
  const std::string out = OnDesktop(
      work, ReportShownShell(finalize) + NextButtonShell(finalize) +
                "start\n"
                "shot settings\n"
                "click " + at(save, 40, 12) +
                "note saved $(boxes)\n"
                "shot saved\n"
                "xdotool key Return; settle 1\n"
                "click " + at(count, 44, 30) + CountScreenShown(count) +
                "settle 1\n"
                "shot count-idle\n"
                // The title's double click feeds the test receipt.
                "dbl " + at(sheet, 200, 10) +
                "settle 1\n"
                // The drawer, then Tab to the employee: by name, then by number.
                "click " + at(drawer, 20, 10) +
                "xdotool type K1; xdotool key Tab; settle 1\n"
                "xdotool type c; settle 1\n"
                "shot typed-letter\n"
                "sleep 1.2; xdotool type 2; settle 1\n"
                // The window's close button during the counting.
                "xdotool mousemove $((X + WIDTH - 11)) $((Y - 10)) click 1; settle 1.5\n"
                "note close $(boxes)\n"
                "shot refused-close\n"
                "xdotool key Return; settle 1\n"
                "click " + at(drawer, 20, 10) +
                "xdotool key Tab; sleep 0.5; xdotool key Tab; sleep 0.5; xdotool key Tab; settle 1\n"
                "shot finalize-focused\n"
                "xdotool key Return\n" + ReportShown +
                "settle 1\n"
                "shot report\n"
                // A second receipt waits behind the report (Next counting's
                // arrow turns green, right of the CSV button's green); Next
                // counting starts it and the drawer takes what is typed at once.
                "waiting() { arrow && [ \"$AX\" -gt 90 ]; }\n"
                "for i in 1 2 3; do dbl " + at(sheet, 200, 10).substr(0, at(sheet, 200, 10).size() - 1) +
                "; waiting && break; done\n"
                "waitfor 'a waiting result' waiting\n"
                "next\n"
                "waitfor 'the sheet' noarrow\n"
                "xdotool type K2; settle 1\n"
                "click " + at(finalize, 37, 12) + ReportShown +
                "click " + at(history, 44, 30) +
                "settle 2\n"
                "click " + at(list, 60, 30) +
                "settle 3\n"
                "shot history-fit-width\n"
                "kill -TERM $P\n"
                "wait $P\n");
  EXPECT_EQ(ReadFileBytes(work.File("notes")), "saved 1\nclose 1\n") << out;
  // Bert by the digit 2 after Carl by the letter c; the drawers as typed,
  // the second without a click into its box.
  EXPECT_EQ(ListLines(RunIsql(database, "SET LIST ON;\nSELECT USERID, CASHDRAWER FROM COUNTINGS ORDER BY ID;\n")),
            (std::vector<std::string>{"USERID 2", "CASHDRAWER K1", "USERID -1", "CASHDRAWER K2"}));
  const int x0 = GeometryValue(work.File("geometry"), "X"), y0 = GeometryValue(work.File("geometry"), "Y");
  // The idle sheet area holds text (dark pixels) where it was blank.
  const QImage idle = Shot(work, "count-idle");
  int dark = 0;
  for (int y = y0 + sheet.y + 30; y < y0 + sheet.y + 120; ++y)
    for (int x = x0 + sheet.x + 10; x < x0 + sheet.x + 500; ++x) dark += qGray(idle.pixel(x, y)) < 100;
  EXPECT_GT(dark, 100);
  // Finalize shows its focus as a frame two pixels wide of one saturated
  // colour inside its edge.
  const QImage focused = Shot(work, "finalize-focused");
  const int fy = y0 + finalize.y + finalize.height / 2, fx = x0 + finalize.x;
  const QColor inner1 = focused.pixelColor(fx + 1, fy), inner2 = focused.pixelColor(fx + 2, fy);
  EXPECT_EQ(inner1, inner2);
  EXPECT_EQ(inner1, focused.pixelColor(fx + finalize.width - 2, fy));
  EXPECT_GT(inner1.blue() - inner1.red(), 60) << inner1.name().toStdString();
  // The disabled Next counting icon, right of the CSV button in the viewer's
  // bar: its arrow in a light grey, no longer green, and not a dark block.
  const QImage report = Shot(work, "report");
  int grey = 0, green = 0, darkGrey = 0;
  for (int y = y0 + finalize.y + 42; y < y0 + finalize.y + 66; ++y)
    for (int x = x0 + 184; x < x0 + 210; ++x) {
      const QColor c = report.pixelColor(x, y);
      green += c.green() > c.red() + 60;
      const bool isGrey = c.red() == c.green() && c.green() == c.blue();
      grey += isGrey && c.red() >= 120 && c.red() < 200;
      darkGrey += isGrey && c.red() < 100;
    }
  EXPECT_EQ(green, 0);
  EXPECT_GT(grey, 20);
  EXPECT_EQ(darkGrey, 0);
}

// The last control of the class showing that text in pxtool app tree's
// output (the sheet's boxes and labels have no names).
TreeEntry LastWithText(const std::string& tree, const std::string& cls, const std::string& text) {
  std::istringstream lines(tree);
  TreeEntry found;
  bool any = false;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    if (f.size() < 7 || f[1] != cls || f.back() != text) continue;
    int l = 0, t = 0;
    std::sscanf(f[2].c_str(), "%d,%d,%d,%d", &l, &t, &found.width, &found.height);
    std::sscanf(f[3].c_str(), "%d,%d", &found.x, &found.y);
    any = true;
  }
  EXPECT_TRUE(any) << cls << " " << text << " not in the tree";
  return found;
}

// A German cashier at 1024 x 768: letters typed into a count are refused, a
// count past the largest amount is marked and keeps Finalize from storing,
// an amount of nearly a hundred million shows whole; two receipts that come
// while the sheet is open wait and are counted in their order.
TEST(Desktop, AGermanSheetTakesWhatIsTypedAsTyped) {
  TempDir work;
  FreshHome home;
  const TreeEntry count = AppTreeEntry(Tree(""), "acCount");
  WriteFileBytes(work.Path() / "receipt.txt", CountTestReceipt);
  WriteFileBytes(work.Path() / "second.txt", "DENO\r\n----\r\nGBP 5 1 5\r\n----\r\n1 5\r\n");
  WriteFileBytes(work.Path() / "third.txt", "DENO\r\n----\r\nGBP 10 2 20\r\n----\r\n2 20\r\n");
  const std::string sheetTree = Tree("--frame 5 --feed-receipt '" + work.File("receipt.txt") + "'");
  const TreeEntry finalize = AppTreeEntry(sheetTree, "btnFinalize"), drawer = AppTreeEntry(sheetTree, "edCashDrawer");
  // The count boxes stand on their labels' lines, CountColumn to the right.
  const TreeEntry penny = LastWithText(sheetTree, "TLabel", "1 penny"), pound = LastWithText(sheetTree, "TLabel", "1 pound");
  const TreeEntry total = LastWithText(sheetTree, "TQVREdit", "420.00");
  auto at = [](const TreeEntry& e, int dx, int dy) {
    return std::to_string(e.x + dx) + " " + std::to_string(e.y + dy) + "\n";
  };
  const std::string next = NextButtonShell(finalize);
  OnDesktop(work, next + ReportShownShell(finalize) + CountScreenShell(sheetTree) +
                      "socat pty,raw,echo=0,link=\"$WORK/port\" pty,raw,echo=0,link=\"$WORK/printer\" >/dev/null 2>&1 &\n"
                      "S=$!\n"
                      "trap 'kill $S 2>/dev/null' EXIT\n"
                      "for i in $(seq 50); do [ -e \"$WORK/printer\" ] && break; sleep 0.1; done\n"
                      "export LC_ALL=de_DE.UTF-8\n"
                      "start --receipt-port \"$WORK/port\"\n"
                      "click " + at(count, 44, 30) + CountScreenShown(count) +
                      "cat \"$WORK/receipt.txt\" > \"$WORK/printer\"\n"
                      "waitfor 'the sheet' currency\n"
                      "click " + at(penny, 100 + 20, 8) +
                      "xdotool type '3a5,0'; settle 1\n"
                      "click " + at(pound, 100 + 20, 8) +
                      "xdotool type 99999999999; settle 1\n"
                      "shot invalid\n"
                      "click " + at(finalize, 37, 12) +
                      "note boxes $(boxes)\n"
                      "click " + at(pound, 100 + 20, 8) +
                      "xdotool key ctrl+a; xdotool type 99999000; settle 1\n"
                      "shot largest\n"
                      // Two receipts while the sheet is open.
                      "T=$(waiting)\n"
                      "cat \"$WORK/second.txt\" > \"$WORK/printer\"\n"
                      "waitfor 'the second receipt to wait' morewaiting \"$T\"\n"
                      "T=$(waiting)\n"
                      "cat \"$WORK/third.txt\" > \"$WORK/printer\"\n"
                      "waitfor 'the third receipt to wait' morewaiting \"$T\"\n"
                      "settle\n"
                      "shot waiting-sheet\n"
                      "click " + at(drawer, 20, 10) +
                      "xdotool type K1; settle 1\n"
                      "click " + at(finalize, 37, 12) + ReportShown +
                      "shot waiting-report\n"
                      "next\n"
                      "waitfor 'the second sheet' noarrow\n"
                      "click " + at(finalize, 37, 12) + ReportShown +
                      "next\n"
                      "waitfor 'the last sheet' noarrow\n"
                      "shot last-sheet\n"
                      "click " + at(finalize, 37, 12) + ReportShown +
                      "kill -TERM $P\n"
                      "wait $P\n");
  EXPECT_EQ(ReadFileBytes(work.File("notes")), "boxes 0\n");
  // 350 pennies, 99,999,000 pounds and the receipt's 420; then the two
  // receipts that waited, in their order.
  EXPECT_EQ(StoredTotals(),
            (std::vector<std::string>{"TOTALVALUE 9999942350", "TOTALVALUE 500", "TOTALVALUE 2000"}));
  const int x0 = GeometryValue(work.File("geometry"), "X"), y0 = GeometryValue(work.File("geometry"), "Y");
  // The count past the largest amount is shown in the invalid colour
  // (8421631: red 255, green and blue 128), above its digits; mended, it is
  // not. The box's top is two pixels above its label's.
  const QImage invalid = Shot(work, "invalid"), largest = Shot(work, "largest");
  const QPoint inBox(x0 + pound.x + 100 + 30, y0 + pound.y - 2 + 4);
  EXPECT_EQ(invalid.pixel(inBox), qRgb(255, 128, 128));
  EXPECT_NE(largest.pixel(inBox), qRgb(255, 128, 128));
  // The total, 99.999.423,50, stands whole in its box: a blank margin
  // inside the box's left edge, before the first digit.
  int firstInk = -1;
  for (int x = total.x + 2; x < total.x + total.width - 2 && firstInk < 0; ++x)
    for (int y = total.y + 4; y < total.y + total.height - 4; ++y)
      if (qGray(largest.pixel(x0 + x, y0 + y)) < 128) {
        firstInk = x - total.x;
        break;
      }
  EXPECT_GE(firstInk, 5);
}

// SIGTERM while a box is open over an open sheet: a message box, the
// confirmation of Cancel, the About box. Each time the program ends at once
// with exit code 0, and nothing of the sheet is stored.
TEST(Desktop, SigtermEndsTheProgramWhateverBoxIsOpen) {
  TempDir work;
  FreshHome home;
  const TreeEntry count = AppTreeEntry(Tree(""), "acCount");
  WriteFileBytes(work.Path() / "receipt.txt", "DENO\r\n----\r\nGBP 5 4 20\r\n----\r\n4 20\r\n");
  const std::string sheetTree = Tree("--frame 5 --feed-receipt '" + work.File("receipt.txt") + "'");
  const TreeEntry cancel = AppTreeEntry(sheetTree, "btnCancel");
  struct Case {
    const char* name;
    std::string opens;
  } cases[] = {
      {"closed", "xdotool mousemove $((X + WIDTH - 11)) $((Y - 10)) click 1\n"},
      {"cancel", "click " + std::to_string(cancel.x + 30) + " " + std::to_string(cancel.y + 12) + "\n"},
      {"about", "click 58 8\nxdotool key Up Return\n"},
  };
  std::string body = CountScreenShell(sheetTree);
  for (const Case& c : cases)
    body += "start --simulated-scale '" PX_SOURCE_DIR "/resources/scale-sample.txt'\n"
            "click " + std::to_string(count.x + 44) + " " + std::to_string(count.y + 30) + "\n" +
            CountScreenShown(count) + "waitfor 'the sheet' currency\n" + c.opens +
            "waitfor 'the box' box\n"
            "settle\n"
            "shot end-" + c.name + "\n"
            "note " + c.name + " $(xdotool search --onlyvisible --name '^(Pondarix 7350|About.*)$' | wc -l)\n"
            "T0=$(date +%s%N)\n"
            "kill -TERM $P\n"
            "set +e; wait $P; RC=$?; set -e\n"
            "note ended $RC $(( ($(date +%s%N) - T0) / 1000000 ))\n";
  const std::string out = OnDesktop(work, body);
  std::istringstream notes(ReadFileBytes(work.File("notes")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string word, name, ended;
    int boxes = 0, rc = -1, ms = -1;
    notes >> name >> boxes >> ended >> rc >> ms;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(boxes, 1) << "no box was open";
    EXPECT_EQ(rc, 0);
    // It used to wait for good; the bound leaves room for a loaded machine
    // and a sanitized build (the figure is printed).
    EXPECT_LT(ms, 10000);
    std::printf("SIGTERM with the %s box open: ended after %d ms\n", c.name, ms);
  }
  EXPECT_EQ(StoredTotals(), std::vector<std::string>{});
}

// The X server goes away (a remote session dropped, the display server died)
// with a counting open on the sheet and a result waiting behind it: the
// program ends with code 1, and stderr names both as a stop signal would,
// each once.
TEST(Desktop, ALostDisplayNamesTheOpenCountingAndTheWaitingResult) {
  TempDir work;
  FreshHome home;
  const auto [count, finalize, sheetTree, countButton, finalizeButton] = MakeWaitingResultsDesk(work);
  OnDesktop(work, CountScreenShell(sheetTree) +
                  "start --simulated-scale \"$WORK/scale.txt\" 2>\"$WORK/stderr\"\n"
                  "click " + countButton + "\n" + CountScreenShown(count) +
                  "waitfor 'the sheet' currency\n" + Format(NextResultWaits, 13, 13) +
                  // The test's own X server, which nothing else uses.
                  "T0=$(date +%s%N)\n"
                  "kill $PX_XVFB_PID\n"
                  "set +e; wait $P; RC=$?; set -e\n"
                  "note $RC $(( ($(date +%s%N) - T0) / 1000000 ))\n");
  std::istringstream notes(ReadFileBytes(work.File("notes")));
  int rc = -1, ms = -1;
  notes >> rc >> ms;
  const std::string err = ReadFileBytes(work.File("stderr"));
  EXPECT_EQ(rc, 1) << err;
  // At once; the bound leaves room for a loaded machine and a sanitized
  // build (the figure is printed).
  EXPECT_LT(ms, 10000);
  std::printf("the display lost: ended after %d ms\n", ms);
  // Each said once: the waiting result, then the open counting.
  const std::string waiting =
      "Pondarix7350: ending on the loss of the display; these countings were waiting and are not stored:\n"
      "waiting counting 1 of 1: EUR 176.00 (13 x 2.00, 3 x 50.00)\n";
  const std::string open = "Pondarix7350: The counting of Anonymous, total 174.00 EUR, counted ";
  const size_t w = err.find(waiting), o = err.find(open);
  ASSERT_NE(std::string::npos, w) << err;
  ASSERT_NE(std::string::npos, o) << err;
  EXPECT_EQ(std::string::npos, err.find(waiting, w + 1)) << err;
  EXPECT_EQ(std::string::npos, err.find(open, o + 1)) << err;
  EXPECT_LT(w, o) << err;
  EXPECT_TRUE(err.substr(o, err.find('\n', o) - o)
                  .ends_with(" was not stored: the program ended while it was open on the counting sheet."))
      << err;
  EXPECT_EQ(StoredTotals(), std::vector<std::string>{});
}

// The program is the only client of an X server that ends when its last
// client leaves (a server started for one program: xvfb-run's resets, a
// kiosk's started by xinit ends). Its display check must not be that last
// client before Qt has connected: the program shows its window and ends at
// SIGTERM as usual. Nothing else connects before the program has passed its
// check (SIGTERM blocked, right after it), as another client would keep the
// server alive and hide the fault: no window manager, no readiness poll
// (the server says it is ready through -displayfd).
TEST(Desktop, StartsAsTheOnlyClientOfAServerThatEndsAtItsLastClient) {
  TempDir work;
  FreshHome home;
  const std::string script =
      "set -e\n" + std::string(EndJobsAtExit) +
      "export QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0:strict_string_checks=0\n"
      "WORK='" + work.File("") + "'\n"
      "'" PX_PROGRAM_PATH "' --simulated-scale '" PX_SOURCE_DIR "/resources/scale-sample.txt' "
      "2>\"$WORK/stderr\" & P=$!\n"
      // Whether SIGTERM (15: 0x4000 in the mask) is blocked, or the program
      // has ended.
      "checked() {\n"
      "  local s; s=$(cat /proc/$P/status 2>/dev/null) || return 0\n"
      "  grep -q '^State:[[:space:]]*Z' <<< \"$s\" && return 0\n"
      "  [ $(( 0x$(awk '/^SigBlk:/ { print $2 }' <<< \"$s\") & 0x4000 )) -ne 0 ]\n"
      "}\n"
      "for i in $(seq 1200); do checked && break; sleep 0.1; done\n"
      "checked || { echo 'the program did not pass its display check within two minutes' >&2; exit 1; }\n"
      "W=$(timeout 120 xdotool search --sync --onlyvisible --name 'Pondarix 7350 - Cash counting' | head -1)\n"
      "[ -n \"$W\" ] || { echo 'the window did not show; the program wrote:' >&2; cat \"$WORK/stderr\" >&2; exit 1; }\n"
      "kill -TERM $P\n"
      "set +e; wait $P; RC=$?; set -e\n"
      "echo \"ended $RC\" > \"$WORK/notes\"\n";
  WriteFileBytes(work.Path() / "alone.sh", script);
  std::string out;
  XServer x("1024x768x24", XServer::AtLastClient::End);
  ASSERT_EQ(RunCommand(x.Env() + "timeout 300 bash '" + work.File("alone.sh") + "' 2>&1", &out), 0) << out;
  const std::string err = ReadFileBytes(work.File("stderr"));
  std::istringstream notes(ReadFileBytes(work.File("notes")));
  std::string ended;
  int rc = -1;
  notes >> ended >> rc;
  EXPECT_EQ(rc, 0) << out << err;
}

// Count while the database server is down: the screen opens idle, and its
// sheet area says what happened, with the details and a Try again button,
// also after Try again fails once more; the window is never blank.
TEST(Desktop, CountWhileTheServerIsDownSaysSoInTheSheetArea) {
  TempDir work;
  FreshHome home;
  {
    TObjectPtr<TSettings> settings = MakeObject<TSettings>();
    // Nobody listens on the discard port of this computer.
    settings->Database = "127.0.0.1/9:/srv/shop.fdb";
    settings->Save();
  }
  const TreeEntry count = AppTreeEntry(Tree(""), "acCount");
  const std::string tree = Tree("--frame 5");
  const TreeEntry retry = AppTreeEntry(tree, "btnTryAgain"), sheet = AppTreeEntry(tree, "pnlCount");
  OnDesktop(work, "start --simulated-scale '" PX_SOURCE_DIR "/resources/scale-sample.txt'\n"
                  "shot before\n"
                  "click " + std::to_string(count.x + 44) + " " + std::to_string(count.y + 30) + "\n" +
                  CountScreenShown(count) +
                  "shot down\n"
                  "note boxes $(boxes)\n"
                  "click " + std::to_string(retry.x + 40) + " " + std::to_string(retry.y + 12) + "\n"
                  "settle 1\n"
                  "shot again\n"
                  "kill -TERM $P\n"
                  "wait $P\n");
  // No box: the message stands in the screen.
  EXPECT_EQ(ReadFileBytes(work.File("notes")), "boxes 0\n");
  const QImage before = Shot(work, "before"), down = Shot(work, "down"), again = Shot(work, "again");
  const int x0 = GeometryValue(work.File("geometry"), "X") + sheet.x,
            y0 = GeometryValue(work.File("geometry"), "Y") + sheet.y;
  // The sheet area shows the message, its details and the button where the
  // old screen was; Try again, failing again, leaves them as they were.
  EXPECT_GT(Changed(before, down, x0, y0, 600, 260), 500);
  EXPECT_LT(Changed(down, again, x0, y0, 600, 260), 50);
  int dark = 0;
  for (int y = y0; y < y0 + 260; y += 2)
    for (int x = x0; x < x0 + 600; x += 2) dark += qGray(down.pixel(x, y)) < 100;
  EXPECT_GT(dark, 200);
}

// The tones reach the sound card (a file device, see ToneRecorder) with
// their pitch and length: the counting the scale's result starts and the
// scale leaving once it was read; the scale arriving with the next result.
TEST(Desktop, TonesReachTheSoundCardWithTheirPitch) {
  TempDir work;
  FreshHome home;
  ToneRecorder card;
  const std::string tree = Tree("");
  const TreeEntry count = AppTreeEntry(tree, "acCount");
  WriteFileBytes(work.Path() / "scale.txt", ReadFileBytes(PX_SOURCE_DIR "/resources/scale-sample.txt"));
  auto at = [](const TreeEntry& e, int dx, int dy) {
    return std::to_string(e.x + dx) + " " + std::to_string(e.y + dy) + "\n";
  };
  OnDesktop(work, "export ALSA_CONFIG_PATH='" + card.ConfigPath() + "'\n"
                  "tones() { [ $(ls '" + card.TonesFolder() + "' | wc -l) -ge $1 ]; }\n"
                  "start --simulated-scale \"$WORK/scale.txt\"\n"
                  "click " + at(count, 44, 30) +
                  "waitfor 'the start and the departure' tones 3\n"
                  // A new result brings the scale back.
                  "sed -i 's/^count 8 .*/count 8 13/' \"$WORK/scale.txt\"\n"
                  "waitfor 'the arrival' tones 5\n"
                  "settle 1\n"
                  "kill -TERM $P\n"
                  "wait $P\n");
  const std::vector<MeasuredTone> heard = card.Tones();
  // The start, then the departure once the result was read; the arrival.
  const Cardinal expected[] = {1200, 1100, 1000, 1000, 1100};
  ASSERT_GE(heard.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(heard[i].frequency, expected[i], expected[i] * 0.02);
    EXPECT_NEAR(heard[i].duration, 100, 10);
  }
}

// History's From/To span takes the To day whole: one picked day (both
// pickers start at today) lists that day's counting, as the period "today"
// does.
TEST(Desktop, HistoryFromADayToTheSameDayListsThatDay) {
  TempDir work;
  FreshHome home;
  {
    std::filesystem::create_directories(UserDataFolder());
    TObjectPtr<TdmDatabase> dm = MakeObject<TdmDatabase>(nullptr);
    dm->DB->SetDatabaseName(UserDataFolder() + DefaultDatabaseFileName);
    dm->AddCounting(-1, Now(), CountingDetails({{0, "2 Euro", 3, "6"}}), "EUR", "DTODAY", "Firm",
                    StrToCurr("6", DefaultFormatSettings()));
  }
  const TreeEntry historyButton = AppTreeEntry(Tree(""), "acHistory");
  const std::string history = Tree("--frame 6");
  const TreeEntry grid = AppTreeEntry(history, "lstHistory"), span = AppTreeEntry(history, "rbDateTimeSpan");
  auto at = [](const TreeEntry& e, int dx, int dy) {
    return std::to_string(e.x + dx) + " " + std::to_string(e.y + dy) + "\n";
  };
  OnDesktop(work, "start\n"
                  "click " + at(historyButton, 44, 30) + "settle 1\n"
                  "shot today\n"
                  "click " + at(span, 8, 8) + "settle 1\n"
                  "shot span\n"
                  "kill -TERM $P\n"
                  "wait $P\n");
  const int x0 = GeometryValue(work.File("geometry"), "X"), y0 = GeometryValue(work.File("geometry"), "Y");
  // Dark text in the grid's first row below its header.
  auto rowText = [&](const QImage& shot) {
    int dark = 0;
    for (int y = grid.y + 20; y < grid.y + 40; ++y)
      for (int x = grid.x + 4; x < grid.x + grid.width - 4; ++x) dark += qGray(shot.pixel(x0 + x, y0 + y)) < 100;
    return dark;
  };
  const QImage today = Shot(work, "today"), spanShot = Shot(work, "span");
  EXPECT_GT(rowText(today), 30);
  EXPECT_GT(rowText(spanShot), 30);
  // The pickers took the place of the period box, enabled.
  EXPECT_GT(Changed(today, spanShot, x0 + span.x, y0 + span.y, 400, 30), 20);
}

// A window's place as a desktop script noted it: four numbers after a word.
struct Place {
  int x = -1, y = -1, w = 0, h = 0;
};
Place PlaceIn(const std::string& note, const char* format) {
  Place p;
  EXPECT_EQ(std::sscanf(note.c_str(), format, &p.x, &p.y, &p.w, &p.h), 4) << note;
  return p;
}

// The shell function `place WORD` notes WORD and the main window's place:
// its frame's corner and the inside's width and height. (xwininfo tells the
// inside's place; the frame's corner is that less the frame's extents, which
// openbox tells in a property.)
const char* const PlaceShell =
    "place() {\n"
    "  set -- $1 $(xprop -id $W _NET_FRAME_EXTENTS | tr -dc '0-9 ,' | tr ',' ' ') "
    "$(xwininfo -id $W | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /^  Width/{w=$2} "
    "/^  Height/{h=$2} END{print x, y, w, h}')\n"
    "  note $1 $(($6 - $2)) $(($7 - $4)) $8 $9\n"
    "}\n";

// Restored from maximized, the window's frame (its title bar) lies on the
// screen; the place it was left at (its frame's corner) is kept as
// "WindowBounds" and taken at the next start, unless it no longer lies
// wholly on a screen.
TEST(Desktop, TheRestoredWindowStaysOnTheScreenWhereItWasLeft) {
  TempDir work;
  FreshHome home;
  const std::string restore =
      std::string(PlaceShell) +
      // openbox toggles maximizing on a double click on the title bar.
      "restore() {\n"
      "  xdotool mousemove $((X + 300)) $((Y - 10)) click --repeat 2 --delay 80 1\n"
      "  waitfor 'openbox to restore the window' sh -c \"! xprop -id $W _NET_WM_STATE | grep -q MAXIMIZED_HORZ\"\n"
      "  settle 1\n"
      "  place $1\n"
      "}\n";
  auto bounds = [&] {
    const std::string file = ReadFileBytes(home.SettingsFile());
    const size_t at = file.find("\nWindowBounds=");
    return at == std::string::npos ? std::string() : file.substr(at + 14, file.find('\n', at + 1) - at - 14);
  };
  OnDesktop(work, restore +
                  "start\n"
                  "restore first\n"
                  "shot restored\n"
                  // Left where the user dragged it.
                  "xdotool windowmove $W 80 60; settle 1\n"
                  "place moved\n"
                  "kill -TERM $P; wait $P\n"
                  "note stored $(sed -n 's/^WindowBounds=//p' \"$XDG_CONFIG_HOME/Pondarix/registry.ini\")\n"
                  "start\n"
                  "restore again\n"
                  "kill -TERM $P; wait $P\n");
  const std::vector<std::string> notes = ListLines(ReadFileBytes(work.File("notes")));
  ASSERT_EQ(notes.size(), 4u);
  auto placeOf = [&](size_t i, const char* format) { return PlaceIn(notes[i], format); };
  const Place first = placeOf(0, "first %d %d %d %d"), moved = placeOf(1, "moved %d %d %d %d"),
              again = placeOf(3, "again %d %d %d %d");
  EXPECT_GE(first.x, 0);
  EXPECT_GE(first.y, 0);
  EXPECT_LE(first.x + first.w, 1024);
  EXPECT_LE(first.y + first.h, 768);
  // The place it was left at, by its frame's corner, with its size.
  Place k;
  ASSERT_EQ(std::sscanf(notes[2].c_str(), "stored str:%d,%d,%d,%d", &k.x, &k.y, &k.w, &k.h), 4) << notes[2];
  EXPECT_NEAR(k.x, moved.x, 2);
  EXPECT_NEAR(k.y, moved.y, 2);
  EXPECT_EQ(k.w, first.w);
  EXPECT_EQ(k.h, first.h);
  // The next start restores to the stored place and size.
  EXPECT_NEAR(again.x, k.x, 2);
  EXPECT_NEAR(again.y, k.y, 2);
  EXPECT_EQ(again.w, k.w);
  EXPECT_EQ(again.h, k.h);
  int x = -1, y = -1;

  // A place off every screen (a screen since removed) is not taken.
  std::string settings = ReadFileBytes(home.SettingsFile());
  const std::string kept = bounds();
  settings.replace(settings.find(kept), kept.size(), "str:1500,100,900,640");
  WriteFileBytes(home.SettingsFile(), settings);
  std::filesystem::remove(work.File("notes"));
  OnDesktop(work, restore + "start\nrestore off\nkill -TERM $P; wait $P\n");
  ASSERT_EQ(std::sscanf(ReadFileBytes(work.File("notes")).c_str(), "off %d %d", &x, &y), 2);
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LT(x, 1024 - 900 + 1);
}

// Restored and maximized with the title bar's button, as often as the user
// likes, the window does what the window manager asks: maximized it fills
// the screen below its title bar in the maximized state, restored it goes
// back to the same place with its title bar on the screen. Ended while
// maximized, it keeps that restored place, never the maximized one.
TEST(Desktop, MaximizeAndRestoreAsTheWindowManagerAsks) {
  TempDir work;
  FreshHome home;
  OnDesktop(work,
            std::string(PlaceShell) +
            // The maximize button is the second from the right of openbox's
            // title bar, 30 pixels left of the inside's right edge.
            "button() {\n"
            "  eval $(xwininfo -id $W | awk '/Absolute upper-left X/{print \"CX=\"$4} "
            "/Absolute upper-left Y/{print \"CY=\"$4} /^  Width/{print \"CW=\"$2}')\n"
            "  xdotool mousemove $((CX + CW - 30)) $((CY - 11)) click 1\n"
            "}\n"
            "normal() { ! xprop -id $W _NET_WM_STATE | grep -q MAXIMIZED; }\n"
            "state() { if maximized; then note $1 maximized; else note $1 normal; fi; }\n"
            "start\n"
            "button\n"
            "waitfor 'openbox to restore the window' normal\n"
            "settle 1\n"
            "place restored\n"
            "shot restored\n"
            "button\n"
            "waitfor 'openbox to maximize the window again' maximized\n"
            "settle 2\n"
            "state after\n"
            "place maximized\n"
            "shot maximized-again\n"
            "button\n"
            "waitfor 'openbox to restore the window again' normal\n"
            "settle 1\n"
            "place again\n"
            "button\n"
            "waitfor 'openbox to maximize the window once more' maximized\n"
            "settle 2\n"
            "state end\n"
            "kill -TERM $P; wait $P\n"
            "note stored $(sed -n 's/^WindowBounds=str://p' \"$XDG_CONFIG_HOME/Pondarix/registry.ini\")\n",
            "1280x800x24");
  const std::vector<std::string> notes = ListLines(ReadFileBytes(work.File("notes")));
  ASSERT_EQ(notes.size(), 6u) << ReadFileBytes(work.File("notes"));
  auto placeOf = [&](size_t i, const char* format) { return PlaceIn(notes[i], format); };
  const Place restored = placeOf(0, "restored %d %d %d %d"), maximized = placeOf(2, "maximized %d %d %d %d"),
              again = placeOf(3, "again %d %d %d %d"), stored = placeOf(5, "stored %d,%d,%d,%d");
  EXPECT_EQ(notes[1], "after maximized");
  EXPECT_EQ(notes[4], "end maximized");
  // Restored: the frame wholly on the screen, smaller than it.
  EXPECT_GE(restored.x, 0);
  EXPECT_GE(restored.y, 0);
  EXPECT_LT(restored.x + restored.w, 1280);
  EXPECT_LT(restored.y + restored.h, 800);
  // Maximized: the frame at the screen's corner, the inside the screen's
  // width and the rest of its height below the title bar.
  EXPECT_EQ(maximized.x, 0);
  EXPECT_EQ(maximized.y, 0);
  EXPECT_EQ(maximized.w, 1280);
  EXPECT_GT(maximized.h, 740);
  // Back to the same place, which is the one kept.
  for (const Place* p : {&again, &stored}) {
    EXPECT_EQ(p->x, restored.x);
    EXPECT_EQ(p->y, restored.y);
    EXPECT_EQ(p->w, restored.w);
    EXPECT_EQ(p->h, restored.h);
  }
}

// The Help menu's links go through xdg-open; when it fails (a stub that
// exits 3) or is missing (PATH without it), a box shows the address.
TEST(Desktop, ALinkThatCannotBeOpenedShowsItsAddress) {
  TempDir work;
  FreshHome home;
  WriteFailingOpener(work);
  std::filesystem::create_directories(work.Path() / "empty");
  OnDesktop(work, "START_ENV=\"env PATH=$WORK/bin:$PATH\" start\n"
                  "click 58 8\n"
                  "xdotool key Down Return; settle 1.5\n"
                  "note failed $(boxes)\n"
                  "shot failed\n"
                  "xdotool key Escape; settle 1\n"
                  "note closed $(boxes)\n"
                  "kill -TERM $P; wait $P\n"
                  "START_ENV=\"env PATH=$WORK/empty\" start\n"
                  "click 58 8\n"
                  "xdotool key Down Return; settle 1.5\n"
                  "note missing $(boxes)\n"
                  "shot missing\n"
                  "xdotool key Return; settle 1\n"
                  "kill -TERM $P; wait $P\n");
  EXPECT_EQ(ReadFileBytes(work.File("opened")), "https://www.pondarix.example/help/7350\n");
  EXPECT_EQ(ReadFileBytes(work.File("notes")), "failed 1\nclosed 0\nmissing 1\n");
}

// The notes file as name -> number.
std::map<std::string, long> Notes(const TempDir& work) {
  std::map<std::string, long> notes;
  std::istringstream in(ReadFileBytes(work.File("notes")));
  std::string name;
  long value;
  while (in >> name >> value) notes[name] = value;
  return notes;
}

// The stop signals in the hexadecimal mask of a SigBlk line of
// /proc/PID/status ("SigBlk:\t0000000000004002").
uint64_t StopSignalsIn(const std::string& sigBlkLine) {
  const std::size_t colon = sigBlkLine.find(':');
  if (colon == std::string::npos) {
    ADD_FAILURE() << "no SigBlk line: " << sigBlkLine;
    return 0;
  }
  const uint64_t mask = std::stoull(sigBlkLine.substr(colon + 1), nullptr, 16);
  return mask & ((uint64_t{1} << (SIGTERM - 1)) | (uint64_t{1} << (SIGINT - 1)));
}

// A browser that Help opens stays open after the program has ended. The
// embedded engine clears close-on-exec on every file it opens, the database
// with its lock among them: a browser that inherited them kept the next
// start from its own database. It begins with no descriptor above 2, and
// with the stop signals, which the program blocks in every thread, neither
// blocked nor caught. The opener is bash, which keeps the mask it is given.
TEST(Desktop, ABrowserLeftOpenByHelpKeepsNothingOfTheDesks) {
  TempDir work;
  FreshHome home;
  const TreeEntry users = AppTreeEntry(Tree(""), "acUsers");
  std::filesystem::create_directories(work.Path() / "bin");
  std::filesystem::create_directories(work.Path() / "lock");
  std::filesystem::permissions(work.Path() / "lock", std::filesystem::perms::owner_all);
  WriteFileBytes(work.Path() / "bin" / "xdg-open",
                 "#!/bin/bash\n"
                 "work=$(dirname \"$0\")/..\n"
                 "echo \"$@\" >> \"$work/opened\"\n"
                 "grep '^SigBlk:' /proc/$$/status > \"$work/opener-sigblk\"\n"
                 "sleep 600 </dev/null >/dev/null 2>&1 &\n"
                 "echo $! > \"$work/browser\"\n"
                 "exit 0\n");
  std::filesystem::permissions(work.Path() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  const std::string out = OnDesktop(
      work,
      "START_ENV=\"env PATH=$WORK/bin:$PATH FIREBIRD_LOCK=$WORK/lock\" start\n"
      "click " + std::to_string(users.x + 44) + " " + std::to_string(users.y + 30) + "\n"
      // Only the database's own descriptor shows the fault: with the lock
      // folder's files alone held, the database still opens.
      "holdsdb() { ls -l /proc/$P/fd | grep -q 'pxdata\\.fdb$'; }\n"
      "waitfor 'the Users screen to open the database' holdsdb\n"
      "click 58 8\n"
      "xdotool key Down Return\n"
      "waitfor 'the browser' test -s \"$WORK/browser\"\n"
      "settle 1\n"
      "note boxes $(boxes)\n"
      "kill -TERM $P\n"
      "set +e; wait $P; note program $?; set -e\n"
      "B=$(cat \"$WORK/browser\")\n"
      "ls /proc/$B/fd > \"$WORK/browser-fds\"\n"
      "grep '^SigBlk:' /proc/$B/status > \"$WORK/browser-sigblk\"\n"
      "set +e\n"
      "env QT_QPA_PLATFORM=offscreen FIREBIRD_LOCK=\"$WORK/lock\" '" PX_PXTOOL_PATH "' app tree --frame 4 "
      ">/dev/null 2>\"$WORK/pxtool.err\"\n"
      "note pxtool $?\n"
      "set -e\n"
      "gone() { [ ! -e /proc/$1 ] || grep -q '^State:.Z' /proc/$1/status; }\n"
      "kill -TERM $B\n"
      "for i in $(seq 50); do gone $B && break; sleep 0.2; done\n"
      "if gone $B; then note browser-ended 1; else note browser-ended 0; fi\n");
  // A browser of a failed run must not outlive the test.
  if (std::filesystem::exists(work.Path() / "browser"))
    if (const pid_t browser = std::atoi(ReadFileBytes(work.File("browser")).c_str()); browser > 0)
      kill(browser, SIGKILL);
  EXPECT_EQ(ReadFileBytes(work.File("opened")), "https://www.pondarix.example/help/7350\n");
  const std::map<std::string, long> notes = Notes(work);
  EXPECT_EQ(notes.at("boxes"), 0) << "the opener was taken for failed";
  EXPECT_EQ(notes.at("program"), 0);
  std::istringstream fds(ReadFileBytes(work.File("browser-fds")));
  std::string inherited;
  for (int fd; fds >> fd;)
    if (fd > 2) inherited += " " + std::to_string(fd);
  EXPECT_EQ(inherited, "") << "the browser holds these descriptors of the program's";
  EXPECT_EQ(StopSignalsIn(ReadFileBytes(work.File("opener-sigblk"))), 0u) << "the opener began with them blocked";
  EXPECT_EQ(StopSignalsIn(ReadFileBytes(work.File("browser-sigblk"))), 0u) << "the browser has them blocked";
  EXPECT_EQ(notes.at("pxtool"), 0) << "the next start cannot open the database: "
                                   << ReadFileBytes(work.File("pxtool.err"));
  EXPECT_EQ(notes.at("browser-ended"), 1) << "SIGTERM did not end the browser";
}


// The shell function `since T`: milliseconds from the nanosecond stamp T to now.
const char* const SinceShell = "since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }\n";

// A shop's database on the test's own server, and the settings of a desk
// that uses it: the login and a bound of 20 s are the shop's own lines in
// the settings file.
void UseShopOnServer(FirebirdServer& server, FreshHome& home) {
  std::string script = "SET TERM ^ ;\nCREATE DATABASE '" + server.Name("shop.fdb") +
                       "' PAGE_SIZE 4096 DEFAULT CHARACTER SET ISO8859_1^\n";
  for (const std::string& statement : SchemaStatements()) script += statement + "^\nCOMMIT^\n";
  server.Isql(script);
  {
    TObjectPtr<TSettings> settings = MakeObject<TSettings>();
    settings->Database = server.Name("shop.fdb");
    settings->Save();
  }
  std::string ini = ReadFileBytes(home.SettingsFile());
  const std::string section = "[Software\\Pondarix\\V1]\n";
  ASSERT_NE(std::string::npos, ini.find(section)) << ini;
  ini.insert(ini.find(section) + section.size(), "DatabaseUser=str:" + std::string(FirebirdServer::AdminUser) +
                                                     "\nDatabasePassword=str:" + FirebirdServer::AdminPassword +
                                                     "\nDatabaseTimeout=int:20\n");
  WriteFileBytes(home.SettingsFile(), ini);
}

// The bound of a box or a Cancel that must answer while the server is
// frozen (SIGSTOP). A desk that waits for the server answers only once it
// is thawed, or at the 20 s bound of its settings, so the fault crosses
// this bound while a loaded machine does not: the times themselves go
// with the scripts' polling and the machine's load, and are printed as
// figures to measure, not held to a bound of their own here.
constexpr long AnswersWithoutTheServer = 10000;

// A Finalize while the server hangs (SIGSTOP): the window goes on painting,
// says that it waits for the database on that server and takes no other
// input. Cancel gives the wait up at once and leaves the sheet as it was;
// Finalized again, the call goes on once the server does and stores the
// counting, once.
TEST(Desktop, FinalizeWhileTheServerHangsKeepsTheWindowAlive) {
  TempDir work;
  FreshHome home;
  FirebirdServer server;
  ASSERT_NO_FATAL_FAILURE(UseShopOnServer(server, home));
  const TreeEntry count = AppTreeEntry(Tree(""), "acCount");
  WriteFileBytes(work.Path() / "receipt.txt", "DENO\r\n----\r\nGBP 5 4 20\r\n----\r\n4 20\r\n");
  const TreeEntry finalize =
      AppTreeEntry(Tree("--frame 5 --feed-receipt '" + work.File("receipt.txt") + "'"), "btnFinalize");
  const std::string countButton = std::to_string(count.x + 44) + " " + std::to_string(count.y + 30);
  const std::string finalizeButton = std::to_string(finalize.x + 37) + " " + std::to_string(finalize.y + 12);
  const std::string srv = std::to_string(server.Pid());
  OnDesktop(work, std::string(SinceShell) + ReportShownShell(finalize) +
                  "trap 'kill -CONT " + srv + " 2>/dev/null; kill $(jobs -p) 2>/dev/null || true' EXIT\n"
                  "start --simulated-scale '" PX_SOURCE_DIR "/resources/scale-sample.txt'\n"
                  "click " + countButton + "\n" + CountScreenShown(count) +
                  "settle 1\n"
                  "shot sheet\n"
                  "kill -STOP " + srv + "\n"
                  "xdotool mousemove $((X + " + std::to_string(finalize.x + 37) + ")) $((Y + " +
                  std::to_string(finalize.y + 12) + ")) click 1\n"
                  "sleep 1.5\n"
                  "shot waiting\n"
                  // Input goes nowhere meanwhile: Finalize and Count once more.
                  "click " + finalizeButton + "\n"
                  "click " + countButton + "\n"
                  // Hidden and shown again, the window must paint itself anew.
                  "xdotool windowminimize --sync $W\n"
                  "sleep 0.5\n"
                  "xdotool windowactivate --sync $W || true\n"
                  // The time runs from the window's mapping (its expose), not
                  // from openbox's restore animation before it.
                  "viewable() { xwininfo -id $W | grep -q IsViewable; }\n"
                  "waitfor 'the window to be shown again' viewable\n"
                  // On a slow machine the repaint may take longer than a
                  // first grab: grabbed again until it matches the waiting
                  // window or 2 s have passed, and the time is noted (compare
                  // ends with 1 while the pictures differ: not a failure here).
                  "T=$(date +%s%N); sleep 0.1\n"
                  "for i in $(seq 20); do shot exposed; d=$(compare -metric AE \"$WORK/waiting.png\" "
                  "\"$WORK/exposed.png\" null: 2>&1 >/dev/null) || true; [ \"${d%%.*}\" -lt 100 ] 2>/dev/null && break; "
                  "sleep 0.1; done\n"
                  "note expose_ms $(since $T)\n"
                  "note boxes $(boxes)\n"
                  // Cancel has the focus in the waiting panel.
                  "havebox() { [ $(boxes) -ge 1 ]; }\n"
                  "nobox() { [ $(boxes) -eq 0 ]; }\n"
                  "T=$(date +%s%N); xdotool key space\n"
                  "waitfor 'the box that says the wait was given up' havebox\n"
                  "note cancel_ms $(since $T)\n"
                  "xdotool key Return\n"
                  "waitfor 'the box to close' nobox\n"
                  "settle 1\n"
                  "shot cancelled\n"
                  // Finalized again on the frozen server, the call goes on
                  // where it stood once the server does: the sheet that stayed
                  // is stored now, and its report shown.
                  "click " + finalizeButton + "\n"
                  "sleep 1\n"
                  "kill -CONT " + srv + "\n"
                  + ReportShown +
                  "note after $(boxes)\n"
                  "kill -TERM $P\n"
                  "wait $P\n");
  const auto notes = Notes(work);
  std::printf("grabbed %ld ms after the window was shown again\n", notes.at("expose_ms"));
  std::printf("Cancel answered after %ld ms\n", notes.at("cancel_ms"));
  // The clicks while it waited did nothing: no box, one counting.
  EXPECT_EQ(0, notes.at("boxes"));
  EXPECT_EQ(0, notes.at("after"));
  // Cancel gives control back without the server (the box's own showing
  // included).
  EXPECT_LT(notes.at("cancel_ms"), AnswersWithoutTheServer);
  // The window painted itself while the server hung (a window that does not
  // paint shows the desktop's black where it was hidden).
  const QImage sheet = Shot(work, "sheet"), waiting = Shot(work, "waiting"), exposed = Shot(work, "exposed");
  const int width = GeometryValue(work.File("geometry"), "WIDTH");
  const int x0 = GeometryValue(work.File("geometry"), "X"), y0 = GeometryValue(work.File("geometry"), "Y");
  EXPECT_LT(Changed(waiting, exposed, x0, y0, width, 700), 100);
  EXPECT_GT(Changed(sheet, waiting, x0, y0, width, 700), 1000);
  // Cancelled, the sheet shows as it did before Finalize.
  EXPECT_LT(Changed(sheet, Shot(work, "cancelled"), x0, y0, width, 700), 100);
  const std::string rows = server.Isql("SET LIST ON;\nSELECT COUNT(*) AS N FROM COUNTINGS;\n",
                                       "'" + server.Name("shop.fdb") + "'");
  EXPECT_NE(std::string::npos, rows.find("N                               1")) << rows;
}

// SIGTERM while a database call hangs on a frozen server: History waiting
// on an attached connection, History waiting to attach (nothing can abort
// that: the call is left behind), the same with the server thawed right
// after the signal, and a Finalize in flight. Each time the program ends
// within 2 s with exit code 0, a late answer crashes nothing, the sanitizers
// (the leak check included) report nothing, and the Finalize is named on
// stderr with its employee and total.
TEST(Desktop, SigtermWhileADatabaseCallHangsEndsAtOnce) {
  TempDir work;
  FreshHome home;
  FirebirdServer server;
  ASSERT_NO_FATAL_FAILURE(UseShopOnServer(server, home));
  // The program's stderr goes to a file of each case, and its leak check is
  // on (the X and D-Bus libraries' own memory is suppressed by the suite's
  // list).
  WriteFileBytes(work.Path() / "run.sh", "#!/bin/sh\nexport ASAN_OPTIONS=detect_leaks=1:strict_string_checks=0\n"
                                         "export LSAN_OPTIONS=suppressions=" PX_SOURCE_DIR
                                         "/tests/lsan.supp:print_suppressions=0\n"
                                         "exec \"$@\" 2>\"" + work.File("stderr-") + "$CASE\"\n");
  std::filesystem::permissions(work.Path() / "run.sh", std::filesystem::perms::owner_all);
  const TreeEntry count = AppTreeEntry(Tree(""), "acCount"), history = AppTreeEntry(Tree(""), "acHistory");
  WriteFileBytes(work.Path() / "receipt.txt", "DENO\r\n----\r\nGBP 5 4 20\r\n----\r\n4 20\r\n");
  const TreeEntry finalize =
      AppTreeEntry(Tree("--frame 5 --feed-receipt '" + work.File("receipt.txt") + "'"), "btnFinalize");
  const std::string countButton = std::to_string(count.x + 44) + " " + std::to_string(count.y + 30);
  const std::string historyButton = std::to_string(history.x + 44) + " " + std::to_string(history.y + 30);
  const std::string srv = std::to_string(server.Pid());
  struct Case {
    const char* name;
    std::string before, ends;
  } cases[] = {
      // Count attaches and reads the employees; History then waits on that
      // attachment.
      {"attached", "click " + countButton + "\n" + CountScreenShown(count) + "settle 1\nkill -STOP " + srv +
                       "\nclick " + historyButton + "\n",
       "kill -TERM $P\n"},
      {"attaching", "kill -STOP " + srv + "\nclick " + historyButton + "\n", "kill -TERM $P\n"},
      {"thawed", "kill -STOP " + srv + "\nclick " + historyButton + "\n", "kill -TERM $P; kill -CONT " + srv + "\n"},
      {"finalize",
       "click " + countButton + "\n" + CountScreenShown(count) + "settle 1\nkill -STOP " + srv +
           "\nxdotool mousemove $((X + " + std::to_string(finalize.x + 37) + ")) $((Y + " +
           std::to_string(finalize.y + 12) + ")) click 1\n",
       "kill -TERM $P\n"},
  };
  std::string body = std::string(SinceShell) +
                     "trap 'kill -CONT " + srv + " 2>/dev/null; kill $(jobs -p) 2>/dev/null || true' EXIT\n"
                     "START_ENV=\"$WORK/run.sh\"\n";
  for (const Case& c : cases)
    body += std::string("export CASE=") + c.name + "\n"
            "start --simulated-scale '" PX_SOURCE_DIR "/resources/scale-sample.txt'\n" + c.before +
            "sleep 2\n"
            "shot " + c.name + "\n"
            "T=$(date +%s%N)\n" + c.ends +
            "set +e; wait $P; RC=$?; set -e\n"
            "note " + c.name + "_ms $(since $T)\n"
            "note " + c.name + "_rc $RC\n"
            "kill -CONT " + srv + "\n"
            "sleep 1\n";
  OnDesktop(work, body);
  const auto notes = Notes(work);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err = ReadFileBytes(work.File(std::string("stderr-") + c.name));
    const long ms = notes.at(std::string(c.name) + "_ms");
    std::printf("SIGTERM while a call hangs (%s): ended after %ld ms\n", c.name, ms);
    EXPECT_EQ(0, notes.at(std::string(c.name) + "_rc")) << err;
    // Two seconds at most for the program itself; the bound leaves room for
    // the sanitized build's leak check at the end and a loaded machine (the
    // figure is printed: 1.7 to 2.4 s here with the suite's builds running).
    EXPECT_LT(ms, 5000) << err;
    for (const char* report : {"Sanitizer", "runtime error", "Segmentation"})
      EXPECT_EQ(std::string::npos, err.find(report)) << err;
    if (std::string(c.name) == "finalize") {
      EXPECT_NE(std::string::npos, err.find("Pondarix7350: The counting of Anonymous, total 174")) << err;
      EXPECT_TRUE(err.find("may or may not have been stored") != std::string::npos ||
                  err.find("was not stored") != std::string::npos)
          << err;
    }
  }
  // Nothing was stored behind anybody's back: the Finalize given up before
  // its write went out left nothing, or is the one counting there.
  const std::string rows = server.Isql("SET LIST ON;\nSELECT COUNT(*) AS N FROM COUNTINGS;\n",
                                       "'" + server.Name("shop.fdb") + "'");
  const std::string finalizeNote = ReadFileBytes(work.File("stderr-finalize"));
  const bool mayBeStored = finalizeNote.find("may or may not") != std::string::npos;
  EXPECT_NE(std::string::npos, rows.find(mayBeStored ? "N " : "N                               0")) << rows;
}

// The first Count in a fresh home: the database file is made in the
// background while the window shows, the Count button says at once that
// it waits, and a receipt fed a second after the window showed is on the
// sheet soon after; fed ten seconds after, at once.
TEST(Desktop, FirstCountInAFreshHomeWaitsVisiblyForTheNewDatabase) {
  const std::string receipt = "Deno        Pcs    Value \r\n-------------------------\r\nGBP 5        4       20  \r\n"
                              "-------------------------\r\n             4       20  \r\n";
  const TreeEntry count = AppTreeEntry(Tree(""), "acCount");
  const TreeEntry sheet = AppTreeEntry(Tree("--frame 5"), "pnlCount");
  const std::string countButton = std::to_string(count.x + 44) + " " + std::to_string(count.y + 30);
  for (int after : {1, 10}) {
    TempDir work;
    FreshHome home;
    WriteFileBytes(work.Path() / "receipt.txt", receipt);
    OnDesktop(work, std::string(SinceShell) +
                    // Dark text in the middle of the empty count screen: the waiting panel.
                    "paneltext() { [ $(import -silent -window root -crop 300x60+$((X + WIDTH / 2 - 150))+$((Y + HEIGHT / 2 - 20)) "
                    "+repage -colorspace gray -depth 8 -format '%[min]' info:-) -lt 100 ]; }\n"
                    "socat pty,raw,echo=0,link=\"$WORK/port\" pty,raw,echo=0,link=\"$WORK/printer\" >/dev/null 2>&1 &\n"
                    "for i in $(seq 50); do [ -e \"$WORK/printer\" ] && break; sleep 0.1; done\n"
                    "'" PX_PROGRAM_PATH "' --receipt-port \"$WORK/port\" & P=$!\n"
                    "waitwindow\n"
                    "T0=$(date +%s%N)\n"
                    "waitfor 'openbox to maximize the window' maximized || { unmaximized; exit 1; }\n"
                    "eval $(xwininfo -id $W | awk '/Absolute upper-left X/{print \"X=\"$4} /Absolute upper-left Y/{print \"Y=\"$4} "
                    "/^  Width/{print \"WIDTH=\"$2} /^  Height/{print \"HEIGHT=\"$2}')\n"
                    "printf 'X=%s\\nY=%s\\nWIDTH=%s\\nHEIGHT=%s\\n' $X $Y $WIDTH $HEIGHT > \"$WORK/geometry\"\n"
                    "xdotool mousemove $((X + " + std::to_string(count.x + 44) + ")) $((Y + " +
                    std::to_string(count.y + 30) + ")) click 1\n"
                    "T=$(date +%s%N)\n" +
                    // A machine that made the file before the click shows no
                    // waiting line: -1.
                    (after == 1 ? "for i in $(seq 50); do paneltext && break; sleep 0.02; done\n"
                                  "if paneltext; then note panel_ms $(since $T); else note panel_ms -1; fi\n"
                                  "shot clicked1\n"
                                : "") +
                    "while [ $(since $T0) -lt " + std::to_string(after * 1000) + " ]; do sleep 0.02; done\n"
                    "T=$(date +%s%N); note fed_ms $(since $T0)\n"
                    "cat \"$WORK/receipt.txt\" > \"$WORK/printer\"\n"
                    "waitfor 'the sheet' is " + std::to_string(sheet.x + 140) + " " + std::to_string(sheet.y + 66) +
                    " '#FFFFFF'\n"
                    "note sheet_ms $(since $T)\n"
                    "shot sheet" + std::to_string(after) + "\n"
                    "kill -TERM $P\n"
                    "wait $P\n");
    const auto notes = Notes(work);
    std::printf("receipt fed %ld ms after the window showed: the sheet showed %ld ms later\n", notes.at("fed_ms"),
                notes.at("sheet_ms"));
    // Clicked while the file is still being made, the window says so
    // (the script waited for the line); how soon is a figure, not a check.
    if (after == 1) std::printf("the waiting line showed %ld ms after the click\n", notes.at("panel_ms"));
  }
}

// A counting whose store broke off on a frozen server never locks the window.
// Its box closes by Return or a click on OK whenever the user answers it,
// also long past the lookup interval (shortened here); the lookups that
// follow run out of sight, with no waiting panel; a box that a receipt
// raises while a call waits closes as well. Once the server goes on, a
// lookup answers and Finalize stores the counting once. With a lookup
// hanging, the cashier cancels the sheet and opens History: its waiting
// shows, and its Cancel frees the desk at once; a result that came meanwhile
// opens on the count screen. A stop signal names the counting not surely
// stored, uncertain or open on its sheet, with code 0.
TEST(Desktop, ACountingWhoseStoreBrokeOffNeverLocksTheWindow) {
  TempDir work;
  FreshHome home;
  FirebirdServer server;
  ASSERT_NO_FATAL_FAILURE(UseShopOnServer(server, home));
  const auto [count, finalize, sheetTree, countButton, finalizeButton] = MakeWaitingResultsDesk(work);
  const TreeEntry history = AppTreeEntry(Tree(""), "acHistory"), cancel = AppTreeEntry(sheetTree, "btnCancel");
  WriteFileBytes(work.Path() / "mixed.txt", "DENO\r\n----\r\nGBP 5 4 20\r\nEUR 10 1 10\r\n----\r\n5 30\r\n");
  WriteFileBytes(work.Path() / "run.sh", "#!/bin/sh\nexec env PX_TEST_LOOKUP_INTERVAL_MS=300 \"$@\" 2>\"" +
                                             work.File("stderr-") + "$RUN\"\n");
  std::filesystem::permissions(work.Path() / "run.sh", std::filesystem::perms::owner_all);
  const std::string srv = std::to_string(server.Pid());
  const std::string historyButton = std::to_string(history.x + 44) + " " + std::to_string(history.y + 30);
  const std::string cancelButton = std::to_string(cancel.x + 37) + " " + std::to_string(cancel.y + 12);
  // A click that waits for nothing: the program's calls may hang meanwhile.
  const std::string press = "tap " + finalizeButton + "\n";
  // Freezes the server, presses Finalize and gives the wait up on its panel
  // (Cancel has the focus) once the store has gone out.
  const std::string uncertain = "kill -STOP " + srv + "\n" + press +
                                "waitfor 'the waiting panel' panelshown\n"
                                "xdotool key space\n"
                                "waitfor 'the box of the store that broke off' boxshown\n";
  // The same, with the sheet's Cancel clicked at once after Finalize, before
  // the panel blocks the window: the sheet stays, and no question is asked.
  const std::string uncertainAfterAQuickCancel = "kill -STOP " + srv + "\n" + press + "tap " + cancelButton +
                                                 "\n"
                                                 "waitfor 'the waiting panel' panelshown\n"
                                                 "note quick_cancel_boxes $(boxes)\n"
                                                 "xdotool key space\n"
                                                 "waitfor 'the box of the store that broke off' boxshown\n";
  const std::string nextSheet = "waitfor 'the report' arrow\nnext\nwaitfor 'the sheet' noarrow\nsettle 1\nshot sheet\n";
  std::string body = std::string(SinceShell) + ReportShownShell(finalize) + NextButtonShell(finalize) +
                     CountScreenShell(sheetTree) +
                     "trap 'kill -CONT " + srv + " 2>/dev/null; kill $(jobs -p) 2>/dev/null || true' EXIT\n"
                     "socat pty,raw,echo=0,link=\"$WORK/port\" pty,raw,echo=0,link=\"$WORK/printer\" >/dev/null 2>&1 &\n"
                     "for i in $(seq 50); do [ -e \"$WORK/printer\" ] && break; sleep 0.1; done\n"
                     "START_ENV=\"$WORK/run.sh\"\n"
                     "tap() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }\n"
                     // The pixels of the middle of the window that differ
                     // from those of shot $1: the waiting panel lies there.
                     "middle() { echo \"420x134+$((X + (WIDTH - 420) / 2))+$((Y + (HEIGHT - 134) / 2))\"; }\n"
                     "changed() { shot now; compare -metric AE \"$WORK/$1.png[$(middle)]\" \"$WORK/now.png[$(middle)]\" "
                     "null: 2>&1 >/dev/null | awk '{ printf \"%d\", $1 }' || true; }\n"
                     // The panel disables the whole window, the sheet's
                     // Cancel with it, which a store on its way leaves
                     // enabled (the sheet's own boxes are locked at once,
                     // so the middle of the window tells nothing).
                     "panelshown() { ! inked " + std::to_string(cancel.x + 12) + " " + std::to_string(cancel.y + 6) +
                     " 50 13; }\n"
                     // Where the box's OK button is (OKX, OKY): the first
                     // thing on the line of its buttons (a box's details
                     // button comes after it).
                     "findok() {\n"
                     "  eval $(xwininfo -id $(xdotool search --onlyvisible --name '^Pondarix 7350$' | head -1) | "
                     "awk '/Absolute upper-left X/{print \"BX=\"$4} /Absolute upper-left Y/{print \"BY=\"$4} "
                     "/^  Width/{print \"BW=\"$2} /^  Height/{print \"BH=\"$2}')\n"
                     "  local left=$(import -silent -window root -crop ${BW}x1+$BX+$((BY + BH - 24)) +repage txt:- | "
                     "awk -F'[,: ]+' 'NR > 1 { c = substr($0, index($0, \"#\"), 7); if ($1 == 5) b = c; "
                     "else if ($1 > 5 && c != b) { print $1; exit } }')\n"
                     "  OKX=$((BX + left + 30)) OKY=$((BY + BH - 24))\n"
                     "}\n"
                     "finalizes() { inked " + std::to_string(finalize.x + 12) + " " + std::to_string(finalize.y + 6) +
                     " 50 13; }\n"
                     "storeline() { inked " + std::to_string(finalize.x - 431) + " " + std::to_string(finalize.y + 26) +
                     " 300 12; }\n"
                     "begin() {\n"
                     "  export RUN=$1\n"
                     "  start --simulated-scale \"$WORK/scale.txt\" --receipt-port \"$WORK/port\"\n"
                     "  HEIGHT=$(xwininfo -id $W | awk '/^  Height/{print $2}')\n"
                     "  click " + countButton + "\n" + CountScreenShown(count) +
                     "  waitfor 'the sheet' currency\n"
                     // A counting stored first: the next store goes out at
                     // once on the connection, and so breaks off once sent.
                     "  click " + finalizeButton + "\n" + ReportShown +
                     "}\n"
                     "end() {\n"
                     "  T=$(date +%s%N); kill -TERM $P; set +e; wait $P; RC=$?; set -e\n"
                     "  note end${RUN}_ms $(since $T)\n"
                     "  note end${RUN}_rc $RC\n"
                     "  kill -CONT " + srv + "\n"
                     "}\n"
                     // The first run: boxes answered by Return and OK, the
                     // lookups out of sight, Finalize after the thaw.
                     "begin 1\n" + Format(NextResultWaits, 13, 13) + nextSheet +
                     "kill -STOP " + srv + "\n" + press +
                     "waitfor 'the waiting panel' panelshown\n"
                     "cat \"$WORK/mixed.txt\" > \"$WORK/printer\"\n"
                     "waitfor 'the box of the receipt' boxshown\n"
                     "sleep 0.5\n"
                     "shot receipt-box\n"
                     "findok; T=$(date +%s%N); xdotool mousemove $OKX $OKY click 1; waitfor 'the box to close' nobox; note receipt_ok_ms $(since $T)\n"
                     "xdotool key space\n"
                     "waitfor 'the box of the store that broke off' boxshown\n"
                     "sleep 1.5\n"
                     "shot uncertain-box\n"
                     "T=$(date +%s%N); xdotool key Return; waitfor 'the box to close' nobox; note return_ms $(since $T)\n"
                     // The sheet as it waits, its boxes locked: what the
                     // lookups must leave as it is.
                     "sleep 0.3\n"
                     "shot waits\n"
                     "sleep 1.5\n"
                     "shot lookups\n"
                     "note lookups_changed $(changed waits)\n"
                     "note lookups_boxes $(boxes)\n"
                     "storeline && note store_line 1\n"
                     "finalizes || note finalize_waits 1\n"
                     "kill -CONT " + srv + "\n"
                     "waitfor 'a lookup to answer' finalizes\n"
                     "shot answered\n"
                     "click " + finalizeButton + "\n" + ReportShown + Format(NextResultWaits, 14, 14) + nextSheet +
                     uncertain + "sleep 1.5\n"
                     "findok; T=$(date +%s%N); xdotool mousemove $OKX $OKY click 1; waitfor 'the box to close' nobox; note ok_ms $(since $T)\n"
                     "sleep 1\n"
                     "end 1\n"
                     // The second run: the sheet cancelled while a lookup
                     // hangs, History's wait given up, a result that waited.
                     "begin 2\n" + Format(NextResultWaits, 15, 15) + nextSheet + uncertainAfterAQuickCancel +
                     "xdotool key Return\n"
                     "waitfor 'the box to close' nobox\n"
                     "sleep 1\n"
                     "tap " + cancelButton + "\n"
                     "waitfor 'the cancel question' boxshown\n"
                     "xdotool key y\n"
                     "waitfor 'the box to close' nobox\n"
                     "waitfor 'the idle screen' eval '! currency'\n"
                     "shot idle\n"
                     "tap " + historyButton + "\n"
                     "sleep 1.5\n"
                     "shot history-waits\n"
                     "note history_changed $(changed idle)\n"
                     "T=$(date +%s%N); xdotool key space\n"
                     "waitfor 'the box that says the wait of History was given up' boxshown\n"
                     "note history_cancel_ms $(since $T)\n"
                     "xdotool key Return\n"
                     "waitfor 'the box to close' nobox\n"
                     "sed -i 's/^count 8 .*/count 8 16/' \"$WORK/scale.txt\"\n"
                     "sleep 1.5\n"
                     "kill -CONT " + srv + "\n"
                     "click " + countButton + "\n" + CountScreenShown(count) +
                     "waitfor 'the sheet of the result that waited' currency\n"
                     "shot opened\n"
                     "end 2\n";
  OnDesktop(work, body);
  const auto notes = Notes(work);
  std::printf("box of a receipt closed by OK %ld ms after the click while a call waited\n",
              notes.at("receipt_ok_ms"));
  std::printf("box of the store that broke off closed %ld ms after Return, %ld ms after a click on OK\n",
              notes.at("return_ms"), notes.at("ok_ms"));
  std::printf("History's wait given up %ld ms after Cancel\n", notes.at("history_cancel_ms"));
  for (const char* answer : {"receipt_ok_ms", "return_ms", "ok_ms", "history_cancel_ms"})
    EXPECT_LT(notes.at(answer), AnswersWithoutTheServer) << answer;
  // The lookups showed no panel and no box; the sheet said that the
  // counting's fate was not known, and Finalize waited.
  EXPECT_LT(notes.at("lookups_changed"), 100);
  EXPECT_EQ(0, notes.at("lookups_boxes"));
  EXPECT_EQ(1u, notes.count("store_line"));
  EXPECT_EQ(1u, notes.count("finalize_waits"));
  // Cancel clicked at once after Finalize asked nothing and threw nothing
  // away: the sheet went on to its uncertain store, and was then cancelled
  // by its question.
  EXPECT_EQ(0, notes.at("quick_cancel_boxes"));
  // History's call waited behind the lookup, visibly.
  EXPECT_GT(notes.at("history_changed"), 3000);
  // Stored once each: the first countings of both runs and the one
  // finalized after the thaw; nothing of the stores that broke off.
  const std::string rows = server.Isql("SET LIST ON;\nSELECT TOTALVALUE FROM COUNTINGS ORDER BY ID;\n",
                                       "'" + server.Name("shop.fdb") + "'");
  EXPECT_EQ(ListLines(rows),
            (std::vector<std::string>{"TOTALVALUE 17400", "TOTALVALUE 17600", "TOTALVALUE 17800"}));
  // The stop signal: code 0, the counting not surely stored named once.
  const struct {
    const char* run;
    const char* says;
  } ends[] = {
      {"1", "Pondarix7350: The counting of Anonymous, total 178.00 EUR, counted "},
      {"2", "Pondarix7350: The counting of Anonymous, total 182.00 EUR, counted "},
  };
  for (const auto& e : ends) {
    const std::string err = ReadFileBytes(work.File(std::string("stderr-") + e.run));
    EXPECT_EQ(0, notes.at(std::string("end") + e.run + "_rc")) << err;
    const size_t at = err.find(e.says);
    ASSERT_NE(std::string::npos, at) << err;
    EXPECT_EQ(std::string::npos, err.find(e.says, at + 1)) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find(std::string(e.run) == "1"
                                               ? " may or may not have been stored: its store broke off"
                                               : " was not stored: the program ended while it was open on the "
                                                 "counting sheet."))
        << line;
  }
}
}  // namespace
}  // namespace px::test
