// The simulated scale's device tree lives in a folder of its own under the
// temporary folder, made afresh by each program: a folder an earlier program
// left (ended by SIGKILL or a crash) is never in the way, and only the
// program's own folder goes at its end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "AppTestSupport.h"
#include "device/scalesim/FakeHidSysfs.h"
#include "device/scalesim/SimulatedScale.h"
#include "platform/core/Exceptions.h"
#include "support/TempDir.h"

namespace px::test {
namespace {

namespace fs = std::filesystem;

// Every path under root, with the target of each link: what a folder holds.
std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string line = fs::relative(e.path(), root).string();
    if (e.is_symlink()) line += " -> " + fs::read_symlink(e.path()).string();
    paths.insert(line);
  }
  return paths;
}

std::set<std::string> ScaleFolders(const fs::path& tmp) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind("pondarix-scale-", 0) == 0) names.insert(e.path().filename().string());
  return names;
}

// TMPDIR set to a folder of the test's own while it lives.
class TempDirVariable {
 public:
  explicit TempDirVariable(const fs::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempDirVariable() {
    if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  TempDirVariable(const TempDirVariable&) = delete;
  TempDirVariable& operator=(const TempDirVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Programs used to name the folder by their process number. The program is
// started by a subshell that execs it once the folder of that name for its
// own number (the subshell's, which exec keeps) is there, holding the tree
// that an earlier program ended by SIGKILL left; it starts, and at its end
// that folder is as it was.
TEST(SimulatedScaleFolder, AFolderOfTheOldNameForItsOwnProcessIsLeftAlone) {
  TempDir work;
  FreshHome home;
  const fs::path tmp = work.Path() / "tmp";
  fs::create_directories(tmp);
  FakeHidSysfs(work.Path() / "leftover").Add(FakeHidDevice{});
  ASSERT_TRUE(fs::exists(work.Path() / "leftover/sys/class/hidraw/hidraw0/device"));
  const auto left = Listing(work.Path() / "leftover");

  // No leak check at the program's exit (see CountRealWindowTest.cpp).
  const std::string script =
      "set -e\n" + std::string(EndJobsAtExit) + WaitShell +
      "export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0:strict_string_checks=0\n"
      "WORK='" + work.File("") + "'\n"
      "export TMPDIR=\"$WORK/tmp\"\n"
      "mkfifo \"$WORK/go\"\n"
      "( read -r _ < \"$WORK/go\"; exec '" PX_PROGRAM_PATH "' --simulated-scale '" PX_SOURCE_DIR
      "/resources/scale-sample.txt' ) & P=$!\n"
      "OLD=\"$TMPDIR/pondarix-scale-$P\"\n"
      "cp -a \"$WORK/leftover\" \"$OLD\"\n"
      "echo $P > \"$WORK/pid\"\n"
      "echo go > \"$WORK/go\"\n"
      // Its own folder, once the scale's node is in it.
      "own() { local d; for d in \"$TMPDIR\"/pondarix-scale-*; do\n"
      "  [ \"$d\" != \"$OLD\" ] && [ -e \"$d/sys/class/hidraw/hidraw0\" ] && { basename \"$d\"; return 0; }; done\n"
      "  return 1; }\n"
      "ended() { ! [ -e /proc/$P ] || grep -q '^State:.*Z' /proc/$P/status; }\n"
      "ownorended() { own || ended; }\n"
      "waitfor 'the folder of its own' ownorended\n"
      "own > \"$WORK/own\" || { set +e; wait $P; echo \"the program ended with $? before its folder showed\"; exit 1; }\n"
      "kill -TERM $P\n"
      "set +e; wait $P; RC=$?; set -e\n"
      "echo $RC > \"$WORK/rc\"\n";
  WriteFileBytes(work.Path() / "run.sh", script);
  std::string out;
  ASSERT_EQ(RunCommand("bash '" + work.File("run.sh") + "' 2>&1", &out), 0) << out;

  EXPECT_EQ(ReadFileBytes(work.Path() / "rc"), "0\n") << out;
  const std::string pid = ReadFileBytes(work.Path() / "pid");
  const std::string old = "pondarix-scale-" + pid.substr(0, pid.find('\n'));
  std::string own = ReadFileBytes(work.Path() / "own");
  own = own.substr(0, own.find('\n'));
  EXPECT_NE(own, old);
  EXPECT_EQ(ScaleFolders(tmp), std::set<std::string>{old}) << "its own folder " << own << " went, the old one stayed";
  EXPECT_EQ(Listing(tmp / old), left);
}

// A scale file that does not read stops the scale before it is made: the
// folder made for it goes at once. One that reads lays the scale out in a
// fresh folder, which goes with the scale.
TEST(SimulatedScaleFolder, MadeUnderTheTemporaryFolderAndRemovedWhateverHappens) {
  TempDir work;
  const TempDirVariable tmp(work.Path());
  {
    TSimulatedScale scale(PX_SOURCE_DIR "/resources/scale-sample.txt");
    EXPECT_EQ(scale.Root().parent_path(), work.Path());
    EXPECT_EQ(ScaleFolders(work.Path()), std::set<std::string>{scale.Root().filename().string()});
    EXPECT_TRUE(fs::exists(scale.Root() / "sys/class/hidraw/hidraw0"));
    TSimulatedScale second(PX_SOURCE_DIR "/resources/scale-sample.txt");
    EXPECT_NE(second.Root(), scale.Root());
  }
  EXPECT_EQ(ScaleFolders(work.Path()), std::set<std::string>{});
  EXPECT_THROW(TSimulatedScale((work.Path() / "missing.txt").string()), Exception);
  EXPECT_EQ(ScaleFolders(work.Path()), std::set<std::string>{});
}

}  // namespace
}  // namespace px::test
