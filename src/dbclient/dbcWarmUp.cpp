#include "dbclient/dbcWarmUp.h"

#include <filesystem>

#include "dbclient/dbcLeftBehind.h"

namespace px {

TDBCEngineWarmUp::TDBCEngineWarmUp(TDBCDataBase& Model) {
  const std::string& name = Model.DatabaseName();
  std::error_code ec;
  if (!TDBCDataBase::IsLocalDatabaseName(name) || !std::filesystem::is_regular_file(name, ec)) return;
  auto state = std::make_shared<TState>();
  state->DB = MakeObject<TDBCDataBase>(nullptr);
  state->DB->SetLibraryName(Model.LibraryName());
  state->DB->SetDatabaseName(name);
  state->DB->Params().SetText(Model.Params().Text());
  state->DB->SetEmbeddedLogin();
  try {
    // On this thread: loading the library may set the engine's lock folder
    // in the environment, which no other thread may read meanwhile.
    state->DB->Library().BindClientLibrary(Model.LibraryName());
  } catch (const Exception&) {
    return;
  }
  state_ = state;
  thread_ = std::thread([state] {
    try {
      state->DB->SetConnected(true);
      state->Attached = true;
      state->DB->SetConnected(false);
    } catch (...) {
      // The program's own attachment says what is wrong, when it is.
    }
    state->Ended = true;
  });
}

bool TDBCEngineWarmUp::Wait() {
  if (thread_.joinable()) thread_.join();
  return state_ && state_->Attached;
}

TDBCEngineWarmUp::~TDBCEngineWarmUp() {
  if (!thread_.joinable()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!state_->Ended && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (state_->Ended) {
    thread_.join();
    return;
  }
  // Kept with what it uses; the thread holds its own reference.
  thread_.detach();
  NoteCallLeftBehind([state = state_] { return !state->Ended; });
}

}  // namespace px
