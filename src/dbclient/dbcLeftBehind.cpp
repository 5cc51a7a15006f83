#include "dbclient/dbcLeftBehind.h"

#include "dbclient/dbclib.h"

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <mutex>
#include <vector>

namespace px {

namespace {

struct LeftBehind {
  std::mutex mutex;
  std::vector<std::function<bool()>> calls;
};

// Never destroyed: a call left behind may outlive every static object.
LeftBehind& leftBehind() {
  static LeftBehind* state = new LeftBehind;
  return *state;
}

}  // namespace

void NoteCallLeftBehind(std::function<bool()> Running) {
  std::lock_guard<std::mutex> lock(leftBehind().mutex);
  leftBehind().calls.push_back(std::move(Running));
}

bool CallsLeftBehindRunning() {
  std::lock_guard<std::mutex> lock(leftBehind().mutex);
  for (const auto& running : leftBehind().calls)
    if (running()) return true;
  return false;
}

void EndLeavingCallsBehind(int Code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // The leak check runs as at any end: what the call left behind uses is
  // still reachable from the module that kept it, and everything else was
  // freed or is held by the units that were not finalized.
  __lsan_do_leak_check();
#endif
  _exit(Code);
}

int EndClientEngine(int Code, const std::string& LibraryName) {
  if (CallsLeftBehindRunning()) EndLeavingCallsBehind(Code);
  ShutdownClientEngine(LibraryName);
  return Code;
}

}  // namespace px
