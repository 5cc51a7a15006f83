// Several desks on one database server: a private Firebird server started and
// ended by this program, the database created through pxtool, the shop's own
// login made as the README says, and the database module as the desks use it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "app/CountingFixtures.h"
#include "app/ShopLogin.h"
#include "app/UnitData.h"
#include "app/UnitSettings.h"
#include "dbclient/EngineLock.h"
#include "dbclient/IsqlPeer.h"
#include "platform/core/DateTime.h"
#include "platform/core/DateTimeFormat.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Threads.h"
#include "support/FirebirdServer.h"
#include "support/TempDir.h"
#include "support/WithoutFileRights.h"

namespace px {
namespace {

using test::FirebirdServer;
using test::ListLines;

using test::DeskPassword;
using test::DeskUser;
using test::ReadmeSqlBlock;
using test::ReadmeShopUserScript;

std::string run(const std::string& command) {
  std::string out;
  const int rc = test::RunCommand(command + " 2>&1", &out);
  return std::to_string(rc) + ": " + out;
}

class Server : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new FirebirdServer();
    // The database through pxtool, as the administrator of the environment.
    const std::string created = run(adminEnv() + " '" PX_PXTOOL_PATH "' counting init --create '" +
                                    server->Name("shop.fdb") + "'");
    ASSERT_EQ("0: ", created);
    const std::string script = ReadmeShopUserScript();
    ASSERT_FALSE(script.empty());
    const std::string made = server->Isql(script, "'" + server->Name("shop.fdb") + "'");
    ASSERT_EQ("", made);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static std::string adminEnv() {
    return std::string("ISC_USER=") + FirebirdServer::AdminUser + " ISC_PASSWORD=" + FirebirdServer::AdminPassword;
  }

  void SetUp() override {
    ASSERT_NE(nullptr, server);
    server->Start();  // a test that failed half-way may have left it stopped
    settings = MakeObject<TSettings>();
    settings->Database = server->Name("shop.fdb");
    settings->DatabaseUser = DeskUser;
    settings->DatabasePassword = DeskPassword;
    settings->DatabaseTimeout = 3;
    Settings = settings.get();
  }
  void TearDown() override {
    server->Thaw();
    Settings = nullptr;
  }

  // A desk's module, named by the settings.
  static TObjectPtr<TdmDatabase> desk() { return MakeObject<TdmDatabase>(nullptr); }

  static Integer store(TdmDatabase& dm, const std::string& drawer, Integer user = -1) {
    return dm.AddCounting(user, EncodeDate(2026, 12, 11), test::CountingDetails({{5, "Total", 0, "10"}}), "EUR",
                          drawer, "Shop", Currency(10));
  }

  // The rows of COUNTINGS with that drawer, as the administrator reads them.
  static int countWithDrawer(const std::string& drawer) {
    const std::string out = server->Isql("SET LIST ON;\nSELECT COUNT(*) AS N FROM COUNTINGS WHERE CASHDRAWER = '" +
                                             drawer + "';\n",
                                         "'" + server->Name("shop.fdb") + "'");
    for (const std::string& line : ListLines(out))
      if (line.rfind("N ", 0) == 0) return std::stoi(line.substr(2));
    ADD_FAILURE() << out;
    return -1;
  }

  static FirebirdServer* server;
  TObjectPtr<TSettings> settings;
};

FirebirdServer* Server::server = nullptr;

TEST_F(Server, PxtoolCreatesOnlyWithCreateAndNeverTwice) {
  // A name with a port is a server name: without --create it is only
  // connected to, and nothing appears on the server.
  const std::string missing = server->Name("missing.fdb");
  EXPECT_NE('0', run(adminEnv() + " '" PX_PXTOOL_PATH "' counting init '" + missing + "'")[0]);
  EXPECT_FALSE(std::filesystem::exists(server->Path("missing.fdb")));
  // An existing database is refused by --create and left as it was.
  const std::string again =
      run(adminEnv() + " '" PX_PXTOOL_PATH "' counting init --create '" + server->Name("shop.fdb") + "'");
  EXPECT_NE('0', again[0]) << again;
  EXPECT_NE(std::string::npos, again.find("Could not create the database")) << again;
  EXPECT_EQ("0: ", run(adminEnv() + " '" PX_PXTOOL_PATH "' counting init '" + server->Name("shop.fdb") + "'"));
}

TEST_F(Server, TwoDesksStoreConcurrentlyAsTheShopsUser) {
  constexpr int perDesk = 15;
  std::vector<Integer> ids[2];
  std::string failures[2];
  {
    TObjectPtr<TdmDatabase> desks[2] = {desk(), desk()};
    // Connected before the race, so that both store at once.
    for (auto& d : desks) d->OpenDatabase();
    EXPECT_EQ(DeskUser, desks[0]->DB->UserName());
    std::atomic<int> ready{0};
    auto work = [&](int i) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      try {
        for (int n = 0; n < perDesk; ++n) ids[i].push_back(store(*desks[i], "RACE"));
      } catch (const Exception& e) {
        failures[i] = e.Message();
      }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
  }
  EXPECT_EQ("", failures[0]);
  EXPECT_EQ("", failures[1]);
  std::set<Integer> distinct(ids[0].begin(), ids[0].end());
  distinct.insert(ids[1].begin(), ids[1].end());
  EXPECT_EQ(2u * perDesk, distinct.size());
  EXPECT_EQ(2 * perDesk, countWithDrawer("RACE"));
}

TEST_F(Server, TheShopsUserCannotTouchOtherDatabasesNorLogins) {
  // Another database on the same server, the administrator's.
  const std::string other = server->Name("other.fdb");
  server->Isql("CREATE DATABASE '" + other +
               "';\nCREATE TABLE T (V INTEGER);\nINSERT INTO T VALUES (1);\nCOMMIT;\n");
  const std::string login = std::string(" -user ") + DeskUser + " -password \"desk'pw 1\" ";
  const std::string changed =
      server->Isql("UPDATE T SET V = 2;\nINSERT INTO T VALUES (3);\nDROP TABLE T;\nCOMMIT;\n", login + "'" + other + "'");
  EXPECT_NE(std::string::npos, changed.find("no permission")) << changed;
  const std::string logins = server->Isql(
      "CREATE USER INTRUDER PASSWORD 'x';\nALTER USER SYSDBA PASSWORD 'taken';\nDROP USER PXDESK;\nCOMMIT;\n",
      login + "'" + server->Name("shop.fdb") + "'");
  EXPECT_NE(std::string::npos, logins.find("no permission")) << logins;
  // Nothing changed: the rows, the administrator's password, the logins.
  const std::string rows = server->Isql("SET LIST ON;\nSELECT SUM(V) AS S, COUNT(*) AS N FROM T;\n"
                                        "SELECT COUNT(*) AS U FROM SEC$USERS;\n",
                                        "'" + other + "'");
  EXPECT_EQ((std::vector<std::string>{"S 1", "N 1", "U 2"}), ListLines(rows)) << rows;
}

// The README's grants, as the desks use them: every statement of the users,
// count and history screens works as the shop's login, while whatever would
// break another desk or change what was stored is refused: inserting rows
// with numbers of its own, moving a generator (every desk's next Finalize
// would meet a duplicate number), renumbering an employee (every desk's next
// new employee would), changing or removing a stored counting, and changing
// the schema or the grants.
TEST_F(Server, TheDesksGrantsServeEveryScreenAndNoMore) {
  TObjectPtr<TdmDatabase> dm = desk();
  // Users screen: add, edit, delete, list.
  const Integer kept = dm->AddUser("Mara");
  const Integer gone = dm->AddUser("Piet");
  EXPECT_NO_THROW(dm->EditUser(kept, "Mara B", 0));
  EXPECT_NO_THROW(dm->DeleteUser(gone));
  IMemDataSet users;
  dm->GetUsers(users);
  ASSERT_EQ(1, users->GetRecordCount());
  EXPECT_EQ("Mara B", users->First()->GetAnsiStringByName("NAME"));
  // Count screen: store; history: list and report.
  const Integer id = store(*dm, "GRANTS", kept);
  IMemDataSet countings;
  dm->GetCountings(countings);
  EXPECT_NE(nullptr, countings->FindInteger(countings->FindIndexOnFieldName("ID"), id));
  EXPECT_FALSE(dm->LoadCountingReportContent(id).CSVLines.empty());
  // A user with countings stays.
  EXPECT_ANY_THROW(dm->DeleteUser(kept));
  // The newest employee, without countings: nothing but the grants keeps
  // her number.
  const Integer newest = dm->AddUser("Kees");

  // What the administrator sees: the generators, the rows, the schema and
  // the grants.
  const std::string database = "'" + server->Name("shop.fdb") + "'";
  auto state = [&] {
    return ListLines(server->Isql(
        "SET LIST ON;\n"
        "SELECT GEN_ID(COUNTINGIDS, 0) AS C, GEN_ID(USERIDS, 0) AS U FROM RDB$DATABASE;\n"
        "SELECT LIST(ID || ':' || NAME || ':' || STATUS) AS USERS FROM (SELECT * FROM USERS ORDER BY ID);\n"
        "SELECT LIST(ID || ':' || USERID || ':' || CASHDRAWER || ':' || TOTALVALUE) AS COUNTINGS "
        "FROM (SELECT * FROM COUNTINGS ORDER BY ID);\n"
        "SELECT COUNT(*) AS RELATIONS FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0;\n"
        "SELECT LIST(TRIM(RDB$TRIGGER_NAME) || ':' || RDB$TRIGGER_INACTIVE || ':' || "
        "OCTET_LENGTH(RDB$TRIGGER_SOURCE)) AS TRIGGERS FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0;\n"
        "SELECT LIST(TRIM(RDB$PROCEDURE_NAME) || ':' || OCTET_LENGTH(RDB$PROCEDURE_SOURCE)) AS PROCEDURES "
        "FROM RDB$PROCEDURES WHERE RDB$SYSTEM_FLAG = 0;\n"
        "SELECT COUNT(*) AS CONSTRAINTS FROM RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME IN "
        "('USERS', 'COUNTINGS');\n"
        "SELECT COUNT(*) AS GRANTS FROM RDB$USER_PRIVILEGES;\n",
        database));
  };
  const std::vector<std::string> before = state();
  ASSERT_GE(before.size(), 10u) << ::testing::PrintToString(before);
  const std::string login = std::string(" -user ") + DeskUser + " -password \"desk'pw 1\" " + database;
  const std::string countingId = std::to_string(id);
  for (const std::string& statement : {
           // Rows with numbers of the desk's own choosing.
           "INSERT INTO COUNTINGS (ID, USERID, \"WHEN\", \"VALUES\", VALUTA, CASHDRAWER, COMPANYNAME, "
           "TOTALVALUE) VALUES (" + std::to_string(id + 1) + ", -1, CURRENT_TIMESTAMP, 'x', 'EUR', 'CHOSEN', 'Shop', 1);",
           std::string("INSERT INTO USERS (ID, NAME, STATUS) VALUES (999, 'Chosen', 1);"),
           // The generators.
           std::string("SELECT GEN_ID(COUNTINGIDS, -5) FROM RDB$DATABASE;"),
           std::string("SELECT GEN_ID(USERIDS, -5) FROM RDB$DATABASE;"),
           std::string("SET GENERATOR COUNTINGIDS TO 0;"),
           std::string("ALTER SEQUENCE USERIDS RESTART WITH 0;"),
           // An employee's number, alone or with the columns a desk may change.
           "UPDATE USERS SET ID = " + std::to_string(newest + 1) + " WHERE ID = " + std::to_string(newest) + ";",
           "UPDATE USERS SET NAME = 'X', STATUS = 1, ID = 998 WHERE ID = " + std::to_string(newest) + ";",
           // Stored countings.
           "UPDATE COUNTINGS SET TOTALVALUE = 0 WHERE ID = " + countingId + ";",
           "UPDATE COUNTINGS SET USERID = -1 WHERE ID = " + countingId + ";",
           "DELETE FROM COUNTINGS WHERE ID = " + countingId + ";",
           // The schema.
           std::string("DROP TABLE COUNTINGS;"),
           std::string("DROP PROCEDURE ADDCOUNTING;"),
           std::string("DROP TRIGGER COUNTINGS_BI;"),
           std::string("ALTER TRIGGER USERS_BI INACTIVE;"),
           std::string("ALTER TABLE COUNTINGS DROP CONSTRAINT FK_COUNTINGS_1;"),
           std::string("ALTER TABLE USERS ADD EXTRA INTEGER;"),
           std::string("SET TERM ^ ;\nALTER PROCEDURE ADDUSER (NAME VARCHAR(80)) RETURNS (ID INTEGER) AS\n"
                       "BEGIN ID = 1; SUSPEND; END^\nSET TERM ; ^"),
           std::string("SET TERM ^ ;\nCREATE TRIGGER COUNTINGS_BU FOR COUNTINGS ACTIVE BEFORE INSERT POSITION 1 AS\n"
                       "BEGIN NEW.TOTALVALUE = 0; END^\nSET TERM ; ^"),
           // The grants.
           std::string("GRANT UPDATE ON USERS TO USER PXDESK;"),
           std::string("GRANT INSERT, UPDATE, DELETE ON COUNTINGS TO PUBLIC;"),
           std::string("REVOKE EXECUTE ON PROCEDURE ADDCOUNTING FROM USER PXDESK;"),
       }) {
    SCOPED_TRACE(statement);
    const std::string out = server->Isql(statement + "\nCOMMIT;\n", login);
    // Refused for want of the right, not for another reason.
    EXPECT_TRUE(out.find("no permission") != std::string::npos ||
                out.find("privilege with grant option") != std::string::npos ||
                out.find("is not grantor") != std::string::npos)
        << out;
  }
  EXPECT_EQ(before, state());
  // And the next counting gets the next number, the next employee hers.
  EXPECT_EQ(id + 1, store(*dm, "GRANTS"));
  const Integer next = dm->AddUser("Joke");
  EXPECT_EQ(next, newest + 1);
  dm->DeleteUser(next);
  dm->DeleteUser(newest);
}

// A login made with the README's older, wide grant on USERS could renumber
// employees; the README's REVOKE block narrows it to what the desks change.
TEST_F(Server, TheREADMEsRevokeNarrowsAWideGrant) {
  const std::string revoke = ReadmeSqlBlock(1);
  ASSERT_NE(std::string::npos, revoke.find("REVOKE UPDATE ON USERS FROM USER PXDESK;")) << revoke;
  const std::string database = "'" + server->Name("shop.fdb") + "'";
  const std::string login = std::string(" -user ") + DeskUser + " -password \"desk'pw 1\" " + database;
  TObjectPtr<TdmDatabase> dm = desk();
  const Integer user = dm->AddUser("Wide");
  const std::string renumber =
      "UPDATE USERS SET ID = " + std::to_string(user + 500) + " WHERE ID = " + std::to_string(user) + ";\nCOMMIT;\n";
  const std::string back =
      "UPDATE USERS SET ID = " + std::to_string(user) + " WHERE ID = " + std::to_string(user + 500) + ";\nCOMMIT;\n";
  ASSERT_EQ("", server->Isql("GRANT UPDATE ON USERS TO USER PXDESK;\nCOMMIT;\n", database));
  // The wide grant lets the desk renumber (put back at once).
  EXPECT_EQ("", server->Isql(renumber, login));
  EXPECT_EQ("", server->Isql(back, login));
  // Narrowed: the number stays, name and status still change.
  ASSERT_EQ("", server->Isql(revoke, database));
  EXPECT_NE(std::string::npos, server->Isql(renumber, login).find("no permission"));
  EXPECT_NO_THROW(dm->EditUser(user, "Narrow", 0));
  IMemDataSet users;
  dm->GetUsers(users);
  std::string name;
  for (TMemRecord* r = users->First(); r; r = r->GetNext())
    if (r->GetIntegerByName("ID") == user) name = r->GetAnsiStringByName("NAME");
  EXPECT_EQ("Narrow", name);
  dm->DeleteUser(user);
}

TEST_F(Server, ADeskReconnectsAfterTheServerRestarted) {
  TObjectPtr<TdmDatabase> dm = desk();
  store(*dm, "RESTART");
  ASSERT_TRUE(dm->DB->Connected());
  // The desk is idle while the server goes and comes back.
  server->Stop();
  server->Start();
  // The next Finalize stores the counting on the sheet: once.
  EXPECT_NO_THROW(store(*dm, "RESTART"));
  EXPECT_EQ(2, countWithDrawer("RESTART"));
  // While the server is away, the desk says so in plain words and stores
  // nothing; once it is back, the counting goes in.
  server->Stop();
  try {
    store(*dm, "RESTART");
    ADD_FAILURE() << "stored without a server";
  } catch (const EDatabaseUnavailable& e) {
    EXPECT_NE(std::string::npos, e.Message().find("The counting was not stored")) << e.Message();
  }
  server->Start();
  EXPECT_NO_THROW(store(*dm, "RESTART"));
  EXPECT_EQ(3, countWithDrawer("RESTART"));
}

TEST_F(Server, AHungServerEndsTheCallWithinTheBound) {
  TObjectPtr<TdmDatabase> dm = desk();
  dm->OpenDatabase();
  bool stopOnce = true;
  dm->OnConnectedCall = [&] {
    if (!std::exchange(stopOnce, false)) return;
    server->Freeze();
  };
  const auto start = std::chrono::steady_clock::now();
  std::string message;
  try {
    store(*dm, "HUNG");
    ADD_FAILURE() << "stored on a stopped server";
  } catch (const EDatabaseUnavailable& e) {
    message = e.Message();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // The bound is 3 s; anything near the operating system's own time-outs
  // (a minute and more) means the call was not ended.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_NE(std::string::npos, message.find("did not answer within 3 seconds")) << message;
  EXPECT_NE(std::string::npos, message.find("The counting was not stored")) << message;
  EXPECT_FALSE(dm->DB->Connected());
  // Connecting to the stopped server ends within the bound too.
  TObjectPtr<TdmDatabase> late = desk();
  const auto connecting = std::chrono::steady_clock::now();
  EXPECT_THROW(late->OpenDatabase(), EDatabaseUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - connecting, std::chrono::seconds(15));
  // And so does letting go of a connection, as the program ends.
  server->Thaw();
  TObjectPtr<TdmDatabase> leaving = desk();
  leaving->OpenDatabase();
  server->Freeze();
  const auto ending = std::chrono::steady_clock::now();
  leaving.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(15));
  server->Thaw();
  // Nothing claimed stored that was not: the next try stores it once.
  EXPECT_EQ(0, countWithDrawer("HUNG"));
  EXPECT_NO_THROW(store(*dm, "HUNG"));
  EXPECT_EQ(1, countWithDrawer("HUNG"));
}

// A call on the module's worker waits for a frozen server without holding
// up the caller: thawed, it goes on where it stood and stores once. Given
// up with Cancel, the caller is free within a second in every state of the
// call: attached (the call is aborted), attaching (nothing can abort it: it
// is left behind on a connection of its own and stops once it has
// attached), or with its write sent (then it may or may not have been
// stored, and says so). Nothing is stored behind the caller's back, and the
// desk's next call works on a fresh connection.
TEST_F(Server, ACallOnTheWorkerGoesOnAfterAThawOrEndsAtCancel) {
  settings->DatabaseTimeout = 60;
  enum Way { Thaw, CancelAttached, CancelAttaching, CancelSent };
  for (const Way way : {Thaw, CancelAttached, CancelAttaching, CancelSent}) {
    const char* names[] = {"WTHAW", "WATTACHED", "WATTACHING", "WSENT"};
    const std::string drawer = names[way];
    SCOPED_TRACE(drawer);
    TObjectPtr<TdmDatabase> dm = desk();
    dm->CallsOnWorker = true;
    std::atomic<bool> stopOnce = true;
    if (way == CancelAttaching) {
      server->Freeze();
    } else if (way == CancelSent) {
      dm->OnBeforeCommit = [&] {
        if (stopOnce.exchange(false)) server->Freeze();
      };
    } else {
      dm->OnConnectedCall = [&] {
        if (stopOnce.exchange(false)) server->Freeze();
      };
    }
    bool done = false;
    std::exception_ptr failure;
    dm->RunWaiting([&dm, drawer] { store(*dm, drawer); },
                   [&](std::exception_ptr f) {
                     failure = f;
                     done = true;
                   });
    auto pumpUntil = [&](std::chrono::milliseconds bound, const std::function<bool()>& until) {
      const auto end = std::chrono::steady_clock::now() + bound;
      while (!until() && std::chrono::steady_clock::now() < end) {
        CheckSynchronize(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return until();
    };
    pumpUntil(std::chrono::seconds(2), [&] { return done; });
    EXPECT_FALSE(done);
    EXPECT_TRUE(dm->Waiting());
    const auto start = std::chrono::steady_clock::now();
    if (way == Thaw)
      server->Thaw();
    else
      dm->CancelWaiting();
    ASSERT_TRUE(pumpUntil(std::chrono::seconds(20), [&] { return done; }));
    const auto took = std::chrono::steady_clock::now() - start;
    if (way == Thaw) {
      EXPECT_FALSE(failure);
      EXPECT_EQ(1, countWithDrawer(drawer));
      continue;
    }
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_FALSE(dm->Waiting());
    Integer pending = -1;
    std::string message;
    try {
      std::rethrow_exception(failure);
    } catch (const EDatabaseStoreUncertain& e) {
      pending = e.PendingID;
      message = e.Message();
    } catch (const EDatabaseUnavailable& e) {
      message = e.Message();
    }
    if (way == CancelSent) {
      EXPECT_GT(pending, 0) << message;
      EXPECT_NE(std::string::npos, message.find("may or may not have been stored")) << message;
    } else {
      EXPECT_EQ(-1, pending) << message;
      EXPECT_NE(std::string::npos, message.find("was cancelled")) << message;
    }
    // The call left behind goes on once the server does: it stores
    // nothing (it stops at its check once attached, or its aborted
    // connection takes no commit).
    server->Thaw();
    ASSERT_TRUE(pumpUntil(std::chrono::seconds(30), [&] { return !dm->CallsLeftRunning(); }));
    const std::string details = test::CountingDetails({{5, "Total", 0, "10"}});
    if (way == CancelSent) {
      // Its commit had gone out: whatever the server made of it, the
      // lookup tells, and the counting is there once at most.
      const Integer found =
          dm->FindStoredCounting(pending, -1, EncodeDate(2026, 12, 11), details, "EUR", drawer, Currency(10));
      EXPECT_TRUE(found == 0 || found == pending) << found;
      EXPECT_EQ(found ? 1 : 0, countWithDrawer(drawer));
      if (found) continue;
    } else {
      EXPECT_EQ(0, countWithDrawer(drawer));
    }
    // The desk goes on, on a fresh connection: stored once, and found by
    // what identifies it as well as by its number.
    done = false;
    auto id = std::make_shared<Integer>(0);
    dm->RunWaiting([&dm, drawer, id] { *id = store(*dm, drawer); },
                   [&](std::exception_ptr f) {
                     failure = f;
                     done = true;
                   });
    ASSERT_TRUE(pumpUntil(std::chrono::seconds(20), [&] { return done; }));
    EXPECT_FALSE(failure);
    EXPECT_EQ(1, countWithDrawer(drawer));
    EXPECT_EQ(*id, dm->FindStoredCounting(0, -1, EncodeDate(2026, 12, 11), details, "EUR", drawer, Currency(10)));
    EXPECT_EQ(*id, dm->FindStoredCounting(*id, -1, EncodeDate(2026, 12, 11), details, "EUR", drawer, Currency(10)));
    EXPECT_EQ(0, dm->FindStoredCounting(0, -1, EncodeDate(2026, 12, 11), details, "EUR", drawer, Currency(11)));
  }
}

// A connection that breaks while the counting is being committed leaves the
// desk unable to know whether it was stored: it says so, names the counting
// to look for, and never stores it a second time on its own.
TEST_F(Server, ABreakWhileCommittingIsReportedAndNeverRetried) {
  struct Case {
    const char* drawer;
    void (FirebirdServer::*stop)();
    void (FirebirdServer::*restart)();
  } cases[] = {{"KILLED", &FirebirdServer::Stop, &FirebirdServer::Start},
               {"FROZEN", &FirebirdServer::Freeze, &FirebirdServer::Thaw}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drawer);
    TObjectPtr<TdmDatabase> dm = desk();
    dm->OpenDatabase();
    bool once = true;
    dm->OnBeforeCommit = [&] {
      if (std::exchange(once, false)) (server->*c.stop)();
    };
    std::string message;
    try {
      store(*dm, c.drawer);
      ADD_FAILURE() << "no break seen";
    } catch (const EDatabaseStoreUncertain& e) {
      message = e.Message();
    }
    (server->*c.restart)();
    EXPECT_NE(std::string::npos, message.find("may or may not have been stored")) << message;
    // Whatever the server made of the half-sent commit, the counting is
    // there once at most.
    const int stored = countWithDrawer(c.drawer);
    EXPECT_LE(stored, 1);
    EXPECT_NE(std::string::npos, message.find("while counting ")) << message;
    // The desk works on.
    EXPECT_NO_THROW(store(*dm, c.drawer));
    EXPECT_EQ(stored + 1, countWithDrawer(c.drawer));
  }
}

// What failed and where, in one sentence each; the server, database, user
// and the engine's text and codes in the details only.
TEST_F(Server, MessagesSayWhatFailedAndWhereWithTheEngineTextInTheDetails) {
  // Making the local files is slow on a loaded machine.
  settings->DatabaseTimeout = 30;
  test::TempDir local;
  const std::string unreadable = local.File("unreadable.fdb"), readOnly = local.File("readonly.fdb");
  for (const std::string& file : {unreadable, readOnly}) {
    TObjectPtr<TdmDatabase> maker = desk();
    maker->DB->SetDatabaseName(file);
    maker->OpenDatabase();
  }
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
  const std::string shop = server->Name("shop.fdb"), host = "127.0.0.1/" + std::to_string(server->Port());
  const int closed = FirebirdServer::FreePort();
  struct Case {
    const char* name;
    std::string database, password;
    std::string headline;  // the whole message
    const char* engine;    // in the details
    int operation;         // 0 open, 1 store, 2 store with the server stopped before the commit
  } cases[] = {
      {"unreadable", unreadable, DeskPassword,
       "The database file " + unreadable +
           " may not be read by this program's user. Give your user the right to read and write that file, then "
           "try again.",
       "Error while trying to open file", 0},
      {"read-only", readOnly, DeskPassword,
       "The database file " + readOnly +
           " may only be read, so nothing can be stored in it. Give your user the right to write that file, then "
           "try again.",
       "GDS Code", 1},
      {"missing", server->Name("missing.fdb"), DeskPassword,
       "The database server " + host + " has no database " + server->Path("missing.fdb") + ", or may not open it.",
       "GDS Code", 0},
      {"refused", shop, "wrong", "The database server " + host + " refused the login of user PXDESK.", "GDS Code",
       0},
      {"unknown host", "no-such-host.invalid:/srv/shop.fdb", DeskPassword,
       "Could not connect to the database server no-such-host.invalid as user PXDESK: no computer of that name is "
       "known.",
       "GDS Code", 0},
      {"closed port", "127.0.0.1/" + std::to_string(closed) + ":/srv/shop.fdb", DeskPassword,
       "Could not connect to the database server 127.0.0.1/" + std::to_string(closed) +
           " as user PXDESK: nothing answers on its port.",
       "GDS Code", 0},
      {"uncertain", shop, DeskPassword,
       "The connection to the database server " + host +
           " broke while counting # (counted " + FormatDateTime(FormatSettings.LongTimeFormat, EncodeDate(2026, 12, 11)) +
           ", 10.00 EUR) was being stored: it may or may not have been stored.",
       "Error reading data from the connection.\r\nUnsuccessful execution caused by a system error", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings->Database = c.database;
    settings->DatabasePassword = c.password;
    TObjectPtr<TdmDatabase> dm = desk();
    std::string headline, details;
    Integer pending = 0;
    {
      test::WithoutFileRights user;
      if (c.operation == 2) {
        dm->OpenDatabase();
        dm->OnBeforeCommit = [] { server->Stop(); };
      }
      try {
        if (c.operation == 0)
          dm->OpenDatabase();
        else
          store(*dm, "MESSAGES");
        ADD_FAILURE() << "no failure";
      } catch (const EDatabaseStoreUncertain& e) {
        headline = e.Message();
        details = e.Details();
        pending = e.PendingID;
      } catch (const EDatabaseUnavailable& e) {
        headline = e.Message();
        details = e.Details();
      }
    }
    server->Start();
    std::string expected = c.headline;
    if (const size_t at = expected.find('#'); at != std::string::npos) expected.replace(at, 1, IntToStr(pending));
    EXPECT_EQ(expected, headline) << details;
    std::string where, path;
    TDBCDataBase::SplitDatabaseName(c.database, where, path);
    EXPECT_EQ(0u, details.find("Server: " + (where.empty() ? std::string("(this computer)") : where) +
                               "\r\nDatabase: " + path + "\r\nUser: "))
        << details;
    EXPECT_NE(std::string::npos, details.find(c.engine)) << details;
    EXPECT_EQ(std::string::npos, details.find(c.password == std::string("wrong") ? "wrong" : DeskPassword))
        << details;
  }
}

TEST_F(Server, ADeskWithoutALoginSendsNoneOfItsOwn) {
  // Without DatabaseUser the client library's environment decides; the
  // built-in login of the embedded engine never goes to a server.
  settings->DatabaseUser.clear();
  settings->DatabasePassword.clear();
  unsetenv("ISC_USER");
  unsetenv("ISC_PASSWORD");
  TObjectPtr<TdmDatabase> dm = desk();
  EXPECT_THROW(dm->OpenDatabase(), EDatabaseUnavailable);
  EXPECT_EQ("", dm->DB->UserName());
  EXPECT_EQ("", dm->DB->PassWord());
  setenv("ISC_USER", DeskUser, 1);
  setenv("ISC_PASSWORD", DeskPassword, 1);
  EXPECT_NO_THROW(dm->OpenDatabase());
  unsetenv("ISC_USER");
  unsetenv("ISC_PASSWORD");
}

TEST_F(Server, AnEmployeeDeletedOnAnotherDeskIsReportedAtFinalize) {
  TObjectPtr<TdmDatabase> a = desk(), b = desk();
  const Integer employee = a->AddUser("Mara");
  IMemDataSet users;
  b->GetUsers(users);
  a->DeleteUser(employee);
  EXPECT_THROW(store(*b, "GONE", employee), EEmployeeDeleted);
  EXPECT_EQ(0, countWithDrawer("GONE"));
  // The desk goes on working.
  EXPECT_NO_THROW(store(*b, "GONE"));
}

}  // namespace
}  // namespace px
