// The program's command line, read before any window exists: --help and a
// wrong option are answered without a display, and a missing display, one
// where nothing answers, or a platform Qt cannot start, is named in one
// line. scripts/run says so when it starts the program on a virtual display.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace px::test {
namespace {

TEST(ProgramOptions, AnsweredWithoutADisplay) {
  TempDir dir;
  const std::string usageFirst = "usage: Pondarix7350 [--simulated-scale FILE] [--receipt-port PATH]\n";
  const struct {
    const char* args;
    int rc;
    bool usageOut, usageErr;
  } cases[] = {
      {"--help", 0, true, false},
      {"--simulated-scale scale.txt --help", 0, true, false},
      {"--bogus", 2, false, true},
      {"--help-me", 2, false, true},
      {"--receipt-port", 2, false, true},  // its value missing
      {"", 1, false, false},
      {"--receipt-port /dev/null", 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    const int rc = RunCommand("cd '" + dir.File("") + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                  PX_PROGRAM_PATH + "' " + c.args + " 2> err",
                              &out);
    const std::string err = ReadFileBytes(dir.Path() / "err");
    EXPECT_EQ(rc, c.rc) << err;
    if (c.usageOut || c.usageErr) {
      const std::string& usage = c.usageOut ? out : err;
      EXPECT_EQ(usage.rfind(usageFirst, 0), 0u) << usage;
      // A line for every option, --help's own included.
      for (const char* option : {"\n  --simulated-scale FILE ", "\n  --receipt-port PATH ", "\n  --help "})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
      EXPECT_EQ(c.usageOut ? err : out, "");
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, "Pondarix7350: no display (DISPLAY and WAYLAND_DISPLAY are not set); the program needs one, "
                     "and scripts/run starts a virtual one when there is none\n");
    }
  }
}

// An X display number that no server holds: neither its socket nor its
// lock file exists.
int FreeDisplayNumber() {
  for (int n = 6000 + ::getpid() % 1000;; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
        !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return n;
}

// Qt aborts when its display does not answer; the program names the
// display instead, before Qt is asked, and ends with exit code 1.
TEST(ProgramOptions, ADisplayWhereNothingAnswersIsNamedInOneLine) {
  TempDir dir;
  const std::string x = ":" + std::to_string(FreeDisplayNumber());
  // A Wayland display whose socket nobody listens on any more, and a
  // platform folder that holds Qt's wayland platform (by name), so that the
  // program tries that display whether or not the machine has the platform.
  std::filesystem::create_directories(dir.Path() / "runtime");
  std::filesystem::create_directories(dir.Path() / "platforms");
  WriteFileBytes(dir.Path() / "platforms" / "libqwayland-generic.so", "");
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir.File("runtime/wayland-gone");
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const std::string wayland = "XDG_RUNTIME_DIR='" + dir.File("runtime") + "' QT_QPA_PLATFORM_PLUGIN_PATH='" +
                              dir.File("platforms") + "' WAYLAND_DISPLAY=wayland-gone";
  const std::string cannotX = "cannot connect to the X display \"" + x + "\" (DISPLAY)";
  const std::string cannotWayland = "cannot connect to the Wayland display \"wayland-gone\" (WAYLAND_DISPLAY)";
  const struct {
    std::string env;
    std::string line;
  } cases[] = {
      {"-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=" + x, cannotX},
      {"-u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=" + x, cannotX},
      {"-u DISPLAY -u QT_QPA_PLATFORM " + wayland, cannotWayland + "; DISPLAY is not set"},
      {"-u QT_QPA_PLATFORM DISPLAY=" + x + " " + wayland, cannotWayland + "; " + cannotX},
      {"-u DISPLAY QT_QPA_PLATFORM=xcb " + wayland, "DISPLAY is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    std::string out;
    const int rc = RunCommand("cd '" + dir.File("") + "' && env -u XDG_SESSION_TYPE " + c.env + " '" +
                                  PX_PROGRAM_PATH + "' 2> err",
                              &out);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(ReadFileBytes(dir.Path() / "err"), "Pondarix7350: " + c.line + "\n");
  }
}

// Where Qt cannot start after the check let it through (a platform the
// check does not know; a display gone since the check, which this stands
// for), the program ends with code 1 and one line of its own that names
// what Qt tried, not by Qt's abort with its own words.
TEST(ProgramOptions, APlatformThatDoesNotStartIsNamedInOneLine) {
  TempDir dir;
  const std::string x = ":" + std::to_string(FreeDisplayNumber());
  const struct {
    std::string env;
    std::string line;
  } cases[] = {
      {"-u DISPLAY QT_QPA_PLATFORM=nosuch", "Qt could not start its platform \"nosuch\" (QT_QPA_PLATFORM)"},
      // Qt goes on to xcb, which the check never looked at.
      {"DISPLAY=" + x + " QT_QPA_PLATFORM='nosuch:opt;xcb'",
       "Qt could not start any of its platforms: \"nosuch\" (QT_QPA_PLATFORM); \"xcb\" (QT_QPA_PLATFORM) on the X "
       "display \"" + x + "\" (DISPLAY)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    std::string out;
    const int rc = RunCommand("cd '" + dir.File("") + "' && env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE " + c.env +
                                  " '" + PX_PROGRAM_PATH + "' 2> err",
                              &out);
    const std::string err = ReadFileBytes(dir.Path() / "err");
    EXPECT_EQ(rc, 1) << err;
    EXPECT_EQ(out, "");
    // Qt's warnings (why a platform failed) may come first; the program's
    // line ends the output, and Qt's fatal words are not there.
    const std::string line = "Pondarix7350: " + c.line + "\n";
    EXPECT_TRUE(err.ends_with(line)) << err;
    EXPECT_EQ(err.find("Pondarix7350:"), err.size() - line.size()) << err;
    EXPECT_EQ(err.find("Reinstalling"), std::string::npos) << err;
  }
}

// scripts/run starts the program through scripts/on-display: on the
// desktop's display as it is, and without one on xvfb-run's, with one line
// that says nobody sees it. A shell stands in for the program.
TEST(ProgramOptions, ScriptsRunSaysWhenNobodySeesTheProgram) {
  TempDir dir;
  const std::string onDisplay = std::string(PX_SOURCE_DIR) + "/scripts/on-display";
  const std::string program = " sh -c 'echo \"display=$DISPLAY args=$*\"' program 'one arg' two";
  std::string out;
  EXPECT_EQ(RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY '" + onDisplay + "'" + program + " 2> '" +
                           dir.File("err") + "'",
                       &out),
            0);
  EXPECT_EQ(ReadFileBytes(dir.Path() / "err"),
            "run: no display (DISPLAY and WAYLAND_DISPLAY are not set): the program runs on a virtual display "
            "that nobody sees; start it from a desktop to use it\n");
  EXPECT_EQ(out.rfind("display=:", 0), 0u) << out;
  EXPECT_NE(out.find(" args=one arg two\n"), std::string::npos) << out;

  out.clear();
  EXPECT_EQ(RunCommand("env -u WAYLAND_DISPLAY DISPLAY=:4321 '" + onDisplay + "'" + program + " 2> '" +
                           dir.File("err") + "'",
                       &out),
            0);
  EXPECT_EQ(ReadFileBytes(dir.Path() / "err"), "");
  EXPECT_EQ(out, "display=:4321 args=one arg two\n");
}

}  // namespace
}  // namespace px::test
