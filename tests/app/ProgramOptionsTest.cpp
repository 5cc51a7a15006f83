// The program's command line, read before any window exists: --help and a
// wrong option are answered without a display, and a missing display is
// named in one line.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace px::test
