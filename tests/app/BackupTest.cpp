// The README's backup and restore of a desk's database, run as the README
// gives them (read from it, so that the two cannot part) by the desk's own
// user on a file the database module made: the backup, the restore into a
// file of that user's, the nightly script that cron calls, taken while the
// program holds the file, which puts a new backup in place only once gfix
// found the copy whole, it was restored and read back and it lost no
// counting of the last good one (whatever gfix says refuses it, even with
// status 0), the check of a backup by hand, the lines that rescue the
// countings a damage spared, the line that lets a backup with fewer
// countings in, a last good backup that cannot be read, run from a
// terminal that nothing may wait on, runs that take turns and one killed
// midway, and the same lines where /tmp/firebird belongs to somebody else
// (a Firebird server package). Run as root, the lines run as
// `nobody`, each in a mount namespace of its own whose /tmp is a fresh one
// (so that lines that used /tmp/firebird would neither make nor change the
// machine's); otherwise as the current user, on the machine's /tmp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "CountingFixtures.h"
#include "app/UnitData.h"
#include "dbclient/EngineLock.h"
#include "platform/core/DateTime.h"
#include "support/TempDir.h"

namespace px {
namespace {

namespace fs = std::filesystem;

std::string readme() {
  std::ifstream in(std::string(PX_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fenced blocks of the README's section that starts with Heading, in
// their order.
std::vector<std::string> readmeBlocks(const std::string& heading) {
  const std::string text = readme();
  std::vector<std::string> blocks;
  size_t at = text.find("\n" + heading + "\n");
  if (at == std::string::npos) return blocks;
  const size_t end = std::min(text.find("\n## ", at + 1), text.size());
  for (;;) {
    const size_t open = text.find("\n```\n", at);
    if (open == std::string::npos || open >= end) break;
    const size_t close = text.find("\n```\n", open + 5);
    if (close == std::string::npos || close >= end) break;
    blocks.push_back(text.substr(open + 5, close - open - 4));
    at = close + 4;
  }
  return blocks;
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Turns bytes 100 to 3999 of the first data page of the table whose
// relation number is Relation into noise, as a failing disk leaves a page
// (or a copy taken while the page was written). A page tells what it is in
// its header: its type at byte 0 (5 for a data page) and, on a data page,
// the relation's number at bytes 20 and 21; the page size is at bytes 16
// and 17 of the first page; numbers are little-endian. Returns the page's
// number, or -1 where there is no such page.
long damageFirstDataPage(const fs::path& file, unsigned long relation, unsigned seed) {
  std::string bytes = test::ReadFileBytes(file);
  const auto word = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[at])) |
           static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 8;
  };
  if (bytes.size() < 18) return -1;
  const size_t pageSize = word(16);
  if (pageSize < 4096) return -1;
  for (size_t page = 1; (page + 1) * pageSize <= bytes.size(); ++page) {
    const size_t at = page * pageSize;
    if (bytes[at] != 5 || word(at + 20) != relation) continue;
    std::mt19937 noise(seed);
    for (size_t i = 100; i < 4000; ++i) bytes[at + i] = static_cast<char>(noise() & 0xff);
    test::WriteFileBytes(file, bytes);
    return static_cast<long>(page);
  }
  return -1;
}

// The data pages of the table whose relation number is Relation, in the
// order of the file, and the file's page size (see damageFirstDataPage).
std::vector<size_t> dataPages(const std::string& bytes, unsigned long relation, size_t& pageSize) {
  const auto word = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[at])) |
           static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 8;
  };
  std::vector<size_t> pages;
  pageSize = bytes.size() < 18 ? 0 : word(16);
  if (pageSize < 4096) return pages;
  for (size_t page = 1; (page + 1) * pageSize <= bytes.size(); ++page)
    if (bytes[page * pageSize] == 5 && word(page * pageSize + 20) == relation) pages.push_back(page);
  return pages;
}

// Where the records of a data page start, in the order of its line index:
// the number of lines at bytes 22 and 23 of the page, then from byte 24 the
// offset and the length of each line, two bytes each (a length 0 is a line
// with no record).
std::vector<size_t> recordOffsets(const std::string& bytes, size_t pageSize, size_t page) {
  const size_t at = page * pageSize;
  const auto word = [&](size_t offset) {
    return static_cast<size_t>(static_cast<uint8_t>(bytes[at + offset])) |
           static_cast<size_t>(static_cast<uint8_t>(bytes[at + offset + 1])) << 8;
  };
  std::vector<size_t> offsets;
  const size_t lines = word(22);
  for (size_t line = 0; line < lines && 24 + 4 * line + 4 <= pageSize; ++line) {
    const size_t offset = word(24 + 4 * line), length = word(26 + 4 * line);
    if (offset != 0 && length != 0 && offset + length <= pageSize) offsets.push_back(offset);
  }
  return offsets;
}

// The lines of Text that are a counting as the nightly script lists them:
// its number and the time it was stored.
std::vector<std::string> countingLines(const std::string& text) {
  std::vector<std::string> lines;
  static const std::regex counting(R"((-?\d+) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{4}))");
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, counting)) lines.push_back(line);
  return lines;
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
    ASSERT_EQ(9u, blocks.size()) << "the section's blocks: the gbak lines, the nightly script, the line for cron, "
                                    "the check by hand, gfix's check of the database, the rescue of the countings "
                                    "the damage spared, the rescue moved in, the last good backup restored, the "
                                    "line that accepts fewer countings";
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
    gfixLines = prepareLines + blocks[4];
    rescueLines = inBackupFolder(blocks[5]);
    rescueWayLines = inBackupFolder(blocks[6]);
    lastGoodWayLines = inBackupFolder(blocks[7]);
    acceptLine = inBackupFolder(blocks[8]);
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
  // With Terminal, as somebody at a terminal runs it: a pseudo-terminal is
  // its controlling terminal, its input and its output.
  std::string userShell(const std::string& name, const std::string& script, bool terminal = false) {
    const std::string file = dir.File(name + ".sh");
    test::WriteFileBytes(file, script);
    const std::string line = asUser + "env -i HOME=" + shellQuoted(home.string()) +
                             " PATH=" + shellQuoted(pathBefore + "/usr/bin:/bin") + " LC_ALL=C.UTF-8 /bin/sh -e " +
                             shellQuoted(file) + " 2>&1";
    return terminal ? "script -qfec " + shellQuoted(line) + " /dev/null" : line;
  }
  // Runs Script as the desk's user. With a private /tmp, that /tmp holds the
  // test's folder where it was and, with ServerFolder, a /tmp/firebird of
  // root's, mode 0770, as a server package leaves it (there owned by the
  // firebird user); without ServerFolder the lines must leave /tmp/firebird
  // unmade.
  int runAsUser(const std::string& name, const std::string& script, std::string* output,
                bool serverFolder = false) {
    return test::RunCommand(commandAsUser(name, script, serverFolder), output);
  }
  // The command line that runAsUser runs.
  std::string commandAsUser(const std::string& name, const std::string& script, bool serverFolder = false,
                            bool terminal = false) {
    // The lines of namespaceBefore and namespaceAfter run as root in the
    // run's mount namespace, before and after the user's script.
    const std::string run = "set +e\n" + userShell(name, script, terminal) + "\nstatus=$?\nset -e\n" + namespaceAfter;
    if (!privateTmp) {
      if (namespaceBefore.empty()) return userShell(name, script, terminal);
      // Not root: a user namespace of the run's own, in which the user may
      // mount (see AFullBackupFolderIsNamedAsSuch).
      const std::string file = dir.File(name + "-namespace.sh");
      test::WriteFileBytes(file, "set -e\n" + namespaceBefore + run + "exit $status\n");
      return "unshare -Urm /bin/sh " + shellQuoted(file) + " 2>&1";
    }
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
    mounts += namespaceBefore + run + "test $status -eq 0 || exit $status\n";
    if (!serverFolder) mounts += "if test -e /tmp/firebird; then echo 'the lines made /tmp/firebird'; exit 1; fi\n";
    const std::string file = dir.File(name + "-namespace.sh");
    test::WriteFileBytes(file, mounts);
    return "unshare -m --propagation private /bin/sh " + shellQuoted(file) + " 2>&1";
  }

  // A run started without waiting for it, in a process group of its own;
  // on every way out of the test a run that has not ended is killed with
  // its group.
  struct Background {
    pid_t pid = -1;
    bool ended = false;
    int status = -1;
    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
      if (pid > 0 && !ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    // The exit status once the run ended, or -1 while it still runs after
    // Seconds.
    int wait(double seconds) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      while (!ended) {
        int code = 0;
        const pid_t done = waitpid(pid, &code, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
          ended = true;
          status = done == pid && WIFEXITED(code) ? WEXITSTATUS(code) : 128;
        } else if (std::chrono::steady_clock::now() >= until) {
          break;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      return ended ? status : -1;
    }
  };
  // Starts Script as the desk's user in Run; its output goes to the file
  // Name.out in the test's folder. With Terminal it runs at a
  // pseudo-terminal (see userShell) whose keyboard stays silent: its input
  // is a pipe of the test's that never ends.
  void startAsUser(Background& run, const std::string& name, const std::string& script, bool terminal = false) {
    std::string command = commandAsUser(name, script, false, terminal) + " > " + shellQuoted(dir.File(name + ".out"));
    if (terminal) {
      const std::string keyboard = dir.File(name + ".keyboard");
      if (mkfifo(keyboard.c_str(), 0600) != 0) return;
      command += " 0<> " + shellQuoted(keyboard);
    }
    run.pid = fork();
    if (run.pid == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (run.pid > 0) setpgid(run.pid, run.pid);
  }

  // The names in the backup folder, sorted.
  std::vector<std::string> backupFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(backup)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every file in the backup folder (or in Folder) but the log, with its
  // bytes: what a refused run must leave as it was.
  std::map<std::string, std::string> backups(const fs::path& folder = {}) const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? backup : folder))
      if (entry.is_regular_file() && entry.path().filename() != "pxdata-backup.log")
        files[entry.path().filename().string()] = test::ReadFileBytes(entry.path());
    return files;
  }
  // The folder after a good run.
  static std::vector<std::string> afterAGoodRun() {
    return {"pxdata-" + today() + ".fbk", "pxdata-backup.lock", "pxdata-backup.log", "pxdata-countings.txt",
            "pxdata.fbk"};
  }
  // What the log says of a refusal names, in the README's words, where the
  // README tells what to do.
  static void expectWhatToDo(const std::string& logged) {
    std::smatch named;
    ASSERT_TRUE(std::regex_search(logged, named, std::regex(R"re(what to do: "([^"]+)" in the README)re"))) << logged;
    EXPECT_NE(std::string::npos, readme().find("**" + named[1].str() + "**")) << named[1];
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

  // The relation number of COUNTINGS in the desk's database.
  unsigned long countingsRelation() {
    std::string relation;
    EXPECT_EQ(0, runAsUser("relation",
                           prepareLines + "isql-fb -q -user SYSDBA " + shellQuoted(database) +
                               " << 'END'\nSET HEADING OFF;\nSELECT RDB$RELATION_ID FROM RDB$RELATIONS "
                               "WHERE RDB$RELATION_NAME = 'COUNTINGS';\nEND\n",
                           &relation))
        << relation;
    std::smatch number;
    if (!std::regex_search(relation, number, std::regex(R"(\d+)"))) {
      ADD_FAILURE() << "no relation number: " << relation;
      return 0;
    }
    return std::stoul(number.str());
  }
  // The countings of the database File, read as the desk's user and listed
  // as the nightly script lists them.
  std::set<std::string> countingsOf(const std::string& file) {
    std::string out;
    EXPECT_EQ(0, runAsUser("countings",
                           prepareLines + "echo 'SET HEADING OFF; SELECT ID, \"WHEN\" FROM COUNTINGS;' | "
                                          "isql-fb -b -q -user SYSDBA " +
                               shellQuoted(file) + " | awk 'NF {print $1, $2, $3}'\n",
                           &out))
        << out;
    const std::vector<std::string> lines = countingLines(out);
    return {lines.begin(), lines.end()};
  }
  // What the README's lines after a refusal did: whether the rescue became
  // the desk's database (else the last good backup was restored), what
  // making the rescue said, and what the two comparisons printed.
  struct Way {
    bool rescue = false;
    std::string said, lacks, onlyInRescue;
  };
  // Runs the README's lines after a refusal as written, as the desk's user
  // with the program closed: the rescue, one line after the other (going
  // on past gfix -mend's error), its two comparisons, and then the lines of
  // the way the first comparison chooses: the rescue where it printed
  // nothing and ended without an error, the last good backup otherwise.
  Way takeTheReadmesWay() {
    Way way;
    std::string making, lacking, onlyInRescue;
    std::istringstream lines(rescueLines);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("LC_ALL=C comm -23 ", 0) == 0)
        lacking = line + "\n";
      else if (line.rfind("LC_ALL=C comm -13 ", 0) == 0)
        onlyInRescue = line + "\n";
      else
        making += line + "\n";
    }
    EXPECT_FALSE(lacking.empty() || onlyInRescue.empty()) << "no comparisons among the rescue's lines: " << rescueLines;
    runAsUser("rescue", prepareLines + "set +e\n" + making, &way.said);
    const int status = runAsUser("lacking", prepareLines + lacking, &way.lacks);
    EXPECT_EQ(0, runAsUser("only-in-rescue", prepareLines + onlyInRescue, &way.onlyInRescue)) << way.onlyInRescue;
    way.rescue = status == 0 && way.lacks.empty();
    std::string out;
    EXPECT_EQ(0, runAsUser(way.rescue ? "rescue-way" : "last-good-way",
                           prepareLines + (way.rescue ? rescueWayLines : lastGoodWayLines), &out))
        << out;
    return way;
  }
  static std::set<std::string> linesOf(const std::string& text) {
    const std::vector<std::string> lines = countingLines(text);
    return {lines.begin(), lines.end()};
  }
  // Each entry of the log starts a line of its own: none is glued to what a
  // tool said before it, and the log ends with a line break.
  static void expectEntriesOnLinesOfTheirOwn(const std::string& log) {
    static const std::regex glued(R"([^\n]\d{4}-\d\d-\d\d \d\d:\d\d (backup FAILED|backed up|accepted|no |removed))");
    EXPECT_FALSE(std::regex_search(log, glued)) << log;
    EXPECT_TRUE(log.empty() || log.back() == '\n') << log;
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
  std::string prepareLines, backupLines, restoreLines, cronLine, checkLines, gfixLines, rescueLines, rescueWayLines,
      lastGoodWayLines, acceptLine;
  // Folders searched for programs before the system's ("folder:").
  std::string pathBefore;
  // Shell lines run as root in the run's mount namespace before and after
  // the user's lines (see commandAsUser).
  std::string namespaceBefore, namespaceAfter;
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
  EXPECT_EQ(backupFolder(), afterAGoodRun());
  fs::remove(archive);

  // The program closed: back up, then restore where no database is.
  dm->DB->SetConnected(false);
  ASSERT_EQ(0, runAsUser("backup", prepareLines + backupLines, &out)) << prepareLines + backupLines << out;
  ASSERT_TRUE(fs::exists(archive));
  fs::rename(database, data / "pxdata.before.fdb");
  ASSERT_EQ(0, runAsUser("restore", prepareLines + restoreLines, &out)) << prepareLines + restoreLines << out;
  expectRestored();
}

// A new backup takes the place of the last good one only once gfix found
// the copy it was made of whole, it was restored and read back as the
// program uses it, and it holds every counting of the last good one. A bad
// one, whether gbak says so or not, leaves every earlier backup as it was,
// and its run fails (cron reports it), says why in the log and leaves no
// scratch file; gfix's check by hand in the README tells a damaged database
// from a whole one.
TEST_F(ReadmeBackup, ABackupReplacesTheLastGoodOneOnlyOnceChecked) {
  const fs::path archive = backup / "pxdata.fbk", log = backup / "pxdata-backup.log";
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  const std::string first = test::ReadFileBytes(archive);
  for (const char* drawer : {"Drawer 2", "Drawer 3", "Drawer 4", "Drawer 5", "Drawer 6"})
    dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", drawer, "Corner Shop", Currency(24));
  ASSERT_EQ(0, runAsUser("second", cronLine + "\n", &out)) << out;
  EXPECT_TRUE(first != test::ReadFileBytes(archive)) << "the backup was not replaced";
  // Each counting by its number and the time it was stored.
  EXPECT_EQ(
      "1 2026-12-13 00:00:00.0000\n2 2026-12-14 00:00:00.0000\n3 2026-12-14 00:00:00.0000\n"
      "4 2026-12-14 00:00:00.0000\n5 2026-12-14 00:00:00.0000\n6 2026-12-14 00:00:00.0000\n",
      test::ReadFileBytes(backup / "pxdata-countings.txt"));
  EXPECT_EQ(afterAGoodRun(), backupFolder());
  const std::map<std::string, std::string> kept = backups();
  // The check by hand shows the countings, and leaves nothing behind.
  out.clear();
  ASSERT_EQ(0, runAsUser("by-hand", prepareLines + checkLines, &out)) << checkLines << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n\s*6\s+2026-12-14 )"))) << out;
  EXPECT_EQ(afterAGoodRun(), backupFolder());

  dm->DB->SetConnected(false);
  const std::string saved = test::ReadFileBytes(database);
  const unsigned long relation = countingsRelation();
  ASSERT_NE(0u, relation);
  const fs::path standIns = dir.Path() / "stand-ins";
  fs::create_directories(standIns);
  // A gbak that says yes to everything and writes junk where it was to write.
  test::WriteFileBytes(standIns / "gbak", "#!/bin/sh\neval last=\\${$#}\necho junk > \"$last\"\n");
  fs::permissions(standIns / "gbak", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  const std::string whatToDo = R"( \(what to do: )";
  const struct {
    const char* name;
    std::string breakIt;  // run as the desk's user before the nightly script
    bool damagePage;      // a page of the countings table turned to noise
    std::string pathBefore;
    std::string reason;  // what the log says, a regular expression
    bool whole;          // what gfix's check by hand says of the database
  } cases[] = {
      // gbak stops with an error (and would have removed a backup it wrote over).
      {"damaged", "printf 'no database' > " + shellQuoted(database) + "\n", false, "",
       "gbak cannot back the database up" + whatToDo, false},
      // Backup and restore both succeed: only reading it back finds it.
      {"no-procedure",
       prepareLines + "echo 'DROP PROCEDURE ADDCOUNTING; COMMIT;' | isql-fb -b -q -user SYSDBA " +
           shellQuoted(database) + "\n",
       false, "", "the restored backup cannot be used as the program uses it" + whatToDo, true},
      {"junk", "", false, standIns.string() + ":",
       "the restored backup cannot be used as the program uses it" + whatToDo, true},
      // Everything reads well: only the list of the last good backup tells.
      {"lost-countings",
       prepareLines + "echo 'DELETE FROM COUNTINGS WHERE ID IN (2, 5); COMMIT;' | isql-fb -b -q -user SYSDBA " +
           shellQuoted(database) + "\n",
       false, "", "the new backup lacks 2 countings of the last good one: 2, 5" + whatToDo, true},
      // gbak writes the records it can still read and says nothing is wrong.
      {"damaged-page", "", true, "",
       R"((gfix finds the copy of the database damaged|)"
       R"(the new backup lacks \d+ countings? of the last good one: [\d, ]+))" +
           whatToDo,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.breakIt.empty()) {
      ASSERT_EQ(0, runAsUser(std::string("break-") + c.name, c.breakIt, &out)) << out;
    }
    if (c.damagePage) {
      // Noise that gbak -b takes without a word: it writes the records it
      // can still read and exits with status 0. (Other noise makes it stop,
      // as in the row "damaged".) The database's page, not the run's copy,
      // is damaged: the run copies it.
      bool silent = false;
      for (unsigned seed = 1; seed <= 20 && !silent; ++seed) {
        test::WriteFileBytes(database, saved);
        ASSERT_LE(0, damageFirstDataPage(database, relation, seed)) << "no data page of COUNTINGS";
        silent = runAsUser("gbak-damaged",
                           prepareLines + "gbak -b -user SYSDBA " + shellQuoted(database) + " stdout > /dev/null\n",
                           &out) == 0;
      }
      ASSERT_TRUE(silent) << "gbak -b stopped on every damage tried";
    }
    const size_t logSize = fs::file_size(log);
    pathBefore = c.pathBefore;
    std::string said;
    EXPECT_NE(0, runAsUser(c.name, cronLine + "\n", &said)) << said;
    pathBefore.clear();
    EXPECT_NE(std::string::npos, said.find("backup failed")) << said;
    EXPECT_TRUE(kept == backups()) << "an earlier backup changed";
    EXPECT_EQ(afterAGoodRun(), backupFolder());
    const std::string logged = test::ReadFileBytes(log).substr(logSize);
    EXPECT_TRUE(std::regex_search(logged, std::regex(" backup FAILED: " + c.reason))) << logged;
    if (c.reason.find(whatToDo) != std::string::npos) expectWhatToDo(logged);
    std::string checked;
    EXPECT_EQ(c.whole, runAsUser(std::string("gfix-") + c.name, gfixLines, &checked) == 0) << checked;
    if (c.whole) {
      EXPECT_EQ("", checked);
    }
    // The desk's database as it was.
    test::WriteFileBytes(database, saved);
  }
}

// A backup with fewer countings on purpose (here a desk reset, which gives
// the numbers again: its counting 1 is not the old one) is refused until
// the shop runs the README's line, and then taken once. The last good
// backup here is one an older script left, without a list of its
// countings: the run makes the list from it.
TEST_F(ReadmeBackup, FewerCountingsAreTakenOnlyOnceTheShopSaysSo) {
  const fs::path log = backup / "pxdata-backup.log", list = backup / "pxdata-countings.txt";
  for (const char* drawer : {"Drawer 2", "Drawer 3"})
    dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", drawer, "Corner Shop", Currency(24));
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  EXPECT_EQ("1 2026-12-13 00:00:00.0000\n2 2026-12-14 00:00:00.0000\n3 2026-12-14 00:00:00.0000\n",
            test::ReadFileBytes(list));
  fs::remove(list);

  // The desk reset as the README says, and a counting on the new database.
  dm->DB->SetConnected(false);
  fs::rename(data, home / ".local/share/Pondarix.old");
  fs::create_directories(data);
  TObjectPtr<TdmDatabase> reset = MakeObject<TdmDatabase>(nullptr);
  reset->DB->SetDatabaseName(database);
  ASSERT_EQ(1, reset->AddCounting(-1, EncodeDate(2026, 12, 15), details, "EUR", "Drawer 9", "Corner Shop",
                                  Currency(24)));
  reset->DB->SetConnected(false);
  giveToUser(home);

  const std::map<std::string, std::string> kept = backups();
  size_t logSize = fs::file_size(log);
  EXPECT_NE(0, runAsUser("refused", cronLine + "\n", &out)) << out;
  EXPECT_TRUE(kept == backups()) << "an earlier backup changed";
  std::string logged = test::ReadFileBytes(log).substr(logSize);
  EXPECT_NE(std::string::npos,
            logged.find(" no " + list.string() + " yet: made it from " + (backup / "pxdata.fbk").string()))
      << logged;
  EXPECT_NE(std::string::npos,
            logged.find(" backup FAILED: the new backup lacks 3 countings of the last good one: 1, 2, 3"))
      << logged;

  ASSERT_EQ(0, runAsUser("accept", acceptLine, &out)) << acceptLine << out;
  logSize = fs::file_size(log);
  ASSERT_EQ(0, runAsUser("accepted", cronLine + "\n", &out)) << out;
  logged = test::ReadFileBytes(log).substr(logSize);
  EXPECT_NE(std::string::npos,
            logged.find(" accepted on purpose (" + (backup / "pxdata-accept-fewer").string() +
                        "): the new backup lacks 3 countings of the last good one: 1, 2, 3\n"))
      << logged;
  EXPECT_NE(std::string::npos, logged.find(" backed up\n")) << logged;
  // Taken once: the runs after it compare with the new backup.
  EXPECT_EQ(afterAGoodRun(), backupFolder());
  EXPECT_EQ("1 2026-12-15 00:00:00.0000\n", test::ReadFileBytes(list));
  EXPECT_TRUE(kept.at("pxdata.fbk") != test::ReadFileBytes(backup / "pxdata.fbk"));
}

// The README's words for a refusal name every reason the script fails or
// refuses for, so that the shop finds what its log says.
TEST_F(ReadmeBackup, TheRefusalSectionNamesEveryReason) {
  const std::string script = readmeBlocks("## Backup, reset and uninstall")[1];
  const std::string text = std::regex_replace(readme(), std::regex(R"(\s+)"), " ");
  const size_t section = text.find("**When the nightly backup refuses**");
  ASSERT_NE(std::string::npos, section);
  const std::string words = text.substr(section, text.find("To reset a desk", section) - section);
  std::vector<std::string> reasons;
  // Each up to its first $: what follows is a file's name.
  const std::regex refusal(R"re((fail|refuse) "([^"$]+))re");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), refusal); it != std::sregex_iterator(); ++it)
    reasons.push_back(std::regex_replace((*it)[2].str(), std::regex(R"(\s+$)"), ""));
  std::smatch unreadable;
  ASSERT_TRUE(std::regex_search(script, unreadable, std::regex(R"re(unreadable="([^"$]+))re"))) << script;
  reasons.push_back(unreadable[1].str());
  EXPECT_LE(10u, reasons.size()) << script;
  for (const std::string& reason : reasons) EXPECT_NE(std::string::npos, words.find("\"" + reason)) << reason;
  // A lack of space, whatever the reason before it.
  ASSERT_NE(std::string::npos, script.find("for lack of space")) << script;
  EXPECT_NE(std::string::npos, words.find("\", for lack of space\"")) << words;
}

// gfix can find a damaged page and still exit with status 0, while gbak -b
// drops the records it cannot read without a word. On the page of the
// newest countings, stored since the last good backup and so missing from
// its list, nothing else tells: the run refuses because gfix said
// anything, with gfix's words, and leaves every earlier file as it was.
// The README's lines then find that the rescue lacks none of the last good
// backup's countings, and make it the desk's database.
// The damage is searched for in a fixed order (the data pages of COUNTINGS
// from the newest, their records in order, fixed seeds), and is taken only
// where gfix says something with status 0, plain gbak -b exits 0, and
// each counting it drops was stored after the last good backup.
TEST_F(ReadmeBackup, WhateverGfixSaysRefusesTheBackupEvenWithStatusZero) {
  const fs::path log = backup / "pxdata-backup.log", search = dir.Path() / "search";
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  const std::set<std::string> lastGood = linesOf(test::ReadFileBytes(backup / "pxdata-countings.txt"));
  ASSERT_EQ(1u, lastGood.size());
  // The day's countings, enough to fill pages of their own.
  for (int i = 0; i < 80; ++i)
    dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", "Drawer 2", "Corner Shop", Currency(24));
  dm->DB->SetConnected(false);
  const std::string saved = test::ReadFileBytes(database);
  const std::set<std::string> stored = countingsOf(database);
  ASSERT_EQ(81u, stored.size());
  const unsigned long relation = countingsRelation();
  size_t pageSize = 0;
  const std::vector<size_t> pages = dataPages(saved, relation, pageSize);
  ASSERT_LE(2u, pages.size()) << "the countings fill no second data page";

  fs::create_directories(search);
  giveToUser(search);
  const std::string tried = (search / "tried.fdb").string(), triedBackup = (search / "tried.fbk").string(),
                    restored = (search / "restored.fdb").string(), said = (search / "gfix.out").string();
  std::string damaged, gfixSaid, found;
  int tries = 0;
  // The first page holds the oldest countings, which the list covers.
  for (size_t p = pages.size(); p-- > 1 && damaged.empty();) {
    for (const size_t record : recordOffsets(saved, pageSize, pages[p])) {
      for (unsigned seed = 1; seed <= 2 && damaged.empty(); ++seed) {
        // The first two bytes of the record, where its header keeps the
        // transaction that stored it, turned to noise.
        std::string bytes = saved;
        std::mt19937 noise(seed);
        for (size_t i = 0; i < 2; ++i) bytes[pages[p] * pageSize + record + i] = static_cast<char>(noise() & 0xff);
        test::WriteFileBytes(tried, bytes);
        giveToUser(search);
        ++tries;
        std::string status;
        // In the script's order: gbak -b, then gfix on the same file.
        runAsUser("search",
                  prepareLines + "set +e\nrm -f " + shellQuoted(triedBackup) + " " + shellQuoted(restored) +
                      "\ngbak -b -user SYSDBA " + shellQuoted(tried) + " " + shellQuoted(triedBackup) +
                      " > /dev/null 2>&1\necho \"gbak $?\"\ngfix -v -full -user SYSDBA " + shellQuoted(tried) +
                      " > " + shellQuoted(said) + " 2>&1\necho \"gfix $?\"\n",
                  &status);
        const std::string words = test::ReadFileBytes(said);
        if (status.find("gfix 0\n") == std::string::npos || words.empty() ||
            status.find("gbak 0\n") == std::string::npos)
          continue;
        ASSERT_EQ(0, runAsUser("search-restore",
                               prepareLines + "gbak -c -user SYSDBA " + shellQuoted(triedBackup) + " " +
                                   shellQuoted(restored) + "\n",
                               &out))
            << out;
        const std::set<std::string> kept = countingsOf(restored);
        std::vector<std::string> dropped, droppedOld;
        std::set_difference(stored.begin(), stored.end(), kept.begin(), kept.end(), std::back_inserter(dropped));
        std::set_intersection(dropped.begin(), dropped.end(), lastGood.begin(), lastGood.end(),
                              std::back_inserter(droppedOld));
        if (dropped.empty() || !droppedOld.empty()) continue;
        damaged = bytes;
        gfixSaid = words;
        found = "page " + std::to_string(pages[p]) + ", record at " + std::to_string(record) + ", seed " +
                std::to_string(seed) + ": " + std::to_string(dropped.size()) + " countings dropped";
      }
      if (!damaged.empty()) break;
    }
  }
  ASSERT_FALSE(damaged.empty()) << "no damage of " << tries
                                << " tried where gfix says something with status 0, gbak -b exits 0 and drops "
                                   "only countings stored since the last good backup";
  SCOPED_TRACE(found);

  test::WriteFileBytes(database, damaged);
  const std::map<std::string, std::string> kept = backups();
  const size_t logSize = fs::file_size(log);
  EXPECT_NE(0, runAsUser("refused", cronLine + "\n", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("backup failed")) << out;
  EXPECT_TRUE(kept == backups()) << "an earlier backup changed";
  EXPECT_EQ(afterAGoodRun(), backupFolder());
  const std::string logged = test::ReadFileBytes(log).substr(logSize);
  EXPECT_NE(std::string::npos, logged.find(" backup FAILED: gfix finds the copy of the database damaged")) << logged;
  expectWhatToDo(logged);
  // gfix's own words follow.
  EXPECT_NE(std::string::npos, logged.find(gfixSaid.substr(0, gfixSaid.find('\n')))) << gfixSaid << logged;
  expectEntriesOnLinesOfTheirOwn(test::ReadFileBytes(log));

  // The rescue lacks none of the last good backup's countings: the README's
  // lines make it the desk's database, which the next run backs up. The
  // countings the damage took are lost either way.
  const Way way = takeTheReadmesWay();
  SCOPED_TRACE(rescueLines + way.said);
  ASSERT_TRUE(way.rescue) << "the rescue lacks countings of the last good backup: " << way.lacks;
  EXPECT_TRUE(damaged == test::ReadFileBytes(home / "pxdata-damaged.fdb")) << "the damaged file was not kept";
  const std::set<std::string> rescued = countingsOf(database);
  EXPECT_TRUE(std::includes(rescued.begin(), rescued.end(), lastGood.begin(), lastGood.end()));
  EXPECT_TRUE(std::includes(stored.begin(), stored.end(), rescued.begin(), rescued.end()));
  std::vector<std::string> since;
  std::set_difference(rescued.begin(), rescued.end(), lastGood.begin(), lastGood.end(), std::back_inserter(since));
  EXPECT_EQ(since, countingLines(way.onlyInRescue)) << way.onlyInRescue;
  ASSERT_EQ(0, runAsUser("after-rescue", cronLine + "\n", &out)) << out;
  EXPECT_EQ(rescued, linesOf(test::ReadFileBytes(backup / "pxdata-countings.txt")));
}

// The README's rescue lines, run one after the other as written, get the
// countings the damage spared out of a damaged database that plain gbak -b
// cannot back up, going on past gfix -mend's error. The damage took
// countings of the last good backup, so the lines restore that backup in
// the database's place and keep the damaged file, and the rescue and its
// list name the countings stored since, which the restore lacks.
TEST_F(ReadmeBackup, TheRescueLinesBringBackTheCountingsTheDamageSpared) {
  // The countings of the last good backup fill the first data page; three
  // are stored after it, on a later page.
  for (int i = 0; i < 80; ++i)
    dm->AddCounting(-1, EncodeDate(2026, 12, 13), details, "EUR", "Drawer 2", "Corner Shop", Currency(24));
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  const std::set<std::string> lastGoodList = linesOf(test::ReadFileBytes(backup / "pxdata-countings.txt"));
  const size_t lastGood = lastGoodList.size();
  ASSERT_EQ(81u, lastGood);
  std::vector<std::string> since;
  for (int i = 0; i < 3; ++i) {
    const Integer number =
        dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", "Drawer 3", "Corner Shop", Currency(24));
    since.push_back(std::to_string(number) + " 2026-12-14 00:00:00.0000");
  }
  std::sort(since.begin(), since.end());
  dm->DB->SetConnected(false);
  const std::string saved = test::ReadFileBytes(database);
  const std::set<std::string> stored = countingsOf(database);
  ASSERT_EQ(84u, stored.size());
  const unsigned long relation = countingsRelation();
  size_t pageSize = 0;
  const std::vector<size_t> pages = dataPages(saved, relation, pageSize);
  ASSERT_FALSE(pages.empty());
  const size_t lines = recordOffsets(saved, pageSize, pages.front()).size();
  ASSERT_GE(lastGood, lines) << "the first data page holds countings stored after the last good backup";

  // Noise on the first data page that stops plain gbak -b, and on which
  // gfix -mend, too, ends with an error: the lines must go on past it.
  bool stops = false;
  const std::string mended = (home / "mended.fdb").string();
  for (unsigned seed = 1; seed <= 20 && !stops; ++seed) {
    test::WriteFileBytes(database, saved);
    ASSERT_LE(0, damageFirstDataPage(database, relation, seed));
    stops = runAsUser("plain", prepareLines + "gbak -b -user SYSDBA " + shellQuoted(database) + " stdout > /dev/null\n",
                      &out) != 0 &&
            runAsUser("mend",
                      prepareLines + "cp " + shellQuoted(database) + " " + shellQuoted(mended) +
                          "\nset +e\ngfix -mend -user SYSDBA " + shellQuoted(mended) + "\nstatus=$?\nrm " +
                          shellQuoted(mended) + "\nexit $status\n",
                      &out) != 0;
  }
  ASSERT_TRUE(stops) << "no damage tried stops both plain gbak -b and gfix -mend";

  const std::string damaged = test::ReadFileBytes(database);
  const Way way = takeTheReadmesWay();
  SCOPED_TRACE(rescueLines + way.said);
  EXPECT_FALSE(way.rescue) << "the rescue lacks countings of the last good backup, and was moved in";
  EXPECT_FALSE(countingLines(way.lacks).empty()) << way.lacks;
  // The last line names exactly the countings stored since the last good
  // backup.
  EXPECT_EQ(since, countingLines(way.onlyInRescue)) << way.onlyInRescue;
  // The last good backup in the database's place, the damaged file kept.
  EXPECT_EQ(lastGoodList, countingsOf(database));
  EXPECT_EQ(uid, ownerOf(database));
  EXPECT_TRUE(damaged == test::ReadFileBytes(home / "pxdata-damaged.fdb")) << "the damaged file was not kept";
  const fs::path rescue = home / "pxdata-rescue.fdb";
  ASSERT_TRUE(fs::exists(rescue));
  EXPECT_EQ(uid, ownerOf(rescue));
  const std::set<std::string> rescued = countingsOf(rescue.string());
  EXPECT_TRUE(std::includes(stored.begin(), stored.end(), rescued.begin(), rescued.end()));
  EXPECT_LE(stored.size() - lines, rescued.size()) << "the rescue lost countings of pages the damage spared";
  // The check of the rescue shows how many it holds.
  EXPECT_TRUE(std::regex_search(way.said, std::regex(R"((^|\n)\s*)" + std::to_string(rescued.size()) +
                                                     R"(\s+2026-12-14 00:00:00)")));
}

// A last good backup without its list that cannot be restored (cut short,
// as on a full disk) is a refusal, also for a run started by hand at a
// terminal, where gbak would ask for another file's name and wait: the run
// ends on its own, its entries in the log each on a line of their own. The
// line that accepts fewer countings lets the next run go on without that
// comparison.
TEST_F(ReadmeBackup, AnUnreadableLastBackupIsRefusedWithoutWaiting) {
  const fs::path archive = backup / "pxdata.fbk", log = backup / "pxdata-backup.log",
                 list = backup / "pxdata-countings.txt";
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  fs::remove(list);
  const std::string whole = test::ReadFileBytes(archive);
  test::WriteFileBytes(archive, whole.substr(0, whole.size() / 3));
  const std::map<std::string, std::string> kept = backups();

  size_t logSize = fs::file_size(log);
  Background atTerminal;
  startAsUser(atTerminal, "at-terminal", cronLine + "\n", true);
  ASSERT_LT(0, atTerminal.pid);
  const int status = atTerminal.wait(90);
  ASSERT_NE(-1, status) << "the run waits at the terminal: " << test::ReadFileBytes(dir.File("at-terminal.out"));
  EXPECT_NE(0, status) << test::ReadFileBytes(dir.File("at-terminal.out"));
  EXPECT_NE(std::string::npos, test::ReadFileBytes(dir.File("at-terminal.out")).find("backup failed"));
  EXPECT_TRUE(kept == backups()) << "an earlier backup changed";
  std::string logged = test::ReadFileBytes(log).substr(logSize);
  EXPECT_NE(std::string::npos,
            logged.find(" backup FAILED: cannot read the countings of the last good backup " + archive.string()))
      << logged;
  expectWhatToDo(logged);

  ASSERT_EQ(0, runAsUser("accept", acceptLine, &out)) << acceptLine << out;
  logSize = fs::file_size(log);
  ASSERT_EQ(0, runAsUser("accepted", cronLine + "\n", &out)) << out;
  logged = test::ReadFileBytes(log).substr(logSize);
  EXPECT_NE(std::string::npos, logged.find(" accepted on purpose (" + (backup / "pxdata-accept-fewer").string() +
                                           "): cannot read the countings of the last good backup " +
                                           archive.string() + ", so the new backup is compared with none\n"))
      << logged;
  EXPECT_NE(std::string::npos, logged.find(" backed up\n")) << logged;
  EXPECT_EQ(afterAGoodRun(), backupFolder());
  EXPECT_EQ("1 2026-12-13 00:00:00.0000\n", test::ReadFileBytes(list));
  EXPECT_TRUE(test::ReadFileBytes(archive) != whole.substr(0, whole.size() / 3)) << "the cut backup is still in place";
  expectEntriesOnLinesOfTheirOwn(test::ReadFileBytes(log));
}

// Runs take turns: one started while another holds the lock (its gbak held
// up on a pipe) waits, and leaves the other's work folder alone. The held
// run is then killed as power loss ends it, its gbak too, leaving its work
// folder, which the waiting run removes before it backs up.
TEST_F(ReadmeBackup, RunsTakeTurnsAndAKilledRunLeavesNothingBehind) {
  dm->DB->SetConnected(false);
  const fs::path pipe = dir.Path() / "gbak-waits", standIns = dir.Path() / "held-gbak",
                 pidFolder = dir.Path() / "held-gbak-pid", gbakPid = pidFolder / "pid";
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  ASSERT_EQ(0, chmod(pipe.c_str(), 0666));
  fs::create_directories(standIns);
  fs::create_directories(pidFolder);
  giveToUser(pidFolder);
  // The script starts gbak in a session of its own (setsid), out of reach
  // of the run's process group: the stand-in leaves its number, by which
  // the test kills it.
  test::WriteFileBytes(standIns / "gbak", "#!/bin/sh\necho $$ > " + shellQuoted(gbakPid.string()) + "\nread line < " +
                                              shellQuoted(pipe.string()) + "\nexit 1\n");
  fs::permissions(standIns / "gbak", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  // On every way out of the test the held gbak is killed and the pipe's
  // writer closed.
  int writer = -1;
  bool gbakKilled = false;
  const auto killGbak = [&] {
    if (gbakKilled || !fs::exists(gbakPid)) return;
    gbakKilled = true;
    const long pid = std::atol(test::ReadFileBytes(gbakPid).c_str());
    if (pid > 1) kill(static_cast<pid_t>(pid), SIGKILL);
  };
  const std::shared_ptr<void> atExit(nullptr, [&](void*) {
    killGbak();
    if (writer >= 0) close(writer);
  });
  pathBefore = standIns.string() + ":";
  Background held;
  startAsUser(held, "held", cronLine + "\n");
  pathBefore.clear();
  ASSERT_LT(0, held.pid);
  // The held run's gbak has the pipe open once a writer can open it.
  for (int i = 0; i < 1200 && writer < 0 && held.wait(0) == -1; ++i) {
    writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_LE(0, writer) << "the held run never reached its gbak: " << test::ReadFileBytes(dir.File("held.out"));
  const auto workFolders = [&] {
    std::map<std::string, std::vector<std::string>> folders;
    for (const auto& entry : fs::directory_iterator(backup))
      if (entry.path().filename().string().rfind("pxdata-work.", 0) == 0)
        for (const auto& file : fs::directory_iterator(entry.path()))
          folders[entry.path().filename().string()].push_back(file.path().filename().string());
    for (auto& folder : folders) std::sort(folder.second.begin(), folder.second.end());
    return folders;
  };
  const auto heldFolder = workFolders();
  ASSERT_EQ(1u, heldFolder.size());
  EXPECT_TRUE(fs::exists(backup / heldFolder.begin()->first / "copy.fdb"));

  Background next;
  startAsUser(next, "next", cronLine + "\n");
  ASSERT_LT(0, next.pid);
  EXPECT_EQ(-1, next.wait(2)) << "a run did not wait for the one that holds the lock: "
                              << test::ReadFileBytes(dir.File("next.out"));
  EXPECT_EQ(heldFolder, workFolders());

  ASSERT_EQ(0, kill(-held.pid, SIGKILL));
  killGbak();
  EXPECT_TRUE(gbakKilled);
  EXPECT_NE(-1, held.wait(60));
  EXPECT_EQ(0, next.wait(120)) << test::ReadFileBytes(dir.File("next.out"));
  EXPECT_EQ(afterAGoodRun(), backupFolder());
  const std::string log = test::ReadFileBytes(backup / "pxdata-backup.log");
  EXPECT_NE(std::string::npos,
            log.find(" removed " + (backup / heldFolder.begin()->first).string() + ", left by a run that was killed\n"))
      << log;
}

// The number of a counting's line as the nightly script lists it.
long numberOf(const std::string& line) { return std::stol(line.substr(0, line.find(' '))); }

// A store cut off by a crash can leave gfix a warning to give on a database
// that still holds every counting: the fixture is a database the program
// made, whose writer was killed in the middle of a store through
// ADDCOUNTING, with a pointer page that gfix warns about. The nightly run
// cannot tell that from damage and refuses it; the README's lines find
// that the rescue lacks none of the last good backup's countings and make
// it the desk's database; the next run backs every counting up, and the
// numbers go on after them.
TEST_F(ReadmeBackup, AStoreCutOffByACrashLosesNoCountingOnTheReadmesWay) {
  dm->DB->SetConnected(false);
  const fs::path log = backup / "pxdata-backup.log", list = backup / "pxdata-countings.txt";
  struct stat made {};
  ASSERT_EQ(0, stat(database.c_str(), &made));
  std::string out;
  const std::string fixture = std::string(PX_SOURCE_DIR) + "/tests/fixtures/backup/pointer-warning.fdb.gz";
  ASSERT_EQ(0, test::RunCommand("gzip -dc " + shellQuoted(fixture) + " > " + shellQuoted(database), &out)) << out;
  giveToUser(home);
  std::string checked;
  runAsUser("gfix", gfixLines, &checked);
  ASSERT_NE("", checked) << "gfix says nothing of the fixture";
  const std::set<std::string> all = countingsOf(database);
  ASSERT_LE(10u, all.size());
  std::vector<long> numbers;
  for (const std::string& line : all) numbers.push_back(numberOf(line));
  std::sort(numbers.begin(), numbers.end());
  const long largest = numbers.back();
  // The last good backup's list: the countings up to the middle one.
  const long upTo = numbers[numbers.size() / 2];
  std::string lastGood, since;
  for (const std::string& line : all) (numberOf(line) <= upTo ? lastGood : since) += line + "\n";
  test::WriteFileBytes(list, lastGood);
  test::WriteFileBytes(log, "2026-12-13 22:30 backed up\n");
  test::WriteFileBytes(backup / "pxdata-backup.lock", "");
  giveToUser(backup);

  const std::map<std::string, std::string> kept = backups();
  EXPECT_NE(0, runAsUser("refused", cronLine + "\n", &out)) << out;
  EXPECT_TRUE(kept == backups()) << "an earlier file changed";
  EXPECT_FALSE(fs::exists(backup / "pxdata.fbk"));
  const std::string logged = test::ReadFileBytes(log);
  EXPECT_NE(std::string::npos, logged.find(" backup FAILED: gfix finds the copy of the database damaged")) << logged;

  // Taken here: every attachment, gfix -n's too, writes to the file.
  const std::string crashed = test::ReadFileBytes(database);
  const Way way = takeTheReadmesWay();
  SCOPED_TRACE(rescueLines + way.said);
  ASSERT_TRUE(way.rescue) << "the rescue lacks countings of the last good backup: " << way.lacks;
  EXPECT_EQ(countingLines(since), countingLines(way.onlyInRescue)) << way.onlyInRescue;
  EXPECT_TRUE(crashed == test::ReadFileBytes(home / "pxdata-damaged.fdb")) << "the damaged file was not kept";
  // The rescue is the desk's own, as a file the program made.
  struct stat moved {};
  ASSERT_EQ(0, stat(database.c_str(), &moved));
  EXPECT_EQ(uid, moved.st_uid);
  EXPECT_EQ(made.st_mode & 07777, moved.st_mode & 07777);
  EXPECT_EQ(all, countingsOf(database));
  checked.clear();
  EXPECT_EQ(0, runAsUser("gfix-rescue", gfixLines, &checked)) << checked;
  EXPECT_EQ("", checked);

  ASSERT_EQ(0, runAsUser("after-rescue", cronLine + "\n", &out)) << out;
  EXPECT_EQ(all, linesOf(test::ReadFileBytes(list)));
  EXPECT_EQ(afterAGoodRun(), backupFolder());
  EXPECT_EQ(std::string::npos, test::ReadFileBytes(log).find("accepted")) << test::ReadFileBytes(log);
  const fs::path check = home / "check.fdb";
  ASSERT_EQ(0, runAsUser("restore-backup",
                         prepareLines + "gbak -c -user SYSDBA " + shellQuoted((backup / "pxdata.fbk").string()) +
                             " " + shellQuoted(check.string()) + "\n",
                         &out))
      << out;
  EXPECT_EQ(all, countingsOf(check.string()));

  // The program goes on numbering after every counting it holds.
  TObjectPtr<TdmDatabase> desk = MakeObject<TdmDatabase>(nullptr);
  desk->DB->SetDatabaseName(database);
  const Integer next =
      desk->AddCounting(-1, EncodeDate(2026, 12, 15), details, "EUR", "Drawer 8", "Corner Shop", Currency(24));
  desk->DB->SetConnected(false);
  EXPECT_GT(next, largest);
}

// A /backup that fills during a run, or is full before it, keeps every
// file but the log as it was and no work folder, and the run names the
// lack of space: in the log, or where not even its entry fits there, on
// standard error (cron's mail). /backup is a file system of a size of the
// test's own, mounted in the run's mount namespace, where the run sees it.
TEST_F(ReadmeBackup, AFullBackupFolderIsNamedAsSuch) {
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  for (int i = 0; i < 20; ++i)
    dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", "Drawer 2", "Corner Shop", Currency(24));
  dm->DB->SetConnected(false);
  if (geteuid() == 0 && !privateTmp)
    GTEST_SKIP() << "a /backup of its own size needs a mount namespace, and this machine does not let the test make "
                    "one (unshare -m)";
  if (geteuid() != 0 && test::RunCommand("unshare -Urm true 2>&1") != 0)
    GTEST_SKIP() << "a /backup of its own size needs a mount namespace, and this machine does not let a user make "
                    "one (unshare -Urm)";
  const fs::path log = backup / "pxdata-backup.log", staged = dir.Path() / "staged", after = dir.Path() / "after";
  const uintmax_t kb = fs::file_size(database) / 1024;
  const struct {
    const char* name;
    uintmax_t freeKb;  // room besides the last good state
    bool fill;         // a file takes the rest before the run
    bool logFull;      // the log's last page is full too
    const char* reason;
  } cases[] = {
      {"copy", kb / 2, false, false, "cannot copy "},
      // The copy and the new backup fit, its restore not.
      {"restore", kb + kb / 2, false, false, "the new backup cannot be restored"},
      {"full", 64, true, false, "cannot copy "},
      {"log-full", 64, true, true, "cannot copy "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.logFull) {
      // Whole pages of a tmpfs: the entry needs one more, which there is not.
      const uintmax_t size = fs::file_size(log), pad = (4096 - size % 4096) % 4096;
      if (pad > 0) test::WriteFileBytes(log, test::ReadFileBytes(log) + std::string(pad - 1, '#') + "\n");
      ASSERT_EQ(0u, fs::file_size(log) % 4096);
    }
    giveToUser(backup);
    const std::map<std::string, std::string> kept = backups();
    const std::string logBefore = test::ReadFileBytes(log);
    // A tmpfs takes whole pages of 4 KB for a file's data and none for a
    // folder.
    uintmax_t usedKb = 0;
    for (const auto& entry : fs::directory_iterator(backup)) usedKb += (entry.file_size() + 4095) / 4096 * 4;
    const std::string owner =
        geteuid() == 0 ? ",uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid) : std::string();
    namespaceBefore = "rm -rf " + shellQuoted(staged.string()) + "\ncp -a " + shellQuoted(backup.string()) + " " +
                      shellQuoted(staged.string()) + "\nmount -t tmpfs -o size=" +
                      std::to_string(usedKb + c.freeKb) + "k,mode=0755" + owner + " px-backup " +
                      shellQuoted(backup.string()) + "\ncp -a " + shellQuoted(staged.string()) + "/. " +
                      shellQuoted(backup.string()) + "\n" +
                      (c.fill ? "head -c 1073741824 /dev/zero > " + shellQuoted((backup / "filler").string()) +
                                    " 2> /dev/null || true\n"
                              : std::string());
    namespaceAfter = "rm -rf " + shellQuoted(after.string()) + "\nmkdir " + shellQuoted(after.string()) +
                     "\ncp -a " + shellQuoted(backup.string()) + "/. " + shellQuoted(after.string()) + "\n";
    const int status = runAsUser(std::string("full-") + c.name, cronLine + "\n", &out);
    namespaceBefore.clear();
    namespaceAfter.clear();
    EXPECT_NE(0, status) << out;
    ASSERT_TRUE(fs::exists(after / "pxdata-backup.log")) << out;
    std::map<std::string, std::string> left = backups(after);
    left.erase("filler");
    EXPECT_TRUE(kept == left) << "an earlier file changed";
    for (const auto& entry : fs::directory_iterator(after))
      EXPECT_NE(0u, entry.path().filename().string().rfind("pxdata-work.", 0)) << entry.path();
    const std::string logAfter = test::ReadFileBytes(after / "pxdata-backup.log");
    ASSERT_EQ(0u, logAfter.rfind(logBefore, 0)) << "the log lost what it held";
    const std::string logged = logAfter.substr(logBefore.size());
    EXPECT_NE(std::string::npos, out.find(std::string("backup failed: ") + c.reason)) << out;
    EXPECT_NE(std::string::npos, out.find(", for lack of space (what to do: ")) << out;
    EXPECT_NE(std::string::npos, out.find("No space left on device")) << out;
    if (c.logFull) {
      EXPECT_EQ("", logged);
      EXPECT_NE(std::string::npos, out.find(log.string() + " cannot be written either")) << out;
    } else {
      EXPECT_TRUE(std::regex_search(logged, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d backup FAILED: .*, for lack )"
                                                       R"(of space \(what to do: )")))
          << logged;
      EXPECT_NE(std::string::npos, logged.find("No space left on device")) << logged;
      expectWhatToDo(logged);
    }
    expectEntriesOnLinesOfTheirOwn(logAfter);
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
