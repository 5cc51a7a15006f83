// The README's backup and restore of a desk's database, run as the README
// gives them (read from it, so that the two cannot part) by the desk's own
// user on a file the database module made: the backup, the restore into a
// file of that user's, the nightly line for cron taken while the program
// holds the file, and the same lines where /tmp/firebird belongs to
// somebody else (a Firebird server package). Run as root, the lines run as
// `nobody`, each in a mount namespace of its own whose /tmp is a fresh one
// (so that lines that used /tmp/firebird would neither make nor change the
// machine's); otherwise as the current user, on the machine's /tmp.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CountingFixtures.h"
#include "app/UnitData.h"
#include "dbclient/EngineLock.h"
#include "platform/core/DateTime.h"
#include "support/TempDir.h"

namespace px {
namespace {

namespace fs = std::filesystem;

// The fenced blocks of the README's section that starts with Heading, in
// their order.
std::vector<std::string> readmeBlocks(const std::string& heading) {
  std::ifstream in(std::string(PX_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  std::vector<std::string> blocks;
  size_t at = readme.find("\n" + heading + "\n");
  if (at == std::string::npos) return blocks;
  const size_t end = std::min(readme.find("\n## ", at + 1), readme.size());
  for (;;) {
    const size_t open = readme.find("\n```\n", at);
    if (open == std::string::npos || open >= end) break;
    const size_t close = readme.find("\n```\n", open + 5);
    if (close == std::string::npos || close >= end) break;
    blocks.push_back(readme.substr(open + 5, close - open - 4));
    at = close + 4;
  }
  return blocks;
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ReadmeBackup : public testing::Test {
 protected:
  void SetUp() override {
    // The folders above the desk's files must let the desk's user through.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("nobody");
      ASSERT_NE(nullptr, pw) << "the test runs the README's lines as nobody, which this machine lacks";
      uid = pw->pw_uid;
      gid = pw->pw_gid;
      asUser = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) + " --clear-groups ";
      privateTmp = test::RunCommand("unshare -m --propagation private true 2>&1") == 0;
    } else {
      uid = geteuid();
      gid = getegid();
    }
    home = dir.Path() / "home";
    backup = dir.Path() / "backup";
    data = home / ".local/share/Pondarix";
    fs::create_directories(data);
    fs::create_directories(backup);
    database = (data / "pxdata.fdb").string();

    // The database as the program makes it, with one counting.
    details = test::CountingDetails({{1, "EUR 2", 12, "24"}, {5, "Total", 0, "24"}});
    dm = MakeObject<TdmDatabase>(nullptr);
    dm->DB->SetDatabaseName(database);
    id = dm->AddCounting(-1, EncodeDate(2026, 12, 13), details, "EUR", "Drawer 7", "Corner Shop", Currency(24));
    giveToUser(home);
    giveToUser(backup);

    const std::vector<std::string> blocks = readmeBlocks("## Backup, reset and uninstall");
    ASSERT_EQ(2u, blocks.size()) << "the section's blocks: the gbak lines, the line for cron";
    std::istringstream lines(blocks[0]);
    for (std::string line; std::getline(lines, line);) {
      line = std::regex_replace(line, std::regex("/backup/"), backup.string() + "/");
      if (line.rfind("gbak -b", 0) == 0)
        backupLines += line + "\n";
      else if (line.rfind("gbak -c", 0) == 0)
        restoreLines += line + "\n";
      else
        prepareLines += line + "\n";
    }
    ASSERT_FALSE(backupLines.empty()) << blocks[0];
    ASSERT_FALSE(restoreLines.empty()) << blocks[0];
    std::smatch cron;
    ASSERT_TRUE(std::regex_match(blocks[1], cron, std::regex(R"(^(\S+\s+){5}(.*)\n$)"))) << blocks[1];
    cronLine = std::regex_replace(cron[2].str(), std::regex("/backup/"), backup.string() + "/");
  }

  // Everything under Path belongs to the desk's user, as the files the
  // program makes in the user's home do.
  void giveToUser(const fs::path& path) {
    if (geteuid() != 0) return;
    ASSERT_EQ(0, lchown(path.c_str(), uid, gid)) << path;
    for (const auto& entry : fs::recursive_directory_iterator(path))
      ASSERT_EQ(0, lchown(entry.path().c_str(), uid, gid)) << entry.path();
  }

  // The command line that runs Script with /bin/sh -e as the desk's user,
  // in an environment as bare as cron's: a home, a path, no FIREBIRD_LOCK.
  std::string userShell(const std::string& name, const std::string& script) {
    const std::string file = dir.File(name + ".sh");
    test::WriteFileBytes(file, script);
    return asUser + "env -i HOME=" + shellQuoted(home.string()) + " PATH=/usr/bin:/bin LC_ALL=C.UTF-8 /bin/sh -e " +
           shellQuoted(file) + " 2>&1";
  }
  // Runs Script as the desk's user. With a private /tmp, that /tmp holds the
  // test's folder where it was and, with ServerFolder, a /tmp/firebird of
  // root's, mode 0770, as a server package leaves it (there owned by the
  // firebird user); without ServerFolder the lines must leave /tmp/firebird
  // unmade.
  int runAsUser(const std::string& name, const std::string& script, std::string* output,
                bool serverFolder = false) {
    if (!privateTmp) return test::RunCommand(userShell(name, script), output);
    const fs::path fakeTmp = dir.Path() / "tmp";
    fs::create_directories(fakeTmp);
    std::string mounts = "set -e\nmount -t tmpfs -o mode=1777 px-tmp " + shellQuoted(fakeTmp.string()) + "\n";
    if (serverFolder) mounts += "mkdir -m 0770 " + shellQuoted((fakeTmp / "firebird").string()) + "\n";
    const std::string tmp = "/tmp/", folder = dir.Path().string();
    if (folder.rfind(tmp, 0) == 0) {
      const fs::path inside = fakeTmp / folder.substr(tmp.size());
      mounts += "mkdir -p " + shellQuoted(inside.string()) + "\nmount --bind " + shellQuoted(folder) + " " +
                shellQuoted(inside.string()) + "\n";
    }
    mounts += "mount --rbind " + shellQuoted(fakeTmp.string()) + " /tmp\n";
    mounts += userShell(name, script) + "\n";
    if (!serverFolder) mounts += "if test -e /tmp/firebird; then echo 'the lines made /tmp/firebird'; exit 1; fi\n";
    const std::string file = dir.File(name + "-namespace.sh");
    test::WriteFileBytes(file, mounts);
    return test::RunCommand("unshare -m --propagation private /bin/sh " + shellQuoted(file) + " 2>&1", output);
  }

  static uid_t ownerOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }

  // The restored file belongs to the desk's user, who can open it, and the
  // database module reads the counting back whole.
  void expectRestored() {
    EXPECT_EQ(uid, ownerOf(database));
    std::string out;
    EXPECT_EQ(0, runAsUser("read", prepareLines + "echo 'SELECT CASHDRAWER FROM COUNTINGS;' | isql-fb -q -user SYSDBA " +
                                       shellQuoted(database) + "\n",
                           &out))
        << out;
    EXPECT_NE(std::string::npos, out.find("Drawer 7")) << out;

    TObjectPtr<TdmDatabase> restored = MakeObject<TdmDatabase>(nullptr);
    restored->DB->SetDatabaseName(database);
    IMemDataSet countings;
    restored->GetCountings(countings);
    ASSERT_EQ(1, countings->GetRecordCount());
    TMemRecord* counting = countings->FindInteger(countings->FindIndexOnFieldName("ID"), id);
    ASSERT_NE(nullptr, counting);
    EXPECT_EQ("Drawer 7", counting->GetAnsiStringByName("CASHDRAWER"));
    restored->QGetCounting->Prepare(true);
    restored->QGetCounting->Params().SetAsInteger(0, id);
    restored->QGetCounting->Open();
    TSQLResult& r = restored->QGetCounting->Fields();
    EXPECT_EQ(details, r.GetAsString(r.GetFieldIndex("VALUES")));
    restored->QGetCounting->Close(etmCommit);
    restored->DB->SetConnected(false);
  }

  test::TempDir dir;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string asUser;
  bool privateTmp = false;
  fs::path home, backup, data;
  std::string database, details;
  Integer id = 0;
  TObjectPtr<TdmDatabase> dm;
  std::string prepareLines, backupLines, restoreLines, cronLine;
};

TEST_F(ReadmeBackup, BacksUpAndRestoresAsTheDesksUser) {
  const fs::path archive = backup / "pxdata.fbk";
  // While the program holds the file, gbak cannot open it; the nightly line
  // backs up a copy.
  std::string out;
  ASSERT_TRUE(dm->DB->Connected());
  EXPECT_NE(0, runAsUser("held", prepareLines + backupLines, &out)) << out;
  EXPECT_FALSE(fs::exists(archive));
  ASSERT_EQ(0, runAsUser("cron", cronLine + "\n", &out)) << cronLine << "\n" << out;
  ASSERT_TRUE(fs::exists(archive));
  EXPECT_EQ(uid, ownerOf(archive));
  fs::remove(archive);

  // The program closed: back up, then restore where no database is.
  dm->DB->SetConnected(false);
  ASSERT_EQ(0, runAsUser("backup", prepareLines + backupLines, &out)) << prepareLines + backupLines << out;
  ASSERT_TRUE(fs::exists(archive));
  fs::rename(database, data / "pxdata.before.fdb");
  ASSERT_EQ(0, runAsUser("restore", prepareLines + restoreLines, &out)) << prepareLines + restoreLines << out;
  expectRestored();
}

// Where a server package owns /tmp/firebird, the desk's user may not write
// there: the lines make no use of it.
TEST_F(ReadmeBackup, WorksWhereTmpFirebirdBelongsToSomebodyElse) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a /tmp/firebird of somebody else's needs a mount namespace of the test's own and a user to run "
                    "the lines as, which only root has here";
  if (!privateTmp) GTEST_SKIP() << "this machine does not let the test make a mount namespace (unshare -m)";
  dm->DB->SetConnected(false);
  std::string out;
  // The folder is there to stop gbak: without a lock folder of its own it does.
  const std::string bare = "gbak -b -user SYSDBA " + shellQuoted(database) + " " +
                           shellQuoted((backup / "bare.fbk").string()) + "\n";
  EXPECT_NE(0, runAsUser("bare", bare, &out, true)) << out;
  EXPECT_NE(std::string::npos, out.find("/tmp/firebird")) << out;

  ASSERT_EQ(0, runAsUser("backup", prepareLines + backupLines, &out, true)) << out;
  ASSERT_TRUE(fs::exists(backup / "pxdata.fbk"));
  fs::rename(database, data / "pxdata.before.fdb");
  ASSERT_EQ(0, runAsUser("restore", prepareLines + restoreLines, &out, true)) << out;
  expectRestored();
}

}  // namespace
}  // namespace px
