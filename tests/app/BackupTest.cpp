// The README's backup and restore of a desk's database, run as the README
// gives them (read from it, so that the two cannot part) by the desk's own
// user on a file the database module made: the backup, the restore into a
// file of that user's, the nightly script that cron calls, taken while the
// program holds the file, which puts a new backup in place only once it
// was restored and read back, the check of a backup by hand, and the same
// lines where /tmp/firebird belongs to somebody else (a Firebird server
// package). Run as root, the lines run as `nobody`, each in a mount
// namespace of its own whose /tmp is a fresh one (so that lines that used
// /tmp/firebird would neither make nor change the machine's); otherwise as
// the current user, on the machine's /tmp.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    giveToUser(backup);

    const std::vector<std::string> blocks = readmeBlocks("## Backup, reset and uninstall");
    ASSERT_EQ(4u, blocks.size())
        << "the section's blocks: the gbak lines, the nightly script, the line for cron, the check by hand";
    std::istringstream lines(inBackupFolder(blocks[0]));
    for (std::string line; std::getline(lines, line);) {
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
    ASSERT_TRUE(std::regex_match(blocks[2], cron, std::regex(R"(^(\S+\s+){5}(.*)\n$)"))) << blocks[2];
    cronLine = inBackupFolder(cron[2].str());
    // The script is saved where the cron line calls it, in the user's home.
    std::smatch called;
    ASSERT_TRUE(std::regex_search(cronLine, called, std::regex(R"(~/(\S+))"))) << cronLine;
    ASSERT_EQ(0u, blocks[1].rfind("#!/bin/sh\n", 0)) << blocks[1];
    test::WriteFileBytes(home / called[1].str(), inBackupFolder(blocks[1]));
    checkLines = inBackupFolder(blocks[3]);
    giveToUser(home);
  }

  // Text with the README's /backup folder replaced by the test's.
  std::string inBackupFolder(const std::string& text) const {
    return std::regex_replace(text, std::regex(R"(/backup(?=[/\s]|$))"), backup.string());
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
    return asUser + "env -i HOME=" + shellQuoted(home.string()) + " PATH=" + shellQuoted(pathBefore + "/usr/bin:/bin") +
           " LC_ALL=C.UTF-8 /bin/sh -e " + shellQuoted(file) + " 2>&1";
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

  // The names in the backup folder, sorted.
  std::vector<std::string> backupFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(backup)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The day as the script names its copies (in the machine's time zone, as
  // cron's bare environment has it).
  static std::string today() {
    std::string out;
    test::RunCommand("env -i date +%Y-%m-%d", &out);
    return out.substr(0, out.find('\n'));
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
  std::string prepareLines, backupLines, restoreLines, cronLine, checkLines;
  // Folders searched for programs before the system's ("folder:").
  std::string pathBefore;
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
  EXPECT_EQ(backupFolder(), (std::vector<std::string>{"pxdata-" + today() + ".fbk", "pxdata-backup.log", "pxdata.fbk"}));
  fs::remove(archive);

  // The program closed: back up, then restore where no database is.
  dm->DB->SetConnected(false);
  ASSERT_EQ(0, runAsUser("backup", prepareLines + backupLines, &out)) << prepareLines + backupLines << out;
  ASSERT_TRUE(fs::exists(archive));
  fs::rename(database, data / "pxdata.before.fdb");
  ASSERT_EQ(0, runAsUser("restore", prepareLines + restoreLines, &out)) << prepareLines + restoreLines << out;
  expectRestored();
}

// A new backup takes the place of the last good one only once it was
// restored and read back as the program uses it. A bad one, whether gbak
// says so or not, leaves the last good backup as it was, and its run fails
// (cron reports it), says why in the log and leaves no scratch file.
TEST_F(ReadmeBackup, ABackupReplacesTheLastGoodOneOnlyOnceChecked) {
  const fs::path archive = backup / "pxdata.fbk", log = backup / "pxdata-backup.log";
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  const std::string first = test::ReadFileBytes(archive);
  dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", "Drawer 8", "Corner Shop", Currency(24));
  ASSERT_EQ(0, runAsUser("second", cronLine + "\n", &out)) << out;
  const std::string good = test::ReadFileBytes(archive);
  EXPECT_TRUE(first != good) << "the backup was not replaced";
  const std::vector<std::string> kept = backupFolder();
  EXPECT_EQ(kept, (std::vector<std::string>{"pxdata-" + today() + ".fbk", "pxdata-backup.log", "pxdata.fbk"}));
  // The check by hand shows both countings, and leaves nothing behind.
  ASSERT_EQ(0, runAsUser("by-hand", prepareLines + checkLines, &out)) << checkLines << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n\s*2\s+2026-12-14 )"))) << out;
  EXPECT_EQ(kept, backupFolder());

  dm->DB->SetConnected(false);
  const std::string saved = test::ReadFileBytes(database);
  const fs::path standIns = dir.Path() / "stand-ins";
  fs::create_directories(standIns);
  // A gbak that says yes to everything and writes junk where it was to write.
  test::WriteFileBytes(standIns / "gbak", "#!/bin/sh\neval last=\\${$#}\necho junk > \"$last\"\n");
  fs::permissions(standIns / "gbak", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  const struct {
    const char* name;
    std::string breakIt;  // run as the desk's user before the nightly script
    std::string pathBefore;
    const char* reason;  // what the log says
  } cases[] = {
      // gbak stops with an error (and would have removed a backup it wrote over).
      {"damaged", "printf 'no database' > " + shellQuoted(database) + "\n", "",
       "gbak cannot back the database up"},
      // Backup and restore both succeed: only reading it back finds it.
      {"no-procedure",
       prepareLines + "echo 'DROP PROCEDURE ADDCOUNTING; COMMIT;' | isql-fb -b -q -user SYSDBA " +
           shellQuoted(database) + "\n",
       "", "the restored backup cannot be used"},
      {"junk", "", standIns.string() + ":", "the restored backup cannot be used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.breakIt.empty()) ASSERT_EQ(0, runAsUser(std::string("break-") + c.name, c.breakIt, &out)) << out;
    const size_t logSize = fs::file_size(log);
    pathBefore = c.pathBefore;
    EXPECT_NE(0, runAsUser(c.name, cronLine + "\n", &out)) << out;
    pathBefore.clear();
    EXPECT_NE(std::string::npos, out.find("backup failed")) << out;
    EXPECT_TRUE(good == test::ReadFileBytes(archive)) << "the last good backup changed";
    EXPECT_EQ(kept, backupFolder());
    const std::string logged = test::ReadFileBytes(log).substr(logSize);
    EXPECT_NE(std::string::npos, logged.find(std::string(" backup FAILED: ") + c.reason)) << logged;
    // The desk's database as it was.
    test::WriteFileBytes(database, saved);
  }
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
  ASSERT_EQ(0, runAsUser("cron", cronLine + "\n", &out, true)) << out;
  fs::rename(database, data / "pxdata.before.fdb");
  ASSERT_EQ(0, runAsUser("restore", prepareLines + restoreLines, &out, true)) << out;
  expectRestored();
}

}  // namespace
}  // namespace px
