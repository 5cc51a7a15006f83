// The attachment a thread makes at start-up so that the engine is ready for
// the program's own: it attaches to an existing local file only, lets go of
// it, and leaves the file to the program.
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "dbclient/dbcWarmUp.h"

namespace px::test {
namespace {

class WarmUp : public DatabaseTest {};

TEST_F(WarmUp, AttachesToAnExistingFileAndLetsGo) {
  CreateDatabase("warm.fdb");
  exec("CREATE TABLE T (N INTEGER)");
  tr->Commit();
  db->SetConnected(false);
  {
    TDBCEngineWarmUp warmUp(*db);
    ASSERT_TRUE(warmUp.Started());
    EXPECT_TRUE(warmUp.Wait());
  }
  // The model was only read: same file, same parameters, not attached.
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->DatabaseName(), path);
  EXPECT_EQ(db->ReadParam("config", ""), "");
  // The file is the program's as before, for writing too.
  db->SetConnected(true);
  exec("INSERT INTO T VALUES (7)");
  tr->Commit();
}

TEST_F(WarmUp, LeavesServersMissingFilesAndDamagedFilesAlone) {
  const std::string damaged = dir.File("damaged.fdb");
  WriteFileBytes(damaged, std::string(8192, 'x'));
  struct Case {
    std::string name;
    bool started;
  } cases[] = {
      {"host.invalid:/db/x.fdb", false},
      {dir.File("missing.fdb"), false},
      {dir.File(""), false},  // a folder
      {damaged, true},        // tried, and the failure kept to the thread
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TObjectPtr<TDBCDataBase> model = MakeObject<TDBCDataBase>(nullptr);
    model->SetDatabaseName(c.name);
    TDBCEngineWarmUp warmUp(*model);
    EXPECT_EQ(warmUp.Started(), c.started);
    EXPECT_FALSE(warmUp.Wait());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.fdb")));
}

}  // namespace
}  // namespace px::test
