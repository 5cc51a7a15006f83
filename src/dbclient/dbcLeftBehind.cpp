#include "dbclient/dbcLeftBehind.h"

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

}  // namespace px
