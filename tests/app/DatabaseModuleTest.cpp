// The database module against the real embedded engine: a fresh database
// file per test in a temporary folder, isql-fb as the peer that reads and
// writes the same files (only while the module is disconnected: the engine
// runs in one process at a time).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "AppTestSupport.h"
#include "CountingFixtures.h"
#include "app/UnitData.h"
#include "app/UnitSettings.h"
#include "dbclient/EngineLock.h"
#include "dbclient/IsqlPeer.h"
#include "dbclient/dbclib.h"
#include "pdf/gui/PdfGuiTestSupport.h"
#include "platform/core/DateTime.h"
#include "platform/core/DateTimeFormat.h"
#include "platform/core/FormatSettings.h"
#include "support/FileSizeLimit.h"
#include "support/FirebirdServer.h"
#include "support/TempDir.h"
#include "support/WithoutFileRights.h"
#include "support/Numbers.h"

namespace px {
namespace {

namespace fs = std::filesystem;
using test::ListLines;

class DatabaseModule : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("pxdata.fdb");
    dm = MakeObject<TdmDatabase>(nullptr);
    dm->DB->SetDatabaseName(path);
  }
  // Lets go of the file and runs the script through isql-fb.
  std::string isql(const std::string& script) {
    dm->DB->SetConnected(false);
    return test::RunIsql(path, "SET LIST ON;\n" + script, "ISO8859_1");
  }
  std::vector<std::string> isqlLines(const std::string& script) { return ListLines(isql(script)); }

  test::TempDir dir;
  std::string path;
  TObjectPtr<TdmDatabase> dm;
};

// The part of a schema statement that the engine keeps as source: from the
// line that starts with `from` on.
std::string sourceFrom(const std::string& statement, const std::string& from) {
  size_t at = statement.find("\r\n" + from + "\r\n");
  return at == std::string::npos ? "" : statement.substr(at + 2);
}

TEST_F(DatabaseModule, NewDatabaseHasTheWholeSchema) {
  dm->OpenDatabase();
  EXPECT_TRUE(dm->DB->Connected());
  std::vector<std::string> got = isqlLines(R"(
SELECT TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME) AS COL, F.RDB$FIELD_TYPE AS T,
  F.RDB$FIELD_LENGTH AS L, COALESCE(RF.RDB$NULL_FLAG, 0) AS NN, CAST(RF.RDB$DEFAULT_SOURCE AS VARCHAR(40)) AS DEF
FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE
WHERE RF.RDB$RELATION_NAME IN ('USERS', 'COUNTINGS') ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION;
SELECT TRIM(C.RDB$CONSTRAINT_NAME) || ' ' || TRIM(C.RDB$CONSTRAINT_TYPE) || ' ' || TRIM(C.RDB$RELATION_NAME) || '(' ||
  TRIM(S.RDB$FIELD_NAME) || ') ' || COALESCE(TRIM(R.RDB$CONST_NAME_UQ), '-') AS CONS
FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME
LEFT JOIN RDB$REF_CONSTRAINTS R ON R.RDB$CONSTRAINT_NAME = C.RDB$CONSTRAINT_NAME
WHERE C.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'FOREIGN KEY') ORDER BY C.RDB$CONSTRAINT_NAME;
SELECT TRIM(RDB$GENERATOR_NAME) AS GEN FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1;
SELECT TRIM(P.RDB$PROCEDURE_NAME) || '.' || TRIM(P.RDB$PARAMETER_NAME) || ' ' || P.RDB$PARAMETER_TYPE || ' ' ||
  F.RDB$FIELD_TYPE || ' ' || F.RDB$FIELD_LENGTH AS PARAM
FROM RDB$PROCEDURE_PARAMETERS P JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = P.RDB$FIELD_SOURCE
ORDER BY P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_TYPE, P.RDB$PARAMETER_NUMBER;
SELECT MON$PAGE_SIZE AS PAGE, MON$SQL_DIALECT AS DIALECT FROM MON$DATABASE;
SELECT TRIM(RDB$CHARACTER_SET_NAME) AS CS FROM RDB$DATABASE;
SELECT ID, NAME, STATUS FROM USERS;
)");
  std::vector<std::string> want = {
      "COL COUNTINGS.ID", "T 8", "L 4", "NN 1", "DEF <null>",
      "COL COUNTINGS.USERID", "T 8", "L 4", "NN 1", "DEF <null>",
      "COL COUNTINGS.WHEN", "T 35", "L 8", "NN 1", "DEF <null>",
      "COL COUNTINGS.VALUES", "T 37", "L 2048", "NN 1", "DEF <null>",
      "COL COUNTINGS.VALUTA", "T 37", "L 10", "NN 1", "DEF <null>",
      "COL COUNTINGS.CASHDRAWER", "T 37", "L 10", "NN 1", "DEF <null>",
      "COL COUNTINGS.COMPANYNAME", "T 37", "L 80", "NN 1", "DEF <null>",
      "COL COUNTINGS.TOTALVALUE", "T 16", "L 8", "NN 0", "DEF <null>",
      "COL USERS.ID", "T 8", "L 4", "NN 1", "DEF <null>",
      "COL USERS.NAME", "T 37", "L 64", "NN 1", "DEF <null>",
      "COL USERS.STATUS", "T 8", "L 4", "NN 1", "DEF DEFAULT 1",
      "CONS FK_COUNTINGS_1 FOREIGN KEY COUNTINGS(USERID) PK_USERS",
      "CONS PK_COUNTINGS PRIMARY KEY COUNTINGS(ID) -",
      "CONS PK_USERS PRIMARY KEY USERS(ID) -",
      "GEN COUNTINGIDS", "GEN USERIDS",
      "PARAM ADDCOUNTING.USERID 0 8 4", "PARAM ADDCOUNTING.WHEN 0 35 8", "PARAM ADDCOUNTING.VALUES 0 37 2048",
      "PARAM ADDCOUNTING.VALUTA 0 37 10", "PARAM ADDCOUNTING.CASHDRAWER 0 37 10",
      "PARAM ADDCOUNTING.COMPANYNAME 0 37 80", "PARAM ADDCOUNTING.TOTALVALUE 0 16 8", "PARAM ADDCOUNTING.ID 1 8 4",
      "PARAM ADDUSER.NAME 0 37 80", "PARAM ADDUSER.ID 1 8 4",
      "PAGE 4096", "DIALECT 3", "CS ISO8859_1",
      "ID -1", "NAME Anonymous", "STATUS -1"};
  EXPECT_EQ(want, got);

  // The engine keeps the bodies exactly as they were sent, CR LF included.
  got = isqlLines(R"(
SELECT TRIM(RDB$TRIGGER_NAME) AS NAME, TRIM(RDB$RELATION_NAME) AS REL, RDB$TRIGGER_TYPE AS T,
  RDB$TRIGGER_SEQUENCE AS SEQ, RDB$TRIGGER_INACTIVE AS OFF,
  CAST(RDB$TRIGGER_SOURCE AS VARCHAR(2000) CHARACTER SET OCTETS) AS SRC
FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY RDB$TRIGGER_NAME;
SELECT TRIM(RDB$PROCEDURE_NAME) AS NAME, CAST(RDB$PROCEDURE_SOURCE AS VARCHAR(2000) CHARACTER SET OCTETS) AS SRC
FROM RDB$PROCEDURES ORDER BY RDB$PROCEDURE_NAME;
)");
  const auto& schema = SchemaStatements();
  want = {"NAME COUNTINGS_BI", "REL COUNTINGS", "T 1", "SEQ 0", "OFF 0", "SRC " + test::HexText(sourceFrom(schema[7], "AS")),
          "NAME USERS_BI", "REL USERS", "T 1", "SEQ 0", "OFF 0", "SRC " + test::HexText(sourceFrom(schema[8], "as")),
          "NAME ADDCOUNTING", "SRC " + test::HexText(sourceFrom(schema[9], "begin")),
          "NAME ADDUSER", "SRC " + test::HexText(sourceFrom(schema[10], "begin"))};
  EXPECT_EQ(want, got);
}

TEST_F(DatabaseModule, FailedCreationLeavesNoFileAndTheNextOpenBuildsItAll) {
  for (int failing = 0; failing < 12; ++failing) {
    SCOPED_TRACE(failing);
    dm->OnSchemaStatement = [&](int step, std::string& sql) {
      if (step == failing) sql += " nonsense";
    };
    EXPECT_THROW(dm->OpenDatabase(), EDBCError);
    EXPECT_FALSE(dm->DB->Connected());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(dm->Tr->InTransaction());
  }
  dm->OnSchemaStatement = nullptr;
  dm->OpenDatabase();
  EXPECT_EQ(1, dm->AddUser("Jan"));
  EXPECT_EQ(std::vector<std::string>({"N 2", "P 2", "G 1"}),
            isqlLines("SELECT COUNT(*) AS N FROM USERS; SELECT COUNT(*) AS P FROM RDB$PROCEDURES;"
                      "SELECT GEN_ID(USERIDS, 0) AS G FROM RDB$DATABASE;"));
}

// A full disk at the first use stops the creation inside the schema
// statements: no file is left under either name, the message says what to
// do, and once there is room the next try builds the whole database. What a
// full disk leaves inside CREATE DATABASE (the first 421,888 bytes of a new
// database), or a crash at any point, goes at the next try.
//
// The engine keeps its lock table and monitoring data in files of 1 MiB
// that it maps into memory; under a smaller limit it faults on them, so the
// limit comes once they exist, after CREATE DATABASE (its file then has 960
// KiB).
TEST_F(DatabaseModule, AFullDiskLeavesNoFileAndTheNextTryBuildsItAll) {
  // The file's size after CREATE DATABASE and once complete.
  uintmax_t created = 0, complete = 0;
  std::string firstBytes;
  {
    TObjectPtr<TdmDatabase> reference = MakeObject<TdmDatabase>(nullptr);
    const std::string file = dir.File("reference.fdb");
    reference->DB->SetDatabaseName(file);
    reference->OnSchemaStatement = [&](int step, std::string&) {
      if (step == 0) created = fs::file_size(CreationFileName(file));
    };
    reference->OpenDatabase();
    reference->DB->SetConnected(false);
    complete = fs::file_size(file);
    firstBytes = test::ReadFileBytes(file).substr(0, 421888);
  }
  ASSERT_LT(created, complete);
  // The disk fills up once CREATE DATABASE is done, before the schema is.
  std::optional<test::FileSizeLimit> full;
  bool schema = false;
  dm->OnSchemaStatement = [&](int step, std::string&) {
    schema = true;
    if (step == 0) full.emplace(created + 4096);
  };
  std::string message, details;
  try {
    dm->OpenDatabase();
    ADD_FAILURE() << "created on a full disk";
  } catch (const EDatabaseFileProblem& e) {
    message = e.Message();
    details = e.Details();
  }
  full.reset();
  EXPECT_TRUE(schema);
  EXPECT_EQ(0u, message.find("There is no room to write the database file " + path + ":")) << message;
  EXPECT_NE(std::string::npos, details.find("GDS Code")) << details;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(CreationFileName(path)));
  EXPECT_FALSE(dm->DB->Connected());

  test::WriteFileBytes(CreationFileName(path), firstBytes);
  dm->OnSchemaStatement = nullptr;
  dm->OpenDatabase();
  EXPECT_EQ(1, dm->AddUser("Jan"));
  EXPECT_FALSE(fs::exists(CreationFileName(path)));
  EXPECT_EQ(std::vector<std::string>({"N 2"}), isqlLines("SELECT COUNT(*) AS N FROM USERS;"));
}

// A database file the shop can mend: each says so in one plain sentence
// with the engine's text as details, instead of the engine's text alone.
TEST_F(DatabaseModule, FileProblemsAreToldPlainlyWithTheEngineTextInTheDetails) {
  const std::string locked = dir.File("locked");
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // A database that may only be read.
  const std::string readOnly = dir.File("readonly.fdb");
  {
    TObjectPtr<TdmDatabase> maker = MakeObject<TdmDatabase>(nullptr);
    maker->DB->SetDatabaseName(readOnly);
    maker->OpenDatabase();
  }
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  test::WriteFileBytes(dir.File("text.fdb"), std::string(16384, 'x'));
  struct Case {
    std::string file, says;
  } cases[] = {
      {readOnly, "may only be read"},
      {locked + "/pxdata.fdb", "cannot be made"},
      {dir.File("missing/pxdata.fdb"), "cannot be made"},
      {dir.File("text.fdb"), "is not a database of this program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TObjectPtr<TdmDatabase> m = MakeObject<TdmDatabase>(nullptr);
    m->DB->SetDatabaseName(c.file);
    test::WithoutFileRights user;
    try {
      m->OpenDatabase();
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseFileProblem& e) {
      EXPECT_NE(std::string::npos, e.Message().find(c.file + " " + c.says)) << e.Message();
      EXPECT_EQ(std::string::npos, e.Message().find("GDS")) << e.Message();
      EXPECT_NE(std::string::npos, e.Details().find("GDS Code: 3355443")) << e.Details();
    }
    EXPECT_FALSE(fs::exists(CreationFileName(c.file)));
  }
}

// The sentences come from what the engine's status says, the operating
// system's error number included: both kinds of a full disk among them.
TEST(DatabaseProblems, SentenceByStatus) {
  struct Case {
    std::vector<Integer> codes;
    Integer os;
    const char* says;  // "" for an error that stays the engine's
  } cases[] = {
      {{isc_io_error, isc_io_write_err}, ENOSPC, "There is no room"},
      {{isc_io_error, isc_io_write_err}, EFBIG, "There is no room"},
      {{isc_no_priv}, 0, "may only be read"},
      {{isc_io_error, isc_io_open_err}, EACCES, "may only be read"},
      {{isc_io_error, isc_io_create_err}, EACCES, "cannot be made"},
      {{isc_io_error, isc_io_open_err}, ENOENT, "cannot be made"},
      {{isc_bad_db_format}, 0, "is not a database"},
      {{335544569}, 0, ""},  // an SQL error
      {{isc_io_error, isc_io_read_err}, EIO, ""},
  };
  test::TempDir dir;
  const std::string file = dir.File("exists.fdb");
  test::WriteFileBytes(file, "x");
  for (const Case& c : cases) {
    EDBCError e("engine text");
    e.GDSCode = c.codes.front();
    e.Codes = c.codes;
    e.OSError = c.os;
    const std::string got = PlainDatabaseProblem(e, c.codes.back() == isc_io_create_err || c.os == ENOENT
                                                        ? dir.File("new.fdb")
                                                        : file);
    if (*c.says) EXPECT_NE(std::string::npos, got.find(c.says)) << got;
    else EXPECT_EQ("", got);
  }
}

// A database file that may only be read: History reads a temporary copy of
// it, every write is refused with the plain sentence, and opening it for
// use (as Count does) says what is wrong with the file itself.
TEST_F(DatabaseModule, AReadOnlyFileIsReadFromACopyAndNothingIsWritten) {
  dm->OpenDatabase();
  dm->AddCounting(-1, EncodeDate(2026, 12, 11), test::CountingDetails({{5, "Total", 0, "10"}}), "EUR", "K1", "Shop",
                  Currency(10));
  dm->DB->SetConnected(false);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = test::ReadFileBytes(path);
  std::string copy;
  {
    test::WithoutFileRights user;
    dm->OpenForReading();
    ASSERT_TRUE(dm->ReadingCopy());
    copy = dm->DB->DatabaseName();
    EXPECT_NE(path, copy);
    IMemDataSet countings;
    dm->GetCountings(countings);
    EXPECT_EQ(1, countings->GetRecordCount());
    EXPECT_THROW(dm->AddUser("Jan"), EDatabaseFileProblem);
    try {
      dm->OpenDatabase();
      ADD_FAILURE() << "opened for use";
    } catch (const EDatabaseFileProblem& e) {
      EXPECT_NE(std::string::npos, e.Message().find(path + " may only be read")) << e.Message();
    }
    EXPECT_FALSE(dm->ReadingCopy());
    EXPECT_EQ(path, dm->DB->DatabaseName());
  }
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(before, test::ReadFileBytes(path));
}

TEST_F(DatabaseModule, ADatabaseWithoutTheAnonymousUserGainsIt) {
  std::string out = test::RunIsql("", "CREATE DATABASE '" + path + "' DEFAULT CHARACTER SET ISO8859_1;\n"
                                  "CREATE TABLE USERS (ID INTEGER NOT NULL, NAME VARCHAR(64) NOT NULL, "
                                  "STATUS INTEGER DEFAULT 1 NOT NULL);\n"
                                  "INSERT INTO USERS VALUES (5, 'Piet', 0);\nCOMMIT;\n");
  ASSERT_EQ("", out);
  dm->OpenDatabase();
  IMemDataSet users;
  dm->GetUsers(users);
  ASSERT_EQ(1, users->GetRecordCount());
  EXPECT_EQ("Piet", users->First()->GetAnsiStringByName("NAME"));
  EXPECT_EQ(std::vector<std::string>({"ID -1", "NAME Anonymous", "STATUS -1", "ID 5", "NAME Piet", "STATUS 0"}),
            isqlLines("SELECT ID, NAME, STATUS FROM USERS ORDER BY ID;"));
}

TEST_F(DatabaseModule, ARemoteNameIsNeverCreatedHere) {
  // The standard port may have a server of the machine's own behind it
  // (which then refuses the login) or nobody: either way no file is made
  // here, the embedded engine's built-in login is never offered, and the
  // message names the server and the database. On a port found free just
  // now nobody listens, and the module says so.
  const std::string freePort = std::to_string(test::FirebirdServer::FreePort());
  const struct {
    std::string name, server;
    std::string message;  // empty: either answer
  } cases[] = {{"localhost:" + path, "localhost", ""},
               {"localhost/" + freePort + ":" + path, "localhost/" + freePort,
                "Could not connect to the database server localhost/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dm->DB->SetDatabaseName(c.name);
    try {
      dm->OpenDatabase();
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseUnavailable& e) {
      if (!c.message.empty()) {
        EXPECT_EQ(0u, e.Message().find(c.message + freePort + " as user ")) << e.Message();
      }
      EXPECT_NE(std::string::npos, e.Details().find("Server: " + c.server + "\r\n")) << e.Details();
      EXPECT_NE(std::string::npos, e.Details().find("Database: " + path + "\r\n")) << e.Details();
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(dm->DB->Connected());
    EXPECT_EQ("", dm->DB->UserName());
  }
}

TEST_F(DatabaseModule, UsersWithoutTheAnonymousOne) {
  IMemDataSet users;
  dm->GetUsers(users);
  EXPECT_EQ(0, users->GetRecordCount());
  EXPECT_EQ(users, dm->UsersCache());

  EXPECT_EQ(1, dm->AddUser("Jan"));
  EXPECT_EQ(2, dm->AddUser("Els"));
  dm->EditUser(1, "Jan de Vries", 0);
  dm->GetUsers(users);
  ASSERT_EQ(2, users->GetRecordCount());
  Integer byId = users->FindIndexOnFieldName("ID");
  ASSERT_GE(byId, 0);
  EXPECT_EQ(mitUnorderedUnique, users->GetIndexType(byId));
  TMemRecord* jan = users->FindInteger(byId, 1);
  ASSERT_NE(nullptr, jan);
  EXPECT_EQ("Jan de Vries", jan->GetAnsiStringByName("NAME"));
  EXPECT_EQ(0, jan->GetIntegerByName("STATUS"));
  EXPECT_EQ(nullptr, users->FindInteger(byId, -1));
  dm->DeleteUser(2);
  EXPECT_EQ(std::vector<std::string>({"ID -1", "NAME Anonymous", "STATUS -1", "ID 1", "NAME Jan de Vries", "STATUS 0"}),
            isqlLines("SELECT ID, NAME, STATUS FROM USERS ORDER BY ID;"));
}

TEST_F(DatabaseModule, CountingsKeepTheirBytesAndTotalsInHundredths) {
  const Integer user = dm->AddUser("Jan");
  // Enciphered details hold any byte, NULs included.
  std::string details("\x00\x01\xFF\x00qjv\x80\x9F\x00", 10);
  for (int i = 0; i < 256; ++i) details += static_cast<char>(i);
  const TDateTime when = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 7, 0);
  struct {
    const char* total;
    Int64 stored;
  } totals[] = {{"12.345", 1234}, {"12.355", 1236}, {"-12.345", -1234}, {"21474836.48", 2147483648LL}, {"0", 0}};
  std::string want;
  Integer expectedId = 1;
  for (const auto& t : totals) {
    Integer id = dm->AddCounting(user, when, details, "EUR", "K1", "Bos BV", Currency::FromDouble(test::PeerNumber(t.total)));
    EXPECT_EQ(expectedId++, id) << t.total;
    want += "TOTALVALUE " + std::to_string(t.stored) + "\n";
  }
  std::string out = isql("SELECT TOTALVALUE FROM COUNTINGS ORDER BY ID;");
  std::string totalLines;
  for (const auto& line : ListLines(out)) totalLines += line + "\n";
  EXPECT_EQ(want, totalLines);
  EXPECT_EQ(std::vector<std::string>({"V " + test::HexText(details), "USERID 1", "W 2024-02-29 13:45:07.0000", "VALUTA EUR",
                                      "CASHDRAWER K1", "COMPANYNAME Bos BV"}),
            isqlLines("SELECT CAST(\"VALUES\" AS VARCHAR(2048) CHARACTER SET OCTETS) AS V, USERID, \"WHEN\" AS W, "
                      "VALUTA, CASHDRAWER, COMPANYNAME FROM COUNTINGS WHERE ID = 1;"));

  // The list holds what the history shows, without the details.
  IMemDataSet countings;
  dm->GetCountings(countings);
  ASSERT_EQ(5, countings->GetRecordCount());
  std::vector<std::string> fields;
  for (Integer f = 0; f < countings->GetFieldCount(); ++f) fields.push_back(countings->GetFieldName(f));
  EXPECT_EQ(std::vector<std::string>({"ID", "USERID", "WHEN", "VALUTA", "CASHDRAWER", "COMPANYNAME", "TOTALVALUE"}),
            fields);
  TMemRecord* first = countings->FindInteger(countings->FindIndexOnFieldName("ID"), 1);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(when, first->GetDoubleByName("WHEN"));
  // Read back through the report's query the details are whole.
  dm->QGetCounting->Prepare(true);
  dm->QGetCounting->Params().SetAsInteger(0, 1);
  dm->QGetCounting->Open();
  TSQLResult& r = dm->QGetCounting->Fields();
  EXPECT_EQ(details, r.GetAsString(r.GetFieldIndex("VALUES")));
  dm->QGetCounting->Close(etmCommit);
  EXPECT_EQ(2147483648LL, countings->FindInteger(countings->FindIndexOnFieldName("ID"), 4)->GetInt64ByName("TOTALVALUE"));
}

TEST_F(DatabaseModule, RefusedWritesChangeNothing) {
  const Integer jan = dm->AddUser("Jan");
  const TDateTime when = EncodeDate(2024, 1, 2);
  // Details beyond the column are refused by the client before anything is sent.
  try {
    dm->AddCounting(jan, when, std::string(2049, 'x'), "EUR", "", "", Currency(1));
    ADD_FAILURE() << "no error";
  } catch (const EDBCConvertError& e) {
    EXPECT_EQ("String right truncation.", e.Message());
  }
  dm->AddCounting(jan, when, std::string(2048, 'x'), "EUR", "", "", Currency(1));

  // A user with countings cannot go.
  try {
    dm->DeleteUser(jan);
    ADD_FAILURE() << "no error";
  } catch (const EDBCError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("FK_COUNTINGS_1")) << e.Message();
  }

  // Names: the procedure takes 80 characters, the column 64.
  EXPECT_THROW(dm->AddUser(std::string(65, 'n')), EDBCError);
  EXPECT_THROW(dm->AddUser(std::string(80, 'n')), EDBCError);
  EXPECT_THROW(dm->AddUser(std::string(81, 'n')), EDBCConvertError);
  EXPECT_THROW(dm->EditUser(jan, std::string(65, 'n'), 1), EDBCConvertError);
  // The two the engine refused took a number each; the client refused the third.
  EXPECT_EQ(4, dm->AddUser(std::string(64, 'n')));
  dm->EditUser(jan, std::string(64, 'm'), 1);
  EXPECT_FALSE(dm->Tr->InTransaction());

  EXPECT_EQ(std::vector<std::string>({"N 1", "L 2048", "ID -1", "ID 1", "NAME " + std::string(64, 'm'), "ID 4"}),
            isqlLines("SELECT COUNT(*) AS N FROM COUNTINGS; SELECT CHAR_LENGTH(\"VALUES\") AS L FROM COUNTINGS;"
                      "SELECT ID FROM USERS WHERE ID < 1; SELECT ID, NAME FROM USERS WHERE ID = 1;"
                      "SELECT ID FROM USERS WHERE ID > 1;"));
}

TEST_F(DatabaseModule, LoadsEveryColumnTypeWithItsNulls) {
  dm->OpenDatabase();
  ASSERT_EQ("", isql(R"(
CREATE TABLE M (ID INTEGER NOT NULL, S SMALLINT, I INTEGER, BI BIGINT, F FLOAT, D DOUBLE PRECISION,
  DT DATE, TM TIME, TS TIMESTAMP, C CHAR(5), V VARCHAR(10) NOT NULL, N9 NUMERIC(9,2), B BLOB SUB_TYPE 1);
COMMIT;
INSERT INTO M VALUES (7, -32768, 2147483647, -9223372036854775808, 1.5, -2.25e100,
  '2023-03-15', '06:00:00', '1899-12-29 18:00:00', 'ab', 'xyz', 1.25, 'b');
INSERT INTO M (ID, V) VALUES (-3, '');
COMMIT;
)"));
  TObjectPtr<TDBCQuery> q = MakeObject<TDBCQuery>(nullptr);
  q->SetDataBase(dm->DB);
  q->SetTransaction(dm->Tr);
  q->SetSQLText("SELECT ID, S, I, BI, F, D, DT, TM, TS, C, V FROM M ORDER BY ID DESC");
  IMemDataSet table;
  dm->LoadQueryIntoDataSet(q.get(), table);
  EXPECT_FALSE(dm->Tr->InTransaction());
  struct {
    const char* name;
    TMemFieldType type;
    Byte flags;
  } fields[] = {{"ID", mftInteger, 0},  {"S", mftInteger, 1}, {"I", mftInteger, 1}, {"BI", mftInt64, 1},
                {"F", mftSingle, 1},    {"D", mftDouble, 1},  {"DT", mftDouble, 1}, {"TM", mftDouble, 1},
                {"TS", mftDouble, 1},   {"C", mftAnsiString, 1}, {"V", mftAnsiString, 0}};
  ASSERT_EQ(11, table->GetFieldCount());
  for (Integer i = 0; i < 11; ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_EQ(fields[i].name, table->GetFieldName(i));
    EXPECT_EQ(fields[i].type, table->GetFieldType(i));
    EXPECT_EQ(fields[i].flags, table->GetFieldFlags(i));
  }
  ASSERT_EQ(2, table->GetRecordCount());
  const Integer byId = table->FindIndexOnField(0);
  TMemRecord* full = table->FindInteger(byId, 7);
  ASSERT_EQ(table->First(), full);
  EXPECT_EQ(-32768, full->GetInteger(1));
  EXPECT_EQ(2147483647, full->GetInteger(2));
  EXPECT_EQ(INT64_MIN, full->GetInt64(3));
  EXPECT_EQ(1.5f, full->GetSingle(4));
  EXPECT_EQ(-2.25e100, full->GetDouble(5));
  EXPECT_EQ(EncodeDate(2023, 3, 15), full->GetDouble(6));
  EXPECT_EQ(0.25, full->GetDouble(7));
  EXPECT_EQ(-1.75, full->GetDouble(8));
  EXPECT_EQ("ab   ", full->GetAnsiString(9));
  EXPECT_EQ("xyz", full->GetAnsiString(10));
  TMemRecord* empty = table->FindInteger(byId, -3);
  ASSERT_NE(nullptr, empty);
  for (Integer i = 1; i < 10; ++i) EXPECT_TRUE(empty->IsNull(i)) << i;
  EXPECT_FALSE(empty->IsNull(10));
  EXPECT_EQ("", empty->GetAnsiString(10));

  // Scaled numbers and blobs have no field type; the query is closed anyway.
  for (const char* column : {"N9", "B"}) {
    q->SetSQLText(std::string("SELECT ID, ") + column + " FROM M");
    try {
      dm->LoadQueryIntoDataSet(q.get(), table);
      ADD_FAILURE() << column;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ("Field type not supported", e.AssertMessage()) << column;
    }
    EXPECT_FALSE(dm->Tr->InTransaction()) << column;
  }
}

TEST_F(DatabaseModule, ReportContentOfAStoredCounting) {
  const Integer piet = dm->AddUser("Piet");
  IMemDataSet users;
  dm->GetUsers(users);
  const Integer late = dm->AddUser("Late");  // not in the cache
  const TDateTime when = EncodeDate(2024, 3, 1) + EncodeTime(9, 5, 0, 0);
  const std::string details = test::CountingDetails({{1, "50 euro", 2, "100"}, {5, "Total", 0, "100"}});
  const Integer anonymous = dm->AddCounting(-1, when, details, "EUR", "K1", "Bos BV", Currency(100));
  const Integer named = dm->AddCounting(piet, when, details, "EUR", "K1", "Bos BV", Currency(100));
  const Integer unknown = dm->AddCounting(late, when, details, "EUR", "K1", "Bos BV", Currency(100));
  const Integer damaged =
      dm->AddCounting(piet, when, test::CountingDetails({}, "abc"), "EUR", "K1", "Bos BV", Currency(0));

  TCountingReportContent c = dm->LoadCountingReportContent(anonymous);
  EXPECT_EQ(std::vector<std::string>({"Drawer;K1", "BatchID;" + std::to_string(anonymous), "Date;" + DateToStr(when),
                                      "Time;" + TimeToStr(when), "Company;Bos BV", "Employee;Anonymous",
                                      "Currency;EUR", ";Description;Count;ValueCredit;ValueDebit",
                                      "BankNotes;50 euro;2;100.00;", ";Total;;100.00;"}),
            c.CSVLines);
  EXPECT_EQ("Employee;1 Piet", dm->LoadCountingReportContent(named).CSVLines[5]);
  EXPECT_EQ("Employee;2", dm->LoadCountingReportContent(unknown).CSVLines[5]);
  EXPECT_FALSE(dm->Tr->InTransaction());

  // Damaged details and a missing counting raise, and leave no transaction open.
  EXPECT_THROW(dm->LoadCountingReportContent(damaged), Exception);
  EXPECT_FALSE(dm->Tr->InTransaction());
  EXPECT_THROW(dm->LoadCountingReportContent(99), EAssertionFailed);
  EXPECT_FALSE(dm->Tr->InTransaction());
}

// A listener on the standard server port of this computer, 127.0.0.1:3050,
// that counts the connections made to it by this process or the programs it
// started (others on a shared machine may connect too). Each connection is
// closed at once, so the client gives up instead of waiting.
class ServerPortWatch {
 public:
  ServerPortWatch() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3050);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~ServerPortWatch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Listening() const { return fd_ >= 0; }
  // The connections of this process and its children so far, as
  // "pid command" lines.
  std::vector<std::string> Ours() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ours_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    ours_.clear();
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      const int client = ::accept(fd_, reinterpret_cast<sockaddr*>(&peer), &size);
      if (client < 0) continue;
      // The client still waits for an answer: its socket is there to find.
      const pid_t owner = ownerOf(ntohs(peer.sin_port));
      if (owner > 0 && descendsFromUs(owner)) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string command = test::ReadFileBytes("/proc/" + std::to_string(owner) + "/comm");
        if (!command.empty() && command.back() == '\n') command.pop_back();
        ours_.push_back(std::to_string(owner) + " " + command);
      }
      ::close(client);
    }
  }
  // The process holding the socket whose local port is port and whose
  // remote end is this listener.
  static pid_t ownerOf(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line, inode;
    char local[16], remote[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::snprintf(remote, sizeof remote, "0100007F:%04X", 3050);
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
      if (f.size() > 9 && f[1] == local && f[2] == remote) inode = f[9];
    }
    if (inode.empty()) return 0;
    const std::string target = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
      const std::string name = process.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec))
        if (fs::read_symlink(fd.path(), ec).string() == target) return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
  }
  static bool descendsFromUs(pid_t pid) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
      if (pid == ::getpid()) return true;
      const std::string stat = test::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) return false;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      rest >> state >> pid;
    }
    return false;
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> ours_;
};

// A local file the engine cannot open (or create) stays with the engine in
// this process: the client library would otherwise try the server on this
// computer next and send it the embedded login. Neither the database
// module nor pxtool connects to the port then, and the desk says why in one
// sentence.
TEST(LocalDatabaseLogin, AFileThatCannotBeOpenedNeverReachesAServerHere) {
  ServerPortWatch watch;
  if (!watch.Listening())
    GTEST_SKIP() << "127.0.0.1:3050 is taken on this machine (a Firebird server runs?): the test needs to listen there";
  // The watch sees what this process sends.
  {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3050);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address));
    char byte;
    (void)::read(probe, &byte, 1);  // until the watch has seen it and closed
    ::close(probe);
    ASSERT_EQ(1u, watch.Ours().size());
    watch.Clear();
  }
  test::TempDir dir;
  const std::string locked = dir.File("locked.fdb"), missing = dir.File("missing/pxdata.fdb");
  {
    TObjectPtr<TdmDatabase> dm = MakeObject<TdmDatabase>(nullptr);
    dm->DB->SetDatabaseName(locked);
    dm->OpenDatabase();
  }
  ASSERT_EQ(0, ::chmod(locked.c_str(), 0));
  for (const std::string& name : {locked, missing}) {
    SCOPED_TRACE(name);
    TObjectPtr<TdmDatabase> dm = MakeObject<TdmDatabase>(nullptr);
    dm->DB->SetDatabaseName(name);
    try {
      dm->OpenDatabase();
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseUnavailable& e) {
      // A file in a folder that is not there cannot be made: the desk says
      // what to check.
      const std::string sentence =
          name == locked ? "The database file " + locked + " may not be read by this program's user. "
                         : "The database file " + missing + " cannot be made: ";
      EXPECT_EQ(0u, e.Message().rfind(sentence, 0)) << e.Message();
      if (name == locked) {
        EXPECT_EQ(std::string::npos, e.Message().find('\n')) << e.Message();
      }
    }
    EXPECT_EQ("SYSDBA", dm->DB->UserName());
    EXPECT_EQ("", dm->DB->PassWord());
  }
  for (const std::string& args :
       {"sql '" + locked + "' 'SELECT 1 FROM RDB$DATABASE'", "sql --create '" + missing + "' 'SELECT 1 FROM RDB$DATABASE'",
        "counting init '" + locked + "'", "counting init '" + missing + "'"}) {
    std::string out;
    EXPECT_NE(0, test::RunCommand("'" PX_PXTOOL_PATH "' " + args + " 2>&1", &out)) << args;
  }
  EXPECT_EQ(std::vector<std::string>{}, watch.Ours());
  EXPECT_FALSE(fs::exists(missing));
}

TEST(DatabaseModuleLocation, TheSettingElseTheUsersDataFolder) {
  test::FreshHome home;
  TObjectPtr<TSettings> settings = MakeObject<TSettings>();
  Settings = settings.get();
  {
    TObjectPtr<TdmDatabase> dm = MakeObject<TdmDatabase>(nullptr);
    EXPECT_EQ(UserDataFolder() + "pxdata.fdb", dm->DB->DatabaseName());
    EXPECT_TRUE(fs::is_directory(UserDataFolder()));
    EXPECT_FALSE(dm->DB->Connected());  // it connects at its first operation
  }
  settings->Database = home.Dir().File("elsewhere.fdb");
  EXPECT_EQ(home.Dir().File("elsewhere.fdb"), MakeObject<TdmDatabase>(nullptr)->DB->DatabaseName());
  Settings = nullptr;
}

// The report through the module: a real PDF checked by qpdf, poppler and
// mupdf, with the logo named by the settings.
class CountingReport : public DatabaseModule {
 protected:
  void SetUp() override {
    DatabaseModule::SetUp();
    saved = FormatSettings;
    FormatSettings = DefaultFormatSettings();
    settings = MakeObject<TSettings>();
    Settings = settings.get();
    when = EncodeDate(2024, 3, 1) + EncodeTime(9, 5, 0, 0);
    id = dm->AddCounting(-1, when,
                         test::CountingDetails({{0, "2 euro", 617, "1234"}, {0, "1 euro", 0, "0"},
                                                {4, "Subtotal", 0, "1234"}, {3, "Initial cash", 0, "-12.5"},
                                                {5, "Total", 0, "1221.5"}}),
                         "EUR", "K1", "Bos BV", Currency(1221));
  }
  void TearDown() override {
    Settings = nullptr;
    FormatSettings = saved;
    DatabaseModule::TearDown();
  }
  // Builds the report into a file and answers its path.
  std::string report(TStringList* csv = nullptr) {
    std::unique_ptr<TMemoryStream> pdf = dm->CreateCountingReport(id, csv);
    EXPECT_EQ(0, pdf->Position());
    const std::string file = dir.File("report.pdf");
    pdf->SaveToFile(file);
    return file;
  }
  // The placement of every image mupdf draws: width, height, left and top
  // in points from the top-left corner of the page.
  std::vector<std::vector<double>> images(const std::string& file) {
    std::string out = test::RunChecked("mutool trace '" + file + "'");
    std::vector<std::vector<double>> found;
    std::regex image("<fill_image [^>]*transform=\"([^ ]+) 0 -?0 ([^ ]+) ([^ ]+) ([^ \"]+)\"");
    for (std::sregex_iterator it(out.begin(), out.end(), image), end; it != end; ++it)
      found.push_back({test::PeerNumber((*it)[1].str()), test::PeerNumber((*it)[2].str()),
                       test::PeerNumber((*it)[3].str()), test::PeerNumber((*it)[4].str())});
    return found;
  }
  // Where the logo of that size must stand: one and a third inch left of the
  // right edge, a third of an inch from the top; within one device unit of
  // the producer (600 dpi), to which items are rounded.
  void expectLogo(const std::string& file, double width, double height) {
    const double left = (TMyReportBuilder().GetPageWidth() - 9600) / 100.0;
    std::vector<std::vector<double>> found = images(file);
    ASSERT_EQ(1u, found.size());
    const double unit = 72.0 / 600;
    EXPECT_NEAR(width, found[0][0], unit);
    EXPECT_NEAR(height, found[0][1], unit);
    EXPECT_NEAR(left, found[0][2], unit);
    EXPECT_NEAR(24, found[0][3], unit);
  }

  TFormatSettings saved;
  TObjectPtr<TSettings> settings;
  TDateTime when = 0;
  Integer id = 0;
};

TEST_F(CountingReport, HeaderRowsAndLogoInTheirPlaces) {
  QImage square(64, 64, QImage::Format_RGB32);
  square.fill(QColor(200, 0, 0));
  settings->LogoFile = dir.File("logo.png");
  ASSERT_TRUE(square.save(QString::fromStdString(settings->LogoFile)));
  TObjectPtr<TStringList> csv = MakeObject<TStringList>();
  csv->Add("kept");
  const std::string file = report(csv.get());

  EXPECT_EQ(14, csv->Count());  // what was there, 7 header lines and 6 table lines
  EXPECT_EQ("kept", csv->Get(0));
  EXPECT_EQ("Others;Initial cash;;;12.50", csv->Get(12));
  test::RunChecked("qpdf --check '" + file + "'");
  const std::string fonts = test::RunChecked("pdffonts '" + file + "'");
  std::istringstream fontLines(fonts);
  std::string line;
  int fontCount = 0;
  for (int n = 0; std::getline(fontLines, line); ++n)
    if (n >= 2) {
      ++fontCount;
      EXPECT_NE(std::string::npos, line.find(" yes yes ")) << line;  // embedded subsets
    }
  EXPECT_GE(fontCount, 2);

  // The layout as text: the header pairs, the column titles, then the rows in
  // their order; the debit stands in its own column, a zero count is empty.
  const std::string text = test::RunChecked("pdftotext -layout '" + file + "' -");
  std::vector<std::string> lines;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    std::string compact;
    std::istringstream words(line);
    for (std::string w; words >> w;) compact += (compact.empty() ? "" : " ") + w;
    if (!compact.empty()) lines.push_back(compact);
  }
  EXPECT_EQ(std::vector<std::string>({"Drawer K1 BatchID " + std::to_string(id),
                                      "Date " + DateToStr(when) + " Time " + TimeToStr(when),
                                      "Company Bos BV Employee Anonymous", "Currency EUR",
                                      "Description Count ValueCredit ValueDebit", "Coins 2 euro 617 1,234.00",
                                      "1 euro 0.00", "Subtotal 1,234.00", "Others Initial cash 12.50",
                                      "Total 1,221.50"}),
            lines);
  const size_t debit = text.find("12.50"), creditColumn = text.find("ValueCredit"), debitColumn = text.find("ValueDebit");
  const size_t lineStart = text.rfind('\n', debit) + 1, headStart = text.rfind('\n', creditColumn) + 1;
  EXPECT_GT(debit - lineStart, debitColumn - headStart);  // right of where the credit column ends

  expectLogo(file, 72, 72);
}

TEST_F(CountingReport, LogoFittedOrLeftOut) {
  QImage wide(200, 100, QImage::Format_RGB32);
  wide.fill(QColor(0, 0, 255));
  for (const char* name : {"wide.png", "wide.jpg", "wide.JPEG", "wide.bmp"}) {
    SCOPED_TRACE(name);
    settings->LogoFile = dir.File(name);
    ASSERT_TRUE(wide.save(QString::fromStdString(settings->LogoFile)));
    expectLogo(report(), 72, 36);
  }
  // Missing, empty or corrupt: the report without a logo, and no error.
  test::WriteFileBytes(dir.File("empty.png"), "");
  test::WriteFileBytes(dir.File("corrupt.jpg"), "\xFF\xD8\xFF\xE0 not a picture");
  test::WriteFileBytes(dir.File("corrupt.bmp"), "BM not a picture");
  for (const std::string& name : {dir.File("missing.png"), dir.File("empty.png"), dir.File("corrupt.jpg"),
                                  dir.File("corrupt.bmp"), std::string()}) {
    SCOPED_TRACE(name);
    settings->LogoFile = name;
    const std::string file = report();
    EXPECT_TRUE(images(file).empty());
    test::RunChecked("qpdf --check '" + file + "'");
  }
}

// Logos whose outer ring is transparent, over a hidden black, around an
// opaque centre: one per kind of transparency the image readers give. Written
// by Python so that each file holds exactly the chunks named.
const char* const transparentLogos = R"PY(
import struct, sys, zlib
folder = sys.argv[1]
N, RING = 16, 4
def inner(x, y): return RING <= x < N - RING and RING <= y < N - RING
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
def png(name, colour_type, pixel, extra=b''):
    rows = b''.join(b'\0' + b''.join(pixel(inner(x, y)) for x in range(N)) for y in range(N))
    data = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', N, N, 8, colour_type, 0, 0, 0)) +
            extra + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
    open(folder + '/' + name, 'wb').write(data)
png('rgba.png', 6, lambda i: bytes([200, 0, 0, 255]) if i else bytes([0, 0, 0, 0]))
png('grey-alpha.png', 4, lambda i: bytes([64, 255]) if i else bytes([0, 0]))
png('palette-trns.png', 3, lambda i: bytes([1 if i else 0]),
    chunk(b'PLTE', bytes([0, 0, 0, 200, 0, 0])) + chunk(b'tRNS', bytes([0])))
png('colour-key.png', 2, lambda i: bytes([200, 0, 0]) if i else bytes([0, 0, 0]),
    chunk(b'tRNS', struct.pack('>HHH', 0, 0, 0)))
png('grey-key.png', 0, lambda i: bytes([64 if i else 0]), chunk(b'tRNS', struct.pack('>H', 0)))
# A 32-bit bitmap with a version 5 header whose bit fields name an alpha
# channel; rows bottom-up, pixels B, G, R, A.
pixels = b''.join(bytes([0, 0, 200, 255]) if inner(x, y) else bytes([0, 0, 0, 0])
                  for y in reversed(range(N)) for x in range(N))
header = struct.pack('<IiiHHIIiiII', 124, N, N, 1, 32, 3, len(pixels), 2835, 2835, 0, 0)
header += struct.pack('<IIII', 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
# sRGB, no end points or gamma, the image rendering intent.
header += b'BGRs' + bytes(48) + struct.pack('<IIII', 4, 0, 0, 0)
offset = 14 + 124
open(folder + '/bitfields.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', offset + len(pixels), 0, 0, offset) + header + pixels)
)PY";

TEST_F(CountingReport, TransparentLogosPrintOnWhite) {
  test::WriteFileBytes(dir.File("logos.py"), transparentLogos);
  test::RunChecked("/usr/bin/python3 '" + dir.File("logos.py") + "' '" + dir.Path().string() + "'");
  for (const char* name :
       {"rgba.png", "grey-alpha.png", "palette-trns.png", "colour-key.png", "grey-key.png", "bitfields.bmp"}) {
    SCOPED_TRACE(name);
    settings->LogoFile = dir.File(name);
    const std::string file = report();
    expectLogo(file, 72, 72);
    // At 72 dots per inch one pixel is one point: the logo stands at
    // (left, 24), 72 pixels square, its ring 18 pixels wide.
    test::RunChecked("pdftoppm -r 72 -f 1 -l 1 -singlefile -png '" + file + "' '" + dir.File("page") + "'");
    QImage page;
    ASSERT_TRUE(page.load(QString::fromStdString(dir.File("page.png"))));
    const int left = static_cast<int>((TMyReportBuilder().GetPageWidth() - 9600) / 100.0 + 0.5), top = 24;
    int dark = 0, notWhite = 0;
    for (int y = top - 6; y < top + 78; ++y)
      for (int x = left - 6; x < left + 78; ++x) {
        const int dx = x - left, dy = y - top;
        const bool nearCentre = dx >= 15 && dx < 57 && dy >= 15 && dy < 57;
        const QRgb c = page.pixel(x, y);
        if (!nearCentre) notWhite += qRed(c) < 253 || qGreen(c) < 253 || qBlue(c) < 253;
        if (dx >= 21 && dx < 51 && dy >= 21 && dy < 51) dark += qGray(c) < 160;
      }
    EXPECT_EQ(0, notWhite);
    EXPECT_EQ(30 * 30, dark);  // the opaque centre is printed
  }
}

}  // namespace
}  // namespace px
