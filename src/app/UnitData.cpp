#include "app/UnitData.h"

#include <fcntl.h>
#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "app/UnitSettings.h"
#include "dbclient/dbcWatchdog.h"
#include "platform/core/Threads.h"
#include "platform/gui/Forms.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "ui/framework/UnitTranslation.h"

namespace px {

TdmDatabase* dmDatabase = nullptr;

namespace {

constexpr const char* AnonymousUserInsert = "INSERT INTO USERS ( ID, NAME, STATUS ) VALUES ( -1, 'Anonymous', -1 )";

std::string joinLines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

TDBCQuery* makeQuery(TdmDatabase* owner, const char* name, const char* sql) {
  auto* q = CreateComponent<TDBCQuery>(owner);
  q->SetName(name);
  q->SetDataBase(owner->DB);
  q->SetTransaction(owner->Tr);
  q->CachedFetch = false;
  q->SetSQLText(sql);
  return q;
}

// Ends the query's work after a failure; a second failure here must not hide
// the first one.
void closeAfterFailure(TDBCQuery* q, TEndTransMode mode) noexcept {
  try {
    q->Close(mode);
  } catch (...) {
  }
}

TMemFieldType fieldTypeOf(TSQLFieldKind kind) {
  switch (kind) {
    case uftChar:
    case uftVarchar: return mftAnsiString;
    case uftSmallint:
    case uftInteger: return mftInteger;
    case uftInt64: return mftInt64;
    case uftFloat: return mftSingle;
    case uftDoublePrecision: return mftDouble;
    case uftTimestamp:
    case uftDate:
    case uftTime: return mftDouble;
    default: Assert(false, "Field type not supported"); return mftNone;
  }
}

// The one sentence a desk shows when the engine cannot open its file: the
// engine's last line says why ("Permission denied", "file ... is not a
// valid database").
std::string localOpenFailure(const std::string& file, const std::string& message) {
  std::string reason, line;
  for (char c : message + "\n") {
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty()) reason = line;
    line.clear();
  }
  if (!reason.empty() && reason.front() == '-') reason.erase(0, 1);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return Format("The database file %s cannot be opened: %s.", file, reason);
}

// The sentence of a translation key; the program's own language where no
// translation is loaded (the command-line tool).
std::string problemText(const char* key, const std::string& file) {
  static const std::pair<const char*, const char*> english[] = {
      {"DatabaseDiskFull",
       "There is no room to write the database file %s: the disk is full, or the file may grow no further. Free "
       "space on that disk (or ask whoever looks after this computer), then try again."},
      {"DatabaseReadOnly",
       "The database file %s may only be read, so nothing can be stored in it. Give your user the right to write "
       "that file, then try again."},
      {"DatabaseCannotCreate",
       "The database file %s cannot be made: its folder does not exist or may not be written to. Check the "
       "Database path in the settings and the rights of that folder."},
      {"DatabaseNotADatabase",
       "The file %s is not a database of this program, or it is damaged. Check the Database path in the settings; "
       "keep the file for whoever looks after this computer."},
  };
  std::string text = Translate(key);
  for (const auto& [k, e] : english)
    if (text == k) text = e;
  return Format(text, file);
}

// The plain sentence for an engine error that the shop can mend itself, or
// nothing for any other. File is the database's path.
}  // namespace

std::string PlainDatabaseProblem(const EDBCError& e, const std::string& file) {
  if (e.OSError == ENOSPC || e.OSError == EFBIG) return problemText("DatabaseDiskFull", file);
  if (e.HasCode(isc_no_priv) || e.HasCode(isc_read_only_database) ||
      (e.HasCode(isc_io_error) && (e.OSError == EACCES || e.OSError == EROFS || e.OSError == EPERM))) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && e.HasCode(isc_io_create_err))
      return problemText("DatabaseCannotCreate", file);
    // A file nobody may read is no read-only database: the engine's reason
    // says it.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !(st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH))) return {};
    return problemText("DatabaseReadOnly", file);
  }
  if (e.HasCode(isc_io_error) && (e.OSError == ENOENT || e.OSError == ENOTDIR))
    return problemText("DatabaseCannotCreate", file);
  if (e.HasCode(isc_bad_db_format)) return problemText("DatabaseNotADatabase", file);
  return {};
}

const std::vector<std::string>& SchemaStatements() {
  static const std::vector<std::string> statements = {
      "CREATE GENERATOR COUNTINGIDS",
      "CREATE GENERATOR USERIDS",
      joinLines({"CREATE TABLE COUNTINGS (",
                 "    ID           INTEGER NOT NULL,",
                 "    USERID       INTEGER NOT NULL,",
                 "    \"WHEN\"       TIMESTAMP NOT NULL,",
                 "    \"VALUES\"     VARCHAR(2048) NOT NULL,",
                 "    VALUTA       VARCHAR(10) NOT NULL,",
                 "    CASHDRAWER   VARCHAR(10) NOT NULL,",
                 "    COMPANYNAME  VARCHAR(80) NOT NULL,",
                 "    TOTALVALUE   BIGINT",
                 ")"}),
      joinLines({"CREATE TABLE USERS (",
                 "    ID      INTEGER NOT NULL,",
                 "    NAME    VARCHAR(64) NOT NULL,",
                 "    STATUS  INTEGER DEFAULT 1 NOT NULL",
                 ")"}),
      "ALTER TABLE COUNTINGS ADD CONSTRAINT PK_COUNTINGS PRIMARY KEY (ID)",
      "ALTER TABLE USERS ADD CONSTRAINT PK_USERS PRIMARY KEY (ID)",
      "ALTER TABLE COUNTINGS ADD CONSTRAINT FK_COUNTINGS_1 FOREIGN KEY (USERID) REFERENCES USERS (ID)",
      joinLines({"CREATE TRIGGER COUNTINGS_BI FOR COUNTINGS",
                 "ACTIVE BEFORE INSERT POSITION 0",
                 "AS",
                 "begin",
                 "  if (new.id is null) then",
                 "    new.id = gen_id(countingids,1);",
                 "end"}),
      joinLines({"CREATE TRIGGER USERS_BI FOR USERS",
                 "ACTIVE BEFORE INSERT POSITION 0",
                 "as",
                 "begin",
                 "  if (new.id is null) then",
                 "    new.id = gen_id(userids,1);",
                 "end"}),
      joinLines({"CREATE PROCEDURE ADDCOUNTING (",
                 "    USERID INTEGER,",
                 "    \"WHEN\" TIMESTAMP,",
                 "    \"VALUES\" VARCHAR(2048),",
                 "    VALUTA VARCHAR(10),",
                 "    CASHDRAWER VARCHAR(10),",
                 "    COMPANYNAME VARCHAR(80),",
                 "    TOTALVALUE BIGINT)",
                 "RETURNS (",
                 "    ID INTEGER)",
                 "AS",
                 "begin",
                 "    ID = gen_id( countingids, 1 );",
                 "    INSERT INTO countings ( ID, USERID, \"WHEN\", \"VALUES\", VALUTA, CASHDRAWER, COMPANYNAME, "
                 "TOTALVALUE )",
                 "    VALUES ( :ID, :USERID, :\"WHEN\", :\"VALUES\", :VALUTA, :CASHDRAWER, :COMPANYNAME, :TOTALVALUE );",
                 "    suspend;",
                 "end"}),
      joinLines({"CREATE PROCEDURE ADDUSER (",
                 "    NAME VARCHAR(80))",
                 "RETURNS (",
                 "    ID INTEGER)",
                 "AS",
                 "begin",
                 "    ID = gen_id( USERIDS, 1 );",
                 "    INSERT INTO USERS ( ID, NAME, STATUS ) VALUES ( :ID, :NAME, 1 );",
                 "    suspend;",
                 "end"}),
      AnonymousUserInsert,
  };
  return statements;
}

TdmDatabase::TdmDatabase(TComponent* AOwner) : TComponent(AOwner) {
  SetName("dmDatabase");
  DB = CreateComponent<TDBCDataBase>(this);
  DB->SetName("DB");
  // The login is put in at connecting, when the kind of name is known.
  DB->Params().SetText("sql_dialect=3\nlc_ctype=NONE");
  DB->SetLibraryName(ClientLibraryName);
  DB->SetDatabaseName(DefaultDatabaseFileName);
  Tr = CreateComponent<TDBCTransaction>(this);
  Tr->SetName("Tr");
  Tr->SetDataBase(DB);
  QUsers = makeQuery(this, "QUsers", "SELECT * FROM USERS");
  QUserAdd = makeQuery(this, "QUserAdd", "select ID from ADDUSER( ? )");
  // The list shows no details: they are read when a counting's report is
  // built, so that opening the history moves only what the list shows.
  QCountings = makeQuery(this, "QCountings",
                         "SELECT ID, USERID, \"WHEN\", VALUTA, CASHDRAWER, COMPANYNAME, TOTALVALUE FROM COUNTINGS");
  QCountingAdd = makeQuery(this, "QCountingAdd", "select ID from ADDCOUNTING( ?, ?, ?, ?, ?, ?, ? )");
  QGetCounting = makeQuery(this, "QGetCounting", "SELECT * FROM COUNTINGS WHERE ID = ?");
  QUserDelete = makeQuery(this, "QUserDelete", "delete from USERS where ID =  ? ");
  QuserEdit = makeQuery(this, "QuserEdit", "update USERS set NAME = ?, STATUS = ?  where ID =  ? ");
  watchdog_ = std::make_unique<TDBCWatchdog>(DB->Library());
  DataModuleCreate(this);
}

void TdmDatabase::DataModuleCreate(TObject*) {
  if (!Settings) return;
  if (!Settings->Database.empty()) {
    DB->SetDatabaseName(Settings->Database);
    return;
  }
  const std::string folder = UserDataFolder();
  std::error_code ec;
  if (std::filesystem::create_directories(folder, ec))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  DB->SetDatabaseName(folder + DefaultDatabaseFileName);
}

std::string TdmDatabase::logoFile() const { return Settings ? Settings->LogoFile : std::string(); }

void InitializeDatabaseModule() { dmDatabase = MakeObject<TdmDatabase>(nullptr).release(); }

void FinalizeDatabaseModule() {
  TdmDatabase* dm = dmDatabase;
  dmDatabase = nullptr;
  FreeObject(dm);
}

TdmDatabase::~TdmDatabase() {
  if (dmDatabase == this) dmDatabase = nullptr;
  // The job the worker runs ends within its time bound; those not started
  // are dropped, and no Done runs any more.
  self_.reset();
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      stopWorker_ = true;
      jobs_.clear();
    }
    jobsChanged_.notify_all();
    worker_.join();
  }
  // Letting go of the connection is bounded like every other call: a server
  // that stopped answering must not hold up the program's end.
  if (DB->Connected()) {
    watchdog_->Arm(std::chrono::seconds(timeoutSeconds()));
    watchdog_->Watch(DB->DbHandle);
    try {
      DB->SetConnected(false);
    } catch (...) {
      dropConnection();
    }
    watchdog_->Disarm();
  }
  dropCopy();
  // The watchdog calls into the connection's library: it goes first.
  watchdog_.reset();
  // The queries and the transaction go before the connection they use.
  DestroyComponents();
}

Integer TdmDatabase::timeoutSeconds() const {
  return Settings ? Settings->DatabaseTimeoutSeconds() : TSettings::DefaultDatabaseTimeout;
}

void TdmDatabase::startWorker() {
  if (worker_.joinable()) return;
  self_ = std::make_shared<TdmDatabase*>(this);
  worker_ = std::thread([this] { workerLoop(); });
}

void TdmDatabase::workerLoop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(jobsMutex_);
      jobsChanged_.wait(lock, [&] { return stopWorker_ || !jobs_.empty(); });
      if (stopWorker_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      workerBusy_ = true;
    }
    job();
    workerBusy_ = false;
  }
}

void TdmDatabase::RunWaiting(std::function<void()> Call, std::function<void(std::exception_ptr)> Done) {
  if (!CallsOnWorker) {
    std::exception_ptr failure;
    try {
      Call();
    } catch (...) {
      failure = std::current_exception();
    }
    if (Done) Done(failure);
    return;
  }
  startWorker();
  ++waitingCalls_;
  // A call that must first wait for the database being made shows so at
  // once; any other after half a second, so that a quick one never flickers.
  const bool behindAnother = workerBusy_;
  if (!behindAnother) where_ = whereText();
  std::weak_ptr<TdmDatabase*> self = self_;
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    jobs_.push_back([this, self, Call = std::move(Call), Done = std::move(Done)]() mutable {
      std::exception_ptr failure;
      cancellable_ = true;
      try {
        if (cancelled_) throw EDatabaseUnavailable("Waiting for the database server was cancelled.\r\n\r\n" + whereText());
        Call();
      } catch (...) {
        failure = std::current_exception();
      }
      cancellable_ = false;
      TThread::Queue(nullptr, [self, Done = std::move(Done), failure]() mutable {
        if (auto alive = self.lock()) (*alive)->callEnded(std::move(Done), failure);
      });
    });
  }
  jobsChanged_.notify_all();
  if (behindAnother) {
    setShowsWaiting(true);
  } else if (!showsWaiting_) {
    if (!tmrWaiting_) {
      tmrWaiting_ = CreateComponent<TTimer>(this);
      tmrWaiting_->SetName("tmrWaiting");
      tmrWaiting_->SetInterval(500);
      tmrWaiting_->OnTimer = [this](TObject*) {
        tmrWaiting_->SetEnabled(false);
        if (waitingCalls_ > 0) setShowsWaiting(true);
      };
    }
    tmrWaiting_->SetEnabled(false);
    tmrWaiting_->SetEnabled(true);
  }
}

void TdmDatabase::callEnded(std::function<void(std::exception_ptr)> Done, std::exception_ptr Failure) {
  if (--waitingCalls_ == 0) {
    cancelled_ = false;
    if (tmrWaiting_) tmrWaiting_->SetEnabled(false);
    setShowsWaiting(false);
  }
  // What the screen does not handle itself is shown as any failure of an
  // event would be; it must not leave the loop's queued call.
  try {
    if (Done) Done(Failure);
  } catch (const std::exception& e) {
    if (Application) Application->HandleException(e);
  }
}

void TdmDatabase::setShowsWaiting(bool Value) {
  if (showsWaiting_ == Value) return;
  showsWaiting_ = Value;
  if (OnWaitingChanged) OnWaitingChanged();
}

void TdmDatabase::CancelWaiting() {
  if (waitingCalls_ == 0) return;
  cancelled_ = true;
  if (cancellable_) watchdog_->ExpireNow();
}

void TdmDatabase::PrepareInBackground() {
  const std::string name = DB->DatabaseName();
  std::error_code ec;
  if (!TDBCDataBase::IsLocalDatabaseName(name) || std::filesystem::exists(name, ec)) return;
  where_ = whereText();
  startWorker();
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    jobs_.push_back([this] {
      try {
        bounded(nullptr, [&] { openDatabase(); });
      } catch (...) {
        // The next operation tries again and says why it cannot.
      }
    });
  }
  jobsChanged_.notify_all();
}

void TdmDatabase::applyConnectionParams() {
  TStrings& params = DB->Params();
  auto remove = [&](const char* name) {
    const Integer i = params.IndexOfName(name);
    if (i >= 0) params.Delete(i);
  };
  remove("user_name");
  remove("password");
  remove("connect_timeout");
  remove("config");
  if (TDBCDataBase::IsLocalDatabaseName(DB->DatabaseName())) {
    DB->SetEmbeddedLogin();
    return;
  }
  // A server checks the login: the shop's own, or none at all so that the
  // client library takes ISC_USER and ISC_PASSWORD from the environment.
  const std::string user = Settings ? Settings->DatabaseUser : std::string();
  const std::string password = Settings ? Settings->DatabasePassword : std::string();
  // The connection's parameters are lines of trimmed values: a line break
  // would start another parameter and a blank at either end would be lost.
  for (const std::string* value : {&user, &password}) {
    for (char c : *value)
      if (static_cast<unsigned char>(c) < ' ')
        throw EDatabaseUnavailable(
            "The settings DatabaseUser and DatabasePassword must not hold control characters.");
    if (!value->empty() && (value->front() == ' ' || value->back() == ' '))
      throw EDatabaseUnavailable(
          "The settings DatabaseUser and DatabasePassword must not begin or end with a blank.");
  }
  if (!user.empty()) DB->SetUserName(user);
  if (!password.empty()) DB->SetPassWord(password);
  DB->WriteParam("connect_timeout", IntToStr(timeoutSeconds()));
}

std::string TdmDatabase::whereText() const {
  std::string server, path;
  TDBCDataBase::SplitDatabaseName(DB->DatabaseName(), server, path);
  std::string user = DB->UserName();
  if (user.empty())
    if (const char* env = std::getenv("ISC_USER")) user = env;
  if (user.empty()) user = "(none)";
  return Format("Server: %s\r\nDatabase: %s\r\nUser: %s", server.empty() ? "(this computer)" : server, path, user);
}

void TdmDatabase::dropConnection() noexcept {
  TDBCLibrary& lib = DB->Library();
  const bool raise = lib.RaiseErrors;
  lib.RaiseErrors = false;
  try {
    DB->SetConnected(false);
  } catch (...) {
  }
  lib.RaiseErrors = raise;
  DB->DbHandle = 0;
  Tr->TrHandle = 0;
}

template <class F>
auto TdmDatabase::bounded(const char* StoreNote, F&& Operation, const char* FailureText)
    -> decltype(Operation()) {
  // Operations call one another (the report reads the users): only the
  // outermost one is bounded and retried. One thread at a time works with
  // the connection: an operation on the GUI thread waits for the worker's.
  if (caller_.load() == std::this_thread::get_id()) return Operation();
  std::unique_lock<std::recursive_mutex> hold(callMutex_);
  caller_ = std::this_thread::get_id();
  struct Release {
    std::atomic<std::thread::id>& caller;
    ~Release() { caller = std::thread::id(); }
  } release{caller_};
  const Integer seconds = timeoutSeconds();
  for (int attempt = 0;; ++attempt) {
    const bool wasConnected = DB->Connected();
    committing_ = false;
    watchdog_->Arm(std::chrono::seconds(seconds));
    watchdog_->Watch(DB->DbHandle);
    // Given up before it began: it ends as soon as it waits for the server.
    if (cancellable_ && cancelled_) watchdog_->ExpireNow();
    try {
      if constexpr (std::is_void_v<decltype(Operation())>) {
        Operation();
        watchdog_->Disarm();
        return;
      } else {
        auto result = Operation();
        watchdog_->Disarm();
        return result;
      }
    } catch (const Exception& e) {
      const bool aborted = watchdog_->Disarm();
      const bool expired = aborted || watchdog_->Expired();
      const bool lost = wasConnected && !DB->Connected();
      const bool wasCommitting = committing_;
      committing_ = false;
      const std::string note = StoreNote ? std::string(" ") + StoreNote : std::string();
      if (expired) {
        // An aborted attachment is gone; a late answer may have left one
        // behind that nobody trusts any more either.
        dropConnection();
        const std::string what = cancellable_ && cancelled_
                                     ? std::string("Waiting for the database server was cancelled")
                                     : Format("The database server did not answer within %d seconds", seconds);
        if (wasCommitting)
          throw EDatabaseStoreUncertain(what +
                                        " while the data was being stored: it may or may not have been stored. "
                                        "Look it up before you store it again.\r\n\r\n" +
                                        whereText());
        throw EDatabaseUnavailable(what + "." + note + "\r\n\r\n" + whereText());
      }
      if (dynamic_cast<const EEmployeeDeleted*>(&e) || dynamic_cast<const EDatabaseUnavailable*>(&e)) throw;
      if (lost || (wasCommitting && !DB->Connected())) {
        dropConnection();
        if (wasCommitting)
          throw EDatabaseStoreUncertain(
              "The connection to the database server broke while the data was being stored: it may or may not "
              "have been stored. Look it up before you store it again.\r\n\r\n" +
              whereText() + "\r\n\r\n" + e.Message());
        // The server went away since the last operation (restarted, say):
        // the next try attaches afresh. Nothing was committed, so running
        // the operation once more cannot store anything twice.
        if (attempt == 0) continue;
        throw EDatabaseUnavailable("The connection to the database server was lost." + note + "\r\n\r\n" +
                                   whereText() + "\r\n\r\n" + e.Message());
      }
      if (!wasConnected && !DB->Connected() && !TDBCDataBase::IsLocalDatabaseName(DB->DatabaseName())) {
        const auto* client = dynamic_cast<const EDBCError*>(&e);
        const bool refused = client && client->GDSCode == dbcLogin;
        throw EDatabaseUnavailable(
            std::string(refused       ? "The database server refused the login."
                        : FailureText ? FailureText
                                      : "Could not connect to the database server.") +
            note + "\r\n\r\n" + whereText() + "\r\n\r\n" + e.Message());
      }
      if (const auto* client = dynamic_cast<const EDBCError*>(&e)) {
        std::string server, path;
        TDBCDataBase::SplitDatabaseName(DB->DatabaseName(), server, path);
        const std::string plain = PlainDatabaseProblem(*client, path);
        if (!plain.empty()) {
          EDatabaseFileProblem problem(plain + note);
          problem.SetDetails(whereText() + "\r\n\r\n" + e.Message());
          throw problem;
        }
      }
      throw;
    } catch (...) {
      // Never left armed: it would abort the next, innocent call.
      watchdog_->Disarm();
      committing_ = false;
      throw;
    }
  }
}

template <class Fill, class Run>
auto TdmDatabase::runWrite(TDBCQuery* q, Fill&& fill, Run&& run) -> decltype(run()) {
  // Prepared with the parameters described, so that a value too long for
  // its parameter is refused before it is sent; then filled, run and
  // committed. Any failure rolls the work back and leaves no transaction
  // open.
  // A reading copy takes nothing: it would be lost with the copy.
  if (!copy_.empty()) throw EDatabaseFileProblem(problemText("DatabaseReadOnly", copiedFrom_));
  try {
    q->Prepare(true);
    fill(q->Params());
    auto result = run();
    committing_ = true;
    if (OnBeforeCommit) OnBeforeCommit();
    q->Close(etmCommit);
    committing_ = false;
    return result;
  } catch (...) {
    closeAfterFailure(q, etmRollback);
    throw;
  }
}

void TdmDatabase::OpenDatabase() {
  dropCopy();
  bounded(nullptr, [&] { openDatabase(); });
}

void TdmDatabase::dropCopy() noexcept {
  if (copy_.empty()) return;
  dropConnection();
  std::error_code ec;
  std::filesystem::remove(copy_, ec);
  DB->SetDatabaseName(copiedFrom_);
  copy_.clear();
  copiedFrom_.clear();
}

void TdmDatabase::OpenForReading() {
  if (!copy_.empty()) {
    // Still read-only? Then the copy is as good as new.
    if (::access(copiedFrom_.c_str(), W_OK) != 0) return;
    dropCopy();
  }
  bounded(nullptr, [&] {
    const std::string name = DB->DatabaseName();
    std::error_code ec;
    const int fd = TDBCDataBase::IsLocalDatabaseName(name) && !DB->Connected() && std::filesystem::exists(name, ec)
                       ? ::open(name.c_str(), O_RDWR | O_CLOEXEC)
                       : 0;
    if (fd >= 0) {
      if (fd > 0) ::close(fd);
      return openDatabase();
    }
    if (errno != EACCES && errno != EROFS && errno != EPERM) return openDatabase();
    std::string pattern = (std::filesystem::temp_directory_path() / "pxdata-copy-XXXXXX").string();
    const int out = ::mkstemp(pattern.data());
    if (out < 0) RaiseLastOSError("Could not make a copy of the database to read");
    ::close(out);
    try {
      std::filesystem::copy_file(name, pattern, std::filesystem::copy_options::overwrite_existing);
      // The copy is ours alone, and the engine opens it for writing.
      std::filesystem::permissions(pattern, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      copy_ = pattern;
      copiedFrom_ = name;
      DB->SetDatabaseName(copy_);
      openDatabase();
    } catch (...) {
      dropCopy();
      std::filesystem::remove(pattern, ec);
      throw;
    }
  });
}

void TdmDatabase::openDatabase() {
  if (DB->Connected()) {
    if (OnConnectedCall) OnConnectedCall();
    return;
  }
  applyConnectionParams();
  const std::string& name = DB->DatabaseName();
  if (TDBCDataBase::IsLocalDatabaseName(name)) {
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) createDatabase();
  }
  if (!DB->Connected()) {
    try {
      DB->SetConnected(true);
    } catch (const EDBCError& e) {
      if (!TDBCDataBase::IsLocalDatabaseName(name)) throw;
      // What the shop can mend is said with what to do; the rest by the
      // engine's reason.
      const std::string plain = PlainDatabaseProblem(e, name);
      if (plain.empty()) throw EDatabaseUnavailable(localOpenFailure(name, e.Message()));
      EDatabaseFileProblem problem(plain);
      problem.SetDetails(whereText() + "\r\n\r\n" + e.Message());
      throw problem;
    }
  }
  watchdog_->Watch(DB->DbHandle);
  if (OnConnectedCall) OnConnectedCall();
  TObjectPtr<TDBCQuery> q = MakeObject<TDBCQuery>(nullptr);
  q->SetDataBase(DB);
  q->SetTransaction(Tr);
  q->SetSQLText("SELECT COUNT(*) FROM USERS WHERE ID = -1");
  q->Open();
  Integer count = q->Fields().GetAsInteger(0);
  q->Close(etmStayIn);
  if (count <= 0) {
    q->SetSQLText(AnonymousUserInsert);
    try {
      q->ExecSQL();
    } catch (const Exception&) {
      // Another start may have added it meanwhile; the user is there either
      // way. A lost connection is not that, though.
      if (!DB->Connected()) throw;
    }
  }
  Tr->Commit();
}

void TdmDatabase::CreateDatabase() {
  bounded(
      nullptr,
      [&] {
        applyConnectionParams();
        createDatabase();
      },
      "Could not create the database on the server (a database that exists already is never created anew).");
}

std::string CreationFileName(const std::string& DatabaseName) { return DatabaseName + ".new"; }

namespace {
// Removes every file that a creation of the database left: its building
// name and the numbered ones of later tries.
void removeBuildingFiles(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path building = CreationFileName(name);
  const std::string prefix = building.filename().string();
  std::error_code ec;
  fs::path folder = building.parent_path();
  if (folder.empty()) folder = ".";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file == prefix || file.rfind(prefix + ".", 0) == 0) fs::remove(it->path(), ec);
  }
}
}  // namespace

void TdmDatabase::createDatabase() {
  DB->SetConnected(false);
  const std::string name = DB->DatabaseName();
  // A local file is built under another name in the same folder and gets
  // its own name only once its whole schema is committed: a file that a
  // full disk, a crash or a failed statement stopped half-way is never
  // taken for a database. A server makes its files itself; a failure there
  // removes nothing of ours.
  const bool local = TDBCDataBase::IsLocalDatabaseName(name);
  // After a failed try the engine may still hold the file it was building
  // (it could not let go of it on a full disk): a later try builds anew
  // under a name of its own.
  const std::string building =
      !local ? name : CreationFileName(name) + (failedCreations_ ? "." + std::to_string(failedCreations_) : "");
  if (local) removeBuildingFiles(name);  // left by a crash or a failed try
  try {
    DB->SetDatabaseName(building);
    DB->CreateDatabase(csISO8859_1, 4096);
    DB->SetConnected(true);
    watchdog_->Watch(DB->DbHandle);
    TDBCLibrary& lib = DB->Library();
    const auto& statements = SchemaStatements();
    for (size_t i = 0; i < statements.size(); ++i) {
      std::string sql = statements[i];
      if (OnSchemaStatement) OnSchemaStatement(static_cast<int>(i), sql);
      // A table can be used only once the transaction that made it has
      // committed: each statement gets its own. The text goes to the engine
      // as it stands, so that the stored sources keep their line breaks.
      Tr->StartTransaction();
      lib.RunImmediate(DB->DbHandle, Tr->TrHandle, sql, static_cast<Word>(DB->SQLDialect()), nullptr);
      Tr->Commit();
    }
    if (local) {
      // Everything is on disk once the engine lets go of the file.
      DB->SetConnected(false);
      DB->SetDatabaseName(name);
      // Never over a database that another start made meanwhile.
      if (::link(building.c_str(), name.c_str()) != 0 && errno != EEXIST)
        RaiseLastOSError("Could not give the new database its name " + name);
      removeBuildingFiles(name);
    }
  } catch (...) {
    try {
      Tr->Rollback();
    } catch (...) {
    }
    // Handles the engine could not close are given up, never used again.
    dropConnection();
    DB->SetDatabaseName(name);
    // The engine may have written part of the file before it failed.
    if (local) {
      removeBuildingFiles(name);
      ++failedCreations_;
    }
    throw;
  }
}

IMemDataSet TdmDatabase::DataSetForResult(TSQLResult& r) {
  IMemDataSet table = CreateMemDataSet();
  const Integer columns = r.GetFieldCount();
  for (Integer i = 0; i < columns; ++i) {
    const Word c = static_cast<Word>(i);
    TMemFieldType type = fieldTypeOf(r.GetFieldType(c));
    std::string name = r.GetAliasName(c);
    Byte flags = 0;
    if (r.GetIsNullable(c)) flags |= mffOptional;
    Integer field = table->AddField(type, name, flags);
    // The grids' views key on the row's ID, which takes a unique index
    // (the index flag would give a non-unique one, which no view keys on).
    if (name == "ID") table->AddFieldIndex(field, mitUnorderedUnique);
  }
  return table;
}

void TdmDatabase::AddResultRow(TSQLResult& r, IMemDataSet& Table) {
  const Integer columns = Table->GetFieldCount();
  TMemRecord* rec = Table->AddRecord();
  try {
    for (Integer i = 0; i < columns; ++i) {
      const Word c = static_cast<Word>(i);
      if (r.GetIsNull(c)) continue;
      switch (Table->GetFieldType(i)) {
        case mftAnsiString: rec->SetAnsiString(i, r.GetAsString(c)); break;
        case mftInteger: rec->SetInteger(i, r.GetAsInteger(c)); break;
        case mftInt64: rec->SetInt64(i, r.GetAsInt64(c)); break;
        case mftSingle: rec->SetSingle(i, r.GetAsSingle(c)); break;
        default: {
          TSQLFieldKind kind = r.GetFieldType(c);
          rec->SetDouble(i, kind == uftDoublePrecision ? r.GetAsDouble(c) : r.GetAsDateTime(c));
          break;
        }
      }
    }
  } catch (...) {
    rec->Free();
    throw;
  }
}

void TdmDatabase::LoadQueryIntoDataSet(TDBCQuery* Query, IMemDataSet& Table) {
  IMemDataSet table;
  try {
    Query->Open();
    TSQLResult& r = Query->Fields();
    table = DataSetForResult(r);
    while (!Query->Eof()) {
      AddResultRow(r, table);
      Query->Next();
    }
  } catch (...) {
    closeAfterFailure(Query, etmCommit);
    throw;
  }
  Query->Close(etmCommit);
  Table = table;
}

void TdmDatabase::GetUsers(IMemDataSet& Users) {
  bounded(nullptr, [&] {
    openDatabase();
    IMemDataSet table;
    LoadQueryIntoDataSet(QUsers, table);
    users_ = table;
    Integer index = table->FindIndexOnFieldName("ID");
    if (TMemRecord* anonymous = table->FindInteger(index, -1)) anonymous->Free();
    Users = table;
  });
}

void TdmDatabase::GetCountings(IMemDataSet& Countings) {
  bounded(nullptr, [&] {
    openDatabase();
    LoadQueryIntoDataSet(QCountings, Countings);
  });
}

Integer TdmDatabase::AddUser(const std::string& Name) {
  return bounded(nullptr, [&] {
    openDatabase();
    return runWrite(
        QUserAdd, [&](TSQLParams& p) { p.SetAsString(0, Name); },
        [&] {
          QUserAdd->Open();
          Assert(!QUserAdd->Eof());
          return QUserAdd->Fields().GetAsInteger(0);
        });
  });
}

void TdmDatabase::EditUser(Integer ID, const std::string& Name, Integer Status) {
  bounded(nullptr, [&] {
    openDatabase();
    runWrite(
        QuserEdit,
        [&](TSQLParams& p) {
          p.SetAsString(0, Name);
          p.SetAsInteger(1, Status);
          p.SetAsInteger(2, ID);
        },
        [&] {
          QuserEdit->ExecSQL();
          return 0;
        });
  });
}

void TdmDatabase::DeleteUser(Integer ID) {
  bounded(nullptr, [&] {
    openDatabase();
    runWrite(
        QUserDelete, [&](TSQLParams& p) { p.SetAsInteger(0, ID); },
        [&] {
          QUserDelete->ExecSQL();
          return 0;
        });
  });
}

Integer TdmDatabase::AddCounting(Integer UserID, TDateTime When, const std::string& Values, const std::string& Valuta,
                                 const std::string& CashDrawer, const std::string& CompanyName, Currency Total) {
  const Int64 hundredths = (Total * 100).Round();
  Integer pendingId = 0;
  try {
    return addCounting(UserID, When, Values, Valuta, CashDrawer, CompanyName, hundredths, pendingId);
  } catch (const EDatabaseStoreUncertain& e) {
    // The number the database gave it is the one to look for.
    if (pendingId == 0) throw;
    EDatabaseStoreUncertain uncertain(
        Format("Counting %d may or may not have been stored: the connection to the database server broke while "
               "it was being stored. This desk looks for counting %d in the history as soon as the server answers "
               "and never stores it twice.\r\n\r\n",
               pendingId, pendingId) +
        e.Message());
    uncertain.PendingID = pendingId;
    throw uncertain;
  }
}

bool TdmDatabase::CountingStored(Integer ID, Integer UserID, const std::string& Values, const std::string& Valuta,
                                 const std::string& CashDrawer, Currency Total) {
  const Int64 hundredths = (Total * 100).Round();
  return bounded(nullptr, [&] {
    openDatabase();
    TObjectPtr<TDBCQuery> q = MakeObject<TDBCQuery>(nullptr);
    q->SetDataBase(DB);
    q->SetTransaction(Tr);
    q->SetSQLText("SELECT USERID, \"VALUES\", VALUTA, CASHDRAWER, TOTALVALUE FROM COUNTINGS WHERE ID = ?");
    bool same = false;
    try {
      q->Prepare(true);
      q->Params().SetAsInteger(0, ID);
      q->Open();
      if (!q->Eof()) {
        TSQLResult& r = q->Fields();
        same = r.GetAsInteger(0) == UserID && r.GetAsString(1) == Values && r.GetAsString(2) == Valuta &&
               r.GetAsString(3) == CashDrawer && !r.GetIsNull(4) && r.GetAsInt64(4) == hundredths;
      }
    } catch (...) {
      closeAfterFailure(q.get(), etmCommit);
      throw;
    }
    q->Close(etmCommit);
    return same;
  });
}

Integer TdmDatabase::addCounting(Integer UserID, TDateTime When, const std::string& Values,
                                 const std::string& Valuta, const std::string& CashDrawer,
                                 const std::string& CompanyName, Int64 hundredths, Integer& pendingId) {
  return bounded("The counting was not stored; it stays on the sheet: finalize it again once the server answers.",
                 [&] {
    openDatabase();
    try {
      return runWrite(
          QCountingAdd,
          [&](TSQLParams& p) {
            p.SetAsInteger(0, UserID);
            p.SetAsDateTime(1, When);
            p.SetAsString(2, Values);
            p.SetAsString(3, Valuta);
            p.SetAsString(4, CashDrawer);
            p.SetAsString(5, CompanyName);
            p.SetAsInt64(6, hundredths);
          },
          [&] {
            QCountingAdd->Open();
            Assert(!QCountingAdd->Eof());
            pendingId = QCountingAdd->Fields().GetAsInteger(0);
            return pendingId;
          });
    } catch (const EDBCError& e) {
      // The employee went (deleted on another desk) after this desk read
      // its list.
      if (e.GDSCode != dbcForeignKey || !DB->Connected()) throw;
      throw EEmployeeDeleted(
          "The employee chosen for this counting no longer exists: she was deleted meanwhile, on another desk. "
          "The counting was not stored; it stays on the sheet. Choose the employee again and finalize it.");
    }
  });
}

std::unique_ptr<TMemoryStream> TdmDatabase::CreateCountingReport(Integer ID, TStringList* CSV) {
  return CountingReportOf(LoadCountingReportContent(ID), CSV);
}

std::unique_ptr<TMemoryStream> TdmDatabase::CountingReportOf(const TCountingReportContent& content,
                                                             TStringList* CSV) const {
  std::unique_ptr<TBitmap> logo = LoadLogoBitmap(logoFile());
  std::unique_ptr<TMemoryStream> stream = ProduceCountingReport(content, logo.get());
  if (CSV)
    for (const std::string& line : content.CSVLines) CSV->Add(line);
  return stream;
}

TCountingReportContent TdmDatabase::LoadCountingReportContent(Integer ID) {
  return bounded(nullptr, [&] { return loadCountingReportContent(ID); });
}

TCountingReportContent TdmDatabase::loadCountingReportContent(Integer ID) {
  openDatabase();
  if (!users_) {
    IMemDataSet users;
    GetUsers(users);
  }
  Assert(users_ != nullptr);
  TCountingRow row;
  try {
    QGetCounting->Prepare(true);
    QGetCounting->Params().SetAsInteger(0, ID);
    QGetCounting->Open();
    Assert(!QGetCounting->Eof());
    TSQLResult& r = QGetCounting->Fields();
    row.ID = r.ByNameAsInteger("ID");
    row.UserID = r.ByNameAsInteger("USERID");
    row.When = r.ByNameAsDateTime("WHEN");
    // Enciphered bytes: NULs and all, never through a C string.
    row.Values = r.GetAsString(r.GetFieldIndex("VALUES"));
    row.Valuta = r.ByNameAsString("VALUTA");
    row.CashDrawer = r.ByNameAsString("CASHDRAWER");
    row.CompanyName = r.ByNameAsString("COMPANYNAME");
  } catch (...) {
    closeAfterFailure(QGetCounting, etmCommit);
    throw;
  }
  QGetCounting->Close(etmCommit);
  return BuildCountingReportContent(row, CountingEmployeeText(row.UserID, users_));
}

}  // namespace px
