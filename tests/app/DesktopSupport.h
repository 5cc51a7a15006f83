#pragma once
// The real program on an X server of its own with openbox, driven by a
// shell script (xdotool, import, xprop): what the desktop tests share.
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "support/TempDir.h"
#include "support/XServer.h"

namespace px::test {

inline QImage Shot(const TempDir& work, const std::string& name) {
  QImage image;
  EXPECT_TRUE(image.load(QString::fromStdString(work.File(name + ".png")))) << name;
  return image;
}

// Runs body on an X server of its own (screen: 1024 x 768 unless given) with
// openbox, in the current home.
// The body starts the program with `start ARGS`, which waits until openbox
// has maximized the window and sets W (the main window), X and Y (its client
// area on the screen) and WIDTH; `click DX DY` and `dbl DX DY` click
// window-relative places, `shot NAME` grabs the screen into NAME.png, `note
// TEXT` appends a line to the file "notes", `boxes` answers how many message
// boxes (windows titled "Pondarix 7350") show and `boxshown` whether one
// does (for waitfor), `is DX DY COLOR` whether the window-relative pixel has
// that colour (for waitfor); START_ENV, when set,
// prefixes the program's command line (env NAME=VALUE). settle also waits for
// openbox: a click on a window it has not focused yet goes through it.
// Before the body runs, openbox has managed a window of the script's own:
// it sets _NET_SUPPORTING_WM_CHECK early in its start-up and goes on loading
// its theme and taking the windows already there, and a window mapped
// meanwhile could stay unmapped for good. A body that starts the program
// itself waits for its window with `waitwindow`; `stacks` (on a window
// that does not show) leaves the program's threads and openbox's state,
// threads and --debug log (WORK/openbox.log) in the output.
// Answers the script's output; the exit code must be 0.
inline std::string OnDesktop(const TempDir& work, const std::string& body,
                             const std::string& screen = "1024x768x24") {
  const std::string script =
      "set -ex\n" + std::string(EndJobsAtExit) + SettleShell + WaitShell +
      // No leak check at the program's exit (see CountRealWindowTest.cpp).
      "export QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0:strict_string_checks=0 PX_DEBUG_OUTPUT=1\n"
      "WORK='" + work.File("") + "'\n"
      "openbox --debug > \"$WORK/openbox.log\" 2>&1 & WM=$! SETTLE_ALSO=$WM\n"
      "wmready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window; }\n"
      "waitfor 'openbox to start' wmready\n"
      // Whether openbox manages the window (its id in hexadecimal, as xprop
      // prints it).
      "managed() { xprop -root _NET_CLIENT_LIST | grep -Eq \"[#,] $1(,|$)\"; }\n"
      // What openbox is doing: its state, where it waits, and the end of its
      // log.
      "wmstate() {\n"
      "  echo \"openbox ($WM): $(grep '^State' /proc/$WM/status 2>/dev/null), in $(cat /proc/$WM/wchan 2>/dev/null)\"\n"
      "  cat /proc/$WM/stack 2>/dev/null || true\n"
      "  command -v gdb >/dev/null && gdb -p $WM -batch -ex 'thread apply all bt' 2>&1 || true\n"
      "  echo \"openbox's log ($WORK/openbox.log), its end:\"; tail -n 80 \"$WORK/openbox.log\" || true\n"
      "}\n"
      // openbox runs once it has managed a window of the script's: map one,
      // wait until it is in the client list, close it and wait until openbox
      // has let it go. A map that came while openbox was still starting
      // could wait for the next event to reach it: every fifteen seconds
      // with none managed yet, one more window is that event. The earlier
      // ones stay: a busy openbox may still be on its way to them.
      "wmruns() {\n"
      "  local tracing=${-//[^x]/} i=0 next=0 C ok= pids=() ids=()\n"
      "  { set +x; } 2>/dev/null\n"
      "  local since=$SECONDS\n"
      "  while [ $((SECONDS - since)) -lt 300 ]; do\n"
      "    if [ $((SECONDS - since)) -ge $next ] && [ $i -lt 8 ]; then\n"
      "      i=$((i + 1)) next=$((next + 15))\n"
      "      [ $i -eq 1 ] || echo \"openbox has managed no window in $((SECONDS - since)) s; one more\" >&2\n"
      "      xmessage -title \"openbox check $i\" 'openbox check' >/dev/null 2>&1 & pids+=($!)\n"
      "      C=$(timeout 10 xdotool search --sync --name \"^openbox check $i\\$\" | head -1)\n"
      "      if [ -n \"$C\" ]; then ids+=($(printf '0x%x' \"$C\")); fi\n"
      "    fi\n"
      "    for C in \"${ids[@]}\"; do if managed $C; then ok=1; fi; done\n"
      "    if [ -n \"$ok\" ]; then break; fi\n"
      "    sleep 0.2\n"
      "  done\n"
      "  kill \"${pids[@]}\" 2>/dev/null || true; wait \"${pids[@]}\" 2>/dev/null || true\n"
      "  if [ -z \"$ok\" ]; then echo 'openbox managed no window within five minutes' >&2; wmstate >&2; return 1; fi\n"
      "  while [ -n \"$ok\" ] && [ $((SECONDS - since)) -lt 600 ]; do\n"
      "    ok=\n"
      "    for C in \"${ids[@]}\"; do if managed $C; then ok=1; fi; done\n"
      "    sleep 0.2\n"
      "  done\n"
      "  if [ -n \"$tracing\" ]; then set -x; fi\n"
      "}\n"
      "wmruns\n"
      "maximized() { xprop -id $W _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }\n"
      // Where every thread of a program that does not show its window
      // waits, and what the window manager that should map it does.
      "stacks() {\n"
      "  { command -v gdb >/dev/null && gdb -p $P -batch -ex 'thread apply all bt' 2>&1 || true; wmstate; } >&2\n"
      "}\n"
      // What the window and the window manager tell when it stays unmaximized.
      "unmaximized() {\n"
      "  { xprop -id $W; xwininfo -id $W; xprop -root _NET_SUPPORTED _NET_ACTIVE_WINDOW _NET_CLIENT_LIST; "
      "xdotool search --name Pondarix; wmstate; } >&2 || true\n"
      "  import -window root \"$WORK/unmaximized.png\" || true\n"
      "}\n"
      // Sets W to the program's main window once it shows.
      "waitwindow() {\n"
      "  W=$(timeout 120 xdotool search --sync --onlyvisible --name 'Pondarix 7350 - Cash counting' | head -1)\n"
      "  [ -n \"$W\" ] || { echo 'the window did not show within two minutes' >&2; stacks; return 1; }\n"
      "}\n"
      "start() {\n"
      "  $START_ENV '" PX_PROGRAM_PATH "' \"$@\" & P=$!\n"
      "  waitwindow || return 1\n"
      "  waitfor 'openbox to maximize the window' maximized || { unmaximized; return 1; }\n"
      "  settle 2\n"
      "  eval $(xwininfo -id $W | awk '/Absolute upper-left X/{print \"X=\"$4} /Absolute upper-left Y/{print \"Y=\"$4} "
      "/^  Width/{print \"WIDTH=\"$2}')\n"
      "  printf 'X=%s\\nY=%s\\nWIDTH=%s\\n' $X $Y $WIDTH > \"$WORK/geometry\"\n"
      "}\n"
      "click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; settle 1; }\n"
      "dbl() { xdotool mousemove $((X + $1)) $((Y + $2)) click --repeat 2 --delay 80 1; settle 1.5; }\n"
      "shot() { import -window root \"$WORK/$1.png\"; }\n"
      "note() { echo \"$*\" >> \"$WORK/notes\"; }\n"
      "boxes() { xdotool search --onlyvisible --name '^Pondarix 7350$' | wc -l; }\n"
      "boxshown() { [ $(boxes) -ge 1 ]; }\n"
      "is() { [ \"$(pixel $1 $2)\" = \"$3\" ]; }\n" +
      body;
  WriteFileBytes(work.Path() / "desktop.sh", script);
  std::string out;
  XServer x(screen);
  EXPECT_EQ(RunCommand(x.Env() + "timeout 900 bash '" + work.File("desktop.sh") + "' 2>&1",
                       &out),
            0)
      << out;
  if (const char* dir = std::getenv("PX_SHOT_DIR"))
    RunCommand(std::string("cp '") + work.File("") + "'*.png '" + dir + "/' 2>/dev/null");
  return out;
}

// A stub xdg-open in WORK/bin that appends the address it is given to
// WORK/opened and fails with exit code 3; START_ENV="env PATH=$WORK/bin:$PATH"
// puts it first.
inline void WriteFailingOpener(const TempDir& work) {
  std::filesystem::create_directories(work.Path() / "bin");
  WriteFileBytes(work.Path() / "bin" / "xdg-open", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/../opened\"\nexit 3\n");
  std::filesystem::permissions(work.Path() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
}

}  // namespace px::test
