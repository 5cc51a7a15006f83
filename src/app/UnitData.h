#pragma once
// The database module: the one road from the program to its embedded
// database. It holds the connection, one transaction and the prepared
// queries, creates a missing local database file with its whole schema,
// copies query results into record-store tables for the screens, offers the
// few writes the screens need, and builds the report of a stored counting.
//
// Texts go in and come out as the program's 8-bit text (Windows-1252, the
// record store's AnsiString): the connection passes bytes untranslated, so
// the ISO8859_1 columns hold exactly those bytes and their declared lengths
// count characters.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/UnitDataReport.h"
#include "data/UnitDataSet.h"
#include "dbclient/dbc.h"
#include "platform/core/Classes.h"
#include "platform/core/Currency.h"
#include "platform/core/StringList.h"
#include "platform/core/Streams.h"
#include "platform/core/Types.h"

namespace px {

// File name of the database when no location is configured.
inline constexpr const char* DefaultDatabaseFileName = "pxdata.fdb";

// The database could not be reached, stopped answering or lost its
// connection; what the failed operation was to store was not stored.
PX_DECLARE_EXCEPTION(EDatabaseUnavailable, Exception);
// The connection broke while a write was being committed: it may or may
// not have been stored. Never retried on our own, so nothing is stored twice.
class EDatabaseStoreUncertain : public EDatabaseUnavailable {
 public:
  using EDatabaseUnavailable::EDatabaseUnavailable;
  // The number the database gave the counting being stored; 0 for other
  // writes.
  Integer PendingID = 0;
};
// The database file cannot be used as it is, for a reason the shop can mend:
// a full disk, a file that may only be read, a folder where the file cannot
// be made, a file that is no database. The message says so in one plain
// sentence; the engine's own text is in the details.
PX_DECLARE_EXCEPTION(EDatabaseFileProblem, EDatabaseUnavailable);
// The employee a counting names was deleted meanwhile (on another desk);
// the counting was not stored.
PX_DECLARE_EXCEPTION(EEmployeeDeleted, Exception);

// A counting's total as the history lists it (TOTALVALUE, in hundredths),
// so that a message that sends the cashier there names it the same way.
std::string CountingTotalText(Int64 Hundredths);
// The total of a counting as sent, as the history lists it, with its
// currency ("682.00 EUR").
std::string CountingAmountText(Currency Total, const std::string& Valuta);

// What FindStoredCounting answers while the database cannot tell yet.
inline constexpr Integer StoreNotKnownYet = -1;

class TDBCWatchdog;
class TTimer;

class TdmDatabase : public TComponent {
 public:
  explicit TdmDatabase(TComponent* AOwner);
  ~TdmDatabase() override;

  // The client library the module's database binds.
  static constexpr const char* ClientLibraryName = "fbembed.dll";

  // Components, owned by the module.
  TDBCDataBase* DB;
  TDBCTransaction* Tr;
  TDBCQuery* QUsers;
  TDBCQuery* QUserAdd;
  TDBCQuery* QCountings;
  TDBCQuery* QCountingAdd;
  TDBCQuery* QGetCounting;
  TDBCQuery* QUserDelete;
  TDBCQuery* QuserEdit;

  // Makes sure the database exists, is connected and has the anonymous user.
  // A local file is opened by the embedded engine with the built-in login
  // (it checks none); a server is logged in to with the DatabaseUser and
  // DatabasePassword settings when they are set, else with the client
  // library's environment.
  //
  // Every operation of the module ends within the DatabaseTimeout setting:
  // connecting uses it as the connect time-out, and a call that runs longer
  // is aborted (EDatabaseUnavailable). An operation that finds the
  // connection lost (the server was restarted) attaches afresh and runs
  // once more, unless the loss came while a write was being committed
  // (EDatabaseStoreUncertain).
  //
  // A database that History left on a reading copy (OpenForReading) is
  // opened afresh from its own file.
  void OpenDatabase();
  // Opens the database for reading only. A local file that may only be
  // read (the engine refuses even a query on it) is copied to a temporary
  // file, which is read instead until the next OpenDatabase; every write
  // is refused meanwhile with the plain sentence of a read-only file.
  void OpenForReading();
  // Whether the module reads a temporary copy (see OpenForReading).
  bool ReadingCopy() const;
  // Creates the database file named by DB with its whole schema. Each schema
  // statement is committed on its own. A local file is built under
  // CreationFileName and renamed once complete; when any step fails, it is
  // removed before the error goes on (and one left by a crash goes at the
  // next try), so a half-built file is never taken for a database.
  void CreateDatabase();

  // The users without the anonymous one; the same table becomes the users
  // cache that the counting report looks names up in.
  void GetUsers(IMemDataSet& Users);
  void GetCountings(IMemDataSet& Countings);
  Integer AddUser(const std::string& Name);
  void EditUser(Integer ID, const std::string& Name, Integer Status);
  void DeleteUser(Integer ID);
  // Values is the enciphered details stream, a byte string that may hold
  // NULs. The total is stored in hundredths, rounded halves to even. An
  // employee deleted meanwhile raises EEmployeeDeleted.
  Integer AddCounting(Integer UserID, TDateTime When, const std::string& Values, const std::string& Valuta,
                      const std::string& CashDrawer, const std::string& CompanyName, Currency Total);

  // The number of the counting stored as the one described (after an
  // uncertain store, EDatabaseStoreUncertain), 0 when there is none. With
  // ID (the number the database gave it) the row of that number must hold
  // these values, the time counted among them: a row of that number with
  // other values is another counting, never this one (a server killed
  // under the store's commit gives that number again). Without it (0: the store broke off before the
  // number came back) the counting is found by what identifies it: the
  // employee, the time it was counted, the total and the rest of its values.
  // With ID it answers StoreNotKnownYet while the transaction that stored
  // that number is still open on the server: a store given up may yet land.
  Integer FindStoredCounting(Integer ID, Integer UserID, TDateTime When, const std::string& Values,
                             const std::string& Valuta, const std::string& CashDrawer, Currency Total);

  // The PDF report of counting ID, positioned at 0; the caller owns it.
  // When CSV is given, the report's header and table are appended to it as
  // semicolon-separated UTF-8 lines. The logo is the file named by the
  // "LogoFile" setting; one that is missing or unreadable is left out.
  std::unique_ptr<TMemoryStream> CreateCountingReport(Integer ID, TStringList* CSV);

  // The PDF report made of Content (read by LoadCountingReportContent), as
  // CreateCountingReport makes it; it reads nothing from the database.
  std::unique_ptr<TMemoryStream> CountingReportOf(const TCountingReportContent& Content, TStringList* CSV) const;

  // The cells and CSV lines of the report of counting ID, read through
  // QGetCounting; the employee is named from the users cache, which is
  // loaded first when it is still empty.
  TCountingReportContent LoadCountingReportContent(Integer ID);

  // Copies the rows of the query into a new table: one field per column,
  // the "ID" column indexed.
  void LoadQueryIntoDataSet(TDBCQuery* Query, IMemDataSet& Table);
  // Its two halves, on a result of any shape: the new table with one field
  // per column of the result, and the result's current row added to it.
  static IMemDataSet DataSetForResult(TSQLResult& Result);
  static void AddResultRow(TSQLResult& Result, IMemDataSet& Table);

  // The users cache (empty until the first GetUsers).
  const IMemDataSet& UsersCache() const;

  // Names the database: the "Database" setting, else the default file in the
  // per-user data folder (made when missing). Without settings the name
  // stays as it is.
  void DataModuleCreate(TObject* Sender);

  // Called with each schema statement (0-based step) before it runs; it may
  // change the text. Lets tests make a chosen step fail in the engine.
  std::function<void(int Step, std::string& SQL)> OnSchemaStatement;

  // Runs Call, which uses this module, on the module's worker thread while
  // the GUI thread goes on with its loop; Done runs on the GUI thread once
  // Call has ended, with what it raised (null when it returned). Calls run
  // one at a time, in the order given; an operation called on the GUI
  // thread meanwhile waits for the worker's. Without CallsOnWorker, Call and
  // Done run at once, one after the other. Stored names what Call stores,
  // in words for the user ("counting of Mara, 420.00 GBP"), when it stores
  // something: the program's end tells it on stderr when it may or may not
  // have been stored.
  void RunWaiting(std::function<void()> Call, std::function<void(std::exception_ptr)> Done,
                  std::string Stored = {});
  // Whether a call of RunWaiting has not reached its Done yet. The screens
  // start no other database work meanwhile.
  bool Waiting() const { return waitingCalls_ > 0; }
  // Whether the window should show that it waits: a call has run longer than
  // half a second, or had to wait for the database being made.
  bool ShowsWaiting() const { return showsWaiting_; }
  // Gives up every call of RunWaiting that has not reached its Done: each
  // Done runs at once (on the GUI thread's next round) with
  // EDatabaseUnavailable, or with EDatabaseStoreUncertain (PendingID: the
  // counting's number when the database had given one, else 0) when the
  // call had already sent its write. The running call is aborted where it
  // can be (an attached connection); where it cannot (while attaching, or
  // stuck in the engine) it is left behind on a thread and a connection of
  // its own: it stops at its next check (before anything is sent), its
  // result is dropped, and the module's next call uses a fresh connection
  // and a fresh worker.
  void CancelWaiting();
  // For the program's end: gives up every call as CancelWaiting does and
  // waits up to Grace for the calls to end. Answers, in words for the user,
  // each store that the end gave up (of the Stored texts of RunWaiting): as
  // not stored, or as one that may or may not have been stored.
  std::vector<std::string> EndCalls(std::chrono::milliseconds Grace);
  // Whether a call that was given up still runs (stuck in the client
  // library). The module must not be freed meanwhile: that call still uses
  // it.
  bool CallsLeftRunning() const;
  // The server, database and user the module works with, for the window.
  std::string WhereText() const { return where_; }
  // Told whenever ShowsWaiting changes.
  std::function<void()> OnWaitingChanged;
  // Whether RunWaiting uses the worker thread (the running program does).
  bool CallsOnWorker = false;
  // Makes a missing local database file on the worker thread, so that the
  // first screen that needs it does not wait for all of it. Nothing when
  // the file exists or the database is on a server; a failure is left for
  // the next operation, which tries again and reports it.
  void PrepareInBackground();
  // Runs Call on the module's worker out of the window's sight: no waiting
  // panel, not counted by Waiting(), and Cancel does not give it up, but
  // Done runs on the GUI thread once Call has ended, as with RunWaiting. A
  // call of RunWaiting queued behind it shows its waiting at once, and its
  // Cancel gives this one up too (left behind where it cannot be aborted):
  // its Done then runs at once with EDatabaseUnavailable. Without
  // CallsOnWorker, Call and Done run at once.
  void RunInBackground(std::function<void()> Call, std::function<void(std::exception_ptr)> Done);

  // Called inside every bounded operation once it is connected, before its
  // work. Lets tests stop the server at that point.
  std::function<void()> OnConnectedCall;
  // Called before a write is committed. Lets tests stop the server there.
  std::function<void()> OnBeforeCommit;
  // Called while a connection's login is being put into its parameters,
  // half done. Lets tests give a call up at that point.
  std::function<void()> OnApplyingLogin;

 private:
  // A connection of its own: the database, its transaction and queries, the
  // watchdog of its calls and what a call on it keeps. The module's calls
  // use the connection of the worker they run on; every other thread uses
  // the desk's (DB, Tr and the queries above). A call that Cancel leaves
  // behind keeps its connection while the desk goes on with a fresh one.
  struct TConnection;
  // A call of RunWaiting.
  struct TJob;
  // A worker thread with its jobs and its connection.
  struct TWorker;
  // The calling thread's connection.
  TConnection& conn() const;
  // The job the calling thread runs (null but on a worker).
  static TJob* job();
  // Raises the cancel of a job given up before it sent its write (a call
  // left behind stops here).
  void stopWhenGivenUp() const;
  std::shared_ptr<TConnection> makeConnection(const TConnection* model);
  // Points DB, Tr and the queries at the desk's connection.
  void showConnection();
  std::string logoFile() const;
  Integer timeoutSeconds() const;
  // Puts the login and connect time-out that suit the database name into
  // the connection's parameters.
  void applyConnectionParams();
  void openDatabase();
  void createDatabase();
  TCountingReportContent loadCountingReportContent(Integer ID);
  // AddCounting's work; PendingId is the number the database gave the
  // counting, set before it is committed.
  Integer addCounting(Integer UserID, TDateTime When, const std::string& Values, const std::string& Valuta,
                      const std::string& CashDrawer, const std::string& CompanyName, Int64 Hundredths,
                      Integer& PendingId);
  // Lets go of a connection that is broken or was aborted, without asking
  // the server anything that could wait.
  void dropConnection() noexcept;
  static void dropConnection(TConnection& c) noexcept;
  // The server, database and user for messages.
  std::string whereText() const;
  // Runs one operation of the module within the time bound (see OpenDatabase).
  // StoreNote is added to the message when it fails for the connection.
  template <class F>
  // FailureText names what failed when no connection came about.
  auto bounded(const char* StoreNote, F&& Operation, const char* FailureText = nullptr) -> decltype(Operation());
  // Runs a write and commits it; a commit that breaks with the connection
  // is reported as EDatabaseStoreUncertain.
  template <class Fill, class Run>
  auto runWrite(TDBCQuery* Query, Fill&& fill, Run&& run) -> decltype(run());

  // Lets go of a reading copy and removes it; the module names its own
  // file again.
  void dropCopy() noexcept;

  // The worker thread: runs the jobs of RunWaiting and PrepareInBackground.
  void startWorker();
  void workerLoop(const std::shared_ptr<TWorker>& Worker, std::weak_ptr<TdmDatabase*> Self);
  void callEnded(const std::shared_ptr<TJob>& Job, std::exception_ptr Failure);
  // Runs Call, then Done with what it raised, on the calling thread (no
  // worker).
  static void runAtOnce(const std::function<void()>& Call, const std::function<void(std::exception_ptr)>& Done);
  // Hands a job to the worker (startWorker first).
  void queueJob(const std::shared_ptr<TJob>& Job);
  // Gives up the jobs not ended (see CancelWaiting); the notes of the
  // stores given up are added to Stores.
  void giveUpCalls();
  void setShowsWaiting(bool Value);

  // The desk's connection; the worker that runs its calls; the workers
  // whose call was given up while it ran.
  std::shared_ptr<TConnection> desk_;
  std::shared_ptr<TWorker> worker_;
  std::vector<std::shared_ptr<TWorker>> leftBehind_;
  // The calls of RunWaiting whose Done has not run (GUI thread).
  std::vector<std::shared_ptr<TJob>> pending_;
  // The same of RunInBackground.
  std::vector<std::shared_ptr<TJob>> background_;
  int waitingCalls_ = 0;
  // WhereText, taken on the GUI thread while the worker was idle: the
  // worker may be building the file under another name.
  std::string where_;
  bool showsWaiting_ = false;
  TTimer* tmrWaiting_ = nullptr;
  // Lets calls queued to the GUI thread see that the module went.
  std::shared_ptr<TdmDatabase*> self_;
  // Creations of a local file that failed in this run.
  std::atomic<int> failedCreations_{0};

  static thread_local const TdmDatabase* boundModule_;
  static thread_local TConnection* boundConnection_;
  static thread_local TJob* boundJob_;
};

// The name a new local database file is built under, in its folder, until
// its schema is complete.
std::string CreationFileName(const std::string& DatabaseName);

// The plain sentence (translated) for an error of the engine that the shop
// can mend itself: a full disk, a file that may only be read, a folder where
// the file cannot be made, a file that is no database. Empty for any other.
// File names the database's file.
std::string PlainDatabaseProblem(const EDBCError& e, const std::string& File);

// The statements that build the schema of a new database, in order.
const std::vector<std::string>& SchemaStatements();

// The module of the running program (set while it exists), made by the
// start-up after the settings; it connects at its first operation.
extern TdmDatabase* dmDatabase;
void InitializeDatabaseModule();
void FinalizeDatabaseModule();

}  // namespace px
