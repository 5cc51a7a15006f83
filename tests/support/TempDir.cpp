#include "support/TempDir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace px::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pxtest-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path FixturesDir() {
  if (const char* dir = std::getenv("PX_FIXTURES")) return dir;
  return std::filesystem::path(PX_TESTS_DIR) / "fixtures";
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Reads what the pipe holds now into *output; false once it is at its end.
bool readAvailable(int fd, std::string* output) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (output) output->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Ends what is left of a process group: SIGTERM, then SIGKILL for whatever
// is still there two seconds later.
void endGroup(pid_t group) {
  if (kill(-group, 0) != 0) return;
  kill(-group, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (kill(-group, 0) != 0) return;
    usleep(20000);
  }
  kill(-group, SIGKILL);
}

}  // namespace

int RunCommand(const std::string& command, std::string* output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    // A process group of its own, so that what the command leaves running
    // can be ended with it. Only async-signal-safe calls after the fork.
    setpgid(0, 0);
    dup2(fds[1], STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  close(fds[1]);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // Read until the shell has ended. A process it left in the background may
  // hold the pipe open for ever: the end of the output is not waited for,
  // the shell's exit is.
  int status = 0;
  bool open = true, ended = false;
  while (!ended) {
    if (open) {
      pollfd p{fds[0], POLLIN, 0};
      poll(&p, 1, 50);
      open = readAvailable(fds[0], output);
    }
    if (open) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
    } else {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ended = true;
    }
  }
  if (open) readAvailable(fds[0], output);
  close(fds[0]);
  endGroup(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HexText(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace px::test
