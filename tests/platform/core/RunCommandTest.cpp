// The tests' shell runner: it returns when the shell ends, even when a
// program the shell left in the background still holds its output open,
// and ends that program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace px::test {
namespace {

// Whether the process runs (a zombie waiting for its parent does not).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(RunCommand, ReturnsWhenTheShellEndsAndEndsWhatItLeftRunning) {
  TempDir dir;
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  const int rc = RunCommand("sleep 600 & echo $! > '" + dir.File("pid") + "'; echo before; exit 1", &out);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "before\n");
  EXPECT_LT(took, std::chrono::seconds(5));
  const int sleeper = std::stoi(ReadFileBytes(dir.Path() / "pid"));
  // Ended, and reaped by whoever inherited it, within moments.
  for (int i = 0; i < 100 && running(sleeper); ++i) usleep(50000);
  EXPECT_FALSE(running(sleeper));
}

TEST(RunCommand, StatusAndWholeOutput) {
  std::string out;
  EXPECT_EQ(RunCommand("head -c 100000 /dev/zero | tr '\\0' x; exit 7", &out), 7);
  EXPECT_EQ(out, std::string(100000, 'x'));
  EXPECT_EQ(RunCommand("true"), 0);
  EXPECT_EQ(RunCommand("kill -9 $$"), -1);
}

}  // namespace
}  // namespace px::test
