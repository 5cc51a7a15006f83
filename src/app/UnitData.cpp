#include "app/UnitData.h"

#include <fcntl.h>
#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "app/UnitSettings.h"
#include "dbclient/dbcLeftBehind.h"
#include "dbclient/dbcWatchdog.h"
#include "platform/core/CodePages.h"
#include "platform/core/DateTimeFormat.h"
#include "platform/core/Threads.h"
#include "platform/gui/Forms.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/FormatSettings.h"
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
// engine's last line of text says why ("Permission denied", "file ... is
// not a valid database"); the codes the client layer adds are no reason.
std::string localOpenFailure(const std::string& file, const std::string& message) {
  std::string reason, line;
  for (char c : message + "\n") {
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line.rfind("Error Code:", 0) != 0 && line.rfind("GDS Code", 0) != 0) reason = line;
    line.clear();
  }
  if (!reason.empty() && reason.front() == '-') reason.erase(0, 1);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  if (reason.empty()) return Format("The database file %s cannot be opened.", file);
  return Format("The database file %s cannot be opened: %s.", file, reason);
}

// The user a connection logs in as, for messages.
std::string userOf(TDBCDataBase& db) {
  std::string user = db.UserName();
  if (user.empty())
    if (const char* env = std::getenv("ISC_USER")) user = env;
  return user.empty() ? "(none)" : user;
}

// "the database server HOST" or "the database FILE".
std::string databaseOf(const std::string& name) {
  std::string server, path;
  TDBCDataBase::SplitDatabaseName(name, server, path);
  return server.empty() ? "the database " + path : "the database server " + server;
}

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string cancelledText(const std::string& name) { return "Waiting for " + databaseOf(name) + " was cancelled."; }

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
      {"DatabaseCannotRead",
       "The database file %s may not be read by this program's user. Give your user the right to read and write "
       "that file, then try again."},
      {"DatabaseNotADatabase",
       "The file %s is not a database of this program, or it is damaged. Check the Database path in the settings; "
       "keep the file for whoever looks after this computer."},
  };
  std::string text = Translate(key);
  for (const auto& [k, e] : english)
    if (text == k) text = e;
  return FormatTranslation(key, text, file);
}

// The plain sentence for an engine error that the shop can mend itself, or
// nothing for any other. File is the database's path.
}  // namespace

std::string CountingTotalText(Int64 Hundredths) { return Format("%.2f", static_cast<double>(Hundredths) / 100); }

std::string CountingAmountText(Currency Total, const std::string& Valuta) {
  return CountingTotalText((Total * 100).Round()) + " " + AnsiToUtf8(Valuta);
}

namespace {

// What tells a counting apart from another under its number in the history
// (a server killed under the commit gives the number again): the time
// counted as the sheet shows it, the total as the history writes it.
std::string countingTraits(TDateTime When, Currency Total, const std::string& Valuta) {
  return "(counted " + FormatDateTime(FormatSettings.LongTimeFormat, When) + ", " + CountingAmountText(Total, Valuta) +
         ")";
}

// A failure's text that says "the data was" being stored, naming the
// counting instead: by its number once the database gave it, and by its
// traits. Without traits (a store of something else) it stays as it is.
std::string namingTheCounting(std::string text, Integer pendingId, const std::string& traits) {
  const std::string data = "the data was";
  if (traits.empty()) return text;
  if (const size_t at = text.find(data); at != std::string::npos)
    text.replace(at, data.size(),
                 (pendingId ? Format("counting %d", pendingId) : std::string("the counting")) + " " + traits + " was");
  return text;
}

}  // namespace

std::string PlainDatabaseProblem(const EDBCError& e, const std::string& file) {
  if (e.OSError == ENOSPC || e.OSError == EFBIG) return problemText("DatabaseDiskFull", file);
  if (e.HasCode(isc_no_priv) || e.HasCode(isc_read_only_database) ||
      (e.HasCode(isc_io_error) && (e.OSError == EACCES || e.OSError == EROFS || e.OSError == EPERM))) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && e.HasCode(isc_io_create_err))
      return problemText("DatabaseCannotCreate", file);
    // A file that may not even be read is no read-only database.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !(st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)))
      return problemText("DatabaseCannotRead", file);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    else if (errno == EACCES || errno == EPERM) return problemText("DatabaseCannotRead", file);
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

struct TdmDatabase::TConnection {
  TObjectPtr<TDBCDataBase> DB;
  TObjectPtr<TDBCTransaction> Tr;
  TObjectPtr<TDBCQuery> QUsers, QUserAdd, QCountings, QCountingAdd, QGetCounting, QUserDelete, QuserEdit;
  std::unique_ptr<TDBCWatchdog> Watchdog;
  // Held by whichever thread runs an operation on the connection.
  std::recursive_mutex CallMutex;
  std::atomic<std::thread::id> Caller{};
  bool Committing = false;
  // The users cache (see UsersCache).
  IMemDataSet Users;
  // The temporary copy being read and the file it was made of.
  std::string Copy, CopiedFrom;
  // The database's own name while a new file is built under another one.
  std::string Building;
  // Held while the database's name, the login parameters, Copy, CopiedFrom
  // or Building change, and while a thread other than the one running a
  // call on the connection reads them: a call on a worker changes them
  // (attaching, building a file, making a reading copy) while the window
  // may give that call up and read them.
  mutable std::mutex NameMutex;
  std::string Name() const {
    std::lock_guard<std::mutex> lock(NameMutex);
    return DB->DatabaseName();
  }
  void SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(NameMutex);
    DB->SetDatabaseName(name);
  }

  ~TConnection() {
    // The watchdog calls into the connection's library: it goes first; the
    // queries and the transaction go before the connection they use.
    Watchdog.reset();
    for (auto* q : {&QUsers, &QUserAdd, &QCountings, &QCountingAdd, &QGetCounting, &QUserDelete, &QuserEdit})
      q->reset();
    Tr.reset();
    DB.reset();
  }
};

struct TdmDatabase::TJob {
  enum : int { Queued, Running, Sending, GivenUp };
  std::function<void()> Call;
  std::function<void(std::exception_ptr)> Done;
  std::string Stored;
  // A call of RunWaiting, which the window waits for (not one of
  // RunInBackground, nor the making of the database in the background).
  bool Counted = true;
  std::atomic<int> Phase{Queued};
  // It had sent its write when it was given up.
  std::atomic<bool> SentWhenGivenUp{false};
  // Taken by whoever runs Done: the worker once the call returned, or
  // whoever gave it up.
  std::atomic<bool> Claimed{false};
  // The number the database gave the counting being stored.
  std::atomic<Integer> PendingID{0};
  // What tells that counting apart (countingTraits): written by the call
  // before its write is marked as sent, so that whoever gives up a call it
  // finds sent reads it.
  std::string Traits;
  // The call returned (Failure is what it raised).
  std::atomic<bool> Ended{false};
  std::exception_ptr Failure;

  // Before its write is sent: false when it was given up, and then it
  // sends nothing.
  bool MarkSending() {
    int phase = Phase.load();
    while (phase != GivenUp)
      if (Phase.compare_exchange_weak(phase, Sending)) return true;
    return false;
  }
  // Gives it up; true when it had sent its write.
  bool GiveUp() {
    if (Phase.exchange(GivenUp) == Sending) SentWhenGivenUp = true;
    return SentWhenGivenUp;
  }
};

struct TdmDatabase::TWorker {
  std::shared_ptr<TConnection> Connection;
  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<std::shared_ptr<TJob>> Jobs;
  std::shared_ptr<TJob> Running;
  bool Stop = false;
  // Its call was given up while it ran: the worker ends once the call
  // returns, and lets go of its connection itself.
  bool LeftBehind = false;
  // Its thread touches nothing any more.
  std::atomic<bool> Ended{false};
  std::thread Thread;
};

thread_local const TdmDatabase* TdmDatabase::boundModule_ = nullptr;
thread_local TdmDatabase::TConnection* TdmDatabase::boundConnection_ = nullptr;
thread_local TdmDatabase::TJob* TdmDatabase::boundJob_ = nullptr;

TdmDatabase::TdmDatabase(TComponent* AOwner) : TComponent(AOwner) {
  SetName("dmDatabase");
  desk_ = makeConnection(nullptr);
  showConnection();
  DataModuleCreate(this);
}

std::shared_ptr<TdmDatabase::TConnection> TdmDatabase::makeConnection(const TConnection* model) {
  auto c = std::make_shared<TConnection>();
  c->DB = MakeObject<TDBCDataBase>(nullptr);
  c->DB->SetName("DB");
  // The login is put in at connecting, when the kind of name is known.
  c->DB->Params().SetText("sql_dialect=3\nlc_ctype=NONE");
  c->DB->SetLibraryName(ClientLibraryName);
  c->DB->SetDatabaseName(DefaultDatabaseFileName);
  if (model) {
    // The same database as the connection it replaces: its own file, not a
    // reading copy nor a file being built. Its call may still be attaching.
    std::lock_guard<std::mutex> lock(model->NameMutex);
    c->DB->Params().SetText(model->DB->Params().Text());
    c->DB->SetLibraryName(model->DB->LibraryName());
    c->DB->SetUserName(model->DB->UserName());
    c->DB->SetPassWord(model->DB->PassWord());
    c->DB->SetDatabaseName(!model->CopiedFrom.empty() ? model->CopiedFrom
                           : !model->Building.empty() ? model->Building
                                                      : model->DB->DatabaseName());
  }
  c->Tr = MakeObject<TDBCTransaction>(nullptr);
  c->Tr->SetName("Tr");
  c->Tr->SetDataBase(c->DB.get());
  auto query = [&](const char* name, const char* sql) {
    auto q = MakeObject<TDBCQuery>(nullptr);
    q->SetName(name);
    q->SetDataBase(c->DB.get());
    q->SetTransaction(c->Tr.get());
    q->CachedFetch = false;
    q->SetSQLText(sql);
    return q;
  };
  c->QUsers = query("QUsers", "SELECT * FROM USERS");
  c->QUserAdd = query("QUserAdd", "select ID from ADDUSER( ? )");
  // The list shows no details: they are read when a counting's report is
  // built, so that opening the history moves only what the list shows.
  c->QCountings =
      query("QCountings", "SELECT ID, USERID, \"WHEN\", VALUTA, CASHDRAWER, COMPANYNAME, TOTALVALUE FROM COUNTINGS");
  c->QCountingAdd = query("QCountingAdd", "select ID from ADDCOUNTING( ?, ?, ?, ?, ?, ?, ? )");
  c->QGetCounting = query("QGetCounting", "SELECT * FROM COUNTINGS WHERE ID = ?");
  c->QUserDelete = query("QUserDelete", "delete from USERS where ID =  ? ");
  c->QuserEdit = query("QuserEdit", "update USERS set NAME = ?, STATUS = ?  where ID =  ? ");
  c->Watchdog = std::make_unique<TDBCWatchdog>(c->DB->Library());
  return c;
}

void TdmDatabase::showConnection() {
  DB = desk_->DB.get();
  Tr = desk_->Tr.get();
  QUsers = desk_->QUsers.get();
  QUserAdd = desk_->QUserAdd.get();
  QCountings = desk_->QCountings.get();
  QCountingAdd = desk_->QCountingAdd.get();
  QGetCounting = desk_->QGetCounting.get();
  QUserDelete = desk_->QUserDelete.get();
  QuserEdit = desk_->QuserEdit.get();
}

TdmDatabase::TConnection& TdmDatabase::conn() const {
  if (boundModule_ == this && boundConnection_) return *boundConnection_;
  return *desk_;
}

TdmDatabase::TJob* TdmDatabase::job() { return boundJob_; }

void TdmDatabase::stopWhenGivenUp() const {
  if (TJob* j = job(); j && j->Phase.load() == TJob::GivenUp) {
    EDatabaseUnavailable cancelled(cancelledText(conn().DB->DatabaseName()));
    cancelled.SetDetails(whereText());
    throw cancelled;
  }
}

bool TdmDatabase::ReadingCopy() const {
  std::lock_guard<std::mutex> lock(desk_->NameMutex);
  return !desk_->Copy.empty();
}

const IMemDataSet& TdmDatabase::UsersCache() const { return desk_->Users; }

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
  if (!dm) return;
  dm->EndCalls(std::chrono::milliseconds(0));
  if (dm->CallsLeftRunning()) {
    // A call stuck in the client library still runs in this module's code
    // and on its connections, and may go on whenever the server answers:
    // the module is kept, and so is everything it may reach. The program
    // ends without freeing them.
    NoteCallLeftBehind([dm] { return dm->CallsLeftRunning(); });
    return;
  }
  dmDatabase = nullptr;
  FreeObject(dm);
}

TdmDatabase::~TdmDatabase() {
  if (dmDatabase == this) dmDatabase = nullptr;
  // No Done runs any more. The calls are given up: a call on an attached
  // connection is aborted at once; one that cannot be is waited for (the
  // program frees the module only once no call runs, see CallsLeftRunning).
  self_.reset();
  std::vector<std::shared_ptr<TWorker>> workers = leftBehind_;
  if (worker_) workers.push_back(worker_);
  for (const auto& w : workers) {
    {
      std::lock_guard<std::mutex> lock(w->Mutex);
      w->Stop = true;
      for (const auto& j : w->Jobs) j->GiveUp();
      w->Jobs.clear();
      if (w->Running) w->Running->GiveUp();
    }
    w->Changed.notify_all();
    w->Connection->Watchdog->ExpireNow();
  }
  for (const auto& w : workers)
    if (w->Thread.joinable()) w->Thread.join();
  worker_.reset();
  leftBehind_.clear();
  // Letting go of the connection is bounded too: a server that stopped
  // answering must not hold up the program's end.
  TConnection& cn = *desk_;
  if (cn.DB->Connected()) {
    cn.Watchdog->Arm(std::chrono::milliseconds(std::min<Integer>(timeoutSeconds() * 1000, 500)));
    cn.Watchdog->Watch(cn.DB->DbHandle);
    try {
      cn.DB->SetConnected(false);
    } catch (...) {
      dropConnection(cn);
    }
    cn.Watchdog->Disarm();
  }
  dropCopy();
  desk_.reset();
  DestroyComponents();
}

Integer TdmDatabase::timeoutSeconds() const {
  return Settings ? Settings->DatabaseTimeoutSeconds() : TSettings::DefaultDatabaseTimeout;
}

void TdmDatabase::startWorker() {
  // Workers left behind whose call has ended are done with.
  for (auto it = leftBehind_.begin(); it != leftBehind_.end();) {
    if ((*it)->Ended) {
      if ((*it)->Thread.joinable()) (*it)->Thread.join();
      it = leftBehind_.erase(it);
    } else {
      ++it;
    }
  }
  if (worker_) return;
  if (!self_) self_ = std::make_shared<TdmDatabase*>(this);
  auto w = std::make_shared<TWorker>();
  w->Connection = desk_;
  w->Thread = std::thread([this, w, self = std::weak_ptr<TdmDatabase*>(self_)] { workerLoop(w, self); });
  worker_ = w;
}

void TdmDatabase::workerLoop(const std::shared_ptr<TWorker>& w, std::weak_ptr<TdmDatabase*> self) {
  boundModule_ = this;
  boundConnection_ = w->Connection.get();
  for (;;) {
    std::shared_ptr<TJob> job;
    {
      std::unique_lock<std::mutex> lock(w->Mutex);
      w->Changed.wait(lock, [&] { return w->Stop || !w->Jobs.empty(); });
      if (w->Stop) break;
      job = std::move(w->Jobs.front());
      w->Jobs.pop_front();
      w->Running = job;
    }
    std::exception_ptr failure;
    int queued = TJob::Queued;
    if (job->Phase.compare_exchange_strong(queued, TJob::Running)) {
      boundJob_ = job.get();
      try {
        job->Call();
      } catch (...) {
        failure = std::current_exception();
      }
      boundJob_ = nullptr;
    } else {
      // Given up before it began: it sent nothing, and whoever reads how it
      // ended (the program's end) must never take it for a success.
      failure = std::make_exception_ptr(EDatabaseUnavailable(cancelledText(w->Connection->DB->DatabaseName())));
    }
    job->Failure = failure;
    job->Ended = true;
    // A call given up meanwhile has had its Done: what it brought is dropped.
    if ((job->Counted || job->Done) && !job->Claimed.exchange(true))
      TThread::Queue(nullptr, [self, job, failure] {
        if (auto alive = self.lock()) (*alive)->callEnded(job, failure);
      });
    std::lock_guard<std::mutex> lock(w->Mutex);
    w->Running.reset();
  }
  bool leftBehind;
  {
    std::lock_guard<std::mutex> lock(w->Mutex);
    leftBehind = w->LeftBehind;
  }
  // Nobody uses the connection of a worker left behind any more, nor the
  // reading copy it may have made.
  if (leftBehind) {
    dropCopy();
    dropConnection(*w->Connection);
  }
  boundConnection_ = nullptr;
  boundModule_ = nullptr;
  w->Ended = true;
}

void TdmDatabase::runAtOnce(const std::function<void()>& Call, const std::function<void(std::exception_ptr)>& Done) {
  std::exception_ptr failure;
  try {
    Call();
  } catch (...) {
    failure = std::current_exception();
  }
  if (Done) Done(failure);
}

void TdmDatabase::RunWaiting(std::function<void()> Call, std::function<void(std::exception_ptr)> Done,
                             std::string Stored) {
  if (!CallsOnWorker) return runAtOnce(Call, Done);
  startWorker();
  ++waitingCalls_;
  // A call that must first wait for the database being made shows so at
  // once; any other after half a second, so that a quick one never flickers.
  bool behindAnother;
  {
    std::lock_guard<std::mutex> lock(worker_->Mutex);
    behindAnother = worker_->Running != nullptr;
  }
  if (!behindAnother) where_ = whereText();
  auto job = std::make_shared<TJob>();
  job->Call = std::move(Call);
  job->Done = std::move(Done);
  job->Stored = std::move(Stored);
  pending_.push_back(job);
  queueJob(job);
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

void TdmDatabase::queueJob(const std::shared_ptr<TJob>& Job) {
  {
    std::lock_guard<std::mutex> lock(worker_->Mutex);
    worker_->Jobs.push_back(Job);
  }
  worker_->Changed.notify_all();
}

void TdmDatabase::RunInBackground(std::function<void()> Call, std::function<void(std::exception_ptr)> Done) {
  if (!CallsOnWorker) return runAtOnce(Call, Done);
  startWorker();
  {
    std::lock_guard<std::mutex> lock(worker_->Mutex);
    if (!worker_->Running && worker_->Jobs.empty()) where_ = whereText();
  }
  auto job = std::make_shared<TJob>();
  job->Counted = false;
  job->Call = std::move(Call);
  job->Done = Done ? std::move(Done) : [](std::exception_ptr) {};
  background_.push_back(job);
  queueJob(job);
}

void TdmDatabase::callEnded(const std::shared_ptr<TJob>& Job, std::exception_ptr Failure) {
  if (Job->Counted) {
    const auto it = std::find(pending_.begin(), pending_.end(), Job);
    if (it == pending_.end()) return;
    pending_.erase(it);
    if (--waitingCalls_ == 0) {
      if (tmrWaiting_) tmrWaiting_->SetEnabled(false);
      setShowsWaiting(false);
    }
  } else {
    const auto it = std::find(background_.begin(), background_.end(), Job);
    if (it == background_.end()) return;
    background_.erase(it);
  }
  // What the screen does not handle itself is shown as any failure of an
  // event would be; it must not leave the loop's queued call.
  try {
    if (Job->Done) Job->Done(Failure);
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
  giveUpCalls();
}

void TdmDatabase::giveUpCalls() {
  const std::string where = whereText();
  // The calls in the background go too: one of them may be what the calls
  // the window waits for wait behind. They write nothing.
  std::vector<std::shared_ptr<TJob>> calls = pending_;
  calls.insert(calls.end(), background_.begin(), background_.end());
  for (const std::shared_ptr<TJob>& job : calls) {
    // One that returned meanwhile has its Done on the way.
    if (job->Claimed.exchange(true)) continue;
    std::exception_ptr failure;
    if (job->GiveUp()) {
      std::string text = cancelledText(desk_->Name());
      text.pop_back();
      const Integer pendingId = job->PendingID;
      EDatabaseStoreUncertain uncertain(namingTheCounting(
          text + " while the data was being stored: it may or may not have been stored.", pendingId, job->Traits));
      uncertain.SetDetails(where);
      uncertain.PendingID = pendingId;
      failure = std::make_exception_ptr(uncertain);
    } else {
      EDatabaseUnavailable cancelled(cancelledText(desk_->Name()));
      cancelled.SetDetails(where);
      failure = std::make_exception_ptr(cancelled);
    }
    // Run after the click that cancelled, which may be on the waiting
    // panel that the Done takes away.
    TThread::ForceQueue(nullptr, [self = std::weak_ptr<TdmDatabase*>(self_), job, failure] {
      if (auto alive = self.lock()) (*alive)->callEnded(job, failure);
    });
  }
  if (!worker_) return;
  std::shared_ptr<TJob> running;
  {
    std::lock_guard<std::mutex> lock(worker_->Mutex);
    for (const auto& j : worker_->Jobs) j->GiveUp();
    running = worker_->Running;
  }
  if (!running || running->Ended) return;
  // The call still runs: aborted at once when it waits on an attached
  // connection; when it cannot be (attaching, or stuck in the engine), it
  // is left behind with its worker and its connection. The desk goes on
  // with fresh ones.
  running->GiveUp();
  std::shared_ptr<TWorker> w = std::move(worker_);
  {
    std::lock_guard<std::mutex> lock(w->Mutex);
    w->Stop = true;
    w->LeftBehind = true;
    w->Jobs.clear();
  }
  w->Changed.notify_all();
  w->Connection->Watchdog->ExpireNow();
  leftBehind_.push_back(w);
  // A file being built may still be held by the call left behind: the next
  // try builds under a name of its own.
  ++failedCreations_;
  desk_ = makeConnection(w->Connection.get());
  showConnection();
}

std::vector<std::string> TdmDatabase::EndCalls(std::chrono::milliseconds Grace) {
  std::vector<std::shared_ptr<TJob>> stores;
  for (const auto& j : pending_)
    if (!j->Stored.empty()) stores.push_back(j);
  giveUpCalls();
  // Nothing is taken from the calls any more.
  self_.reset();
  const auto until = std::chrono::steady_clock::now() + Grace;
  while (CallsLeftRunning() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> notes;
  for (const auto& j : stores) {
    bool uncertain = j->SentWhenGivenUp || j->Phase == TJob::Sending;
    bool stored = false;
    if (j->Ended) {
      stored = !j->Failure;
      uncertain = false;
      try {
        if (j->Failure) std::rethrow_exception(j->Failure);
      } catch (const EDatabaseStoreUncertain&) {
        uncertain = true;
      } catch (...) {
      }
    }
    if (stored)
      notes.push_back(Format("The %s was stored as counting %d, but the program ended before it showed its report.",
                             j->Stored, static_cast<Integer>(j->PendingID)));
    else if (uncertain)
      notes.push_back(Format("The %s may or may not have been stored: the program ended while it was being stored. "
                             "Look it up in the history before you store it again.",
                             j->Stored));
    else
      notes.push_back(Format("The %s was not stored: the program ended before it was sent to the database.",
                             j->Stored));
  }
  return notes;
}

bool TdmDatabase::CallsLeftRunning() const {
  for (const auto& w : leftBehind_)
    if (!w->Ended) return true;
  return false;
}

void TdmDatabase::PrepareInBackground() {
  const std::string name = DB->DatabaseName();
  std::error_code ec;
  if (!TDBCDataBase::IsLocalDatabaseName(name) || std::filesystem::exists(name, ec)) return;
  where_ = whereText();
  startWorker();
  auto job = std::make_shared<TJob>();
  job->Counted = false;
  job->Call = [this] {
    try {
      bounded(nullptr, [&] { openDatabase(); });
    } catch (...) {
      // The next operation tries again and says why it cannot.
    }
  };
  queueJob(job);
}

void TdmDatabase::applyConnectionParams() {
  TConnection& cn = conn();
  std::lock_guard<std::mutex> lock(cn.NameMutex);
  TStrings& params = cn.DB->Params();
  auto remove = [&](const char* name) {
    const Integer i = params.IndexOfName(name);
    if (i >= 0) params.Delete(i);
  };
  remove("user_name");
  remove("password");
  remove("connect_timeout");
  remove("config");
  if (OnApplyingLogin) OnApplyingLogin();
  if (TDBCDataBase::IsLocalDatabaseName(cn.DB->DatabaseName())) {
    cn.DB->SetEmbeddedLogin();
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
  if (!user.empty()) cn.DB->SetUserName(user);
  if (!password.empty()) cn.DB->SetPassWord(password);
  cn.DB->WriteParam("connect_timeout", IntToStr(timeoutSeconds()));
}

std::string TdmDatabase::whereText() const {
  TConnection& cn = conn();
  std::string server, path, user;
  {
    std::lock_guard<std::mutex> lock(cn.NameMutex);
    TDBCDataBase::SplitDatabaseName(cn.DB->DatabaseName(), server, path);
    user = userOf(*cn.DB);
  }
  return Format("Server: %s\r\nDatabase: %s\r\nUser: %s", server.empty() ? "(this computer)" : server, path, user);
}

void TdmDatabase::dropConnection() noexcept { dropConnection(conn()); }

void TdmDatabase::dropConnection(TConnection& cn) noexcept {
  TDBCLibrary& lib = cn.DB->Library();
  const bool raise = lib.RaiseErrors;
  lib.RaiseErrors = false;
  try {
    cn.DB->SetConnected(false);
  } catch (...) {
  }
  lib.RaiseErrors = raise;
  cn.DB->DbHandle = 0;
  cn.Tr->TrHandle = 0;
}

template <class F>
auto TdmDatabase::bounded(const char* StoreNote, F&& Operation, const char* FailureText)
    -> decltype(Operation()) {
  TConnection& cn = conn();
  // Operations call one another (the report reads the users): only the
  // outermost one is bounded and retried. One thread at a time works with
  // the connection: an operation on the GUI thread waits for the worker's.
  if (cn.Caller.load() == std::this_thread::get_id()) return Operation();
  std::unique_lock<std::recursive_mutex> hold(cn.CallMutex);
  cn.Caller = std::this_thread::get_id();
  struct Release {
    std::atomic<std::thread::id>& caller;
    ~Release() { caller = std::thread::id(); }
  } release{cn.Caller};
  const Integer seconds = timeoutSeconds();
  for (int attempt = 0;; ++attempt) {
    const bool wasConnected = cn.DB->Connected();
    cn.Committing = false;
    cn.Watchdog->Arm(std::chrono::seconds(seconds));
    cn.Watchdog->Watch(cn.DB->DbHandle);
    try {
      // A call given up before it began (or, left behind, before it tried
      // again) stops here.
      stopWhenGivenUp();
      if constexpr (std::is_void_v<decltype(Operation())>) {
        Operation();
        cn.Watchdog->Disarm();
        return;
      } else {
        auto result = Operation();
        cn.Watchdog->Disarm();
        return result;
      }
    } catch (const Exception& e) {
      const bool aborted = cn.Watchdog->Disarm();
      const bool expired = aborted || cn.Watchdog->Expired();
      const bool lost = wasConnected && !cn.DB->Connected();
      const bool wasCommitting = cn.Committing;
      cn.Committing = false;
      const std::string note = StoreNote ? std::string(" ") + StoreNote : std::string();
      // One sentence that names what failed and where; the server, the
      // database, the user and the engine's own text are the details.
      std::string server, path;
      TDBCDataBase::SplitDatabaseName(cn.DB->DatabaseName(), server, path);
      const std::string database = server.empty() ? "The database " + path : "The database server " + server;
      auto failure = [&](auto error, const std::string& headline, bool withEngineText) {
        error = decltype(error)(headline);
        error.SetDetails(whereText() + (withEngineText ? "\r\n\r\n" + e.Message() : std::string()));
        return error;
      };
      if (expired) {
        // An aborted attachment is gone; a late answer may have left one
        // behind that nobody trusts any more either.
        dropConnection();
        const std::string what = job() && job()->Phase == TJob::GivenUp
                                     ? "Waiting for " + lowerFirst(database) + " was cancelled"
                                     : Format("%s did not answer within %d seconds", database, seconds);
        if (wasCommitting)
          throw failure(EDatabaseStoreUncertain(""),
                        what + " while the data was being stored: it may or may not have been stored.", false);
        throw failure(EDatabaseUnavailable(""), what + "." + note, false);
      }
      if (dynamic_cast<const EEmployeeDeleted*>(&e) || dynamic_cast<const EDatabaseUnavailable*>(&e)) throw;
      if (lost || (wasCommitting && !cn.DB->Connected())) {
        dropConnection();
        if (wasCommitting)
          throw failure(EDatabaseStoreUncertain(""),
                        "The connection to " + lowerFirst(database) +
                            " broke while the data was being stored: it may or may not have been stored.",
                        true);
        // The server went away since the last operation (restarted, say):
        // the next try attaches afresh. Nothing was committed, so running
        // the operation once more cannot store anything twice.
        if (attempt == 0) continue;
        throw failure(EDatabaseUnavailable(""), "The connection to " + lowerFirst(database) + " was lost." + note,
                      true);
      }
      if (!wasConnected && !cn.DB->Connected() && !server.empty()) {
        const auto* client = dynamic_cast<const EDBCError*>(&e);
        const std::string user = userOf(*cn.DB);
        std::string headline;
        if (FailureText)
          headline = FailureText;
        else if (client && client->GDSCode == dbcLogin)
          headline = Format("The database server %s refused the login of user %s.", server, user);
        else if (client && client->HasCode(isc_host_unknown))
          headline = Format("Could not connect to the database server %s as user %s: no computer of that name is "
                            "known.",
                            server, user);
        else if (client && client->HasCode(isc_net_connect_err))
          headline = Format("Could not connect to the database server %s as user %s: nothing answers on its port.",
                            server, user);
        else if (client && !client->HasCode(isc_network_error) && client->HasCode(isc_io_error))
          headline = Format("The database server %s has no database %s, or may not open it.", server, path);
        else
          headline = Format("Could not connect to the database server %s as user %s.", server, user);
        throw failure(EDatabaseUnavailable(""), headline + note, true);
      }
      if (const auto* client = dynamic_cast<const EDBCError*>(&e)) {
        // What the shop can mend is said with what to do; the counting
        // stays on the sheet anyway, and no server is waited for.
        const std::string plain = PlainDatabaseProblem(*client, path);
        if (!plain.empty()) throw failure(EDatabaseFileProblem(""), plain, true);
      }
      throw;
    } catch (...) {
      // Never left armed: it would abort the next, innocent call.
      cn.Watchdog->Disarm();
      cn.Committing = false;
      throw;
    }
  }
}

template <class Fill, class Run>
auto TdmDatabase::runWrite(TDBCQuery* q, Fill&& fill, Run&& run) -> decltype(run()) {
  TConnection& cn = conn();
  // Prepared with the parameters described, so that a value too long for
  // its parameter is refused before it is sent; then filled, run and
  // committed. Any failure rolls the work back and leaves no transaction
  // open.
  // A reading copy takes nothing: it would be lost with the copy.
  if (!cn.Copy.empty()) throw EDatabaseFileProblem(problemText("DatabaseReadOnly", cn.CopiedFrom));
  try {
    q->Prepare(true);
    fill(q->Params());
    // A call given up before this point sends nothing: nothing is stored
    // behind the user's back.
    if (TJob* j = job(); j && !j->MarkSending()) stopWhenGivenUp();
    auto result = run();
    cn.Committing = true;
    if (OnBeforeCommit) OnBeforeCommit();
    // Given up meanwhile: rolled back rather than committed behind the
    // user's back (the lookup that follows finds it not stored).
    if (TJob* j = job(); j && j->Phase.load() == TJob::GivenUp) {
      cn.Committing = false;
      stopWhenGivenUp();
    }
    q->Close(etmCommit);
    cn.Committing = false;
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
  TConnection& cn = conn();
  if (cn.Copy.empty()) return;
  dropConnection();
  std::error_code ec;
  std::filesystem::remove(cn.Copy, ec);
  std::lock_guard<std::mutex> lock(cn.NameMutex);
  cn.DB->SetDatabaseName(cn.CopiedFrom);
  cn.Copy.clear();
  cn.CopiedFrom.clear();
}

namespace {
// The reason (EACCES, EPERM) why this user may not read File, or 0 when it
// may, or when it cannot be opened for another reason, which the engine
// then gives as its own.
int readingRefused(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  return errno == EACCES || errno == EPERM ? errno : 0;
}
}  // namespace

void TdmDatabase::OpenForReading() {
  TConnection& cn = conn();
  if (!cn.Copy.empty()) {
    // Still read-only? Then the copy is as good as new.
    if (::access(cn.CopiedFrom.c_str(), W_OK) != 0) return;
    dropCopy();
  }
  bounded(nullptr, [&] {
    const std::string name = cn.DB->DatabaseName();
    std::error_code ec;
    const int fd = TDBCDataBase::IsLocalDatabaseName(name) && !cn.DB->Connected() && std::filesystem::exists(name, ec)
                       ? ::open(name.c_str(), O_RDWR | O_CLOEXEC)
                       : 0;
    if (fd >= 0) {
      if (fd > 0) ::close(fd);
      return openDatabase();
    }
    if (errno != EACCES && errno != EROFS && errno != EPERM) return openDatabase();
    // A file that may not be read either (restored as root, say) cannot be
    // copied: it is said as the count screen says it, not as a failed copy.
    if (const int why = readingRefused(name)) {
      EDatabaseFileProblem problem(problemText("DatabaseCannotRead", name));
      problem.SetDetails(whereText() + "\r\n\r\n" + name + ": " + std::system_category().message(why));
      throw problem;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "pxdata-copy-XXXXXX").string();
    const int out = ::mkstemp(pattern.data());
    if (out < 0) RaiseLastOSError("Could not make a copy of the database to read");
    ::close(out);
    try {
      std::filesystem::copy_file(name, pattern, std::filesystem::copy_options::overwrite_existing);
      // The copy is ours alone, and the engine opens it for writing.
      std::filesystem::permissions(pattern, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      {
        std::lock_guard<std::mutex> lock(cn.NameMutex);
        cn.Copy = pattern;
        cn.CopiedFrom = name;
        cn.DB->SetDatabaseName(cn.Copy);
      }
      openDatabase();
    } catch (...) {
      dropCopy();
      std::filesystem::remove(pattern, ec);
      throw;
    }
  });
}

void TdmDatabase::openDatabase() {
  TConnection& cn = conn();
  if (cn.DB->Connected()) {
    if (OnConnectedCall) OnConnectedCall();
    return;
  }
  applyConnectionParams();
  const std::string& name = cn.DB->DatabaseName();
  if (TDBCDataBase::IsLocalDatabaseName(name)) {
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) createDatabase();
  }
  if (!cn.DB->Connected()) {
    try {
      cn.DB->SetConnected(true);
    } catch (const EDBCError& e) {
      if (!TDBCDataBase::IsLocalDatabaseName(name)) throw;
      // What the shop can mend is said with what to do; the rest by the
      // engine's reason.
      const std::string plain = PlainDatabaseProblem(e, name);
      if (plain.empty()) {
        EDatabaseUnavailable failure(localOpenFailure(name, e.Message()));
        failure.SetDetails(whereText() + "\r\n\r\n" + e.Message());
        throw failure;
      }
      EDatabaseFileProblem problem(plain);
      problem.SetDetails(whereText() + "\r\n\r\n" + e.Message());
      throw problem;
    }
  }
  cn.Watchdog->Watch(cn.DB->DbHandle);
  // An attachment can be aborted by no one: a call given up meanwhile
  // learns it only now, and stops before it does anything.
  stopWhenGivenUp();
  if (OnConnectedCall) OnConnectedCall();
  TObjectPtr<TDBCQuery> q = MakeObject<TDBCQuery>(nullptr);
  q->SetDataBase(cn.DB.get());
  q->SetTransaction(cn.Tr.get());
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
      if (!cn.DB->Connected()) throw;
    }
  }
  cn.Tr->Commit();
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
  TConnection& cn = conn();
  cn.DB->SetConnected(false);
  const std::string name = cn.DB->DatabaseName();
  // A local file is built under another name in the same folder and gets
  // its own name only once its whole schema is committed: a file that a
  // full disk, a crash or a failed statement stopped half-way is never
  // taken for a database. A server makes its files itself; a failure there
  // removes nothing of ours.
  const bool local = TDBCDataBase::IsLocalDatabaseName(name);
  // After a failed try the engine may still hold the file it was building
  // (it could not let go of it on a full disk): a later try builds anew
  // under a name of its own.
  const int failed = failedCreations_;
  const std::string building =
      !local ? name : CreationFileName(name) + (failed ? "." + std::to_string(failed) : "");
  if (local) removeBuildingFiles(name);  // left by a crash or a failed try
  // A connection that replaces this one, while it builds, names the
  // database's own file.
  if (local) {
    std::lock_guard<std::mutex> lock(cn.NameMutex);
    cn.Building = name;
  }
  struct Built {
    TConnection& cn;
    ~Built() {
      std::lock_guard<std::mutex> lock(cn.NameMutex);
      cn.Building.clear();
    }
  } built{cn};
  try {
    cn.SetName(building);
    cn.DB->CreateDatabase(csISO8859_1, 4096);
    cn.DB->SetConnected(true);
    cn.Watchdog->Watch(cn.DB->DbHandle);
    TDBCLibrary& lib = cn.DB->Library();
    const auto& statements = SchemaStatements();
    for (size_t i = 0; i < statements.size(); ++i) {
      std::string sql = statements[i];
      if (OnSchemaStatement) OnSchemaStatement(static_cast<int>(i), sql);
      // A table can be used only once the transaction that made it has
      // committed: each statement gets its own. The text goes to the engine
      // as it stands, so that the stored sources keep their line breaks.
      cn.Tr->StartTransaction();
      lib.RunImmediate(cn.DB->DbHandle, cn.Tr->TrHandle, sql, static_cast<Word>(cn.DB->SQLDialect()), nullptr);
      cn.Tr->Commit();
    }
    if (local) {
      // Everything is on disk once the engine lets go of the file.
      cn.DB->SetConnected(false);
      cn.SetName(name);
      // Never over a database that another start made meanwhile.
      if (::link(building.c_str(), name.c_str()) != 0 && errno != EEXIST)
        RaiseLastOSError("Could not give the new database its name " + name);
      removeBuildingFiles(name);
    }
  } catch (...) {
    try {
      cn.Tr->Rollback();
    } catch (...) {
    }
    // Handles the engine could not close are given up, never used again.
    dropConnection();
    cn.SetName(name);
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
  TConnection& cn = conn();
  bounded(nullptr, [&] {
    openDatabase();
    IMemDataSet table;
    LoadQueryIntoDataSet(cn.QUsers.get(), table);
    cn.Users = table;
    Integer index = table->FindIndexOnFieldName("ID");
    if (TMemRecord* anonymous = table->FindInteger(index, -1)) anonymous->Free();
    Users = table;
  });
}

void TdmDatabase::GetCountings(IMemDataSet& Countings) {
  TConnection& cn = conn();
  bounded(nullptr, [&] {
    openDatabase();
    LoadQueryIntoDataSet(cn.QCountings.get(), Countings);
  });
}

Integer TdmDatabase::AddUser(const std::string& Name) {
  TConnection& cn = conn();
  return bounded(nullptr, [&] {
    openDatabase();
    return runWrite(
        cn.QUserAdd.get(), [&](TSQLParams& p) { p.SetAsString(0, Name); },
        [&] {
          cn.QUserAdd->Open();
          Assert(!cn.QUserAdd->Eof());
          return cn.QUserAdd->Fields().GetAsInteger(0);
        });
  });
}

void TdmDatabase::EditUser(Integer ID, const std::string& Name, Integer Status) {
  TConnection& cn = conn();
  bounded(nullptr, [&] {
    openDatabase();
    runWrite(
        cn.QuserEdit.get(),
        [&](TSQLParams& p) {
          p.SetAsString(0, Name);
          p.SetAsInteger(1, Status);
          p.SetAsInteger(2, ID);
        },
        [&] {
          cn.QuserEdit->ExecSQL();
          return 0;
        });
  });
}

void TdmDatabase::DeleteUser(Integer ID) {
  TConnection& cn = conn();
  bounded(nullptr, [&] {
    openDatabase();
    runWrite(
        cn.QUserDelete.get(), [&](TSQLParams& p) { p.SetAsInteger(0, ID); },
        [&] {
          cn.QUserDelete->ExecSQL();
          return 0;
        });
  });
}

Integer TdmDatabase::AddCounting(Integer UserID, TDateTime When, const std::string& Values, const std::string& Valuta,
                                 const std::string& CashDrawer, const std::string& CompanyName, Currency Total) {
  const Int64 hundredths = (Total * 100).Round();
  const std::string traits = countingTraits(When, Total, Valuta);
  if (TJob* j = job()) j->Traits = traits;
  Integer pendingId = 0;
  try {
    return addCounting(UserID, When, Values, Valuta, CashDrawer, CompanyName, hundredths, pendingId);
  } catch (const EDatabaseStoreUncertain& e) {
    // Said once, of this counting, with the number the database gave it
    // when it came back, and what tells it apart from another counting
    // under that number in the history. A wait given up on the window says
    // the same (giveUpCalls).
    EDatabaseStoreUncertain uncertain(namingTheCounting(e.Message(), pendingId, traits));
    uncertain.SetDetails(e.Details());
    uncertain.PendingID = pendingId;
    throw uncertain;
  }
}

Integer TdmDatabase::FindStoredCounting(Integer ID, Integer UserID, TDateTime When, const std::string& Values,
                                        const std::string& Valuta, const std::string& CashDrawer, Currency Total) {
  TConnection& cn = conn();
  const Int64 hundredths = (Total * 100).Round();
  return bounded(nullptr, [&] {
    openDatabase();
    // A store given up after the database gave it its number may have its
    // commit still on the way (a connection the server has not yet dropped,
    // a network that delivers late): a transaction of its own that reads
    // only committed rows and waits for none fails at once on the row while
    // that store's transaction is open, and "not stored" is said only once
    // it can no longer land. Without a number no commit can be on its way.
    TObjectPtr<TDBCTransaction> tr;
    if (ID) {
      tr = MakeObject<TDBCTransaction>(nullptr);
      tr->SetDataBase(cn.DB.get());
      tr->Options = TransParamSet(tpRead, tpReadCommitted, tpNoRecVersion, tpNowait);
    }
    TObjectPtr<TDBCQuery> q = MakeObject<TDBCQuery>(nullptr);
    q->SetDataBase(cn.DB.get());
    q->SetTransaction(ID ? tr.get() : cn.Tr.get());
    // A number is no proof on its own: a server that was killed under a
    // store's commit forgets the number it gave, and the next counting
    // stored, from any desk, gets it again. So the row under it is this
    // counting only if it holds all that was sent, the time counted too.
    // The row is still read by its number alone, so that a store of it
    // still open conflicts; its time is compared by the server against the
    // time bound as the store bound it, since the database keeps finer
    // steps than the sheet's milliseconds and a day as a double would not
    // round-trip.
    q->SetSQLText(std::string("SELECT ID, USERID, \"VALUES\", VALUTA, CASHDRAWER, TOTALVALUE, "
                              "IIF(\"WHEN\" = ?, 1, 0) FROM COUNTINGS WHERE ") +
                  (ID ? "ID = ?" : "USERID = ? AND \"WHEN\" = ? AND TOTALVALUE = ?"));
    Integer found = 0;
    try {
      q->Prepare(true);
      q->Params().SetAsDateTime(0, When);
      if (ID) {
        q->Params().SetAsInteger(1, ID);
      } else {
        q->Params().SetAsInteger(1, UserID);
        q->Params().SetAsDateTime(2, When);
        q->Params().SetAsInt64(3, hundredths);
      }
      q->Open();
      for (; !q->Eof() && !found; q->Next()) {
        TSQLResult& r = q->Fields();
        if (r.GetAsInteger(1) == UserID && r.GetAsString(2) == Values && r.GetAsString(3) == Valuta &&
            r.GetAsString(4) == CashDrawer && !r.GetIsNull(5) && r.GetAsInt64(5) == hundredths &&
            r.GetAsInteger(6) == 1)
          found = r.GetAsInteger(0);
      }
    } catch (const EDBCError& e) {
      closeAfterFailure(q.get(), etmCommit);
      if (ID && cn.DB->Connected() && (e.HasCode(isc_lock_conflict) || e.HasCode(isc_deadlock)))
        return StoreNotKnownYet;
      throw;
    } catch (...) {
      closeAfterFailure(q.get(), etmCommit);
      throw;
    }
    q->Close(etmCommit);
    return found;
  });
}

Integer TdmDatabase::addCounting(Integer UserID, TDateTime When, const std::string& Values,
                                 const std::string& Valuta, const std::string& CashDrawer,
                                 const std::string& CompanyName, Int64 hundredths, Integer& pendingId) {
  TConnection& cn = conn();
  return bounded("The counting was not stored; it stays on the sheet: finalize it again once the server answers.",
                 [&] {
    openDatabase();
    try {
      return runWrite(
          cn.QCountingAdd.get(),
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
            cn.QCountingAdd->Open();
            Assert(!cn.QCountingAdd->Eof());
            pendingId = cn.QCountingAdd->Fields().GetAsInteger(0);
            // Known to whoever gives the call up from now on.
            if (TJob* j = job()) j->PendingID = pendingId;
            return pendingId;
          });
    } catch (const EDBCError& e) {
      // The employee went (deleted on another desk) after this desk read
      // its list.
      if (e.GDSCode != dbcForeignKey || !cn.DB->Connected()) throw;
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
  TConnection& cn = conn();
  openDatabase();
  if (!cn.Users) {
    IMemDataSet users;
    GetUsers(users);
  }
  Assert(cn.Users != nullptr);
  TCountingRow row;
  try {
    cn.QGetCounting->Prepare(true);
    cn.QGetCounting->Params().SetAsInteger(0, ID);
    cn.QGetCounting->Open();
    Assert(!cn.QGetCounting->Eof());
    TSQLResult& r = cn.QGetCounting->Fields();
    row.ID = r.ByNameAsInteger("ID");
    row.UserID = r.ByNameAsInteger("USERID");
    row.When = r.ByNameAsDateTime("WHEN");
    // Enciphered bytes: NULs and all, never through a C string.
    row.Values = r.GetAsString(r.GetFieldIndex("VALUES"));
    row.Valuta = r.ByNameAsString("VALUTA");
    row.CashDrawer = r.ByNameAsString("CASHDRAWER");
    row.CompanyName = r.ByNameAsString("COMPANYNAME");
  } catch (...) {
    closeAfterFailure(cn.QGetCounting.get(), etmCommit);
    throw;
  }
  cn.QGetCounting->Close(etmCommit);
  return BuildCountingReportContent(row, CountingEmployeeText(row.UserID, cn.Users));
}

}  // namespace px
