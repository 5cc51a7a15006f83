#pragma once
// The embedded engine's first attachment in a process is slow: the engine
// loads its plugins and searches the library folders for the character
// conversion library one version number at a time, which takes most of a
// second on a busy machine. Nothing of that belongs to one attachment, so
// a thread of its own may pay for it while the user still looks at the
// first screen: it attaches to the database file once and lets go at once.
// The program's own attachment then finds the engine ready.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "dbclient/dbc.h"

namespace px {

class TDBCEngineWarmUp {
 public:
  // Starts the attachment when Model names a local database file that
  // exists; a server (which may not answer) and a file still to be created
  // are left alone. Model is read here only.
  explicit TDBCEngineWarmUp(TDBCDataBase& Model);
  // Waits for the attachment to end, a second at most: an attachment stuck
  // in the engine (its storage does not answer) is left behind
  // (dbcLeftBehind.h).
  ~TDBCEngineWarmUp();
  TDBCEngineWarmUp(const TDBCEngineWarmUp&) = delete;
  TDBCEngineWarmUp& operator=(const TDBCEngineWarmUp&) = delete;

  bool Started() const { return thread_.joinable(); }
  // Waits for the attachment; true when it succeeded.
  bool Wait();

 private:
  // What the attachment's thread uses: kept alive while it may run.
  struct TState {
    TObjectPtr<TDBCDataBase> DB;
    std::atomic<bool> Attached{false};
    std::atomic<bool> Ended{false};
  };
  std::shared_ptr<TState> state_;
  std::thread thread_;
};

}  // namespace px
