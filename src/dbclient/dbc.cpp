/*
 * Implements the database connection, the transaction and the statement declared with it, all of
 * which work through the TDBCLibrary that each database owns. A database keeps its settings as
 * name=value lines in params_ and mirrors the dialect and character set from them. It lists the
 * transactions, statements and event alerters linked to it, and walks those lists to close them
 * before it detaches. A transaction can span several databases, and it closes its statements
 * before a commit or rollback. A statement climbs states 1 to 5 through its Enter methods,
 * entering the lower states as needed, and its Leave methods descend again; a failure while
 * climbing runs the matching Leave step with OnError, and the Set methods keep each link listed on
 * both sides.
 */
#include "dbclient/dbc.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>

#include "dbclient/dbcEvents.h"
#include "platform/core/CodePages.h"
#include "platform/core/Debug.h"
#include "platform/core/Format.h"
#include "platform/core/NumberConversion.h"
#include "platform/core/StringUtils.h"

namespace px {

namespace {

// Removes the first occurrence of item; an item that is not in the list is ignored.
template <class T>
void removeFrom(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

// Appends item once: a null item or one already listed is ignored, so repeated Add calls keep the
// list free of duplicates.
template <class T>
void addTo(std::vector<T*>& list, T* item) {
  if (item && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Doubles every apostrophe so that a value stays one quoted literal.
std::string quoted(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Must be called from inside a catch handler, because the bare throw rethrows the exception being
// handled; every exception is caught again here, so nothing leaves the destructor.
void reportInDestructor(const char* where) noexcept {
  try {
    throw;
  } catch (const Exception& e) {
    OutputDebugString(std::string(where) + ": " + e.Message());
  } catch (...) {
    OutputDebugString(std::string(where) + ": unknown failure");
  }
}

// Lets a destructor go of every entry of a list, last first: release should
// take the entry off the list, and removeFrom makes sure it does. A failure
// is reported and the rest of the list forgotten.
template <class T, class F>
void releaseAll(std::vector<T*>& list, F release, const char* where) noexcept {
  try {
    while (!list.empty()) {
      T* item = list.back();
      release(item);
      removeFrom(list, item);
    }
  } catch (...) {
    reportInDestructor(where);
    list.clear();
  }
}

// Runs the leave step after a failed enter step. The failure the caller must
// see is the one that made the step fail; a second one while ending the
// transaction (say, a rollback on a lost connection) must not replace it.
template <class F>
void leaveAfterFailure(F leave) noexcept {
  try {
    leave();
  } catch (const Exception& e) {
    OutputDebugString("Leaving a failed statement state: " + e.Message());
  } catch (...) {
    OutputDebugString("Leaving a failed statement state: unknown failure");
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TDBCDataBase

TDBCDataBase::TDBCDataBase(TComponent* AOwner)
    : TDBCComponent(AOwner),
      library_(std::make_unique<TDBCLibrary>()),
      libraryName_(DefaultLibraryName),
      params_(MakeObject<TStringList>()),
      metaDataOptions_(MakeObject<TMetaDataOptions>()) {
  // The library reports a lost connection and asks for an exception class through these callbacks,
  // so both must be in place before any call to the library.
  library_->OnConnectionLost = [this](TDBCLibrary* lib) { DoConnectionLost(lib); };
  library_->OnChooseExceptionClass = [this](Integer Number, const TDBCErrorClass*& cls) {
    FindValueByType(Number, cls);
  };
  // The handler must be set before the two calls below: they write parameter lines, and the change
  // event is what fills characterSet_ and sqlDialect_ from them.
  params_->OnChange = [this](TObject*) { paramsChanged(); };
  SetSQLDialect(3);
  SetCharacterSet(DefaultCharacterSet());
}

// Each step is tried separately so that a failure in one still lets the later lists be cleared;
// the database must not stay listed in a partner that outlives it.
TDBCDataBase::~TDBCDataBase() {
  try {
    SetConnected(false);
  } catch (...) {
    reportInDestructor("TDBCDataBase");
    // Zeroing the handle makes Connected() report false even though the detach failed.
    DbHandle = 0;
  }
  try {
    while (!statements_.empty()) statements_.back()->SetDataBase(nullptr);
  } catch (...) {
    reportInDestructor("TDBCDataBase");
    statements_.clear();
  }
  releaseAll(transactions_, [this](TDBCTransaction* tr) { tr->RemoveDataBase(this); }, "TDBCDataBase");
  releaseAll(eventAlerters_, [](TDBCEventAlerter* a) { a->SetDatabase(nullptr); }, "TDBCDataBase");
  params_->OnChange = nullptr;
}

// Mirrors two parameters into fields. With no lc_ctype line the set is looked up as "NONE", and
// with no sql_dialect line the dialect is 3.
void TDBCDataBase::paramsChanged() {
  characterSet_ = FindCharacterSet(ReadParam("lc_ctype", "NONE"));
  sqlDialect_ = ReadParam("sql_dialect", 3);
}

// IndexOfName found a line for Name, so the line holds an '='. For "lc_ctype=UTF8" the result is
// "UTF8".
std::string TDBCDataBase::ReadParam(const std::string& Name, const std::string& Default) const {
  Integer i = params_->IndexOfName(Name);
  if (i < 0) return Default;
  std::string line = params_->Get(i);
  return line.substr(line.find('=') + 1);
}

Integer TDBCDataBase::ReadParam(const std::string& Name, Integer Default) const {
  return StrToInt(ReadParam(Name, IntToStr(Default)));
}

// Replaces the existing line for Name, or appends one; either way params_ changes and
// paramsChanged runs.
void TDBCDataBase::WriteParam(const std::string& Name, const std::string& Value) {
  Integer i = params_->IndexOfName(Name);
  std::string line = Name + "=" + Value;
  if (i >= 0) params_->Put(i, line);
  else params_->Add(line);
}

void TDBCDataBase::SetDatabaseName(const std::string& Value) {
  // The name is only changed at run time; a live attachment stays on the old database until it
  // reconnects.
  if (ComponentState().Contains(csDesigning)) SetConnected(false);
  databaseName_ = Value;
}

void TDBCDataBase::SetLibraryName(const std::string& Value) {
  // The attachment belongs to the client library, so it is dropped before that library is released
  // and the new name takes effect at the next bind.
  SetConnected(false);
  library_->ReleaseClientLibrary();
  libraryName_ = Value;
}

TShutdownOptions TDBCDataBase::Shutdown() {
  Integer value = 0;
  // Text that is not a number is reset to "0" and read as the empty set.
  if (!TryStrToInt(ReadParam("shutdown", "0"), value)) {
    WriteParam("shutdown", "0");
    return {};
  }
  // Only the low eight bits are kept: "3" gives mask 3, and "-1" becomes 255 after the cast.
  return TShutdownOptions::FromMask(static_cast<uint64_t>(value) & 0xFF);
}

void TDBCDataBase::SetShutdown(TShutdownOptions Value) {
  WriteParam("shutdown", IntToStr(static_cast<Integer>(Value.Mask())));
}

namespace {

// Whether the name has the shape of a server name: "host:path",
// "host/port:path", "[ipv6]:path" or "scheme://host/path".
bool hasServerPrefix(const std::string& Name) {
  // An empty name or an absolute path such as "/db/x.fdb" is local.
  if (Name.empty() || Name[0] == '/') return false;
  // "[ipv6]:path" or "[ipv6]/port:path".
  size_t from = 0;
  if (Name[0] == '[') {
    size_t close = Name.find(']');
    if (close == std::string::npos) return false;
    from = close + 1;
  }
  // "host:path" (the remote form); a colon after a slash belongs to the path.
  size_t colon = Name.find(':', from);
  if (colon == std::string::npos) return false;
  size_t slash = Name.find('/', from);
  if (slash == std::string::npos || slash > colon) return true;
  // "host/port:path" and "host/service:path" name a server too: one slash
  // before the colon, with a host before it and a port number or service
  // name (letters, digits, "-" and "_") between it and the colon.
  if (slash == 0 && from == 0) return false;
  // "host/:x" has nothing between the slash and the colon, so it is not a server name.
  if (slash + 1 == colon) return false;
  // A path such as "dir/sub/x:y" fails here, since "sub/x" holds a slash.
  for (size_t i = slash + 1; i < colon; ++i) {
    const char c = Name[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  for (size_t i = from; i < slash; ++i)
    if (Name[i] == '.' && (i == from || Name[i - 1] == '.')) return false;  // "./x", "../x": a relative path
  return true;
}

// The server part and the path of a name that has the shape of a server name.
void splitServerName(const std::string& Name, std::string& Server, std::string& Path) {
  const size_t scheme = Name.find("://");
  if (scheme != std::string::npos && scheme == Name.find(':')) {
    // "inet://host[:port]/path": the path is what follows the first slash.
    const size_t start = scheme + 3;
    const size_t slash = Name.find('/', start);
    Server = Name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    Path = slash == std::string::npos ? std::string() : Name.substr(slash + 1);
    return;
  }
  // Called only after hasServerPrefix accepted the name, so the name is not empty and a leading
  // '[' has its ']'. "[::1]/3050:/x" splits into "[::1]/3050" and "/x".
  size_t from = Name[0] == '[' ? Name.find(']') + 1 : 0;
  const size_t colon = Name.find(':', from);
  Server = Name.substr(0, colon);
  Path = Name.substr(colon + 1);
}

// The host of a server part: "host", "host/3050", "host:3050", "[::1]/3050".
std::string_view hostOf(std::string_view server) {
  // "[::1]/3050" gives "::1", "host:3050" gives "host", and "[]" or an empty server gives an empty
  // host.
  if (!server.empty() && server[0] == '[') return server.substr(1, server.find(']') - 1);
  return server.substr(0, server.find_first_of("/:"));
}

}  // namespace

// For ":x.fdb" the prefix test succeeds, but the server part is empty, so the name counts as
// local.
bool TDBCDataBase::IsLocalDatabaseName(const std::string& Name) {
  if (!hasServerPrefix(Name)) return true;
  // ":path", "[]:path" or "inet:///path" name no host: they are not taken
  // for a server, or the shop's login would go wherever the client library
  // turns an empty host. The engine in this process opens them as files.
  std::string server, path;
  splitServerName(Name, server, path);
  return hostOf(server).empty();
}

void TDBCDataBase::SplitDatabaseName(const std::string& Name, std::string& Server, std::string& Path) {
  Server.clear();
  Path = Name;
  // A local name keeps Server empty and is returned whole as Path.
  if (IsLocalDatabaseName(Name)) return;
  splitServerName(Name, Server, Path);
}

// Nothing happens when the state already matches, so the Before and After events fire only on a
// real change.
void TDBCDataBase::SetConnected(bool Value) {
  if (Value == Connected()) return;
  if (!Value) {
    if (BeforeDisconnect) BeforeDisconnect(this);
    // Counts down and rechecks the bound on each pass because the called code can shrink the list.
    // Statements are left with etmStayIn, and the transactions then end with their default action.
    for (size_t i = statements_.size(); i-- > 0;)
      if (i < statements_.size()) statements_[i]->LeaveCurrentState(etmStayIn, false);
    for (size_t i = transactions_.size(); i-- > 0;)
      if (i < transactions_.size()) transactions_[i]->Close(etmDefault, false);
    // The loop runs over a copy, so an alerter that unregisters and changes eventAlerters_ does
    // not disturb the iteration.
    for (TDBCEventAlerter* a : std::vector<TDBCEventAlerter*>(eventAlerters_)) a->SetRegistered(false);
    library_->DetachHandle(DbHandle);
    DbHandle = 0;
    if (AfterDisconnect) AfterDisconnect(this);
    return;
  }
  // When CanConnect refuses, the database stays disconnected without an error and without any
  // events.
  if (!CanConnect()) return;
  if (BeforeConnect) BeforeConnect(this);
  library_->BindClientLibrary(libraryName_);
  // The parameter lines are handed over as one text separated by '\r'.
  library_->AttachWithParams(databaseName_, DbHandle, '\r', params_->Text());
  // Only alerters with AutoRegister are registered again after the attach.
  for (TDBCEventAlerter* a : std::vector<TDBCEventAlerter*>(eventAlerters_))
    if (a->AutoRegister) a->SetRegistered(true);
  if (AfterConnect) AfterConnect(this);
}

std::string TDBCDataBase::CreateDatabaseStatement(TCharacterSet DefaultCharacterSet, Integer PageSize) const {
  // Without a user in the parameters the statement names none, so that the
  // client library takes the one of its environment (ISC_USER and
  // ISC_PASSWORD) instead of an empty name.
  std::string credentials;
  // With a user, both the name and the password are quoted, so a name such as O'Brien becomes
  // 'O''Brien' inside the statement.
  if (!UserName().empty())
    credentials = Format(" USER '%s' PASSWORD '%s'", quoted(UserName()), quoted(PassWord()));
  return Format("CREATE DATABASE '%s'%s SET NAMES '%s' PAGE_SIZE %d DEFAULT CHARACTER SET %s",
                quoted(databaseName_), credentials, CharacterSetName(characterSet_), PageSize,
                CharacterSetName(DefaultCharacterSet));
}

void TDBCDataBase::SetEmbeddedLogin() {
  // The embedded engine checks no password, but every object of a database
  // belongs to the user who made it: the files this program makes are
  // owned by SYSDBA, and only their owner may change their schema.
  SetUserName("SYSDBA");
  // Any stored password line is dropped, so the embedded login carries only the user name and the
  // config line.
  const Integer password = params_->IndexOfName("password");
  if (password >= 0) params_->Delete(password);
  WriteParam("config", EmbeddedOnlyConfig);
}

void TDBCDataBase::CreateDatabase(TCharacterSet DefaultCharacterSet, Integer PageSize) {
  SetConnected(false);
  library_->BindClientLibrary(libraryName_);
  // Each existing line is copied except those three names, compared in lower case, and fresh
  // values for them are appended. With user_name=SYSDBA, page size 8192 and UTF8, the block ends
  // "page_size=8192\rset_db_charset=UTF8\rsql_dialect=3".
  if (!ReadParam("config", "").empty()) {
    std::string params;
    for (Integer i = 0; i < params_->Count(); ++i) {
      const std::string name = LowerCase(params_->Names(i));
      if (name != "page_size" && name != "set_db_charset" && name != "sql_dialect") params += params_->Get(i) + "\r";
    }
    params += "page_size=" + IntToStr(PageSize) + "\rset_db_charset=" + CharacterSetName(DefaultCharacterSet) +
              "\rsql_dialect=" + IntToStr(sqlDialect_);
    library_->CreateWithParams(databaseName_, DbHandle, '\r', params);
    return;
  }
  // The CREATE DATABASE statement runs with no transaction, so a zero transaction handle is
  // passed.
  isc_tr_handle none = 0;
  library_->RunImmediate(DbHandle, none, CreateDatabaseStatement(DefaultCharacterSet, PageSize),
                         static_cast<Word>(sqlDialect_), nullptr);
}

// RaiseErrors is off only for the disconnect and is turned back on on both paths. DbHandle is
// zeroed on both paths, and OnConnectionLost fires only when the disconnect succeeded.
void TDBCDataBase::DoConnectionLost(TDBCLibrary* Library) {
  Library->RaiseErrors = false;
  try {
    SetConnected(false);
  } catch (...) {
    Library->RaiseErrors = true;
    DbHandle = 0;
    throw;
  }
  Library->RaiseErrors = true;
  DbHandle = 0;
  if (OnConnectionLost) OnConnectionLost(this);
}

// Every error number maps to EDBCException, whatever its value.
void TDBCDataBase::FindValueByType(Integer, const TDBCErrorClass*& ExceptionClass) {
  // No classes are registered for user-defined database exceptions.
  ExceptionClass = DBCErrorClass<EDBCException>();
}

void TDBCDataBase::AddTransaction(TDBCTransaction* Transaction) { addTo(transactions_, Transaction); }
void TDBCDataBase::RemoveTransaction(TDBCTransaction* Transaction) { removeFrom(transactions_, Transaction); }
void TDBCDataBase::AddStatement(TDBCStatement* Statement) { addTo(statements_, Statement); }
void TDBCDataBase::RemoveStatement(TDBCStatement* Statement) { removeFrom(statements_, Statement); }
void TDBCDataBase::AddEventAlerter(TDBCEventAlerter* Alerter) { addTo(eventAlerters_, Alerter); }
void TDBCDataBase::RemoveEventAlerter(TDBCEventAlerter* Alerter) { removeFrom(eventAlerters_, Alerter); }

// ---------------------------------------------------------------------------
// TDBCTransaction

TDBCTransaction::TDBCTransaction(TComponent* AOwner) : TDBCComponent(AOwner) {}

// Statements are unlinked first, and each is closed as it goes; only then is the transaction ended
// and each database detached.
TDBCTransaction::~TDBCTransaction() {
  releaseAll(statements_, [](TDBCStatement* st) { st->SetTransaction(nullptr); }, "TDBCTransaction");
  try {
    Close(etmDefault, false);
  } catch (...) {
    reportInDestructor("TDBCTransaction");
  }
  try {
    while (!dataBases_.empty()) RemoveDataBase(dataBases_.back());
  } catch (...) {
    reportInDestructor("TDBCTransaction");
    // On a failure each database is told directly to forget this transaction, so none keeps a
    // pointer to it.
    for (TDBCDataBase* db : dataBases_) db->RemoveTransaction(this);
    dataBases_.clear();
  }
}

// Prefers the main database and falls back to the first listed one; with neither, it throws.
TDBCLibrary& TDBCTransaction::library() {
  TDBCDataBase* db = dataBase_ ? dataBase_ : (dataBases_.empty() ? nullptr : dataBases_.front());
  if (!db) throw Exception("Database not assigned.");
  return db->Library();
}

void TDBCTransaction::SetDataBase(TDBCDataBase* Value) {
  if (Value == dataBase_) return;
  // RemoveDataBase also clears dataBase_, and the new database is listed before it becomes the
  // main one.
  RemoveDataBase(dataBase_);
  AddDataBase(Value);
  dataBase_ = Value;
  if (Value)
    for (TDBCStatement* st : statements_) st->SQLParams().SetCharacterSet(Value->CharacterSet());
}

void TDBCTransaction::AddDataBase(TDBCDataBase* Db) {
  if (!Db || std::find(dataBases_.begin(), dataBases_.end(), Db) != dataBases_.end()) return;
  // The running handle was started over the current set of databases, so it is ended before
  // another database joins.
  Close(etmDefault, false);
  dataBases_.push_back(Db);
  Db->AddTransaction(this);
}

void TDBCTransaction::RemoveDataBase(TDBCDataBase* Db) {
  if (!Db) return;
  if (std::find(dataBases_.begin(), dataBases_.end(), Db) != dataBases_.end()) {
    Close(etmDefault, false);
    Db->RemoveTransaction(this);
    removeFrom(dataBases_, Db);
  }
  // dataBase_ is cleared even when Db was not in the list.
  if (Db == dataBase_) dataBase_ = nullptr;
}

void TDBCTransaction::Notification(TComponent* Component, TOperation Operation) {
  TDBCComponent::Notification(Component, Operation);
  if (Operation == opRemove)
    if (auto* db = dynamic_cast<TDBCDataBase*>(Component)) RemoveDataBase(db);
}

// EndTransaction puts this value in place of etmDefault, so only a mode that releases the handle
// is accepted.
void TDBCTransaction::SetDefaultAction(TEndTransMode Value) {
  Assert(Value == etmCommit || Value == etmRollback, "Commit or Rollback only.");
  defaultAction_ = Value;
}

void TDBCTransaction::StartTransaction(bool Auto) {
  if (!dataBase_) throw Exception("Database not assigned.");
  // Every listed database is connected, even when the handle already exists.
  for (TDBCDataBase* db : dataBases_) db->SetConnected(true);
  if (TrHandle) return;
  // Auto is true only when a statement starts the transaction for itself; with AutoStart off, that
  // is refused.
  if (Auto && !AutoStart) throw EDBCException("Transaction must be started explicitly.");
  std::string tpb = BuildTransactionParams(Options, LockRead, LockWrite);
  if (dataBases_.size() == 1) {
    library().StartOneTransaction(TrHandle, dataBases_.front()->DbHandle, tpb);
  } else {
    std::vector<TDBCTransEntry> entries;
    // Every database gets the same parameter block, and an empty block is passed as a null pointer
    // with length 0.
    for (TDBCDataBase* db : dataBases_)
      entries.push_back({&db->DbHandle, static_cast<int>(tpb.size()), tpb.empty() ? nullptr : tpb.data()});
    library().StartTransactions(TrHandle, static_cast<short>(entries.size()), entries.data());
  }
  if (OnStartTransaction) OnStartTransaction(this);
}

bool TDBCTransaction::EndTransaction(TEndTransMode Mode, TDBCStatement* Statement, bool Auto) {
  // etmStayIn does nothing and reports the handle as kept.
  if (Mode == etmStayIn) return false;
  if (Mode == etmDefault) Mode = defaultAction_;
  if (!TrHandle) return false;
  try {
    // The handler takes Mode by reference, so it can change the mode that is used below.
    if (OnEndTransaction) OnEndTransaction(this, Mode);
    // Only a full commit or rollback closes the other statements; the statement that asked is
    // spared, and the retaining modes keep every cursor.
    if (Mode == etmCommit || Mode == etmRollback)
      for (size_t i = statements_.size(); i-- > 0;)
        if (i < statements_.size() && statements_[i] != Statement) statements_[i]->CloseStatement(etmStayIn, Auto);
    // An automatic end is rejected when AutoStop is off.
    Assert(AutoStop || !Auto, "Transaction must be closed explicitly.");
    switch (Mode) {
      case etmCommit: library().CommitHandle(TrHandle); return true;
      case etmCommitRetaining: library().CommitKeepHandle(TrHandle); return false;
      case etmRollback: library().RollbackHandle(TrHandle); return true;
      case etmRollbackRetaining: library().RollbackKeepHandle(TrHandle); return false;
      default: return false;
    }
  } catch (...) {
    // Undo the work, but the failure worth reporting is the first one: a
    // rollback that fails as well (say, on a lost connection) must not hide it.
    std::exception_ptr original = std::current_exception();
    // The rollback matches the requested mode: a retaining request is undone with the retaining
    // rollback.
    if (TrHandle) {
      try {
        if (Mode == etmCommitRetaining || Mode == etmRollbackRetaining) library().RollbackKeepHandle(TrHandle);
        else library().RollbackHandle(TrHandle);
      } catch (...) {
      }
    }
    std::rethrow_exception(original);
  }
}

void TDBCTransaction::Close(TEndTransMode Mode, bool Auto) {
  // Every statement is closed first, while the transaction still exists, and then the transaction
  // ends with the given mode.
  for (size_t i = statements_.size(); i-- > 0;)
    if (i < statements_.size()) statements_[i]->CloseStatement(etmStayIn, Auto);
  EndTransaction(Mode, nullptr, Auto);
}

void TDBCTransaction::AddStatement(TDBCStatement* Statement) { addTo(statements_, Statement); }
void TDBCTransaction::RemoveStatement(TDBCStatement* Statement) { removeFrom(statements_, Statement); }

// ---------------------------------------------------------------------------
// TDBCStatement

TDBCStatement::TDBCStatement(TComponent* AOwner)
    : TDBCComponent(AOwner), sql_(MakeObject<TStringList>()) {
  sqlParams_ = SQLParamsClass(DefaultCharacterSet());
  sql_->OnChange = [this](TObject*) { sqlChanged(); };
  // A statement created with a transaction as its owner is linked to it at once.
  if (auto* tr = dynamic_cast<TDBCTransaction*>(AOwner)) SetTransaction(tr);
}

// The SQL change handler is cleared first, so nothing the destructor does can run sqlChanged
// again.
TDBCStatement::~TDBCStatement() {
  sql_->OnChange = nullptr;
  try {
    LeaveCurrentState(etmStayIn, false);
  } catch (...) {
    reportInDestructor("TDBCStatement");
  }
  try {
    SetDataBase(nullptr);
  } catch (...) {
    reportInDestructor("TDBCStatement");
    // After a failure the statement is still taken off the partner's list, so no partner keeps a
    // dangling pointer.
    if (dataBase_) dataBase_->RemoveStatement(this);
  }
  try {
    SetTransaction(nullptr);
  } catch (...) {
    reportInDestructor("TDBCStatement");
    if (transaction_) transaction_->RemoveStatement(this);
  }
}

std::unique_ptr<TSQLParams> TDBCStatement::SQLParamsClass(TCharacterSet CharacterSet) {
  return std::make_unique<TSQLParams>(CharacterSet);
}

std::unique_ptr<TSQLResult> TDBCStatement::SQLResultClass(TCharacterSet CharacterSet) {
  // BufferChunks above 0x7FFFFFFF is passed as 0x7FFFFFFF.
  return std::make_unique<TSQLResult>(CharacterSet, 0, CachedFetch, FetchBlobs,
                                      static_cast<Integer>(std::min<Cardinal>(BufferChunks, 0x7FFFFFFF)));
}

void TDBCStatement::Notification(TComponent* Component, TOperation Operation) {
  TDBCComponent::Notification(Component, Operation);
  if (Operation != opRemove) return;
  // Drops the link to a partner that is being removed, before its pointer goes stale.
  if (Component == transaction_) SetTransaction(nullptr);
  if (Component == dataBase_) SetDataBase(nullptr);
}

void TDBCStatement::SetTransaction(TDBCTransaction* Value) {
  if (Value == transaction_) return;
  if (transaction_) {
    // The statement is closed with etmStayIn, so the old transaction stays open for its other
    // statements.
    CloseStatement(etmStayIn, true);
    transaction_->RemoveStatement(this);
  }
  transaction_ = Value;
  if (!Value) return;
  Value->AddStatement(this);
  if (TDBCDataBase* db = Value->DataBase()) {
    sqlParams_->SetCharacterSet(db->CharacterSet());
    // The statement takes the transaction's database only when the transaction has at most one;
    // with several, its database must be set on its own.
    if (Value->DataBaseCount() <= 1) SetDataBase(db);
  }
}

void TDBCStatement::SetDataBase(TDBCDataBase* Value) {
  if (Value == dataBase_) return;
  // Leaving with etmStayIn frees the statement's resources but leaves the transaction untouched.
  LeaveCurrentState(etmStayIn, true);
  if (dataBase_) dataBase_->RemoveStatement(this);
  dataBase_ = Value;
  if (Value) {
    Value->AddStatement(this);
    sqlParams_->SetCharacterSet(Value->CharacterSet());
  }
}

void TDBCStatement::SetParseParams(bool Value) {
  if (Value == parseParams_) return;
  parseParams_ = Value;
  sqlChanged();
}

// Any SQL change drops the prepared state. The text is parsed into parsedSQL_ unless QuickScript
// is on with parsing off.
void TDBCStatement::sqlChanged() {
  LeaveCurrentState(etmStayIn, true);
  if (!(QuickScript && !parseParams_)) sqlParams_->Parse(sql_->Text(), parsedSQL_);
}

// The statement's own database comes first, then the transaction's main database.
TDBCDataBase* TDBCStatement::FindDataBase() const {
  if (dataBase_) return dataBase_;
  if (transaction_ && transaction_->DataBase()) return transaction_->DataBase();
  throw Exception("Database not assigned.");
}

TDBCLibrary& TDBCStatement::library() const { return FindDataBase()->Library(); }
Word TDBCStatement::dialect() const { return static_cast<Word>(FindDataBase()->SQLDialect()); }

// --- public operations

void TDBCStatement::Open(bool FetchFirst) {
  // An open cursor is closed back to prepared, so Open runs the statement again.
  if (state_ == 5) CloseCursor();
  // FetchFirst makes FetchNext enter the executed state and fetch the first row.
  if (FetchFirst) FetchNext();
  else EnterExecutedState();
}

void TDBCStatement::Next() {
  if (state_ != 5) throw Exception("The query must be opened first.");
  FetchNext();
}

void TDBCStatement::Execute() { EnterExecutedState(); }

void TDBCStatement::ExecSQL() {
  // Closed, transaction-only and immediately executed statements run through ExecuteImmediate; an
  // allocated or prepared one runs through its handle.
  if (state_ < 3) ExecuteImmediate();
  else EnterExecutedState();
}

void TDBCStatement::Prepare(bool DescribeParams) {
  // A prepared or executed statement is left alone.
  if (state_ < 4) EnterPreparedState(DescribeParams);
}

void TDBCStatement::Close(TEndTransMode Mode) { CloseStatement(Mode, false); }

TSQLResult& TDBCStatement::GetFields() {
  if (!sqlResult_) throw Exception("Query not open.");
  return *sqlResult_;
}

// With no result the statement reads as at its end.
bool TDBCStatement::GetEof() const { return !sqlResult_ || sqlResult_->GetEof(); }

// --- entering states

void TDBCStatement::StartTransaction() {
  if (!transaction_) throw Exception("Transaction not assigned.");
  transaction_->StartTransaction(true);
}

void TDBCStatement::EnterTransactionState() {
  StartTransaction();
  // The state is set to 1 even from a higher state; EnterPreparedState relies on that when it
  // reuses a handle and then sets 4.
  state_ = 1;
}

void TDBCStatement::EnterStatementState() {
  EnterTransactionState();
  try {
    // The handle is zeroed because the library fills it in.
    StHandle = 0;
    TDBCDataBase* db = FindDataBase();
    db->Library().AllocateStatementHandle(db->DbHandle, StHandle);
    state_ = 3;
  } catch (...) {
    leaveAfterFailure([&] { LeaveTransactionState(OnError, false); });
    throw;
  }
}

void TDBCStatement::EnterPreparedState(bool DescribeParams) {
  // An existing handle is reused and only the transaction is made sure of.
  if (StHandle) EnterTransactionState();
  else EnterStatementState();
  try {
    TDBCDataBase* db = FindDataBase();
    sqlResult_ = SQLResultClass(db->CharacterSet());
    // QuickScript or disabled parsing prepares the raw text; otherwise the parsed text is
    // prepared.
    const std::string text = (QuickScript || !parseParams_) ? sql_->Text() : parsedSQL_;
    procedureRow_ = 0;
    StatementType = db->Library().PrepareStatementText(db->DbHandle, transaction_->TrHandle, StHandle, text,
                                                       dialect(), sqlResult_.get());
    // A handle of 42 gives the cursor name "C42".
    cursorName_ = "C" + UIntToStr(StHandle);
    if (UseCursor && (StatementType == 0 || StatementType == 11)) db->Library().NameCursor(StHandle, cursorName_);
    if (DescribeParams && sqlParams_->GetFieldCount() > 0)
      db->Library().DescribeParameters(StHandle, dialect(), sqlParams_.get());
    state_ = 4;
  } catch (...) {
    // The result is dropped before leaving, so a failed prepare leaves no fields behind.
    sqlResult_.reset();
    leaveAfterFailure([&] { LeaveStatementState(OnError, false); });
    throw;
  }
}

void TDBCStatement::EnterExecutedState() {
  if (!sqlResult_) EnterPreparedState(false);
  try {
    // The transaction may have ended since the prepare, because EndTransaction spares the
    // statement that asked for it, so it is started again if needed.
    transaction_->StartTransaction(true);
    TSQLParams* params = sqlParams_->GetFieldCount() > 0 ? sqlParams_.get() : nullptr;
    TDBCLibrary& lib = library();
    // A procedure call fills its single output row during execute; CompleteRow then finishes that
    // row, and FetchNext hands it out.
    if (StatementType == isc_info_sql_stmt_exec_procedure - 1) {
      bool hasRow = sqlResult_->GetFieldCount() > 0;
      lib.ExecuteStatementInOut(transaction_->TrHandle, StHandle, dialect(), params,
                                hasRow ? sqlResult_.get() : nullptr);
      if (hasRow) {
        TDBCDataBase* db = FindDataBase();
        lib.CompleteRow(db->DbHandle, transaction_->TrHandle, sqlResult_.get(), FetchBlobs);
      }
      // The procedure's output is a single row with no cursor behind it.
      procedureRow_ = hasRow ? 1 : 0;
    } else {
      lib.ExecuteStatement(transaction_->TrHandle, StHandle, dialect(), params);
    }
    state_ = 5;
  } catch (...) {
    // With OnError set to etmStayIn, the statement stays prepared after a failed execute.
    if (OnError != etmStayIn) leaveAfterFailure([&] { LeavePreparedState(OnError, false); });
    throw;
  }
}

void TDBCStatement::ExecuteImmediate() {
  EnterTransactionState();
  TDBCDataBase* db = FindDataBase();
  auto run = [&](const std::string& text, TSQLParams* params) {
    try {
      db->Library().RunImmediate(db->DbHandle, transaction_->TrHandle, text, dialect(), params);
    } catch (...) {
      if (OnError != etmStayIn) leaveAfterFailure([&] { LeaveExecImmediate(OnError, false); });
      throw;
    }
  };
  // Each non-blank line runs as its own statement with no parameters. A failure stops the script,
  // and the lines already run stay in the transaction unless OnError ends it.
  if (QuickScript) {
    for (Integer i = 0; i < sql_->Count(); ++i) {
      std::string line = sql_->Get(i);
      if (Trim(line).empty()) continue;
      run(line, nullptr);
    }
  } else {
    run(parseParams_ ? parsedSQL_ : sql_->Text(), sqlParams_->GetFieldCount() > 0 ? sqlParams_.get() : nullptr);
  }
  // The state is set only after every part has run.
  state_ = 2;
}

// --- leaving states

void TDBCStatement::LeaveTransactionState(TEndTransMode Mode, bool Auto) {
  if (!transaction_) throw Exception("Transaction not assigned.");
  // The state drops to 0 only when the handle was released, which happens on commit or rollback.
  if (transaction_->EndTransaction(Mode, this, Auto)) state_ = 0;
}

void TDBCStatement::LeaveStatementState(TEndTransMode Mode, bool Auto) {
  if (StHandle) {
    try {
      // The handle is dropped for good; a failure still zeroes it and sets state 1, but then
      // neither ends the transaction nor fires OnClose.
      library().FreeStatementHandle(StHandle, DSQL_drop);
    } catch (...) {
      // The handle is gone for this statement either way.
      StHandle = 0;
      state_ = 1;
      throw;
    }
  }
  StHandle = 0;
  state_ = 1;
  // OnClose fires even when the transaction stays in.
  if (Mode != etmStayIn) LeaveTransactionState(Mode, Auto);
  if (OnClose) OnClose(this);
}

void TDBCStatement::LeavePreparedState(TEndTransMode Mode, bool Auto) {
  // Each Leave step sets its own state before calling the one below, so a failure further down
  // leaves the state matching what is left.
  sqlResult_.reset();
  procedureRow_ = 0;
  state_ = 3;
  LeaveStatementState(Mode, Auto);
}

void TDBCStatement::LeaveExecutedState(TEndTransMode Mode, bool Auto) {
  state_ = 4;
  LeavePreparedState(Mode, Auto);
}

void TDBCStatement::LeaveExecImmediate(TEndTransMode Mode, bool Auto) {
  state_ = 1;
  if (Mode != etmStayIn) LeaveTransactionState(Mode, Auto);
}

// States 0 and 1 do nothing here: state 1 does not end the transaction.
void TDBCStatement::LeaveCurrentState(TEndTransMode Mode, bool Auto) {
  switch (state_) {
    case 2: LeaveExecImmediate(Mode, Auto); break;
    case 3: LeaveStatementState(Mode, Auto); break;
    case 4: LeavePreparedState(Mode, Auto); break;
    case 5: LeaveExecutedState(Mode, Auto); break;
    default: break;
  }
}

void TDBCStatement::CloseCursor() {
  if (state_ != 5) return;
  try {
    sqlResult_->ClearRecords();
    procedureRow_ = 0;
    // Only the statement types that get a named cursor have a cursor closed here. The handle stays
    // prepared, which is why the state goes back to 4.
    if (StatementType == 0 || StatementType == 11) library().FreeStatementHandle(StHandle, DSQL_close);
    state_ = 4;
  } catch (...) {
    leaveAfterFailure([&] { LeaveCurrentState(OnError, false); });
    throw;
  }
}

void TDBCStatement::CloseStatement(TEndTransMode Mode, bool Auto) {
  // A statement with its own database closes its cursor and ends the transaction, staying
  // prepared; one using the transaction's database leaves its state entirely.
  if (dataBase_) {
    CloseCursor();
    if (transaction_) transaction_->EndTransaction(Mode, this, Auto);
  } else {
    LeaveCurrentState(Mode, Auto);
  }
}

void TDBCStatement::FetchNext() {
  if (state_ < 5) EnterExecutedState();
  TSQLResult* result = sqlResult_.get();
  if (!result || result->GetFieldCount() == 0) return;
  // Without the cache, the first fetch hands out the row with EndOfRows still false, and the
  // second fetch sets both ends. With the cache, the row is added and EndOfRows is true at once,
  // so the next call walks the cache.
  if (procedureRow_ == 1) {
    // The row execute returned is the first and only one.
    procedureRow_ = 2;
    if (CachedFetch) result->AddCurrentRecord();
    result->SetEndOfRows(CachedFetch);
    result->SetEndOfScroll(false);
    return;
  }
  if (procedureRow_ == 2 && !CachedFetch) {
    result->SetEndOfRows(true);
    result->SetEndOfScroll(true);
    return;
  }
  if (result->EndOfRows() || procedureRow_ == 2) {
    result->Next();
    return;
  }
  // Rows walked back with FetchPrior are walked forward again in the cache
  // before the server is asked for new ones.
  if (CachedFetch && result->GetCurrentRecord() >= 0 && result->GetCurrentRecord() < result->GetRecordCount() - 1) {
    result->SetCurrentRecord(result->GetCurrentRecord() + 1);
    return;
  }
  try {
    TDBCDataBase* db = FindDataBase();
    if (FetchBlobs) db->Library().FetchRowAndBlobs(db->DbHandle, transaction_->TrHandle, StHandle, dialect(), result);
    else db->Library().FetchRow(db->DbHandle, transaction_->TrHandle, StHandle, dialect(), result);
  } catch (...) {
    // A failed fetch leaves the executed state unless OnError is etmStayIn.
    if (OnError != etmStayIn) leaveAfterFailure([&] { LeaveExecutedState(OnError, false); });
    throw;
  }
}

void TDBCStatement::FetchPrior() {
  // Stepping back works only on cached rows, and the walk stops at record 0.
  if (!CachedFetch) throw Exception("CachedFetch property not set to True.");
  if (sqlResult_ && sqlResult_->GetCurrentRecord() > 0) sqlResult_->SetCurrentRecord(sqlResult_->GetCurrentRecord() - 1);
}

}  // namespace px
