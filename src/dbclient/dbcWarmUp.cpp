#include "dbclient/dbcWarmUp.h"

#include <filesystem>

namespace px {

TDBCEngineWarmUp::TDBCEngineWarmUp(TDBCDataBase& Model) {
  const std::string& name = Model.DatabaseName();
  std::error_code ec;
  if (!TDBCDataBase::IsLocalDatabaseName(name) || !std::filesystem::is_regular_file(name, ec)) return;
  db_ = MakeObject<TDBCDataBase>(nullptr);
  db_->SetLibraryName(Model.LibraryName());
  db_->SetDatabaseName(name);
  db_->Params().SetText(Model.Params().Text());
  db_->SetEmbeddedLogin();
  try {
    // On this thread: loading the library may set the engine's lock folder
    // in the environment, which no other thread may read meanwhile.
    db_->Library().BindClientLibrary(Model.LibraryName());
  } catch (const Exception&) {
    db_.reset();
    return;
  }
  thread_ = std::thread([this] {
    try {
      db_->SetConnected(true);
      attached_ = true;
      db_->SetConnected(false);
    } catch (...) {
      // The program's own attachment says what is wrong, when it is.
    }
  });
}

bool TDBCEngineWarmUp::Wait() {
  if (thread_.joinable()) thread_.join();
  return attached_;
}

TDBCEngineWarmUp::~TDBCEngineWarmUp() { Wait(); }

}  // namespace px
