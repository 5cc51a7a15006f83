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
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Sets the line count of every data page of the table whose relation number
// is Relation to 0 (see recordOffsets): the engine then finds no record on
// them, and the countings on them are gone for every reader, gbak -b -g
// included. Returns how many pages there were.
size_t emptyDataPages(const fs::path& file, unsigned long relation) {
  std::string bytes = test::ReadFileBytes(file);
  size_t pageSize = 0;
  const std::vector<size_t> pages = dataPages(bytes, relation, pageSize);
  for (size_t page : pages) bytes[page * pageSize + 22] = bytes[page * pageSize + 23] = 0;
  test::WriteFileBytes(file, bytes);
  return pages.size();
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

// The number of a counting's line as the nightly script lists it.
long numberOf(const std::string& line) { return std::stol(line.substr(0, line.find(' '))); }

// A stand-in for a tool, written into Folder: the lines Text, after which
// the system's tool runs (found past Folder, which goes first on the path).
// Returns what goes before the path.
std::string standInTool(const fs::path& folder, const std::string& tool, const std::string& text) {
  fs::create_directories(folder);
  test::WriteFileBytes(folder / tool, "#!/bin/sh\n" + text + "PATH=${PATH#*:}\nexec " + tool + " \"$@\"\n");
  fs::permissions(folder / tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  return folder.string() + ":";
}

class ReadmeBackup : public testing::Test {
 protected:
  void SetUp() override {
    // The lines run in cron's bare environment under a locale of their own
    // (and the script sets LC_ALL=C), whatever the suite's locale: the
    // suite's second run under decimal commas would run them the same way.
    if (std::getenv("PX_LOCALE_RERUN") != nullptr)
      GTEST_SKIP() << "the backup's lines run under a locale of their own, whatever the suite's";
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
    struct stat made {};
    ASSERT_EQ(0, stat(database.c_str(), &made));
    madeMode = made.st_mode & 07777;
    giveToUser(backup);

    const std::vector<std::string> blocks = readmeBlocks("## Backup, reset and uninstall");
    ASSERT_EQ(6u, blocks.size()) << "the section's blocks: the gbak lines, the nightly script, the line for cron, "
                                    "the check by hand, the rescue after a refusal, the line that accepts fewer "
                                    "countings";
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
    script = home / called[1].str();
    test::WriteFileBytes(script, inBackupFolder(blocks[1]));
    checkLines = inBackupFolder(blocks[3]);
    rescueLine = inBackupFolder(blocks[4]);
    acceptLine = inBackupFolder(blocks[5]);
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
    // What this run said only, not what runs before it said too.
    output->clear();
    return test::RunCommand(commandAsUser(name, script, serverFolder), output);
  }
  // The command line that runAsUser runs.
  std::string commandAsUser(const std::string& name, const std::string& script, bool serverFolder = false,
                            bool terminal = false) {
    // The lines of namespaceBefore and namespaceAfter run as root in the
    // run's mount namespace, before and after the user's script. Not root,
    // that namespace is a user namespace's (see below), whose root the
    // user's script must not run as, or it would be refused: it runs in one
    // more user namespace, nested in it, as the user again.
    const std::string asItself = privateTmp ? std::string()
                                            : "unshare -U --map-user=" + std::to_string(uid) +
                                                  " --map-group=" + std::to_string(gid) + " ";
    const std::string run =
        "set +e\n" + asItself + userShell(name, script, terminal) + "\nstatus=$?\nset -e\n" + namespaceAfter;
    if (!privateTmp) {
      if (namespaceBefore.empty()) return userShell(name, script, terminal);
      // Not root: a user namespace of the run's own, in which the user may
      // mount (see AFullBackupFolderIsNamedAsSuch) as its root.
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
  // bytes: what a refused run must leave as it was. A symbolic link is
  // listed as such, with where it leads (see symlinkMark), whether or not
  // the file behind it is there. A file of the test's own that it may not
  // read is read with its mode set back after.
  std::map<std::string, std::string> backups(const fs::path& folder = {}) const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? backup : folder)) {
      if (entry.is_symlink()) {
        files[entry.path().filename().string()] = symlinkMark + fs::read_symlink(entry.path()).string();
        continue;
      }
      if (!entry.is_regular_file() || entry.path().filename() == "pxdata-backup.log") continue;
      const std::string name = entry.path().string();
      struct stat st {};
      const bool shut = access(name.c_str(), R_OK) != 0 && stat(name.c_str(), &st) == 0;
      if (shut) chmod(name.c_str(), st.st_mode | S_IRUSR);
      files[entry.path().filename().string()] = test::ReadFileBytes(entry.path());
      if (shut) chmod(name.c_str(), st.st_mode & 07777);
    }
    return files;
  }
  // Makes File a backup that the desk's user cannot read, as a shop comes to
  // have one: root's with mode 0600 where the test runs as root (a gbak or
  // cp -p run with sudo), otherwise the user's own with mode 000. Returns
  // the line that makes it readable, which the runs must name.
  std::string shutOut(const fs::path& file) const {
    if (geteuid() == 0) {
      EXPECT_EQ(0, chown(file.c_str(), 0, 0)) << file;
      EXPECT_EQ(0, chmod(file.c_str(), 0600)) << file;
      const passwd* pw = getpwuid(uid);
      return "sudo chown -h " + std::string(pw != nullptr ? pw->pw_name : "?") + ": " + file.string();
    }
    EXPECT_EQ(0, chmod(file.c_str(), 0)) << file;
    return "chmod u+r " + file.string();
  }
  // Runs Line, a line that a run named to make a backup readable, as the
  // shop would: with sudo as root, otherwise as the desk's user.
  void runTheLine(const std::string& line) {
    std::string out;
    if (line.rfind("sudo ", 0) == 0) {
      ASSERT_EQ(0, geteuid()) << line;
      ASSERT_EQ(0, test::RunCommand(line.substr(5) + " 2>&1", &out)) << line << out;
    } else {
      ASSERT_EQ(0, runAsUser("the-line", line + "\n", &out)) << line << out;
    }
  }
  // A last good backup of 21 countings (pxdata.fbk and its list), today's
  // copy of it cut short, and an earlier dated copy of 10 that restores;
  // the database, closed, lacks the 11 countings stored between the two.
  // Returns the last good backup's countings.
  std::set<std::string> lostSinceAnEarlierCopy() {
    const fs::path todays = backup / ("pxdata-" + today() + ".fbk");
    for (int i = 0; i < 9; ++i)
      dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", "Drawer 2", "Corner Shop", Currency(24));
    std::string out;
    EXPECT_EQ(0, runAsUser("earlier", cronLine + "\n", &out)) << out;
    fs::rename(todays, backup / "pxdata-2026-12-01.fbk");
    for (int i = 0; i < 11; ++i)
      dm->AddCounting(-1, EncodeDate(2026, 12, 15), details, "EUR", "Drawer 3", "Corner Shop", Currency(24));
    EXPECT_EQ(0, runAsUser("last", cronLine + "\n", &out)) << out;
    dm->DB->SetConnected(false);
    const std::string whole = test::ReadFileBytes(todays);
    test::WriteFileBytes(todays, whole.substr(0, whole.size() / 2));
    EXPECT_EQ(0, runAsUser("lost", prepareLines + "echo 'DELETE FROM COUNTINGS WHERE ID > 10; COMMIT;' | isql-fb -b "
                                                  "-q -user SYSDBA " + shellQuoted(database) + "\n",
                           &out))
        << out;
    return linesOf(test::ReadFileBytes(backup / "pxdata-countings.txt"));
  }
  // The backup folder holding Files (as backups() lists them) and, of what
  // it held, only the log and the lock, all of them the desk's user's.
  void putBack(const std::map<std::string, std::string>& files) {
    for (const auto& entry : fs::directory_iterator(backup))
      if (entry.path().filename() != "pxdata-backup.log" && entry.path().filename() != "pxdata-backup.lock")
        fs::remove_all(entry.path());
    for (const auto& file : files) {
      if (file.second.rfind(symlinkMark, 0) == 0)
        fs::create_symlink(file.second.substr(symlinkMark.size()), backup / file.first);
      else
        test::WriteFileBytes(backup / file.first, file.second);
    }
    giveToUser(backup);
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

  // The day Days before today as the script names its copies (in the
  // machine's time zone, as cron's bare environment has it).
  static std::string today(int days = 0) {
    std::string out;
    test::RunCommand("env -i date -d '" + std::to_string(days) + " days ago' +%Y-%m-%d", &out);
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
  // The counters of database File after which the program numbers its
  // countings and its employees, read as the desk's user.
  std::pair<long, long> countersOf(const std::string& file) {
    std::string out;
    EXPECT_EQ(0, runAsUser("counters",
                           prepareLines + "echo 'SET HEADING OFF; SELECT GEN_ID(COUNTINGIDS, 0), GEN_ID(USERIDS, 0) "
                                          "FROM RDB$DATABASE;' | isql-fb -b -q -user SYSDBA " +
                               shellQuoted(file) + "\n",
                           &out))
        << out;
    std::istringstream in(out);
    std::pair<long, long> counters{-1, -1};
    EXPECT_TRUE(in >> counters.first >> counters.second) << out;
    return counters;
  }
  // What the README's rescue after a refusal did: its exit status, what it
  // printed (both outputs, standard error last), what it wrote to standard
  // error alone, and its folder beside the database ("" where it left
  // none).
  struct Rescue {
    int status = -1;
    std::string said, errors;
    fs::path folder;
  };
  // The rescue folders in Folder (beside the database by default), sorted.
  std::vector<fs::path> rescueFolders(const fs::path& folder = {}) const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? data : folder))
      if (entry.is_directory() && entry.path().filename().string().rfind("pxdata-rescue.", 0) == 0)
        folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    return folders;
  }
  // Runs Line as the desk's user, its standard error also kept apart.
  Rescue runKeepingErrors(const std::string& name, const std::string& line) {
    const fs::path errors = home / (name + ".err");
    Rescue run;
    run.status = runAsUser(name, keepingErrors(line, errors), &run.said);
    run.errors = test::ReadFileBytes(errors);
    fs::remove(errors);
    return run;
  }
  // Line run by root (the test, as root) in the desk's user's home, as a
  // shop's root runs it with sudo or from root's crontab.
  Rescue runAsRoot(const std::string& line) {
    const fs::path errors = dir.Path() / "root-errors";
    Rescue run;
    run.status = test::RunCommand("env -i HOME=" + shellQuoted(home.string()) + " PATH=/usr/bin:/bin /bin/sh -c " +
                                      shellQuoted(keepingErrors(line, errors)) + " 2>&1",
                                  &run.said);
    run.errors = test::ReadFileBytes(errors);
    return run;
  }
  // The README's nightly run as cron calls it.
  Rescue nightly(const std::string& name) { return runKeepingErrors(name, cronLine); }
  // Line (the README's rescue command as written), with its standard error
  // also kept apart in the file Errors (which its user may write).
  static std::string keepingErrors(std::string line, const fs::path& errors) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return "set +e\n" + line + " 2> " + shellQuoted(errors.string()) + "\nstatus=$?\ncat " +
           shellQuoted(errors.string()) + " >&2\nexit $status\n";
  }
  // Runs the README's rescue command as written, as the desk's user with
  // the program closed; its folder is looked for beside the file Real (the
  // database by default).
  // Wrapper comes before the command (a timeout, say).
  Rescue rescue(const std::string& name = "rescue", const fs::path& real = {}, const std::string& wrapper = {}) {
    const fs::path where = real.empty() ? data : real.parent_path();
    const std::vector<fs::path> before = rescueFolders(where);
    Rescue run = runKeepingErrors(name, wrapper + rescueLine);
    for (const fs::path& folder : rescueFolders(where))
      if (std::find(before.begin(), before.end(), folder) == before.end()) run.folder = folder;
    return run;
  }
  // The same at a pseudo-terminal whose keyboard stays silent (see
  // startAsUser): it must end on its own.
  Rescue rescueAtTerminal() {
    const std::vector<fs::path> before = rescueFolders();
    Rescue run;
    const fs::path errors = home / "rescue-at-terminal.err";
    Background atTerminal;
    startAsUser(atTerminal, "rescue-at-terminal", keepingErrors(rescueLine, errors), true);
    run.status = atTerminal.wait(300);
    run.said = test::ReadFileBytes(dir.File("rescue-at-terminal.out"));
    run.errors = test::ReadFileBytes(errors);
    EXPECT_NE(-1, run.status) << "the rescue waits at the terminal: " << run.said;
    for (const fs::path& folder : rescueFolders())
      if (std::find(before.begin(), before.end(), folder) == before.end()) run.folder = folder;
    return run;
  }
  // The crash fixture unpacked into File, the desk's user's; its bytes.
  std::string unpackFixture(const fs::path& file) {
    const std::string fixture = std::string(PX_SOURCE_DIR) + "/tests/fixtures/backup/pointer-warning.fdb.gz";
    std::string out;
    EXPECT_EQ(0, test::RunCommand("gzip -dc " + shellQuoted(fixture) + " > " + shellQuoted(file.string()), &out))
        << out;
    if (geteuid() == 0) {
      EXPECT_EQ(0, lchown(file.c_str(), uid, gid)) << file;
    }
    return test::ReadFileBytes(file);
  }
  // The countings of the crash fixture, read from a copy of it: every
  // attachment, gfix -n's too, writes to the file.
  std::set<std::string> fixtureCountings() {
    const fs::path copy = home / "fixture.fdb";
    unpackFixture(copy);
    return countingsOf(copy.string());
  }
  // Every line the rescue writes, on either stream, is its own, starting
  // "rescue: ", or a tool's words, indented. (A word that is not the
  // script's is answered before any rescue starts, in the script's name.)
  static void expectOwnLinesLed(const std::string& said) {
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("pxdata-backup.sh: nothing changed: ", 0) == 0 &&
          line.find("is not a word of this script") != std::string::npos)
        continue;
      EXPECT_TRUE(line.rfind("rescue: ", 0) == 0 || line.rfind("  ", 0) == 0) << line << "\n" << said;
    }
  }
  // A rescue that changed nothing: status 1, the reason named, the
  // database byte for byte as Database, no folder left, /backup as Kept.
  void expectNothingChanged(const Rescue& run, const std::string& reason, const std::string& expected,
                            const std::map<std::string, std::string>& kept) {
    EXPECT_EQ(1, run.status) << run.said;
    expectOwnLinesLed(run.said);
    // On standard error, as every failure's words.
    EXPECT_NE(std::string::npos, run.errors.find(": nothing changed: " + reason)) << run.said;
    EXPECT_TRUE(expected == test::ReadFileBytes(database)) << "the database changed";
    EXPECT_TRUE(run.folder.empty()) << run.folder;
    EXPECT_TRUE(kept == backups()) << "a file in the backup folder changed";
  }
  // The rescue put a database in place: status 0, the damaged file kept
  // byte for byte in its folder, the new file the desk's user's with the
  // mode the program gives its own.
  void expectPutInPlace(const Rescue& run, const std::string& damaged) {
    EXPECT_EQ(0, run.status) << run.said;
    expectOwnLinesLed(run.said);
    EXPECT_EQ("", run.errors) << "a success writes nothing to standard error";
    ASSERT_FALSE(run.folder.empty()) << run.said;
    EXPECT_TRUE(damaged == test::ReadFileBytes(run.folder / "damaged.fdb")) << "the damaged file was not kept";
    struct stat moved {};
    ASSERT_EQ(0, stat(database.c_str(), &moved));
    EXPECT_EQ(uid, moved.st_uid);
    EXPECT_EQ(madeMode, moved.st_mode & 07777);
    EXPECT_NE(std::string::npos, run.said.find("The next nightly run (or /bin/sh ~/pxdata-backup.sh now) backs the "
                                               "database up."))
        << run.said;
  }
  // The rescue of Broken, a damage that left no counting, compares with
  // pxdata.fbk and puts it in place, with all its countings, All.
  void expectTheLastBackupRestored(const std::string& broken, const std::set<std::string>& all) {
    const std::string archive = (backup / "pxdata.fbk").string();
    const Rescue run = rescue();
    SCOPED_TRACE(run.said);
    expectPutInPlace(run, broken);
    EXPECT_NE(std::string::npos, run.said.find("the rescue is compared with the last good backup, " + archive + "\n"));
    EXPECT_NE(std::string::npos, run.said.find("the last good backup (" + archive + ") is now the database"));
    EXPECT_EQ(all, countingsOf(database));
  }
  // A run stopped at its start: status 1, standard error one line, the
  // script's own, that starts with Start and holds Words; nothing on
  // standard output.
  static void expectOneLine(const Rescue& run, const std::string& start, const std::string& words) {
    EXPECT_EQ(1, run.status) << run.said;
    EXPECT_EQ(0u, run.errors.rfind(start, 0)) << run.errors;
    EXPECT_EQ(run.errors.size() - 1, run.errors.find('\n')) << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find(words)) << run.errors;
    EXPECT_EQ(run.errors, run.said);
  }
  // The nightly run as the desk's user on the database Whole, stopped at its
  // start with Words, which leaves the database as it was; what it wrote to
  // standard error. It runs under timeout, so that a run that waits fails
  // the case instead of holding up the suite. Where the rescue stops at its
  // start in the same words, a case needs no more than this.
  std::string expectNightlyStopped(const std::string& name, const std::string& whole, const std::string& words) {
    test::WriteFileBytes(database, whole);
    giveToUser(data);
    const Rescue run = runKeepingErrors("nightly-" + name, "timeout 120 " + cronLine);
    expectOneLine(run, "backup failed: ", words);
    EXPECT_TRUE(whole == test::ReadFileBytes(database)) << "the database changed";
    return run.errors;
  }
  // Both runs as the desk's user, each stopped at its start with Words:
  // the nightly run as above, the rescue on the crash fixture, which it
  // leaves as it was, with no new folder beside it, also under timeout. The
  // database is Whole again after.
  void expectBothStopped(const std::string& name, const std::string& whole, const std::string& words) {
    SCOPED_TRACE(name);
    expectNightlyStopped(name, whole, words);
    const std::string crashed = unpackFixture(database);
    const std::vector<fs::path> folders = rescueFolders();
    expectOneLine(runKeepingErrors("rescue-" + name, "timeout 120 " + rescueLine), "rescue: nothing changed: ", words);
    EXPECT_TRUE(crashed == test::ReadFileBytes(database)) << "the database changed";
    EXPECT_EQ(folders, rescueFolders()) << "the rescue left a folder";
    test::WriteFileBytes(database, whole);
    giveToUser(data);
  }
  // Whether the lines can run in a mount namespace of their own, with
  // NamespaceBefore's mounts: as root with a private /tmp, otherwise in a
  // user namespace (unshare -Urm). The reason where not.
  std::string noMountNamespace() const {
    if (geteuid() == 0)
      return privateTmp ? "" : "this machine does not let the test make a mount namespace (unshare -m)";
    return test::RunCommand("unshare -Urm true 2>&1") == 0
               ? ""
               : "this machine does not let a user make a mount namespace (unshare -Urm)";
  }
  // The owner options of a file system the namespace's root mounts for the
  // desk's user: as root, the user's numbers; in a user namespace its root
  // is the user already.
  std::string ownerOptions() const {
    return geteuid() == 0 ? ",uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid) : std::string();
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

  // How backups() lists a symbolic link: no file starts with these bytes.
  inline static const std::string symlinkMark = std::string("\0symlink to ", 12);
  test::TempDir dir;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string asUser;
  bool privateTmp = false;
  fs::path home, backup, data;
  std::string database, details;
  Integer id = 0;
  // The mode of the file the database module made.
  mode_t madeMode = 0;
  TObjectPtr<TdmDatabase> dm;
  std::string prepareLines, backupLines, restoreLines, cronLine, checkLines, rescueLine, acceptLine;
  // Where the cron line calls the nightly script.
  fs::path script;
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
  // A restore that fails (here of a backup cut short) leaves the database
  // where it was.
  const std::string whole = test::ReadFileBytes(archive), before = test::ReadFileBytes(database);
  test::WriteFileBytes(archive, whole.substr(0, whole.size() / 2));
  EXPECT_NE(0, runAsUser("restore-cut", prepareLines + restoreLines, &out)) << out;
  EXPECT_TRUE(before == test::ReadFileBytes(database)) << "a failed restore changed the database";
  test::WriteFileBytes(archive, whole);
  fs::remove(data / "pxdata-restored.fdb");
  fs::rename(database, data / "pxdata.before.fdb");
  ASSERT_EQ(0, runAsUser("restore", prepareLines + restoreLines, &out)) << prepareLines + restoreLines << out;
  expectRestored();
}

// A new backup takes the place of the last good one only once gfix found
// the copy it was made of whole, it was restored and read back as the
// program uses it, and it holds every counting of the last good one. A bad
// one, whether gbak says so or not, leaves every earlier backup as it was,
// and its run fails (cron reports it), says why in the log and leaves no
// scratch file. The README's rescue then tells a whole database (it changes
// nothing) from one that is not, and restores the last good backup where
// not even a rescue can be used as the program uses it.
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
  const std::string lastGood =
      "1 2026-12-13 00:00:00.0000\n2 2026-12-14 00:00:00.0000\n3 2026-12-14 00:00:00.0000\n"
      "4 2026-12-14 00:00:00.0000\n5 2026-12-14 00:00:00.0000\n6 2026-12-14 00:00:00.0000\n";
  const std::string list = test::ReadFileBytes(backup / "pxdata-countings.txt");
  EXPECT_EQ(lastGood, list.substr(list.find('\n') + 1));
  // The list names the backup it was made from.
  std::string sum;
  ASSERT_EQ(0, test::RunCommand("sha256sum < " + shellQuoted(archive.string()), &sum));
  EXPECT_EQ("# pxdata.fbk " + sum.substr(0, sum.find(' ')), list.substr(0, list.find('\n')));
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
  // An isql that answers with a line that is no counting, and status 0.
  const fs::path noisy = dir.Path() / "noisy";
  fs::create_directories(noisy);
  // Only the list of the countings gets the line, not the script's other
  // statements.
  test::WriteFileBytes(noisy / "isql-fb",
                       "#!/bin/sh\ninput=$(cat)\nprintf '%s\\n' \"$input\" | /usr/bin/isql-fb \"$@\"\nstatus=$?\n"
                       "case $input in *'SELECT ID, \"WHEN\" FROM COUNTINGS'*) echo 'Statement failed, SQLSTATE = "
                       "08001' ;; esac\nexit $status\n");
  for (const fs::path& standIn : {standIns / "gbak", noisy / "isql-fb"})
    fs::permissions(standIn, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  const std::string whatToDo = R"( \(what to do: )";
  const struct {
    const char* name;
    std::string breakIt;  // run as the desk's user before the nightly script
    bool damagePage;      // a page of the countings table turned to noise
    std::string pathBefore;
    std::string reason;  // what the log says, a regular expression
    // What the README's rescue says of the database afterwards: whole
    // (nothing changed), "restored" (the last good backup put in place),
    // or a reason for changing nothing; "" where it may go either way.
    std::string rescued;
  } cases[] = {
      // gbak stops with an error (and would have removed a backup it wrote over).
      {"damaged", "printf 'no database' > " + shellQuoted(database) + "\n", false, "",
       "gbak cannot back the database up" + whatToDo, "no rescue was made: gbak cannot back up"},
      // Backup and restore both succeed: only reading it back finds it.
      {"no-procedure",
       prepareLines + "echo 'DROP PROCEDURE ADDCOUNTING; COMMIT;' | isql-fb -b -q -user SYSDBA " +
           shellQuoted(database) + "\n",
       false, "", "the restored backup cannot be used as the program uses it" + whatToDo, "restored"},
      {"junk", "", false, standIns.string() + ":",
       "the restored backup cannot be used as the program uses it" + whatToDo, "the database is whole"},
      // Rows that are no counting are not taken into the list.
      {"not-a-counting", "", false, noisy.string() + ":",
       "cannot read the numbers of the countings in the new backup" + whatToDo, "the database is whole"},
      // Everything reads well: only the list of the last good backup tells.
      {"lost-countings",
       prepareLines + "echo 'DELETE FROM COUNTINGS WHERE ID IN (2, 5); COMMIT;' | isql-fb -b -q -user SYSDBA " +
           shellQuoted(database) + "\n",
       false, "", "the new backup lacks 2 countings of the last good one: 2, 5" + whatToDo, "the database is whole"},
      // gbak writes the records it can still read and says nothing is wrong.
      {"damaged-page", "", true, "",
       R"((gfix finds the copy of the database damaged|)"
       R"(the new backup lacks \d+ countings? of the last good one: [\d, ]+))" +
           whatToDo,
       ""},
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
    if (!c.rescued.empty()) {
      const std::string broken = test::ReadFileBytes(database);
      const Rescue run = rescue(std::string("rescue-") + c.name);
      if (c.rescued == "restored") {
        expectPutInPlace(run, broken);
        EXPECT_EQ(linesOf(lastGood), countingsOf(database));
        EXPECT_TRUE(kept == backups()) << "a file in the backup folder changed";
      } else {
        expectNothingChanged(run, c.rescued, broken, kept);
      }
    }
    // The desk's database as it was.
    for (const fs::path& folder : rescueFolders()) fs::remove_all(folder);
    test::WriteFileBytes(database, saved);
  }
}

// The backups hold what the program keeps in a folder of the desk's user's
// alone. A run under cron's umask, in a folder made 0755 where an earlier
// copy of the script left a log every account may read, closes the folder
// to other accounts and says so in its log, once; everything it writes is
// the user's alone. A run stopped by a log it may not write leaves the
// folder as it was. In a folder of root's that an ACL opens to the user,
// which the run leaves as it is and says nothing of, every file it writes
// is the user's alone all the same.
TEST_F(ReadmeBackup, TheBackupsAreTheDesksUsersAlone) {
  const fs::path log = backup / "pxdata-backup.log";
  const std::string closed = " closed " + backup.string() + " to other accounts\n";
  ASSERT_EQ(0, chmod(backup.c_str(), 0755));
  test::WriteFileBytes(log, "2026-12-14 22:30 backed up\n");
  ASSERT_EQ(0, chmod(log.c_str(), 0644));
  giveToUser(backup);
  const std::string underCronsUmask = "umask 022\n" + cronLine;
  // A log that the desk's user may not write (root's, as a run with sudo
  // leaves it; the user's own at mode 0444 where the test is not root)
  // stops the run before it closes the folder: a run that stops changes
  // nothing.
  if (geteuid() == 0)
    ASSERT_EQ(0, chown(log.c_str(), 0, 0));
  else
    ASSERT_EQ(0, chmod(log.c_str(), 0444));
  const Rescue unwritable = runKeepingErrors("unwritable-log", underCronsUmask);
  EXPECT_EQ(1, unwritable.status) << unwritable.said;
  EXPECT_EQ(0u, unwritable.errors.rfind("backup failed: cannot write " + log.string() + " (what to do: ", 0))
      << unwritable.errors;
  struct stat left {};
  ASSERT_EQ(0, stat(backup.c_str(), &left));
  EXPECT_EQ(0755u, left.st_mode & 07777) << "a run that stopped closed the folder";
  ASSERT_EQ(0, chmod(log.c_str(), 0644));
  giveToUser(backup);
  // Every file in the backup folder but those named has no bit for group
  // or others.
  const auto expectTheUsersAlone = [&](const std::set<std::string>& but) {
    for (const auto& entry : fs::directory_iterator(backup)) {
      if (but.count(entry.path().filename().string()) != 0) continue;
      struct stat st {};
      ASSERT_EQ(0, lstat(entry.path().c_str(), &st)) << entry.path();
      EXPECT_EQ(0u, st.st_mode & 077) << entry.path() << " has mode " << std::oct << (st.st_mode & 07777);
    }
  };

  // On a file system without Unix modes chmod fails: the run goes on, and
  // its log, not standard error, says the folder stays open.
  pathBefore = standInTool(dir.Path() / "modeless", "chmod",
                           "echo \"chmod: changing permissions of '$2': Operation not permitted\" >&2\nexit 1\n");
  const Rescue modeless = runKeepingErrors("modeless", underCronsUmask);
  pathBefore.clear();
  EXPECT_EQ(0, modeless.status) << modeless.said;
  EXPECT_EQ("", modeless.errors);
  EXPECT_NE(std::string::npos, test::ReadFileBytes(log).find(" cannot close " + backup.string() +
                                                              " to other accounts: its file system keeps no Unix "
                                                              "modes"))
      << test::ReadFileBytes(log);

  const Rescue first = runKeepingErrors("open-folder", underCronsUmask);
  EXPECT_EQ(0, first.status) << first.said;
  EXPECT_EQ("", first.errors);
  struct stat folder {};
  ASSERT_EQ(0, stat(backup.c_str(), &folder));
  EXPECT_EQ(0750u, folder.st_mode & 07777) << "only the bits for others go";
  expectTheUsersAlone({"pxdata-backup.log"});
  const std::string logged = test::ReadFileBytes(log);
  EXPECT_NE(std::string::npos, logged.find(closed)) << logged;
  expectEntriesOnLinesOfTheirOwn(logged);
  if (geteuid() == 0) {
    // Another account, in neither the user's group nor root's.
    const std::string other = "setpriv --reuid=1 --regid=1 --clear-groups ";
    std::string out;
    EXPECT_NE(0, test::RunCommand(other + "ls " + shellQuoted(backup.string()) + " 2>&1", &out)) << out;
    for (const std::string& name : afterAGoodRun())
      EXPECT_NE(0, test::RunCommand(other + "cat " + shellQuoted((backup / name).string()) + " > /dev/null 2>&1"))
          << name;
  }
  const Rescue second = runKeepingErrors("closed-folder", underCronsUmask);
  EXPECT_EQ(0, second.status) << second.said;
  const std::string both = test::ReadFileBytes(log);
  EXPECT_EQ(std::string::npos, both.find(closed, both.find(closed) + 1)) << "said again: " << both;

  if (geteuid() != 0) return;
  // The README's line that lets one more account in (uid 1 here), and
  // only that one: it reads the next backup, its dated copy and its list,
  // and another account (uid 2) does not.
  std::smatch given;
  const std::string text = std::regex_replace(readme(), std::regex(R"(\s+)"), " ");
  ASSERT_TRUE(std::regex_search(text, given, std::regex("`sudo setfacl -m (u:offsite:\\S+) /backup/`"))) << text;
  std::string out;
  ASSERT_EQ(0, test::RunCommand("setfacl -m " + std::regex_replace(given[1].str(), std::regex("offsite"), "1") + " " +
                                    shellQuoted(backup.string() + "/") + " 2>&1",
                                &out))
      << out;
  const Rescue third = runKeepingErrors("offsite", underCronsUmask);
  EXPECT_EQ(0, third.status) << third.said;
  for (const std::string& name :
       std::vector<std::string>{"pxdata.fbk", "pxdata-" + today() + ".fbk", "pxdata-countings.txt"}) {
    const std::string file = shellQuoted((backup / name).string());
    EXPECT_EQ(0, test::RunCommand("setpriv --reuid=1 --regid=1 --clear-groups cat " + file + " > /dev/null 2>&1"))
        << name;
    EXPECT_NE(0, test::RunCommand("setpriv --reuid=2 --regid=2 --clear-groups cat " + file + " > /dev/null 2>&1"))
        << name;
  }
  ASSERT_EQ(0, test::RunCommand("setfacl -b -k " + shellQuoted(backup.string()) + " 2>&1", &out)) << out;

  // Root's folder, which an ACL lets the desk's user write, with no default
  // ACL: the closed folder no longer hides a file that others could read.
  for (const auto& entry : fs::directory_iterator(backup)) fs::remove_all(entry.path());
  ASSERT_EQ(0, chown(backup.c_str(), 0, 0));
  ASSERT_EQ(0, chmod(backup.c_str(), 0755));
  ASSERT_EQ(0, test::RunCommand("setfacl -m u:" + std::to_string(uid) + ":rwx " + shellQuoted(backup.string()) +
                                    " 2>&1",
                                &out))
      << out;
  const Rescue roots = runKeepingErrors("roots-folder", underCronsUmask);
  EXPECT_EQ(0, roots.status) << roots.said;
  EXPECT_EQ("", roots.errors);
  EXPECT_EQ(afterAGoodRun(), backupFolder());
  expectTheUsersAlone({});
  // Only its owner may close the folder, so the run does not try: a chmod
  // refused there would log, falsely, that its file system keeps no Unix
  // modes.
  const std::string rootsLog = test::ReadFileBytes(backup / "pxdata-backup.log");
  for (const char* words : {" closed ", " cannot close "})
    EXPECT_EQ(std::string::npos, rootsLog.find(words + backup.string())) << rootsLog;
}

// A line for root names the backup folder by its own name; it is given
// only where the desk's user could not have steered that name anywhere
// else. Where a folder above the backup folder is the user's, or /backup
// leads there through a link the user may re-point (one that the user,
// given a folder in its home, turned to a folder of root's; or /backup
// itself a link straight to that folder that the user made in a folder of
// its own, or in one of root's with the sticky bit, where the user may
// replace its own links), the words say why no line is given, and none
// starts with sudo. The user's own line for an entry names it in the
// folder /backup leads to.
TEST_F(ReadmeBackup, NoLineForRootWhereTheDesksUserCouldSteerIt) {
  if (geteuid() != 0) GTEST_SKIP() << "files and folders of somebody else's need root to make";
  const fs::path archive = backup / "pxdata.fbk", inHome = home / "backups";
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  dm->DB->SetConnected(false);
  const std::string whole = test::ReadFileBytes(database);
  const auto expectNoLineForRoot = [](const std::string& errors) {
    EXPECT_EQ(std::string::npos, errors.find("sudo ")) << errors;
  };

  // The folder above the backup folder is the user's: a backup of root's.
  shutOut(archive);
  ASSERT_EQ(0, chown(dir.Path().c_str(), uid, gid));
  const Rescue above = nightly("folder-above");
  ASSERT_EQ(0, chown(dir.Path().c_str(), 0, 0));
  EXPECT_EQ(1, above.status) << above.said;
  EXPECT_NE(std::string::npos,
            above.errors.find("\n" + archive.string() +
                              " cannot be read: it belongs to somebody else (no line for root is given: the desk's "
                              "user may change what lies in " +
                              dir.Path().string() + ", above " + backup.string() +
                              ", so its administrator must look at it (see \"Lines for root\" in the README))\n"))
      << above.errors;
  expectNoLineForRoot(above.errors);
  ASSERT_EQ(0, chown(archive.c_str(), uid, gid));

  // /backup a link to a folder in the user's home: a lock that is a FIFO
  // is removed by its name there.
  fs::rename(backup, inHome);
  fs::create_symlink(inHome, backup);
  const fs::path lock = inHome / "pxdata-backup.lock";
  fs::remove(lock);
  ASSERT_EQ(0, mkfifo(lock.c_str(), 0600));
  giveToUser(home);
  expectNightlyStopped("fifo-in-home", whole,
                       "cannot open the lock " + (backup / "pxdata-backup.lock").string() +
                           ": it is a FIFO, not a plain file: remove it while no run is under way (rm -f " +
                           lock.string() + "), and a run makes it anew");
  fs::remove(lock);

  // The user points ~/backups at a folder of root's.
  const fs::path roots = dir.Path() / "roots-folder";
  fs::create_directories(roots);
  fs::rename(inHome, home / "backups.old");
  fs::create_symlink(roots, inHome);
  giveToUser(home);
  const std::string said = expectNightlyStopped(
      "re-pointed", whole,
      "the desk's user may not write in " + backup.string() + ": where the backups are on a disk of their own, it "
          "is not mounted: mount it, and give the desk's user its folder only once it is mounted (see \"Setting up "
          "/backup\"); otherwise no line for root is given: " +
          backup.string() + " leads to " + roots.string() +
          " through a link that the desk's user may change, so its administrator must look at it");
  expectNoLineForRoot(said);

  // /backup one link straight to that folder of root's (with a backup of
  // root's in it, which a line of root's would hand to the user), made by
  // the user in a folder of its own, as ~/bk would be, and in a folder of
  // root's with the sticky bit, where the link, the user's own, is the
  // user's to replace. The script is saved again with that link for its
  // backup folder.
  test::WriteFileBytes(roots / "pxdata.fbk", "root's backup\n");
  ASSERT_EQ(0, chmod((roots / "pxdata.fbk").c_str(), 0600));
  const fs::path links = dir.Path() / "links";
  fs::create_directories(links);
  backup = links / "backup";
  fs::create_symlink(roots, backup);
  test::WriteFileBytes(script, inBackupFolder(readmeBlocks("## Backup, reset and uninstall")[1]));
  const struct {
    const char* name;
    bool sticky;
  } steered[] = {{"link-in-own-folder", false}, {"own-link-under-sticky-bit", true}};
  for (const auto& c : steered) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, lchown(links.c_str(), c.sticky ? 0 : uid, c.sticky ? 0 : gid));
    ASSERT_EQ(0, chmod(links.c_str(), c.sticky ? 01777 : 0755));
    ASSERT_EQ(0, lchown(backup.c_str(), uid, gid));
    expectNoLineForRoot(expectNightlyStopped(c.name, whole,
                                             "otherwise no line for root is given: " + backup.string() +
                                                 " leads to " + roots.string() +
                                                 " through a link that the desk's user may change, so its "
                                                 "administrator must look at it"));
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
  EXPECT_EQ(linesOf("1 2026-12-13 00:00:00.0000\n2 2026-12-14 00:00:00.0000\n3 2026-12-14 00:00:00.0000\n"),
            linesOf(test::ReadFileBytes(list)));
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
  // An entry that a full disk cut short: the next starts a line of its own.
  test::WriteFileBytes(log, test::ReadFileBytes(log) + "2026-12-14 22:30 backup FAILED: cannot co");
  size_t logSize = fs::file_size(log);
  EXPECT_NE(0, runAsUser("refused", cronLine + "\n", &out)) << out;
  EXPECT_TRUE(kept == backups()) << "an earlier backup changed";
  expectEntriesOnLinesOfTheirOwn(test::ReadFileBytes(log));
  std::string logged = test::ReadFileBytes(log).substr(logSize);
  EXPECT_NE(std::string::npos,
            logged.find(" no " + list.string() + " yet: made it from " + (backup / "pxdata.fbk").string()))
      << logged;
  EXPECT_NE(std::string::npos,
            logged.find(" backup FAILED: the new backup lacks 3 countings of the last good one: 1, 2, 3"))
      << logged;

  // A folder of that name, made where the README says touch, is no word:
  // both runs stop at their start, and it stays, with what is in it. The
  // line given moves it aside; the README's line then makes the word.
  const fs::path accept = backup / "pxdata-accept-fewer", aside = backup / "pxdata-accept-fewer.aside";
  fs::create_directories(accept);
  test::WriteFileBytes(accept / "note.txt", "kept\n");
  giveToUser(backup);
  const std::string moves = "mv -T " + accept.string() + " " + aside.string();
  expectNightlyStopped("accept-folder", test::ReadFileBytes(database),
                       accept.string() + " is not taken as the word that accepts fewer countings: it is a "
                                             "folder, not a plain file: move it out of the way, once what is in it "
                                             "has been looked at (" +
                               moves + "); where fewer countings are accepted, touch " + accept.string() +
                               " then makes the word (what to do: ");
  EXPECT_TRUE(kept == backups()) << "an earlier backup changed";
  EXPECT_EQ("kept\n", test::ReadFileBytes(accept / "note.txt"));
  runTheLine(moves);
  EXPECT_EQ("kept\n", test::ReadFileBytes(aside / "note.txt"));
  // Nor is a link to a plain file, which would let whatever it leads to
  // speak for the shop: the line given removes the link, and the file stays.
  const fs::path elsewhere = dir.Path() / "elsewhere";
  test::WriteFileBytes(elsewhere, "");
  fs::create_symlink(elsewhere, accept);
  giveToUser(backup);
  const std::string removes = "rm -f " + accept.string();
  expectNightlyStopped("accept-link", test::ReadFileBytes(database),
                       accept.string() + " is not taken as the word that accepts fewer countings: it is a link to " +
                           elsewhere.string() + ", not a plain file: remove it (" + removes +
                           "); where fewer countings are accepted, touch " + accept.string() + " then makes the word");
  EXPECT_TRUE(fs::is_symlink(accept));
  runTheLine(removes);
  EXPECT_TRUE(kept == backups()) << "an earlier backup changed";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(elsewhere)));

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
  fs::remove_all(aside);
  EXPECT_EQ(afterAGoodRun(), backupFolder());
  EXPECT_EQ(std::vector<std::string>{"1 2026-12-15 00:00:00.0000"}, countingLines(test::ReadFileBytes(list)));
  EXPECT_TRUE(kept.at("pxdata.fbk") != test::ReadFileBytes(backup / "pxdata.fbk"));
}

// The README's words for a refusal name every reason the script fails or
// refuses for, and every message of its rescue, so that the shop finds
// what its log or the rescue says.
TEST_F(ReadmeBackup, TheRefusalSectionNamesEveryReason) {
  const std::string script = readmeBlocks("## Backup, reset and uninstall")[1];
  const std::string text = std::regex_replace(readme(), std::regex(R"(\s+)"), " ");
  const size_t section = text.find("**When the nightly backup refuses**");
  ASSERT_NE(std::string::npos, section);
  const std::string words = text.substr(section, text.find("To reset a desk", section) - section);
  std::vector<std::string> reasons;
  // Each up to its first $: what follows is a file's name.
  const std::regex refusal(R"re((fail|because|refuse|unable) "([^"$]+)|why="([^"$]+))re");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), refusal); it != std::sregex_iterator(); ++it)
    reasons.push_back(
        std::regex_replace((*it)[2].matched ? (*it)[2].str() : (*it)[3].str(), std::regex(R"(\s+$)"), ""));
  EXPECT_LE(20u, reasons.size()) << script;
  for (const std::string& reason : reasons) EXPECT_NE(std::string::npos, words.find("\"" + reason)) << reason;
  // What the rescue says of what it found and did, besides its reasons.
  for (const char* said : {"run it as the desk's user, not as root", "is not a word of this script",
                           "the database is whole", "the database is not whole", "the program cannot use the rescue",
                           "gfix finds the rescue damaged", "the rescue lacks no counting of the last good backup",
                           "is now the database", "are only in the rescue", "compared with none",
                           "the rescue is compared with the last good backup", "there is no last good backup yet",
                           "it belongs to somebody else (", "chown -h ", "the desk's user may not read it (chmod u+r",
                           "cannot be restored: it is cut short or damaged", "the newest backup that can be read",
                           "an older backup does not stand in for it",
                           "which is not there (mount the disk it is on, or remove the link if that disk is gone)",
                           "the backup disk of ", " is not mounted at ", " is on a file system mounted read-only at ",
                           " is on a file system that turned read-only by itself at ", "mount -o remount,rw ",
                           "not a plain file: remove it while no run is under way (",
                           "it belongs to somebody else: remove it while no run is under way (",
                           "which belongs to ", "the desk's user's own, which it may not read (chmod u+r ",
                           ", outside the backup folder: ", "no line for root is given",
                           " through a link that the desk's user may change",
                           " is not taken as the word that accepts fewer countings: it is ",
                           "its administrator must look at it", "which is not there, on the disk mounted at ",
                           "make the folder, or correct the link", "mount that disk first",
                           "not a backup file: remove it (", "not a backup file: remove the link (",
                           "move it out of the way, once what is in it has been looked at (",
                           "which the desk's user may not read and which is not named like a backup",
                           "which the desk's user may not enter", "which is not there: mount the disk it is on, or make the folder",
                           "none of them restores: where fewer countings are accepted",
                           "employee added since it is only in the rescue", "employees-only-in-rescue.txt",
                           "is kept, with the damaged file as damaged.fdb",
                           "and the rescue is not to be used: there is nothing to put in place",
                           "The next nightly run (or /bin/sh ~/pxdata-backup.sh now) backs the database up."}) {
    EXPECT_NE(std::string::npos, script.find(said)) << said;
    EXPECT_NE(std::string::npos, words.find(said)) << said;
  }
  // The words that leave a file or folder to its administrator name where
  // the README tells what that one may do.
  ASSERT_NE(std::string::npos, script.find("(see \"Lines for root\" in the README)")) << script;
  EXPECT_NE(std::string::npos, text.find("**Lines for root.**"));
  // A lack of space, whatever the reason before it, and gbak -b's words for it.
  ASSERT_NE(std::string::npos, script.find("for lack of space")) << script;
  EXPECT_NE(std::string::npos, words.find("\", for lack of space\"")) << words;
  for (const char* asks : {"Done with volume", "Press return to reopen that file"}) {
    EXPECT_NE(std::string::npos, script.find(asks)) << asks;
    EXPECT_NE(std::string::npos, words.find(std::string("\"") + asks + "\"")) << asks;
  }
}

// gfix can find a damaged page and still exit with status 0, while gbak -b
// drops the records it cannot read without a word. On the page of the
// newest countings, stored since the last good backup and so missing from
// its list, nothing else tells: the run refuses because gfix said
// anything, with gfix's words, and leaves every earlier file as it was.
// The README's rescue then finds that the rescue lacks none of the last
// good backup's countings, and makes it the desk's database.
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
  // rescue makes it the desk's database, which the next run backs up. The
  // countings the damage took are lost either way.
  const Rescue run = rescue();
  SCOPED_TRACE(run.said);
  expectPutInPlace(run, damaged);
  EXPECT_NE(std::string::npos, run.said.find("the rescue lacks no counting of the last good backup")) << run.said;
  const std::set<std::string> rescued = countingsOf(database);
  EXPECT_TRUE(std::includes(rescued.begin(), rescued.end(), lastGood.begin(), lastGood.end()));
  EXPECT_TRUE(std::includes(stored.begin(), stored.end(), rescued.begin(), rescued.end()));
  EXPECT_GT(rescued.size(), lastGood.size()) << "the rescue holds no counting stored since the last good backup";
  ASSERT_EQ(0, runAsUser("after-rescue", cronLine + "\n", &out)) << out;
  EXPECT_EQ(rescued, linesOf(test::ReadFileBytes(backup / "pxdata-countings.txt")));
}

// The README's rescue gets the countings the damage spared out of a
// damaged database that plain gbak -b cannot back up, going on past gfix
// -mend's error. The damage took countings of the last good backup, whose
// list is missing: the rescue reads them from the backup itself, restores
// that backup in the database's place and keeps the damaged file, and
// names the countings stored since, which the restore lacks, in its
// folder beside the rescue. A second rescue, after countings were stored
// and given the same numbers again, is decided on its own rescue; run once
// more, it finds the database whole.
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
  // An employee added since, whom only the rescue will hold.
  const Integer robin = dm->AddUser("Robin Vos");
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
  fs::remove(backup / "pxdata-countings.txt");
  const std::map<std::string, std::string> kept = backups();
  const Rescue run = rescue();
  SCOPED_TRACE(run.said);
  expectPutInPlace(run, damaged);
  EXPECT_NE(std::string::npos, run.said.find("the rescue lacks ")) << run.said;
  EXPECT_TRUE(kept == backups()) << "a file in the backup folder changed";
  // The last good backup in the database's place; the countings stored
  // since it, which the damage spared, named and listed beside the rescue.
  EXPECT_EQ(lastGoodList, countingsOf(database));
  EXPECT_EQ(since, countingLines(test::ReadFileBytes(run.folder / "only-in-rescue.txt")));
  EXPECT_NE(std::string::npos, run.said.find("3 countings stored since it are only in the rescue")) << run.said;
  const fs::path rescueFile = run.folder / "rescue.fdb";
  ASSERT_TRUE(fs::exists(rescueFile));
  EXPECT_EQ(uid, ownerOf(rescueFile));
  const std::set<std::string> rescued = countingsOf(rescueFile.string());
  EXPECT_TRUE(std::includes(stored.begin(), stored.end(), rescued.begin(), rescued.end()));
  EXPECT_LE(stored.size() - lines, rescued.size()) << "the rescue lost countings of pages the damage spared";

  // The employee the restored database lacks is named beside the rescue.
  EXPECT_EQ(std::to_string(robin) + " Robin Vos\n",
            test::ReadFileBytes(run.folder / "employees-only-in-rescue.txt"));
  EXPECT_NE(std::string::npos, run.said.find("1 employee added since it is only in the rescue")) << run.said;

  // Countings and employees added after the restore are numbered after
  // those only the first rescue holds: no number is given twice. Then a
  // second damage, after a good run.
  ASSERT_EQ(0, runAsUser("after-restore", cronLine + "\n", &out)) << out;
  const auto store = [&](int count, int day) {
    TObjectPtr<TdmDatabase> desk = MakeObject<TdmDatabase>(nullptr);
    desk->DB->SetDatabaseName(database);
    std::vector<std::string> added;
    for (int i = 0; i < count; ++i) {
      const Integer number =
          desk->AddCounting(-1, EncodeDate(2026, 12, day), details, "EUR", "Drawer 4", "Corner Shop", Currency(24));
      added.push_back(std::to_string(number) + " 2026-12-" + std::to_string(day) + " 00:00:00.0000");
    }
    desk->DB->SetConnected(false);
    std::sort(added.begin(), added.end());
    return added;
  };
  long onlyInRescue = 0;
  for (const std::string& line : since) onlyInRescue = std::max(onlyInRescue, numberOf(line));
  for (const std::string& line : store(3, 15)) EXPECT_GT(numberOf(line), onlyInRescue) << line;
  {
    TObjectPtr<TdmDatabase> desk = MakeObject<TdmDatabase>(nullptr);
    desk->DB->SetDatabaseName(database);
    EXPECT_GT(desk->AddUser("Kim"), robin);
    desk->DB->SetConnected(false);
  }
  ASSERT_EQ(0, runAsUser("second-good", cronLine + "\n", &out)) << out;
  const std::set<std::string> secondGood = linesOf(test::ReadFileBytes(backup / "pxdata-countings.txt"));
  ASSERT_EQ(lastGood + 3, secondGood.size());
  const std::vector<std::string> sinceSecond = store(2, 16);
  ASSERT_EQ(0, runAsUser("break-again",
                         prepareLines + "echo 'DROP PROCEDURE ADDCOUNTING; COMMIT;' | isql-fb -b -q -user SYSDBA " +
                             shellQuoted(database) + "\n",
                         &out))
      << out;
  const std::string first = test::ReadFileBytes(run.folder / "only-in-rescue.txt"),
                    broken = test::ReadFileBytes(database);
  const Rescue second = rescue("second-rescue");
  SCOPED_TRACE(second.said);
  expectPutInPlace(second, broken);
  EXPECT_NE(run.folder, second.folder);
  EXPECT_NE(std::string::npos, second.said.find("the program cannot use the rescue")) << second.said;
  EXPECT_EQ(secondGood, countingsOf(database));
  EXPECT_EQ(sinceSecond, countingLines(test::ReadFileBytes(second.folder / "only-in-rescue.txt")));
  EXPECT_EQ(first, test::ReadFileBytes(run.folder / "only-in-rescue.txt")) << "the first rescue's folder changed";

  // Run once more: the database put in place is whole.
  const std::string restored = test::ReadFileBytes(database);
  const std::map<std::string, std::string> keptNow = backups();
  const Rescue third = rescue("third-rescue");
  expectNothingChanged(third, "the database is whole", restored, keptNow);
}

// A row that was changed keeps its former version behind it, as the
// differences from the new one, until the engine collects it as garbage,
// which plain gbak -b does as it reads each row. Where only such a former
// version is damaged, gfix -mend finds nothing to mend (it follows the
// chain of versions, but does not read what they hold), and plain gbak -b
// stops on it with an internal error all the same; gbak -b -g reads the
// rows as they are now and leaves their former versions alone. The
// README's rescue gets every counting back, and puts it in place.
TEST_F(ReadmeBackup, TheRescueBacksUpWhatTheDamageSparedWithoutCollectingGarbage) {
  for (int i = 0; i < 4; ++i)
    dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", "Drawer 2", "Corner Shop", Currency(24));
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  dm->DB->SetConnected(false);
  const std::set<std::string> stored = countingsOf(database);
  ASSERT_EQ(5u, stored.size());
  const unsigned long relation = countingsRelation();
  ASSERT_NE(0u, relation);
  // Every counting changed by one transaction, after those that stored
  // them: each keeps its former version. Nothing reads the file after it,
  // so none is collected before the damage.
  ASSERT_EQ(0, runAsUser("update",
                         prepareLines + "echo \"UPDATE COUNTINGS SET CASHDRAWER = CASHDRAWER || ''; COMMIT;\" | "
                                        "isql-fb -b -q -user SYSDBA " +
                             shellQuoted(database) + "\n",
                         &out))
      << out;

  // The first former version on the first data page of COUNTINGS: in the
  // line index from byte 24, the first record (offset and length, two bytes
  // each) whose header (the transaction, 4 bytes; the page and line of the
  // version before it, 4 and 2; its flags, 2; its format, 1) flags it as
  // one (2). Every byte of its differences, past the header, becomes a run
  // of 127 bytes that the record does not hold.
  std::string damaged = test::ReadFileBytes(database);
  size_t pageSize = 0;
  const std::vector<size_t> pages = dataPages(damaged, relation, pageSize);
  ASSERT_FALSE(pages.empty());
  const size_t page = pages.front() * pageSize;
  const auto word = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(damaged[at])) |
           static_cast<size_t>(static_cast<uint8_t>(damaged[at + 1])) << 8;
  };
  bool found = false;
  for (size_t line = 0; line < word(page + 22) && !found; ++line) {
    const size_t offset = word(page + 24 + 4 * line), length = word(page + 26 + 4 * line);
    if (length <= 13 || offset + length > pageSize || (word(page + offset + 10) & 2) == 0) continue;
    for (size_t i = 13; i < length; ++i) damaged[page + offset + i] = 0x7f;
    found = true;
  }
  ASSERT_TRUE(found) << "no former version of a counting on page " << pages.front();
  test::WriteFileBytes(database, damaged);

  // What the rescue does before its backup, then a backup without -g.
  const std::string mended = (home / "mended.fdb").string();
  ASSERT_NE(0, runAsUser("plain",
                         prepareLines + "cp " + shellQuoted(database) + " " + shellQuoted(mended) +
                             "\ngfix -mend -user SYSDBA " + shellQuoted(mended) + " || true\nset +e\ngbak -b -user "
                             "SYSDBA " +
                             shellQuoted(mended) + " stdout > /dev/null\nstatus=$?\nrm " + shellQuoted(mended) +
                             "\nexit $status\n",
                         &out))
      << "plain gbak -b backs up the mended copy: " << out;

  const std::map<std::string, std::string> kept = backups();
  const Rescue run = rescue();
  SCOPED_TRACE(run.said);
  expectPutInPlace(run, damaged);
  EXPECT_NE(std::string::npos, run.said.find("the rescue lacks no counting of the last good backup")) << run.said;
  EXPECT_TRUE(kept == backups()) << "a file in the backup folder changed";
  EXPECT_EQ(stored, countingsOf(database));
}

// A last good backup without its list that cannot be restored, nor can the
// dated copy beside it (both cut short, as on a full disk), is a refusal,
// also for a run started by hand at a terminal, where gbak would ask for
// another file's name and wait: the run ends on its own, its entries in the
// log each on a line of their own. The line that accepts fewer countings
// lets the next run go on without that comparison.
TEST_F(ReadmeBackup, AnUnreadableLastBackupIsRefusedWithoutWaiting) {
  const fs::path archive = backup / "pxdata.fbk", log = backup / "pxdata-backup.log",
                 list = backup / "pxdata-countings.txt";
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  fs::remove(list);
  const std::string whole = test::ReadFileBytes(archive);
  test::WriteFileBytes(archive, whole.substr(0, whole.size() / 3));
  // The day's copy too: a dated copy that restores would be compared with.
  test::WriteFileBytes(backup / ("pxdata-" + today() + ".fbk"), whole.substr(0, whole.size() / 3));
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
  // At a terminal again, over a write-protected backup, which mv would ask
  // about there.
  ASSERT_EQ(0, chmod(archive.c_str(), 0444));
  Background accepted;
  startAsUser(accepted, "accepted", cronLine + "\n", true);
  ASSERT_LT(0, accepted.pid);
  ASSERT_EQ(0, accepted.wait(90)) << test::ReadFileBytes(dir.File("accepted.out"));
  logged = test::ReadFileBytes(log).substr(logSize);
  EXPECT_NE(std::string::npos, logged.find(" accepted on purpose (" + (backup / "pxdata-accept-fewer").string() +
                                           "): cannot read the countings of the last good backup " +
                                           archive.string() + ", so the new backup is compared with none\n"))
      << logged;
  EXPECT_NE(std::string::npos, logged.find(" backed up\n")) << logged;
  EXPECT_EQ(afterAGoodRun(), backupFolder());
  EXPECT_EQ(std::vector<std::string>{"1 2026-12-13 00:00:00.0000"}, countingLines(test::ReadFileBytes(list)));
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

// A store cut off by a crash can leave gfix a warning to give on a database
// that still holds every counting: the fixture is a database the program
// made, whose writer was killed in the middle of a store through
// ADDCOUNTING, with a pointer page that gfix warns about. The nightly run
// cannot tell that from damage and refuses it; the README's rescue, run
// at a terminal that nothing may wait on, finds that the rescue lacks none
// of the last good backup's countings and makes it the desk's database,
// keeping the damaged file as it was, and removes the line that accepts
// fewer countings made meanwhile; the next run backs every counting up,
// and the numbers go on after them.
TEST_F(ReadmeBackup, AStoreCutOffByACrashLosesNoCountingOnTheReadmesWay) {
  dm->DB->SetConnected(false);
  const fs::path log = backup / "pxdata-backup.log", list = backup / "pxdata-countings.txt";
  const std::string crashed = unpackFixture(database);
  const std::set<std::string> all = fixtureCountings();
  ASSERT_LE(10u, all.size());
  std::vector<long> numbers;
  for (const std::string& line : all) numbers.push_back(numberOf(line));
  std::sort(numbers.begin(), numbers.end());
  const long largest = numbers.back();
  // The last good backup's list: the countings up to the middle one.
  const long upTo = numbers[numbers.size() / 2];
  std::string lastGood;
  for (const std::string& line : all)
    if (numberOf(line) <= upTo) lastGood += line + "\n";
  test::WriteFileBytes(list, lastGood);
  test::WriteFileBytes(log, "2026-12-13 22:30 backed up\n");
  test::WriteFileBytes(backup / "pxdata-backup.lock", "");
  giveToUser(backup);

  const std::map<std::string, std::string> kept = backups();
  std::string out;
  EXPECT_NE(0, runAsUser("refused", cronLine + "\n", &out)) << out;
  EXPECT_TRUE(kept == backups()) << "an earlier file changed";
  EXPECT_FALSE(fs::exists(backup / "pxdata.fbk"));
  const std::string logged = test::ReadFileBytes(log);
  EXPECT_NE(std::string::npos, logged.find(" backup FAILED: gfix finds the copy of the database damaged")) << logged;
  ASSERT_EQ(0, runAsUser("accept", acceptLine, &out)) << out;

  const std::pair<long, long> crashCounters = countersOf((home / "fixture.fdb").string());
  const Rescue run = rescueAtTerminal();
  SCOPED_TRACE(run.said);
  expectPutInPlace(run, crashed);
  EXPECT_NE(std::string::npos, run.said.find("the rescue lacks no counting of the last good backup")) << run.said;
  EXPECT_NE(std::string::npos, run.said.find("(" + std::to_string(all.size()) + " in all)")) << run.said;
  EXPECT_EQ(all, countingsOf(database));
  EXPECT_FALSE(fs::exists(backup / "pxdata-accept-fewer")) << "the line that accepts fewer countings stayed";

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

  // The program goes on numbering after every counting it holds, with
  // the number after the damaged database's counter: no number was used
  // up by the checks, which leave a gap that looks like a lost counting.
  TObjectPtr<TdmDatabase> desk = MakeObject<TdmDatabase>(nullptr);
  desk->DB->SetDatabaseName(database);
  const Integer next =
      desk->AddCounting(-1, EncodeDate(2026, 12, 15), details, "EUR", "Drawer 8", "Corner Shop", Currency(24));
  const Integer employee = desk->AddUser("Sam");
  desk->DB->SetConnected(false);
  EXPECT_GT(next, largest);
  EXPECT_EQ(crashCounters.first + 1, next);
  EXPECT_EQ(crashCounters.second + 1, employee);
}

// While anything has the database open (here the database module, in the
// test's process), the rescue changes nothing: the file stays byte for
// byte as it is while it is held. Closed, the crash's database is rescued
// although there is no last good backup at all to compare it with.
TEST_F(ReadmeBackup, TheRescueWaitsForTheDatabaseToBeClosed) {
  dm->DB->SetConnected(false);
  unpackFixture(database);
  const std::set<std::string> all = fixtureCountings();
  TObjectPtr<TdmDatabase> held = MakeObject<TdmDatabase>(nullptr);
  held->DB->SetDatabaseName(database);
  IMemDataSet countings;
  held->GetCountings(countings);
  ASSERT_TRUE(held->DB->Connected());
  ASSERT_EQ(static_cast<int>(all.size()), countings->GetRecordCount());
  const std::string whileHeld = test::ReadFileBytes(database);
  test::WriteFileBytes(backup / "pxdata-backup.lock", "");
  giveToUser(backup);
  const std::map<std::string, std::string> kept = backups();
  const Rescue refused = rescue("held");
  expectNothingChanged(refused, database + " is open", whileHeld, kept);
  held->DB->SetConnected(false);

  const std::string closed = test::ReadFileBytes(database);
  const Rescue run = rescue();
  SCOPED_TRACE(run.said);
  expectPutInPlace(run, closed);
  EXPECT_NE(std::string::npos, run.said.find("there is no last good backup yet")) << run.said;
  EXPECT_EQ(std::string::npos, run.said.find("lacks no counting")) << run.said;
  EXPECT_EQ(all, countingsOf(database));
  EXPECT_EQ(std::vector<std::string>{"pxdata-backup.lock"}, backupFolder());
}

// Putting a new backup in place is a copy and three moves. A run stopped
// at any of them (here by a cp or mv that fails on its Nth call; a kill or
// a power cut leaves the same files) leaves a list that the next run
// trusts only beside the pxdata.fbk it was made of: the next run compares
// with the countings of the pxdata.fbk then in place, and so refuses a
// backup that lacks a counting which that pxdata.fbk holds.
TEST_F(ReadmeBackup, AListIsTrustedOnlyBesideItsOwnBackup) {
  const fs::path log = backup / "pxdata-backup.log", standIns = dir.Path() / "failing", calls = dir.Path() / "calls";
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  const std::map<std::string, std::string> first = backups();
  ASSERT_EQ(2, dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", "Drawer 2", "Corner Shop", Currency(24)));
  dm->DB->SetConnected(false);
  const std::string withSecond = test::ReadFileBytes(database);
  ASSERT_EQ(0, runAsUser("without", prepareLines + "echo 'DELETE FROM COUNTINGS WHERE ID = 2; COMMIT;' | isql-fb -b "
                                                   "-q -user SYSDBA " + shellQuoted(database) + "\n",
                         &out))
      << out;
  const std::string withoutSecond = test::ReadFileBytes(database);

  // A cp and an mv that count their calls in Calls and fail on the one
  // the file Calls/fail names.
  fs::create_directories(standIns);
  fs::create_directories(calls);
  for (const char* tool : {"cp", "mv"}) {
    test::WriteFileBytes(standIns / tool, "#!/bin/sh\nn=$(($(cat " + shellQuoted((calls / "count").string()) +
                                              ") + 1))\necho $n > " + shellQuoted((calls / "count").string()) +
                                              "\nif test $n -eq $(cat " + shellQuoted((calls / "fail").string()) +
                                              "); then echo \"" + tool +
                                              ": Input/output error\" >&2; exit 1; fi\nPATH=${PATH#*:}\nexec " + tool +
                                              " \"$@\"\n");
    fs::permissions(standIns / tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  }
  int failing = 1;
  for (;; ++failing) {
    SCOPED_TRACE("call " + std::to_string(failing) + " fails");
    ASSERT_GT(10, failing) << "a run with a failing cp or mv never passed";
    // The backup folder as the first run left it, the database with the
    // second counting.
    putBack(first);
    test::WriteFileBytes(database, withSecond);
    test::WriteFileBytes(calls / "count", "0\n");
    test::WriteFileBytes(calls / "fail", std::to_string(failing) + "\n");
    giveToUser(dir.Path());
    pathBefore = standIns.string() + ":";
    const int status = runAsUser("failing", cronLine + "\n", &out);
    pathBefore.clear();
    if (status == 0) break;
    EXPECT_NE(std::string::npos, out.find("backup failed: ")) << out;

    // Counting 2 then goes from the database: the next run must refuse
    // exactly where the pxdata.fbk in place holds it.
    const bool newInPlace = test::ReadFileBytes(backup / "pxdata.fbk") != first.at("pxdata.fbk");
    test::WriteFileBytes(database, withoutSecond);
    const size_t logSize = fs::file_size(log);
    const int next = runAsUser("next", cronLine + "\n", &out);
    const std::string logged = test::ReadFileBytes(log).substr(logSize);
    if (newInPlace) {
      EXPECT_NE(0, next) << out;
      EXPECT_NE(std::string::npos,
                logged.find(" backup FAILED: the new backup lacks 1 counting of the last good one: 2 "))
          << logged;
    } else {
      EXPECT_EQ(0, next) << logged;
    }
    expectEntriesOnLinesOfTheirOwn(test::ReadFileBytes(log));
  }
  // The copy of the database, the day's copy, and the three moves.
  EXPECT_EQ(6, failing);
}

// As root only (a test as another user cannot make a file the desk's user
// cannot remove): an accept line that the run cannot take away stops it
// before anything is put in place, and a log it cannot write stops it
// before anything changes.
TEST_F(ReadmeBackup, AnAcceptLineOrALogTheRunCannotTouchStopsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "a file the desk's user cannot remove needs root to make";
  const fs::path log = backup / "pxdata-backup.log", accept = backup / "pxdata-accept-fewer";
  std::string out;
  dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", "Drawer 2", "Corner Shop", Currency(24));
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  dm->DB->SetConnected(false);
  ASSERT_EQ(0, runAsUser("fewer", prepareLines + "echo 'DELETE FROM COUNTINGS WHERE ID = 2; COMMIT;' | isql-fb -b -q "
                                                 "-user SYSDBA " + shellQuoted(database) + "\n",
                         &out))
      << out;
  // A /backup of root's that everybody may write, as /tmp, and the accept
  // line made with sudo.
  ASSERT_EQ(0, chown(backup.c_str(), 0, 0));
  ASSERT_EQ(0, chmod(backup.c_str(), 01777));
  test::WriteFileBytes(accept, "");
  const std::map<std::string, std::string> kept = backups();
  size_t logSize = fs::file_size(log);
  EXPECT_EQ(1, runAsUser("accept-kept", cronLine + "\n", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("backup failed: cannot remove " + accept.string() + " (what to do: ")) << out;
  std::string logged = test::ReadFileBytes(log).substr(logSize);
  EXPECT_NE(std::string::npos, logged.find(" backup FAILED: cannot remove " + accept.string())) << logged;
  expectWhatToDo(logged);
  EXPECT_TRUE(kept == backups()) << "a file in the backup folder changed";
  EXPECT_EQ(afterAGoodRun().size() + 1, backupFolder().size());

  fs::remove(accept);
  ASSERT_EQ(0, chown(log.c_str(), 0, 0));
  ASSERT_EQ(0, chmod(log.c_str(), 0644));
  const std::map<std::string, std::string> before = backups();
  const std::string logBefore = test::ReadFileBytes(log);
  EXPECT_EQ(1, runAsUser("log-kept", cronLine + "\n", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("backup failed: cannot write " + log.string() + " (what to do: ")) << out;
  EXPECT_TRUE(logBefore == test::ReadFileBytes(log));
  EXPECT_TRUE(before == backups()) << "a file in the backup folder changed";
  EXPECT_EQ(afterAGoodRun(), backupFolder());
}

// A rescue that cannot be made changes nothing and names why: a gbak that
// writes part of the rescue's backup and exits 1; a rescue's backup cut
// short, which gbak -c restores only in part (with status 1, leaving a
// database that isql reads), also at a terminal that nothing may wait on;
// an isql that cannot list the rescue's countings; a chmod or an mv that
// fail on the file to put in place (after the mv, the folder with the
// damaged file stays); a link and a copy that both fail to keep the
// damaged file (no folder stays, and none is said to); a folder of the
// database that runs out of room; and a rescue the program cannot use
// where no backup can be read. Neither does a word the script does not
// know, nor a run as root.
TEST_F(ReadmeBackup, ARescueThatCannotBeMadeChangesNothing) {
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  dm->DB->SetConnected(false);
  const std::string whole = test::ReadFileBytes(database);
  const std::map<std::string, std::string> kept = backups();
  const auto standIn = [&](const char* name, const std::string& text) {
    const fs::path folder = dir.Path() / name;
    fs::create_directories(folder);
    // Every other call goes to the system's gbak, found past this folder.
    test::WriteFileBytes(folder / "gbak", "#!/bin/sh\nPATH=${PATH#*:}\neval out=\\${$#}\n" + text);
    fs::permissions(folder / "gbak", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    return folder.string() + ":";
  };
  const std::string cutBackup = standIn("cut-backup",
                                        "case \" $* \" in *\" -g \"*) ;; *) exec gbak \"$@\" ;; esac\n"
                                        "gbak \"$@\" || exit\ntruncate -s $(($(stat -c %s \"$out\") / 2)) \"$out\"\n"
                                        "exit 1\n");
  const std::string cutRestore = standIn("cut-restore",
                                         "n=$(($# - 1))\neval in=\\${$n}\n"
                                         "case $in in */rescue.fbk) ;; *) exec gbak \"$@\" ;; esac\n"
                                         "head -c $(($(stat -c %s \"$in\") * 2 / 3)) \"$in\" > \"$in.cut\"\n"
                                         "exec gbak -c -user SYSDBA \"$in.cut\" \"$out\"\n");
  // An isql that cannot list the rescue's countings.
  const std::string unlisted = standInTool(
      dir.Path() / "unlisted", "isql-fb",
      "input=$(cat)\ncase \"$input $*\" in *'SELECT ID, \"WHEN\" FROM COUNTINGS'*/rescue.fdb) echo 'Statement "
      "failed, SQLSTATE = 08001' >&2; exit 1 ;; esac\nPATH=${PATH#*:}\nprintf '%s\\n' \"$input\" | isql-fb \"$@\"\n"
      "exit $?\n");
  // A chmod and an mv that fail on the file put in place.
  const std::string noChmod = standInTool(dir.Path() / "no-chmod", "chmod",
                                          "case $1 in 0660) echo 'chmod: Operation not permitted' >&2; exit 1 ;; "
                                          "esac\n");
  const std::string noMove = standInTool(dir.Path() / "no-move", "mv",
                                         "case $* in *pxdata.fdb) echo 'mv: Input/output error' >&2; exit 1 ;; "
                                         "esac\n");
  // A link and a copy that both fail to keep the damaged file.
  const fs::path noKeepFolder = dir.Path() / "no-keep";
  standInTool(noKeepFolder, "ln",
              "case $* in */damaged.fdb) echo 'ln: Operation not permitted' >&2; exit 1 ;; esac\n");
  const std::string noKeep = standInTool(
      noKeepFolder, "cp", "case $* in */damaged.fdb) echo 'cp: Input/output error' >&2; exit 1 ;; esac\n");
  const std::string word = std::regex_replace(rescueLine, std::regex(R"(rescue\s*$)"), "resuce\n");
  const struct {
    const char* name;
    std::string pathBefore, line;
    bool noProcedure;  // the database without the procedure the program stores countings with
    std::string reason;
    bool terminal = false;    // at a terminal whose keyboard stays silent (see startAsUser)
    bool folderKept = false;  // the damaged file was kept: its folder stays
  } cases[] = {
      {"cut-backup", cutBackup, rescueLine, false, "no rescue was made: gbak cannot back up what the damage spared"},
      {"cut-restore", cutRestore, rescueLine, false, "no rescue was made: what the damage spared cannot be restored",
       true},
      {"unlisted", unlisted, rescueLine, false,
       "no rescue was made: cannot read the numbers of the countings in the rescue"},
      {"unreadable", "", rescueLine, true, "cannot read the backup "},
      {"no-chmod", noChmod, rescueLine, false, "cannot put a database in the place of " + database},
      {"no-move", noMove, rescueLine, false, "cannot put a database in the place of " + database, false, true},
      {"no-keep", noKeep, rescueLine, false, "cannot keep the damaged database in a folder beside " + database},
      {"word", "", word, false, "\"resuce\" is not a word of this script"},
  };
  // The backups in the backup folder: pxdata.fbk and the day's copy.
  std::vector<fs::path> backupFiles;
  for (const auto& file : kept)
    if (fs::path(file.first).extension() == ".fbk") backupFiles.push_back(backup / file.first);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : rescueFolders()) fs::remove_all(folder);
    const std::string crashed = unpackFixture(database);
    if (c.noProcedure) {
      test::WriteFileBytes(database, whole);
      ASSERT_EQ(0, runAsUser("no-procedure",
                             prepareLines + "echo 'DROP PROCEDURE ADDCOUNTING; COMMIT;' | isql-fb -b -q -user "
                                            "SYSDBA " +
                                 shellQuoted(database) + "\n",
                             &out))
          << out;
      // No backup can be read, neither pxdata.fbk nor the day's copy.
      for (const fs::path& file : backupFiles) ASSERT_EQ(0, chmod(file.c_str(), 0));
    }
    const std::string before = test::ReadFileBytes(database);
    pathBefore = c.pathBefore;
    const fs::path errors = home / "errors";
    Rescue run;
    if (c.terminal) {
      Background atTerminal;
      startAsUser(atTerminal, c.name, keepingErrors(c.line, errors), true);
      run.status = atTerminal.wait(300);
      run.said = test::ReadFileBytes(dir.File(std::string(c.name) + ".out"));
      ASSERT_NE(-1, run.status) << "the rescue waits at the terminal: " << run.said;
    } else {
      run.status = runAsUser(c.name, keepingErrors(c.line, errors), &run.said);
    }
    run.errors = test::ReadFileBytes(errors);
    pathBefore.clear();
    for (const fs::path& file : backupFiles) ASSERT_EQ(0, chmod(file.c_str(), 0644));
    if (c.folderKept) {
      // Kept with the damaged file, which is still the database.
      const std::vector<fs::path> folders = rescueFolders();
      ASSERT_EQ(1u, folders.size()) << run.said;
      EXPECT_TRUE(before == test::ReadFileBytes(folders.front() / "damaged.fdb"));
      EXPECT_NE(std::string::npos, run.errors.find(folders.front().string() + " is kept")) << run.said;
      run.folder.clear();
    } else {
      EXPECT_TRUE(rescueFolders().empty()) << run.said;
      EXPECT_EQ(std::string::npos, run.said.find(" is kept")) << run.said;
    }
    expectNothingChanged(run, c.reason, before, kept);
    if (c.noProcedure) {
      // Each backup named, with what to do.
      for (const fs::path& file : backupFiles)
        EXPECT_NE(std::string::npos,
                  run.errors.find(file.string() + " cannot be read: the desk's user may not read it (chmod u+r "))
            << run.errors;
    }
  }
  if (geteuid() == 0) {
    // Root, in the user's home: files it made would be root's.
    unpackFixture(database);
    const std::string before = test::ReadFileBytes(database);
    const Rescue run = runAsRoot(rescueLine);
    expectNothingChanged(run, "run it as the desk's user, not as root", before, kept);
  }

  // The folder of the database on a file system of its own size. Where the
  // user has to make a namespace of its own to mount it, the rescue would
  // run as that namespace's root.
  if (!privateTmp) GTEST_SKIP() << "a folder of its own size for the database needs a mount namespace, which only "
                                   "root can make here without running the rescue as root";
  const auto pages = [](uintmax_t bytes) { return (bytes + 4095) / 4096 * 4; };
  // The sizes of a backup of the whole database and of its restore.
  test::WriteFileBytes(database, whole);
  const fs::path sized = home / "sized";
  ASSERT_EQ(0, runAsUser("sized",
                         prepareLines + "gbak -b -user SYSDBA " + shellQuoted(database) + " " +
                             shellQuoted(sized.string() + ".fbk") + "\ngbak -c -user SYSDBA " +
                             shellQuoted(sized.string() + ".fbk") + " " + shellQuoted(sized.string() + ".fdb") + "\n",
                         &out))
      << out;
  const uintmax_t wholeKb = pages(whole.size()), backupKb = pages(fs::file_size(sized.string() + ".fbk")),
                  restoreKb = pages(fs::file_size(sized.string() + ".fdb"));
  fs::remove(sized.string() + ".fbk");
  fs::remove(sized.string() + ".fdb");
  const std::string crashed = unpackFixture(database);
  const uintmax_t crashedKb = pages(crashed.size());
  const struct {
    const char* name;
    std::string database;
    uintmax_t sizeKb;
    std::string reason;  // "" for any
  } rooms[] = {
      // The crash's database, with room for a copy and a half.
      {"no-room", crashed, crashedKb + crashedKb + crashedKb / 2, ""},
      // A whole database, with room for its copy and new backup, and half
      // the restore of that backup: the rescue, which needs no such
      // restore, would fit.
      {"no-room-to-check", whole, wholeKb + wholeKb + backupKb + restoreKb / 2, "the new backup cannot be restored"},
  };
  for (const auto& room : rooms) {
    SCOPED_TRACE(room.name);
    test::WriteFileBytes(database, room.database);
    giveToUser(data);
    const fs::path staged = dir.Path() / "staged", after = dir.Path() / "after";
    namespaceBefore = "rm -rf " + shellQuoted(staged.string()) + "\ncp -a " + shellQuoted(data.string()) + " " +
                      shellQuoted(staged.string()) + "\nmount -t tmpfs -o size=" + std::to_string(room.sizeKb) +
                      "k,mode=0755,uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid) + " px-data " +
                      shellQuoted(data.string()) + "\ncp -a " + shellQuoted(staged.string()) + "/. " +
                      shellQuoted(data.string()) + "\n";
    namespaceAfter = "rm -rf " + shellQuoted(after.string()) + "\nmkdir " + shellQuoted(after.string()) +
                     "\ncp -a " + shellQuoted(data.string()) + "/. " + shellQuoted(after.string()) + "\n";
    const fs::path errors = home / "errors";
    Rescue run;
    run.status = runAsUser(room.name, keepingErrors(rescueLine, errors), &run.said);
    run.errors = test::ReadFileBytes(errors);
    namespaceBefore.clear();
    namespaceAfter.clear();
    EXPECT_EQ(1, run.status) << run.said;
    expectOwnLinesLed(run.said);
    EXPECT_TRUE(std::regex_search(run.errors, std::regex("rescue: nothing changed: " +
                                                         (room.reason.empty() ? ".*" : room.reason) +
                                                         R"(, for lack of space \(what to do: )")))
        << run.said;
    EXPECT_NE(std::string::npos, run.said.find("No space left on device")) << run.said;
    if (!room.reason.empty()) {
      EXPECT_EQ(std::string::npos, run.said.find("the database is not whole")) << "a lack of room is no damage";
    }
    EXPECT_TRUE(room.database == test::ReadFileBytes(after / "pxdata.fdb")) << "the database changed";
    for (const auto& entry : fs::directory_iterator(after))
      EXPECT_NE(0u, entry.path().filename().string().rfind("pxdata-rescue.", 0)) << entry.path();
    EXPECT_TRUE(kept == backups()) << "a file in the backup folder changed";
  }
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
  const std::string why = noMountNamespace();
  if (!why.empty()) GTEST_SKIP() << "a /backup of its own size needs a mount namespace: " << why;
  const fs::path log = backup / "pxdata-backup.log", staged = dir.Path() / "staged", after = dir.Path() / "after";
  const uintmax_t kb = fs::file_size(database) / 1024;
  // The size of the new backup, from a backup made first.
  const fs::path sized = home / "sized.fbk";
  ASSERT_EQ(0, runAsUser("sized",
                         prepareLines + "gbak -b -user SYSDBA " + shellQuoted(database) + " " +
                             shellQuoted(sized.string()) + "\n",
                         &out))
      << out;
  const uintmax_t backupKb = fs::file_size(sized) / 1024;
  // The sizes of its restore, and of the last good backup's.
  const fs::path restored = home / "sized.fdb", lastRestored = home / "last.fdb";
  ASSERT_EQ(0, runAsUser("restored",
                         prepareLines + "gbak -c -user SYSDBA " + shellQuoted(sized.string()) + " " +
                             shellQuoted(restored.string()) + "\ngbak -c -user SYSDBA " +
                             shellQuoted((backup / "pxdata.fbk").string()) + " " + shellQuoted(lastRestored.string()) +
                             "\n",
                         &out))
      << out;
  const uintmax_t restoreKb = fs::file_size(restored) / 1024, lastKb = fs::file_size(lastRestored) / 1024;
  fs::remove(sized);
  fs::remove(restored);
  fs::remove(lastRestored);
  ASSERT_LT(8u, backupKb);
  const struct {
    const char* name;
    uintmax_t freeKb;  // room besides the last good state
    bool fill;         // a file takes the rest before the run
    bool logFull;      // the log's last page is full too
    bool logged;       // the entry is in the log
    const char* reason;
    // The list is not pxdata.fbk's, and the shop said fewer countings are
    // accepted: the countings of pxdata.fbk are read from a restore of it.
    bool restoreLast = false;
  } cases[] = {
      {"copy", kb / 2, false, false, true, "cannot copy "},
      // The copy fits, the new backup not: gbak asks for a next volume.
      {"backup-quarter", kb + backupKb / 4, false, false, true, "gbak cannot back the database up"},
      {"backup-half", kb + backupKb / 2, false, false, true, "gbak cannot back the database up"},
      {"backup-three-quarters", kb + backupKb * 3 / 4, false, false, true, "gbak cannot back the database up"},
      // The copy and the new backup fit, its restore not.
      {"restore", kb + kb / 2, false, false, true, "the new backup cannot be restored"},
      {"full", 64, true, false, true, "cannot copy "},
      {"log-full", 64, true, true, false, "cannot copy "},
      // The run fills the disk: its entry fits once its work folder is gone.
      {"copy-log-full", kb / 2, false, true, true, "cannot copy "},
      // Every check fits, the restore of the last good backup not: no lack
      // of room lets a run go on without comparing.
      {"last", kb + backupKb + restoreKb + 8 + lastKb / 2, false, false, true,
       "cannot read the countings of the last good backup ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.logFull) {
      // Whole pages of a tmpfs: the entry needs one more, which there is not.
      const uintmax_t size = fs::file_size(log), pad = (4096 - size % 4096) % 4096;
      if (pad > 0) test::WriteFileBytes(log, test::ReadFileBytes(log) + std::string(pad - 1, '#') + "\n");
      ASSERT_EQ(0u, fs::file_size(log) % 4096);
    }
    if (c.restoreLast) {
      const fs::path list = backup / "pxdata-countings.txt";
      const std::string rows = test::ReadFileBytes(list);
      test::WriteFileBytes(list, rows.substr(rows.find('\n') + 1));
      test::WriteFileBytes(backup / "pxdata-accept-fewer", "");
    }
    giveToUser(backup);
    std::map<std::string, std::string> kept = backups();
    const std::string logBefore = test::ReadFileBytes(log);
    // A tmpfs takes whole pages of 4 KB for a file's data and none for a
    // folder.
    uintmax_t usedKb = 0;
    for (const auto& entry : fs::directory_iterator(backup)) usedKb += (entry.file_size() + 4095) / 4096 * 4;
    namespaceBefore = "rm -rf " + shellQuoted(staged.string()) + "\ncp -a " + shellQuoted(backup.string()) + " " +
                      shellQuoted(staged.string()) + "\nmount -t tmpfs -o size=" +
                      std::to_string(usedKb + c.freeKb) + "k,mode=0755" + ownerOptions() + " px-backup " +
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
    // A run that stops while it looks for the last good backup leaves the
    // accept line for the next.
    EXPECT_TRUE(kept == left) << "an earlier file changed";
    for (const auto& entry : fs::directory_iterator(after))
      EXPECT_NE(0u, entry.path().filename().string().rfind("pxdata-work.", 0)) << entry.path();
    const std::string logAfter = test::ReadFileBytes(after / "pxdata-backup.log");
    ASSERT_EQ(0u, logAfter.rfind(logBefore, 0)) << "the log lost what it held";
    const std::string logged = logAfter.substr(logBefore.size());
    EXPECT_NE(std::string::npos, out.find(std::string("backup failed: ") + c.reason)) << out;
    EXPECT_NE(std::string::npos, out.find(", for lack of space (what to do: ")) << out;
    // gbak -b asks for a next volume where it cannot write its backup.
    static const std::regex full("No space left on device|Done with volume");
    EXPECT_TRUE(std::regex_search(out, full)) << out;
    if (!c.logged) {
      EXPECT_EQ("", logged);
      EXPECT_NE(std::string::npos, out.find(log.string() + " cannot be written either")) << out;
    } else {
      EXPECT_TRUE(std::regex_search(logged, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d backup FAILED: .*, for lack )"
                                                       R"(of space \(what to do: )")))
          << logged;
      EXPECT_TRUE(std::regex_search(logged, full)) << logged;
      EXPECT_EQ(std::string::npos, out.find("cannot be written either")) << out;
      expectWhatToDo(logged);
    }
    expectEntriesOnLinesOfTheirOwn(logAfter);
  }
}

// Where pxdata.fbk does not restore (it is cut short) or is not there at
// all, the newest dated copy that restores is the last good backup, not an
// older one that restores too but holds fewer countings: the rescue
// compares with it and names it, and where the damage took countings,
// restores that copy with every one of them. The nightly run compares with
// the same copy and says so in its log.
TEST_F(ReadmeBackup, TheNewestDatedCopyThatRestoresStandsInForALastBackupThatDoesNot) {
  std::string out;
  const fs::path archive = backup / "pxdata.fbk", log = backup / "pxdata-backup.log",
                 list = backup / "pxdata-countings.txt", dated = backup / "pxdata-2026-12-01.fbk",
                 older = backup / "pxdata-2026-11-30.fbk";
  // An older day's copy of one counting, then the newer one of 21: each the
  // run's copy under an earlier day (today's name the next run takes).
  ASSERT_EQ(0, runAsUser("older", cronLine + "\n", &out)) << out;
  fs::rename(backup / ("pxdata-" + today() + ".fbk"), older);
  for (int i = 0; i < 20; ++i)
    dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", "Drawer 2", "Corner Shop", Currency(24));
  dm->DB->SetConnected(false);
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  fs::rename(backup / ("pxdata-" + today() + ".fbk"), dated);
  const std::string whole = test::ReadFileBytes(archive);
  giveToUser(backup);
  const std::set<std::string> lastGood = linesOf(test::ReadFileBytes(list));
  ASSERT_EQ(21u, lastGood.size());
  const std::map<std::string, std::string> first = backups();
  const std::string saved = test::ReadFileBytes(database);
  const unsigned long relation = countingsRelation();

  const struct {
    const char* name;
    bool cut;  // pxdata.fbk cut short, rather than gone with its list
  } cases[] = {{"cut-short", true}, {"no-pxdata.fbk", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putBack(first);
    if (c.cut) {
      test::WriteFileBytes(archive, whole.substr(0, whole.size() / 3));
    } else {
      fs::remove(archive);
      fs::remove(list);
    }
    giveToUser(backup);
    test::WriteFileBytes(database, saved);
    ASSERT_LT(0u, emptyDataPages(database, relation));
    const std::string broken = test::ReadFileBytes(database);

    const Rescue run = rescue(std::string("rescue-") + c.name);
    SCOPED_TRACE(run.said);
    expectPutInPlace(run, broken);
    EXPECT_NE(std::string::npos, run.said.find("the rescue is compared with the last good backup, " +
                                               dated.string() + "\n"));
    EXPECT_EQ(c.cut, run.said.find("rescue: " + archive.string() + " cannot be restored: it is cut short") !=
                         std::string::npos);
    EXPECT_NE(std::string::npos, run.said.find("the rescue lacks 21 countings of the last good backup"));
    EXPECT_NE(std::string::npos, run.said.find("the last good backup (" + dated.string() + ") is now the database"));
    EXPECT_EQ(lastGood, countingsOf(database));

    const size_t logSize = fs::file_size(log);
    ASSERT_EQ(0, runAsUser(std::string("after-") + c.name, cronLine + "\n", &out)) << out;
    const std::string logged = test::ReadFileBytes(log).substr(logSize);
    EXPECT_NE(std::string::npos,
              logged.find(" compared with " + dated.string() + ", the newest backup that can be read" +
                          (c.cut ? ":\n" + archive.string() + " cannot be restored: it is cut short" : "\n")))
        << logged;
    EXPECT_EQ(lastGood, linesOf(test::ReadFileBytes(list)));
  }
}

// Where backups exist and none restores (each cut short), the rescue
// changes nothing, although it could be used: it would be compared with
// nothing, and it names each backup. The shop's word that fewer countings
// are accepted lets it in, compared with none, and stays for the nightly
// run, which cannot compare either.
TEST_F(ReadmeBackup, BackupsThatDoNotRestoreLetARescueInOnlyWhereTheShopSaysSo) {
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  dm->DB->SetConnected(false);
  const fs::path archive = backup / "pxdata.fbk", dated = backup / ("pxdata-" + today() + ".fbk"),
                 accept = backup / "pxdata-accept-fewer";
  fs::remove(backup / "pxdata-countings.txt");
  for (const fs::path& file : {archive, dated}) {
    const std::string whole = test::ReadFileBytes(file);
    test::WriteFileBytes(file, whole.substr(0, whole.size() / 2));
  }
  const std::string crashed = unpackFixture(database);
  const std::map<std::string, std::string> kept = backups();
  const Rescue refused = rescue("refused");
  expectNothingChanged(refused, "cannot read the countings of the last good backup " + archive.string(), crashed,
                       kept);
  for (const fs::path& file : {archive, dated})
    EXPECT_NE(std::string::npos, refused.errors.find("rescue: " + file.string() + " cannot be restored: it is cut short"))
        << refused.errors;
  EXPECT_NE(std::string::npos, refused.errors.find("rescue: none of them restores: where fewer countings are accepted, "
                                                   "touch " + accept.string() + ", then run it again"))
      << refused.errors;

  ASSERT_EQ(0, runAsUser("accept", acceptLine, &out)) << out;
  const Rescue run = rescue();
  SCOPED_TRACE(run.said);
  expectPutInPlace(run, crashed);
  EXPECT_NE(std::string::npos, run.said.find("the rescue is compared with none")) << run.said;
  EXPECT_EQ(std::string::npos, run.said.find("lacks no counting")) << run.said;
  EXPECT_TRUE(fs::exists(accept)) << "the line the nightly run needs was taken";
  EXPECT_EQ(fixtureCountings(), countingsOf(database));
}

// A pxdata.fbk that is whole but that the desk's user cannot read (root's
// after a backup taken with sudo, or the user's own at mode 000) is never
// passed over for an older dated copy, even where today's copy is cut
// short and an earlier one restores: that one lacks the countings the
// database lost without a word, which pxdata.fbk holds. The nightly run
// changes nothing, leaves the accept file for the run after it, and names
// pxdata.fbk with the line that makes it readable; so does the rescue,
// accept file or not. Once the shop ran that line, the rescue compares
// with pxdata.fbk and brings back every one of its countings.
TEST_F(ReadmeBackup, ABackupTheDesksUserCannotReadIsNeverPassedOver) {
  const fs::path archive = backup / "pxdata.fbk", accept = backup / "pxdata-accept-fewer";
  const std::set<std::string> all = lostSinceAnEarlierCopy();
  ASSERT_EQ(21u, all.size());
  std::string out;
  const unsigned long relation = countingsRelation();
  const std::string line = shutOut(archive);
  ASSERT_EQ(0, runAsUser("accept", acceptLine, &out)) << out;
  const std::map<std::string, std::string> kept = backups();
  const std::string named = archive.string() + " cannot be read: ";

  const Rescue refused = nightly("refused");
  EXPECT_EQ(1, refused.status) << refused.said;
  EXPECT_TRUE(kept == backups()) << "a backup changed";
  EXPECT_TRUE(fs::exists(accept)) << "a run that stopped before comparing took the accept file";
  EXPECT_NE(std::string::npos, refused.errors.find("backup failed: cannot read the backup " + archive.string() +
                                                   ": an older backup does not stand in for it (what to do: "))
      << refused.errors;
  EXPECT_NE(std::string::npos, refused.errors.find("\n" + named)) << refused.errors;
  EXPECT_NE(std::string::npos, refused.errors.find("(" + line + ")\n")) << refused.errors;

  // A damage that leaves the rescue no counting at all.
  ASSERT_LT(0u, emptyDataPages(database, relation));
  const std::string broken = test::ReadFileBytes(database);
  for (const bool accepting : {true, false}) {
    SCOPED_TRACE(accepting ? "with the accept file" : "without it");
    if (!accepting) fs::remove(accept);
    const std::map<std::string, std::string> before = backups();
    const Rescue run = rescue(accepting ? "refused-accepting" : "refused-rescue");
    expectNothingChanged(run,
                         "cannot read the backup " + archive.string() + ": an older backup does not stand in for it",
                         broken, before);
    EXPECT_NE(std::string::npos, run.errors.find("\nrescue: " + named)) << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("(" + line + ")\n")) << run.errors;
  }

  runTheLine(line);
  expectTheLastBackupRestored(broken, all);
}

// A backup that the desk's user cannot read stops both runs wherever the
// search for the last good backup would meet it, accept file or not: a
// dated copy newer than the one that restores, unreadable or a link to a
// disk that is not mounted; a list standing alone (no pxdata.fbk) that
// cannot be read; pxdata.fbk and its list as links to nothing, which are
// no "no backup"; pxdata.fbk a link to a link to nothing; two such backups
// in one search. Each run changes nothing, names every such file in one
// entry with the line that makes it readable, and the links stay links.
TEST_F(ReadmeBackup, ABackupThatCannotBeReadStopsBothRunsWhereverItStands) {
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  dm->DB->SetConnected(false);
  const fs::path archive = backup / "pxdata.fbk", list = backup / "pxdata-countings.txt",
                 newer = backup / "pxdata-2026-12-01.fbk",
                 older = backup / "pxdata-2026-11-30.fbk", accept = backup / "pxdata-accept-fewer",
                 gone = dir.Path() / "unmounted", elsewhere = dir.Path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::rename(backup / ("pxdata-" + today() + ".fbk"), newer);
  fs::copy_file(newer, older);
  giveToUser(backup);
  const std::map<std::string, std::string> first = backups();
  const std::string whole = test::ReadFileBytes(database), cutShort = first.at("pxdata.fbk").substr(0, 4096);
  const std::string unmounted = " cannot be read: it is a link to ";
  const std::string mount = ", which is not there (mount the disk it is on, or remove the link if that disk is gone)";
  // Turns File into a link to a file on a disk that is not mounted; returns
  // what the runs must say of it.
  const auto linkToNothing = [&](const fs::path& file) {
    fs::remove(file);
    fs::create_symlink(gone / file.filename(), file);
    return file.string() + unmounted + (gone / file.filename()).string() + mount;
  };
  const struct {
    const char* name;
    std::function<std::vector<std::string>()> make;  // what the runs must name
    std::string reason;
  } cases[] = {
      {"newer-unreadable",
       [&] {
         test::WriteFileBytes(archive, cutShort);
         return std::vector<std::string>{newer.string() + " cannot be read: ", "(" + shutOut(newer) + ")"};
       },
       "cannot read the backup " + newer.string() + ": an older backup does not stand in for it"},
      {"newer-link",
       [&] {
         test::WriteFileBytes(archive, cutShort);
         return std::vector<std::string>{linkToNothing(newer)};
       },
       "cannot read the backup " + newer.string() + ": an older backup does not stand in for it"},
      {"list-alone",
       [&] {
         fs::remove(archive);
         return std::vector<std::string>{list.string() + " cannot be read: ", "(" + shutOut(list) + ")"};
       },
       "cannot read " + list.string()},
      {"links",
       [&] {
         fs::remove(newer);
         fs::remove(older);
         return std::vector<std::string>{linkToNothing(archive), linkToNothing(list)};
       },
       "cannot read the backup " + archive.string() + ": an older backup does not stand in for it"},
      // Two in one search, each named with its line in one entry.
      {"two",
       [&] {
         return std::vector<std::string>{archive.string() + " cannot be read: ", "(" + shutOut(archive) + ")",
                                         linkToNothing(newer)};
       },
       "cannot read the backup " + archive.string() + ": an older backup does not stand in for it"},
      // A link to a backup the desk's user cannot read: the user's own line
      // names the file at its end, which it changes, not the link. Root's
      // file there, outside the backup folder, is left to its
      // administrator: a line of root's would change whatever the link
      // led to by the time it ran.
      {"link-to-shut",
       [&] {
         const fs::path end = elsewhere / "pxdata.fbk";
         fs::remove(end);
         fs::copy_file(archive, end);
         fs::remove(archive);
         fs::create_symlink(end, archive);
         const std::string line = shutOut(end);
         return std::vector<std::string>{
             archive.string() + " cannot be read: it is a link to " + end.string() +
             (geteuid() == 0 ? ", which belongs to root, outside the backup folder: its administrator must look at it "
                               "(see \"Lines for root\" in the README)\n"
                             : ", the desk's user's own, which it may not read (" + line + ")\n")};
       },
       "cannot read the backup " + archive.string() + ": an older backup does not stand in for it"},
      // A link to a backup in the backup folder itself that the desk's user
      // cannot read: root's is given to the user by a line that names it.
      {"link-inside",
       [&] {
         fs::remove(archive);
         fs::create_symlink(older, archive);
         const std::string line = shutOut(older);
         return std::vector<std::string>{
             archive.string() + " cannot be read: it is a link to " + older.string() +
             (geteuid() == 0 ? ", which belongs to root (" : ", the desk's user's own, which it may not read (") +
             line + ")\n"};
       },
       "cannot read the backup " + archive.string() + ": an older backup does not stand in for it"},
      // One to a file not named like a backup, which no line hands over:
      // the run cannot tell what it is, and the line removes the link.
      {"link-elsewhere",
       [&] {
         const fs::path end = elsewhere / "notes.txt";
         fs::remove(end);
         test::WriteFileBytes(end, "not a backup\n");
         fs::remove(archive);
         fs::create_symlink(end, archive);
         shutOut(end);
         return std::vector<std::string>{archive.string() + " cannot be read: it is a link to " + end.string() + ", ",
                                         "(remove the link: rm -f " + archive.string() + ")"};
       },
       "cannot read the backup " + archive.string() + ": an older backup does not stand in for it"},
      // A link to a link to nothing: the file that is not there is the one
      // at the end, not the link in the middle, which is there.
      {"chain",
       [&] {
         const fs::path middle = dir.Path() / "middle.fbk";
         fs::remove(middle);
         fs::create_symlink(gone / "pxdata.fbk", middle);
         fs::remove(archive);
         fs::create_symlink(middle, archive);
         return std::vector<std::string>{archive.string() + unmounted + (gone / "pxdata.fbk").string() + mount};
       },
       "cannot read the backup " + archive.string() + ": an older backup does not stand in for it"},
  };
  // What the nightly run said in the cases "two" and "link-inside", whose
  // lines for root are run below.
  std::map<std::string, std::string> saidBy;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putBack(first);
    test::WriteFileBytes(accept, "");
    giveToUser(backup);
    const std::vector<std::string> named = c.make();
    std::vector<fs::path> links;
    for (const auto& entry : fs::directory_iterator(backup))
      if (entry.is_symlink()) links.push_back(entry.path());
    const std::map<std::string, std::string> kept = backups();
    // A line for root only where one is expected.
    const bool forRoot = std::any_of(named.begin(), named.end(),
                                     [](const std::string& words) { return words.find("(sudo ") != std::string::npos; });
    const auto expectNamed = [&](const std::string& errors, const std::string& lead) {
      for (const std::string& words : named)
        EXPECT_NE(std::string::npos, words[0] == '(' ? errors.find(words + "\n") : errors.find("\n" + lead + words))
            << words << "\n" << errors;
      if (!forRoot) EXPECT_EQ(std::string::npos, errors.find("sudo ")) << errors;
    };

    test::WriteFileBytes(database, whole);
    const Rescue nightlyRun = nightly(std::string("nightly-") + c.name);
    saidBy[c.name] = nightlyRun.errors;
    EXPECT_EQ(1, nightlyRun.status) << nightlyRun.said;
    EXPECT_NE(std::string::npos, nightlyRun.errors.find("backup failed: " + c.reason + " (what to do: "))
        << nightlyRun.errors;
    expectNamed(nightlyRun.errors, "");
    EXPECT_TRUE(kept == backups()) << "a backup changed";
    for (const fs::path& link : links) EXPECT_TRUE(fs::is_symlink(link)) << link;

    const std::string crashed = unpackFixture(database);
    const Rescue run = rescue(std::string("rescue-") + c.name);
    expectNothingChanged(run, c.reason, crashed, kept);
    expectNamed(run.errors, "rescue: ");
    for (const fs::path& link : links) EXPECT_TRUE(fs::is_symlink(link)) << link;
  }

  // Root's line for a file in the backup folder, as the nightly run gave it
  // in the cases "two" (pxdata.fbk itself) and "link-inside" (the file a
  // link leads to), changes only what it names: run once the desk's user
  // swapped that file for a link to a file of root's, it changes the link,
  // and root's file stays root's.
  if (geteuid() != 0) return;
  const fs::path roots = dir.Path() / "roots-own";
  const struct {
    const char* name;
    fs::path swapped;
  } swaps[] = {{"two", archive}, {"link-inside", older}};
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.name);
    const std::string& said = saidBy[swap.name];
    std::smatch given;
    ASSERT_TRUE(std::regex_search(said, given,
                                  std::regex("\\((sudo chown -h [^)]* " + swap.swapped.string() + ")\\)\n")))
        << said;
    const std::string line = given[1].str();
    putBack(first);
    fs::remove(swap.swapped);
    fs::remove(roots);
    test::WriteFileBytes(roots, "root's own\n");
    ASSERT_EQ(0, chmod(roots.c_str(), 0600));
    fs::create_symlink(roots, swap.swapped);
    // The link is made somebody else's than the user's, so that the line's
    // change shows on it.
    ASSERT_EQ(0, lchown(swap.swapped.c_str(), 0, 0));
    runTheLine(line);
    EXPECT_EQ(0u, ownerOf(roots));
    struct stat link {};
    ASSERT_EQ(0, lstat(swap.swapped.c_str(), &link));
    EXPECT_EQ(uid, link.st_uid) << "the line did not change the link";
  }
}

// A backup disk that is not mounted leaves /backup its bare mount point,
// which only root may write (as a user that is not root, the test's own
// folder at mode 0555 stands in for it), or, where /backup is a link to a
// folder on the disk, a link to a folder that is not there. Neither run
// writes to the machine's own disk then: both stop at their start, with
// nothing written there, beside the database or in the user's home (not
// even the engine's lock folder), and standard error holds only the
// script's own line, which says to mount the disk, or else names the line
// that lets the user write. A lock that is a link into a missing folder,
// one of somebody else's, an engine's lock folder that cannot be made, and
// the nightly run as root stop them as well.
TEST_F(ReadmeBackup, ABackupDiskThatIsNotMountedStopsBothRunsAtTheirStart) {
  dm->DB->SetConnected(false);
  const std::string whole = test::ReadFileBytes(database);
  const fs::path disk = dir.Path() / "disk", lock = backup / "pxdata-backup.lock";
  const std::string user = getpwuid(uid)->pw_name;

  // The bare mount point.
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(backup.c_str(), 0, 0));
    ASSERT_EQ(0, chmod(backup.c_str(), 0755));
  } else {
    ASSERT_EQ(0, chmod(backup.c_str(), 0555));
  }
  // With no line in /etc/fstab that applies, the caution gives no sudo
  // mount, which would need one.
  expectBothStopped("bare", whole,
                    "the desk's user may not write in " + backup.string() +
                        ": where the backups are on a disk of their own, it is not mounted: mount it, and give the "
                        "desk's user its folder only once it is mounted (see \"Setting up /backup\"); otherwise " +
                        (geteuid() == 0 ? "sudo chown -h " + user + ": " : std::string("chmod u+wx ")) +
                        backup.string() + " (what to do: ");
  EXPECT_TRUE(backupFolder().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".cache"))) << "a run stopped at its start wrote in the home";
  // The user's own, which it may write but not enter.
  ASSERT_EQ(0, chmod(backup.c_str(), 0600));
  giveToUser(backup);
  expectBothStopped("not-entered", whole, "; otherwise chmod u+wx " + backup.string() + " (what to do: ");
  ASSERT_EQ(0, chmod(backup.c_str(), 0755));
  EXPECT_TRUE(backupFolder().empty());

  // A link to a folder on the disk.
  fs::remove(backup);
  fs::create_symlink(disk / "backups", backup);
  expectBothStopped("link", whole,
                    backup.string() + " is a link to " + (disk / "backups").string() +
                        ", which is not there: mount the disk it is on, or make the folder (what to do: ");
  EXPECT_TRUE(fs::is_symlink(backup));
  EXPECT_FALSE(fs::exists(fs::symlink_status(disk)));
  fs::remove(backup);
  fs::create_directories(backup);
  giveToUser(backup);

  // A lock that no run opens: a link into a folder that is not there. The
  // line removes the link.
  fs::create_symlink(disk / "backups" / "pxdata-backup.lock", lock);
  giveToUser(backup);
  expectBothStopped("lock-link", whole,
                    "cannot open the lock " + lock.string() + ": it is a link to " +
                        (disk / "backups" / "pxdata-backup.lock").string() +
                        ", not a plain file: remove it while no run is under way (rm -f " + lock.string() +
                        "), and a run makes it anew (what to do: ");
  EXPECT_EQ(std::vector<std::string>{"pxdata-backup.lock"}, backupFolder());
  EXPECT_FALSE(fs::exists(fs::symlink_status(disk)));
  fs::remove(lock);

  // The engine's lock folder cannot be made: ~/.cache is a file. Made
  // before the lock is opened, its stop leaves neither lock nor log, and
  // mkdir's words follow the script's line, indented.
  test::WriteFileBytes(home / ".cache", "");
  giveToUser(home);
  for (const std::string& line : {cronLine, rescueLine}) {
    const Rescue run = runKeepingErrors("no-engine-folder", line);
    EXPECT_EQ(1, run.status) << run.said;
    EXPECT_TRUE(std::regex_search(run.errors,
                                  std::regex("^(backup failed|rescue: nothing changed): cannot make the engine's lock "
                                             "folder [^\n]*\n  mkdir: [^\n]*\n$")))
        << run.errors;
    EXPECT_TRUE(backupFolder().empty());
  }
  fs::remove(home / ".cache");
  EXPECT_TRUE(whole == test::ReadFileBytes(database)) << "the database changed";
  EXPECT_TRUE(rescueFolders().empty());

  if (geteuid() != 0) GTEST_SKIP() << "a lock of somebody else's, and a run as root, need root";
  // A lock that a run with sudo left, root's, in a /backup of the user's:
  // the line removes it, and a run makes it anew.
  test::WriteFileBytes(lock, "");
  expectBothStopped("lock", whole,
                    "cannot open the lock " + lock.string() +
                        ": it belongs to somebody else: remove it while no run is under way (rm -f " + lock.string() +
                        "), and a run makes it anew (what to do: ");
  EXPECT_EQ(std::vector<std::string>{"pxdata-backup.lock"}, backupFolder());
  runTheLine("rm -f " + lock.string());
  const Rescue night = nightly("after-the-lock");
  EXPECT_EQ(0, night.status) << night.said;
  EXPECT_EQ(uid, ownerOf(lock));
  for (const auto& entry : fs::directory_iterator(backup)) fs::remove_all(entry.path());

  // The nightly run from root's crontab, on the mount point of root's.
  ASSERT_EQ(0, chown(backup.c_str(), 0, 0));
  test::WriteFileBytes(database, whole);
  const Rescue run = runAsRoot(cronLine);
  expectOneLine(run, "backup failed: ", "run it as the desk's user, not as root");
  EXPECT_TRUE(backupFolder().empty());
  EXPECT_TRUE(whole == test::ReadFileBytes(database)) << "the database changed";
}

// Where /etc/fstab names a file system for /backup, or for a folder on the
// way to the folder /backup leads to, and nothing is mounted there, a
// folder the desk's user may write stands in for the disk: the user's own
// mount point, one of mode 1777, one an ACL opens to the user, or a folder
// made under an empty mount point that /backup links to. Both runs stop at
// their start all the same, naming the mount point and the line that
// mounts it, and write nothing there. With the disk mounted they go; an
// fstab the user cannot read, or one that does not parse, leaves them as
// they are where fstab names nothing, with nothing on standard error.
TEST_F(ReadmeBackup, ADiskThatFstabNamesIsMissedWhoeverMayWriteItsMountPoint) {
  const std::string why = noMountNamespace();
  if (!why.empty()) GTEST_SKIP() << "a /etc/fstab of the test's own needs a mount namespace: " << why;
  dm->DB->SetConnected(false);
  const std::string whole = test::ReadFileBytes(database);
  const fs::path fstab = dir.Path() / "fstab", disk = dir.Path() / "disk";
  // The lines run with the test's fstab, holding Text, bound over
  // /etc/fstab, and More's mounts after it.
  const auto withFstab = [&](const std::string& text, const std::string& more = {}) {
    fs::remove(fstab);
    test::WriteFileBytes(fstab, text);
    fs::permissions(fstab, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    namespaceBefore = "mount --bind " + shellQuoted(fstab.string()) + " /etc/fstab\n" + more;
  };
  const auto entry = [](const fs::path& folder) {
    return "px-backup-disk " + folder.string() + " ext4 defaults,nofail 0 2\n";
  };
  const auto missed = [&](const fs::path& at) {
    return "the backup disk of " + backup.string() + " is not mounted at " + at.string() + " (sudo mount " +
           at.string() + ") (what to do: ";
  };

  const struct {
    const char* name;
    mode_t mode;
    bool roots;  // the mount point is root's
    bool acl;    // an ACL entry lets the desk's user write it
  } points[] = {
      {"own", 0755, false, false},
      {"1777", 01777, true, false},
      {"acl", 0755, true, true},
  };
  for (const auto& point : points) {
    if (point.roots && geteuid() != 0) continue;
    giveToUser(backup);
    if (point.roots) {
      ASSERT_EQ(0, chown(backup.c_str(), 0, 0));
    }
    ASSERT_EQ(0, chmod(backup.c_str(), point.mode));
    std::string out;
    if (point.acl) {
      ASSERT_EQ(0, test::RunCommand("setfacl -m u:" + std::to_string(uid) + ":rwx " + shellQuoted(backup.string()) +
                                        " 2>&1",
                                    &out))
          << out;
    }
    withFstab("# the test's own\n" + entry(backup));
    expectBothStopped(point.name, whole, missed(backup));
    EXPECT_TRUE(backupFolder().empty()) << point.name;
    if (point.acl) test::RunCommand("setfacl -b " + shellQuoted(backup.string()));
  }
  ASSERT_EQ(0, chmod(backup.c_str(), 0755));
  giveToUser(backup);

  // A folder made under the disk's mount point before the disk was first
  // mounted, /backup a link to it.
  fs::create_directories(disk / "backups");
  giveToUser(disk);
  fs::remove(backup);
  fs::create_symlink(disk / "backups", backup);
  withFstab(entry(disk));
  expectBothStopped("under", whole, missed(disk));
  EXPECT_TRUE(fs::is_empty(disk / "backups"));
  EXPECT_TRUE(fs::is_symlink(backup));

  // The README's set-up: /backup a link to a folder on the disk. The
  // nightly run alone, since the rescue stops at its start in the same
  // words. Not mounted, the folder is not there, and the walk names the
  // mount point all the same.
  const auto stops = [&](const std::string& name, const std::string& words) {
    SCOPED_TRACE(name);
    return expectNightlyStopped(name, whole, words);
  };
  fs::remove(disk / "backups");
  stops("not-there", missed(disk));
  // Mounted, a folder that is not there on it is no disk to mount.
  const std::string bound = "mount --bind " + shellQuoted(disk.string()) + " " + shellQuoted(disk.string()) + "\n";
  withFstab(entry(disk), bound);
  EXPECT_EQ(std::string::npos, stops("not-on-the-disk", backup.string() + " is a link to " + (disk / "backups").string() +
                                                             ", which is not there, on the disk mounted at " +
                                                             disk.string() + ": make the folder, or correct the link")
                                   .find("mount "));
  // A folder of root's on the mounted disk, with no line of its own in
  // fstab, may be the bare mount point of a disk mounted by hand: the words
  // say so before the line that gives it to the desk's user.
  fs::create_directories(disk / "backups");
  const std::string user = getpwuid(uid)->pw_name;
  if (geteuid() == 0) {
    // The disk's top folder root's, as the folders above DIR are in the
    // README's set-ups: otherwise no line for root would be given.
    ASSERT_EQ(0, chown(disk.c_str(), 0, 0));
  } else {
    ASSERT_EQ(0, chmod((disk / "backups").c_str(), 0555));
  }
  const std::string folder = (disk / "backups").string();
  stops("below-a-mounted-disk",
        "the desk's user may not write in " + backup.string() + " (" + folder + ", on the disk mounted at " +
            disk.string() + "): where " + folder +
            " is the mount point of another disk, mounted by hand, mount that disk first; otherwise " +
            (geteuid() == 0 ? "sudo chown -h " + user + ": " + folder : "chmod u+wx " + backup.string()) +
            " (what to do: ");
  // The desk's user's, on the mounted disk: the run goes.
  ASSERT_EQ(0, chmod((disk / "backups").c_str(), 0755));
  giveToUser(disk / "backups");
  test::WriteFileBytes(database, whole);
  giveToUser(data);
  const Rescue linked = nightly("linked-to-a-mounted-disk");
  EXPECT_EQ(0, linked.status) << linked.said;
  EXPECT_EQ("", linked.errors);
  EXPECT_TRUE(fs::exists(disk / "backups" / "pxdata.fbk"));
  fs::remove_all(disk / "backups");
  fs::remove(backup);

  // A folder the desk's user may not enter above the mounted disk: the
  // closed folder is named, never a disk that is not mounted.
  const fs::path around = dir.Path() / "around", inner = around / "disk";
  fs::create_directories(inner / "backups");
  giveToUser(around);
  fs::create_symlink(inner / "backups", backup);
  withFstab(entry(inner), "mount --bind " + shellQuoted(inner.string()) + " " + shellQuoted(inner.string()) + "\n");
  const std::shared_ptr<void> reopen(nullptr, [&](void*) { chmod(around.c_str(), 0755); });
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(around.c_str(), 0, 0));
    ASSERT_EQ(0, chmod(around.c_str(), 0700));
  } else {
    ASSERT_EQ(0, chmod(around.c_str(), 0));
  }
  EXPECT_EQ(std::string::npos,
            stops("closed-above", backup.string() + " leads to " + (inner / "backups").string() +
                                      ", behind the folder " + around.string() + ", which the desk's user may not enter")
                .find("not mounted"));
  ASSERT_EQ(0, chmod(around.c_str(), 0755));
  fs::remove(backup);
  fs::create_directories(backup);
  giveToUser(backup);

  // Mounted (a folder bound onto itself is a mount point), the runs go; so
  // they do where fstab cannot be read or does not parse, and findmnt's
  // words on it reach no standard error.
  const struct {
    const char* name;
    std::string fstab, mounts;
    bool shut = false;
  } going[] = {
      {"mounted", entry(backup),
       "mount --bind " + shellQuoted(backup.string()) + " " + shellQuoted(backup.string()) + "\n"},
      {"unreadable", entry(backup), "", true},
      {"unparsed", "not a line of fstab\n", ""},
  };
  for (const auto& c : going) {
    SCOPED_TRACE(c.name);
    withFstab(c.fstab, c.mounts);
    if (c.shut) fs::permissions(fstab, fs::perms::none);
    test::WriteFileBytes(database, whole);
    giveToUser(data);
    const Rescue night = nightly(std::string("nightly-") + c.name);
    EXPECT_EQ(0, night.status) << night.said;
    EXPECT_EQ("", night.errors);
    EXPECT_TRUE(fs::exists(backup / "pxdata.fbk"));
    unpackFixture(database);
    const Rescue run = rescue(std::string("rescue-") + c.name);
    EXPECT_EQ(0, run.status) << run.said;
    EXPECT_EQ("", run.errors);
    for (const auto& file : fs::directory_iterator(backup)) fs::remove_all(file.path());
  }
  namespaceBefore.clear();
}

// A disk mounted read-only, or one whose file system turned read-only by
// itself (its mount still says rw: a tmpfs bound to /backup, then remounted
// read-only where it was first mounted), is named as such, with the line
// that remounts it, and never called not mounted.
TEST_F(ReadmeBackup, AReadOnlyBackupDiskIsNamedAsSuch) {
  const std::string why = noMountNamespace();
  if (!why.empty()) GTEST_SKIP() << "a read-only /backup needs a mount namespace: " << why;
  dm->DB->SetConnected(false);
  const std::string whole = test::ReadFileBytes(database);
  const std::string folder = shellQuoted(backup.string()), first = shellQuoted((dir.Path() / "ro-disk").string());
  fs::create_directories(dir.Path() / "ro-disk");
  const std::string remount = "(sudo mount -o remount,rw " + backup.string() + ")";
  const struct {
    const char* name;
    std::string mounts, words;
  } cases[] = {
      {"mounted-read-only",
       "mount --bind " + folder + " " + folder + "\nmount -o remount,bind,ro --options-source disable " + folder + "\n",
       backup.string() + " is on a file system mounted read-only at " + backup.string() + " " + remount},
      {"turned-read-only",
       "mount -t tmpfs -o mode=0755" + ownerOptions() + " px-ro " + first + "\nmount --bind " + first + " " + folder +
           "\nmount -o remount,ro --options-source disable " + first + "\n",
       backup.string() + " is on a file system that turned read-only by itself at " + backup.string() +
           ", as one does after an error on its disk: check the disk first (the system's log says why), then sudo "
           "mount -o remount,rw " +
           backup.string() + " (what to do: "},
  };
  for (const auto& c : cases) {
    namespaceBefore = c.mounts;
    expectBothStopped(c.name, whole, c.words);
  }
  namespaceBefore.clear();
  EXPECT_TRUE(backupFolder().empty());
}

// A lock or a log that is not a plain file is never opened: a link (the
// desk's user may plant one to a file of root's, whose owner no line given
// to root may change), a FIFO (whose open would wait for good) or a folder.
// Both runs stop at their start, say what it is and give the line that
// removes it; run as printed, that line leaves the file a link led to as it
// was, and the runs go. The user's own lock that it may not write is made
// writable again, and a plain lock of root's that the user may write (mode
// 0666) is used as it always was.
TEST_F(ReadmeBackup, ALockOrALogThatIsNotAPlainFileIsRemovedNeverFollowed) {
  dm->DB->SetConnected(false);
  const std::string whole = test::ReadFileBytes(database);
  const fs::path lock = backup / "pxdata-backup.lock", log = backup / "pxdata-backup.log",
                 target = dir.Path() / "roots-file", targetFolder = dir.Path() / "roots-folder";
  fs::create_directories(targetFolder);
  // Root's where the test runs as root, the test's own otherwise.
  test::WriteFileBytes(target, "root's own\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  const struct {
    const char* name;
    fs::path file;
    std::function<void()> make;
    std::string what, line;
  } cases[] = {
      {"lock-link", lock, [&] { fs::create_symlink(target, lock); },
       "cannot open the lock " + lock.string() + ": it is a link to " + target.string(), "rm -f " + lock.string()},
      {"lock-fifo", lock, [&] { ASSERT_EQ(0, mkfifo(lock.c_str(), 0600)); },
       "cannot open the lock " + lock.string() + ": it is a FIFO", "rm -f " + lock.string()},
      {"lock-folder", lock, [&] { fs::create_directories(lock); },
       "cannot open the lock " + lock.string() + ": it is a folder", "rmdir " + lock.string()},
      {"log-link", log, [&] { fs::create_symlink(target, log); },
       "cannot write " + log.string() + ": it is a link to " + target.string(), "rm -f " + log.string()},
      // A link to a folder is a link first: rm -f removes it, where rmdir
      // would fail.
      {"lock-link-to-folder", lock, [&] { fs::create_symlink(targetFolder, lock); },
       "cannot open the lock " + lock.string() + ": it is a link to " + targetFolder.string(),
       "rm -f " + lock.string()},
      {"log-link-to-folder", log, [&] { fs::create_symlink(targetFolder, log); },
       "cannot write " + log.string() + ": it is a link to " + targetFolder.string(), "rm -f " + log.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(c.file);
    c.make();
    giveToUser(backup);
    expectBothStopped(c.name, whole,
                      c.what + ", not a plain file: remove it while no run is under way (" + c.line +
                          "), and a run makes it anew (what to do: ");
    runTheLine(c.line);
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.file)));
    const Rescue run = nightly(std::string("after-") + c.name);
    EXPECT_EQ(0, run.status) << run.said;
    EXPECT_EQ("", run.errors);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.file)));
    EXPECT_EQ("root's own\n", test::ReadFileBytes(target));
    EXPECT_EQ(geteuid(), ownerOf(target));
    EXPECT_TRUE(fs::is_empty(targetFolder));
  }
  // The user's own lock that it may not write is given back its right to.
  ASSERT_EQ(0, chmod(lock.c_str(), 0400));
  const std::string writable = "chmod u+w " + lock.string();
  expectBothStopped("own-lock", whole,
                    "cannot open the lock " + lock.string() + ": the desk's user may not write it (" + writable +
                        ") (what to do: ");
  runTheLine(writable);
  EXPECT_EQ(0, nightly("after-own-lock").status);
  if (geteuid() != 0) return;
  fs::remove(lock);
  test::WriteFileBytes(lock, "");
  ASSERT_EQ(0, chmod(lock.c_str(), 0666));
  const Rescue run = nightly("a-lock-all-may-write");
  EXPECT_EQ(0, run.status) << run.said;
  EXPECT_EQ(0u, ownerOf(lock));
  // Where the desk's user may not remove it, the line says sudo: a folder
  // of root's, with something in it to be looked at first, and a link of
  // root's in a /backup of root's with the sticky bit.
  fs::remove(lock);
  fs::create_directories(lock);
  test::WriteFileBytes(lock / "left", "");
  giveToUser(backup);
  ASSERT_EQ(0, lchown(lock.c_str(), 0, 0));
  ASSERT_EQ(0, lchown((lock / "left").c_str(), 0, 0));
  expectBothStopped("roots-folder", whole,
                    ": it is a folder, not a plain file: remove it while no run is under way (sudo rmdir " +
                        lock.string() +
                        "), once what is in it has been looked at and removed, and a run makes it anew");
  fs::remove_all(lock);
  fs::create_symlink(target, lock);
  ASSERT_EQ(0, lchown(lock.c_str(), 0, 0));
  ASSERT_EQ(0, lchown(backup.c_str(), 0, 0));
  ASSERT_EQ(0, chmod(backup.c_str(), 01777));
  const std::string removed = "sudo rm -f " + lock.string();
  expectBothStopped("sticky", whole,
                    ": it is a link to " + target.string() +
                        ", not a plain file: remove it while no run is under way (" + removed + ")");
  runTheLine(removed);
  EXPECT_EQ(0, nightly("after-sticky").status);
  EXPECT_EQ("root's own\n", test::ReadFileBytes(target));
  ASSERT_EQ(0, chmod(backup.c_str(), 0755));
  giveToUser(backup);
}

// pxdata.fbk a link to a whole backup that the desk's user may read, but
// inside a folder the user may not enter (root's at mode 0700, or, as a
// user that is not root, the test's own at mode 000): the runs cannot see
// whether the file is there, so they do not call it "not there" nor tell
// the shop to remove the link, which may be the one way to the last good
// backup. They stop, changing nothing, and name the folder: the user's own
// with the line that lets the user through, root's with whose it is and no
// line at all (a line of root's would open whatever the user's link leads
// to by the time root ran it). Once the folder lets the desk's user
// through (root's as the README tells its administrator: an ACL entry for
// that user alone, never a+x), the rescue compares with pxdata.fbk and
// puts every one of its countings in place, though today's copy is cut
// short and an older copy, with fewer countings, restores. The same holds
// for /backup itself behind such a folder, of the user's own, and of a
// name with a space, which the user's line quotes.
TEST_F(ReadmeBackup, ALinkThroughAFolderTheDesksUserMayNotEnterIsNamedForWhatItIs) {
  const fs::path archive = backup / "pxdata.fbk", vault = dir.Path() / "vault", inVault = vault / "pxdata.fbk";
  const std::set<std::string> all = lostSinceAnEarlierCopy();
  ASSERT_EQ(21u, all.size());
  const unsigned long relation = countingsRelation();
  const std::string user = getpwuid(uid)->pw_name;
  std::vector<fs::path> opened;
  // The folders let the test through again on every way out.
  const std::shared_ptr<void> reopen(nullptr, [&](void*) {
    for (const fs::path& folder : opened) chmod(folder.c_str(), 0755);
  });
  // Shuts Folder to the desk's user: root's at mode 0700 where Roots and
  // the test runs as root, otherwise the user's own at mode 000. Returns
  // what the runs say after "which the desk's user may not enter", and
  // sets Opens to what lets the user through: the user's own line, the
  // folder's name quoted only where it holds a space, or the README's for
  // the administrator.
  std::string opens;
  const auto shut = [&](const fs::path& folder, bool roots) {
    giveToUser(folder);
    opened.push_back(folder);
    if (roots && geteuid() == 0) {
      EXPECT_EQ(0, chown(folder.c_str(), 0, 0));
      EXPECT_EQ(0, chmod(folder.c_str(), 0700));
      opens = "sudo setfacl -P -m u:" + user + ":x " + shellQuoted(folder.string());
      return std::string(": that folder is root's, and its administrator must look at it (see \"Lines for root\" in "
                         "the README)");
    }
    EXPECT_EQ(0, chmod(folder.c_str(), 0));
    opens = "chmod u+x " +
            (folder.string().find(' ') == std::string::npos ? folder.string() : shellQuoted(folder.string()));
    return " (" + opens + ")";
  };

  fs::create_directories(vault);
  fs::rename(archive, inVault);
  fs::create_symlink(inVault, archive);
  giveToUser(backup);
  const std::string said = shut(vault, true);
  const std::map<std::string, std::string> kept = backups();
  const std::string reason = "cannot read the backup " + archive.string() + ": an older backup does not stand in for it";
  const std::string named = archive.string() + " cannot be read: it is a link to " + inVault.string() +
                            ", behind the folder " + vault.string() + ", which the desk's user may not enter" + said +
                            "\n";
  const auto expectNamedForWhatItIs = [&](const std::string& errors, const std::string& lead) {
    EXPECT_NE(std::string::npos, errors.find("\n" + lead + named)) << errors;
    EXPECT_EQ(std::string::npos, errors.find("not there")) << errors;
    EXPECT_EQ(std::string::npos, errors.find("remove the link")) << errors;
    EXPECT_EQ(std::string::npos, errors.find("sudo")) << errors;
    EXPECT_TRUE(fs::is_symlink(archive));
    EXPECT_TRUE(kept == backups()) << "a backup changed";
  };
  const Rescue night = nightly("refused");
  EXPECT_EQ(1, night.status) << night.said;
  EXPECT_NE(std::string::npos, night.errors.find("backup failed: " + reason + " (what to do: ")) << night.errors;
  expectNamedForWhatItIs(night.errors, "");
  // A damage that leaves the rescue no counting at all.
  ASSERT_LT(0u, emptyDataPages(database, relation));
  const std::string broken = test::ReadFileBytes(database);
  const Rescue refused = rescue("refused-rescue");
  expectNothingChanged(refused, reason, broken, kept);
  expectNamedForWhatItIs(refused.errors, "rescue: ");

  runTheLine(opens);
  expectTheLastBackupRestored(broken, all);
  EXPECT_TRUE(fs::is_symlink(archive));
  struct stat after {};
  ASSERT_EQ(0, stat(vault.c_str(), &after));
  EXPECT_EQ(0u, after.st_mode & S_IXOTH) << "the folder was opened to every user";

  // /backup a link to a folder behind a closed one: the user's own, and
  // one whose name holds a space (root's where the test runs as root).
  // The nightly run alone: the rescue stops at its start in the same words.
  const std::string whole = test::ReadFileBytes(database);
  const fs::path folder = dir.Path() / "folder";
  fs::rename(backup, folder);
  const struct {
    const char* name;
    bool roots;
  } closed[] = {{"own", false}, {"my vault", true}};
  for (const auto& c : closed) {
    SCOPED_TRACE(c.name);
    const fs::path around = dir.Path() / c.name, inside = around / "backups";
    fs::create_directories(around);
    fs::rename(folder, inside);
    fs::create_symlink(inside, backup);
    const std::string words = shut(around, c.roots);
    expectNightlyStopped(c.name, whole,
                         backup.string() + " leads to " + inside.string() + ", behind the folder " +
                             around.string() + ", which the desk's user may not enter" + words + " (what to do: ");
    runTheLine(opens);
    const Rescue run = nightly(std::string("through-") + c.name);
    EXPECT_EQ(0, run.status) << run.said;
    EXPECT_EQ("", run.errors);
    chmod(around.c_str(), 0755);
    fs::remove(backup);
    fs::rename(inside, folder);
  }
  fs::rename(folder, backup);
}

// A backup that is not a plain file is never opened: a FIFO (whose open
// would hold the run, and every run after it, for good), a device, a
// socket or a folder. pxdata.fbk that is a FIFO or a folder, and a dated
// copy that is a link to a FIFO, are named as backups that cannot be read,
// with the line that takes them out of the way, and both runs end by
// themselves, changing nothing. A list that is a FIFO beside a good
// pxdata.fbk is no list of it: the run makes the list anew. Nothing is
// moved into a folder: today's dated copy as a link to one is replaced by
// the new copy, and a folder of that name stops the run with the line
// that moves it aside.
TEST_F(ReadmeBackup, ABackupThatIsNotAPlainFileIsNeverOpened) {
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  dm->DB->SetConnected(false);
  const std::string whole = test::ReadFileBytes(database);
  const fs::path archive = backup / "pxdata.fbk", list = backup / "pxdata-countings.txt",
                 todays = backup / ("pxdata-" + today() + ".fbk"), elsewhere = dir.Path() / "elsewhere",
                 pipe = elsewhere / "pipe", folder = elsewhere / "folder";
  fs::create_directories(folder);
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  giveToUser(elsewhere);
  const std::map<std::string, std::string> first = backups();
  // The runs under timeout: one that opened a FIFO would wait there for
  // good, and end with the timeout's 124, or 137 where the shell itself
  // waits on a tool that the signal does not reach (gbak runs in a session
  // of its own). The tool is let go after, by an open of the FIFO's other
  // end, so that no case leaves it waiting.
  const std::string timed = "timeout -k 10 120 ";
  const auto night = [&](const std::string& name) {
    test::WriteFileBytes(database, whole);
    giveToUser(data);
    return runKeepingErrors(name, timed + cronLine);
  };
  const auto letGo = [](const fs::path& fifo) {
    const int end = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (end >= 0) close(end);
  };
  const struct {
    const char* name;
    std::function<void()> make;
    fs::path file;
    std::string named;
  } refused[] = {
      {"fifo", [&] { ASSERT_EQ(0, mkfifo(archive.c_str(), 0600)); }, archive,
       "it is a FIFO, not a backup file: remove it (rm -f " + archive.string() + ")"},
      {"folder", [&] { fs::create_directories(archive); }, archive,
       "it is a folder, not a backup file: move it out of the way, once what is in it has been looked at (mv -T " +
           archive.string() + " " + archive.string() + ".aside)"},
      {"dated-link-to-fifo",
       [&] {
         fs::remove(list);
         fs::remove(todays);
         fs::create_symlink(pipe, todays);
       },
       todays, "it is a link to " + pipe.string() + ", a FIFO, not a backup file: remove the link (rm -f " +
                   todays.string() + ")"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    putBack(first);
    fs::remove(archive);
    c.make();
    giveToUser(backup);
    const std::map<std::string, std::string> kept = backups();
    const std::string reason = "cannot read the backup " + c.file.string() + ": an older backup does not stand in for it";
    const std::string named = c.file.string() + " cannot be read: " + c.named + "\n";
    const Rescue run = night(std::string("nightly-") + c.name);
    letGo(archive);
    letGo(pipe);
    EXPECT_EQ(1, run.status) << run.said;
    EXPECT_NE(std::string::npos, run.errors.find("backup failed: " + reason + " (what to do: ")) << run.errors;
    EXPECT_NE(std::string::npos, run.errors.find("\n" + named)) << run.errors;
    EXPECT_TRUE(kept == backups()) << "a backup changed";
    if (fs::is_directory(archive)) EXPECT_TRUE(fs::is_empty(archive)) << "a backup was moved into the folder";
    if (std::string(c.name) != "fifo") continue;
    // The rescue too, whose own search for the last good backup it is.
    const std::string crashed = unpackFixture(database);
    const Rescue rescued = rescue("rescue-fifo", {}, timed);
    letGo(archive);
    expectNothingChanged(rescued, reason, crashed, kept);
    EXPECT_NE(std::string::npos, rescued.errors.find("\nrescue: " + named)) << rescued.errors;
  }

  // A list that is a FIFO beside a good pxdata.fbk is passed over, and the
  // run puts the list of the new backup in its place.
  putBack(first);
  fs::remove(list);
  ASSERT_EQ(0, mkfifo(list.c_str(), 0600));
  giveToUser(backup);
  Rescue run = night("fifo-list");
  letGo(list);
  EXPECT_EQ(0, run.status) << run.said;
  EXPECT_EQ("", run.errors);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(list)));

  // Today's dated copy a link to a folder: the link goes, the folder stays
  // empty.
  putBack(first);
  fs::remove(todays);
  fs::create_symlink(folder, todays);
  giveToUser(backup);
  run = night("dated-link-to-folder");
  EXPECT_EQ(0, run.status) << run.said;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(todays)));
  EXPECT_TRUE(fs::is_empty(folder)) << "a backup was moved into the folder";

  // Today's dated copy a folder: the first move stops, the last good
  // backup stays, and the line moves the folder aside.
  putBack(first);
  fs::remove(todays);
  fs::create_directories(todays);
  giveToUser(backup);
  run = night("dated-folder");
  EXPECT_EQ(1, run.status) << run.said;
  const std::string aside = "mv -T " + todays.string() + " " + todays.string() + ".aside";
  EXPECT_EQ(0u, run.errors.find("backup failed: cannot put the new backup in place: " + todays.string() +
                                " is a folder: move it out of the way, once what is in it has been looked at (" +
                                aside + ") (what to do: "))
      << run.errors;
  EXPECT_TRUE(fs::is_empty(todays)) << "a backup was moved into the folder";
  EXPECT_TRUE(first.at("pxdata.fbk") == test::ReadFileBytes(archive)) << "the last good backup changed";
  runTheLine(aside);
  EXPECT_TRUE(fs::is_directory(todays.string() + ".aside"));
}

// Where /backup is a link to a folder on a disk, a good run removes the
// dated copies older than two weeks there all the same, and keeps those of
// the last two weeks; it looks into no folder inside /backup and removes
// none, also one named like an old dated copy, and a dated copy that is a
// link (old by its own time) goes as a link, leaving the file it leads to.
// It says nothing on standard error, which cron would mail.
TEST_F(ReadmeBackup, OldDatedCopiesGoAlsoThroughALinkedBackupFolder) {
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  const fs::path disk = dir.Path() / "disk", folder = disk / "backups", elsewhere = dir.Path() / "elsewhere";
  fs::create_directories(disk);
  fs::rename(backup, folder);
  fs::create_symlink(folder, backup);
  const auto daysAgo = [](int days) { return "pxdata-" + today(days) + ".fbk"; };
  const fs::path stale = backup / daysAgo(30), inner = backup / "kept" / daysAgo(30), linked = backup / daysAgo(31),
                 target = elsewhere / daysAgo(31), recent = backup / daysAgo(5), emptyFolder = backup / daysAgo(32),
                 fullFolder = backup / daysAgo(33);
  fs::create_directories(backup / "kept");
  fs::create_directories(elsewhere);
  fs::create_directories(emptyFolder);
  fs::create_directories(fullFolder);
  for (const fs::path& file : {stale, inner, target, recent, fullFolder / "note"})
    test::WriteFileBytes(file, "an old backup\n");
  fs::create_symlink(target, linked);
  giveToUser(backup);
  giveToUser(elsewhere);
  ASSERT_EQ(0, test::RunCommand("touch -d '5 days ago' " + shellQuoted(recent.string()) +
                                    " && touch -d '30 days ago' " + shellQuoted(stale.string()) + " " + shellQuoted(inner.string()) + " " +
                                    shellQuoted(emptyFolder.string()) + " " + shellQuoted(fullFolder.string()) +
                                    " && touch -h -d '30 days ago' " +
                                    shellQuoted(linked.string()) + " 2>&1",
                                &out))
      << out;

  const Rescue run = nightly("linked");
  ASSERT_EQ(0, run.status) << run.said;
  EXPECT_TRUE(fs::is_symlink(backup));
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale))) << "a dated copy 30 days old stayed";
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked))) << "an old link stayed";
  EXPECT_TRUE(fs::exists(target)) << "the file an old link led to went";
  EXPECT_TRUE(fs::exists(inner)) << "the clean-up went into a folder inside /backup";
  EXPECT_TRUE(fs::exists(recent)) << "a dated copy of the last two weeks went";
  EXPECT_TRUE(fs::is_directory(emptyFolder)) << "the clean-up removed a folder";
  EXPECT_TRUE(fs::exists(fullFolder / "note")) << "the clean-up went into a folder";
  EXPECT_EQ("", run.errors);
  EXPECT_TRUE(fs::exists(folder / ("pxdata-" + today() + ".fbk")));
}

// The database a rescue puts in place numbers what is stored from then on
// after every counting and employee it holds, also where the counters of
// the damaged database lie below them (here set back, with the number after
// each left free, so that the check's own trial of the procedures passes).
TEST_F(ReadmeBackup, ARescuePutInPlaceNumbersAfterEveryNumberItHolds) {
  dm->DB->SetConnected(false);
  unpackFixture(database);
  std::string out;
  ASSERT_EQ(0, runAsUser("set-back", prepareLines + "isql-fb -b -q -user SYSDBA " + shellQuoted(database) +
                                         " << 'END'\nSELECT ID FROM ADDUSER('Robin Vos');\nCOMMIT;\n"
                                         "SET GENERATOR COUNTINGIDS TO -100;\nSET GENERATOR USERIDS TO -100;\n"
                                         "COMMIT;\nEND\n",
                         &out))
      << out;
  const std::string crashed = test::ReadFileBytes(database);
  const fs::path copy = home / "set-back.fdb";
  test::WriteFileBytes(copy, crashed);
  giveToUser(home);
  const std::set<std::string> all = countingsOf(copy.string());
  ASSERT_LE(10u, all.size());
  long largest = 0;
  for (const std::string& counting : all) largest = std::max(largest, numberOf(counting));
  ASSERT_EQ(std::make_pair(-100L, -100L), countersOf(copy.string()));

  const Rescue run = rescue();
  SCOPED_TRACE(run.said);
  expectPutInPlace(run, crashed);
  EXPECT_NE(std::string::npos, run.said.find("the rescue, compared with none, is now the database")) << run.said;
  EXPECT_EQ(all, countingsOf(database));
  std::string employees;
  ASSERT_EQ(0, runAsUser("employees", prepareLines + "echo 'SET HEADING OFF; SELECT MAX(ID) FROM USERS;' | isql-fb -b "
                                                     "-q -user SYSDBA " + shellQuoted(database) + "\n",
                         &employees))
      << employees;
  const long lastEmployee = std::stol(employees);
  EXPECT_LT(0, lastEmployee);
  const std::pair<long, long> counters = countersOf(database);
  EXPECT_LE(largest, counters.first);
  EXPECT_LE(lastEmployee, counters.second);
}

// A database that the Database setting names through a symbolic link (a
// file moved to another disk) is rescued beside the file itself: the link
// stays a link to it, the file holds the rescue, and the damaged file is
// kept as a file of its own, not as a link.
TEST_F(ReadmeBackup, ALinkedDatabaseIsRescuedBesideItsFile) {
  dm->DB->SetConnected(false);
  const fs::path disk = dir.Path() / "disk", real = disk / "pxdata.fdb";
  fs::create_directories(disk);
  const std::string crashed = unpackFixture(real);
  fs::remove(database);
  fs::create_symlink(real, database);
  giveToUser(disk);
  giveToUser(data);
  const Rescue run = rescue("linked", real);
  SCOPED_TRACE(run.said);
  expectPutInPlace(run, crashed);
  EXPECT_EQ(disk, run.folder.parent_path());
  EXPECT_TRUE(fs::is_symlink(database));
  EXPECT_EQ(real, fs::read_symlink(database));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run.folder / "damaged.fdb")));
  EXPECT_EQ(fixtureCountings(), countingsOf(real.string()));
  EXPECT_TRUE(rescueFolders().empty());
}

// A rescue stopped by a signal (here SIGTERM to its process group, as a
// shell's ^C reaches it) before it kept the damaged file leaves no folder
// and the database as it was: during its gbak -b, held by a stand-in that
// waits. Once it kept the damaged file, its folder stays, also where the
// signal comes during the rename (a stand-in mv that waits and, as a
// rename, cannot be cut short), with whichever database is then in place.
TEST_F(ReadmeBackup, ARescueStoppedByASignalKeepsItsFolderOnlyOnceItKeptTheDamagedFile) {
  dm->DB->SetConnected(false);
  const std::string crashed = unpackFixture(database);
  const std::set<std::string> all = fixtureCountings();
  const fs::path marks = dir.Path() / "marks", go = dir.Path() / "go", lock = backup / "pxdata-backup.lock";
  fs::create_directories(marks);
  giveToUser(marks);
  // A stand-in left waiting by a test that failed early (out of reach of
  // the run's process group, in gbak's session) ends with the test's folder.
  const std::string wait = "while ! test -e " + shellQuoted(go.string()) + " && test -d " +
                           shellQuoted(marks.string()) + "; do sleep 0.1; done\n";
  const std::string gbak = standInTool(dir.Path() / "waiting-gbak", "gbak",
                                       "case \" $* \" in *\" -g \"*) : > " + shellQuoted((marks / "gbak").string()) +
                                           "\n" + wait + ";; esac\n");
  const std::string mv = standInTool(dir.Path() / "waiting-mv", "mv",
                                     "trap '' HUP INT TERM\ncase $* in *pxdata.fdb) : > " +
                                         shellQuoted((marks / "mv").string()) + "\n" + wait + ";; esac\n");
  const struct {
    const char* tool;
    std::string pathBefore;
  } cases[] = {{"gbak", gbak}, {"mv", mv}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    test::WriteFileBytes(database, crashed);
    fs::remove(go);
    for (const fs::path& folder : rescueFolders()) fs::remove_all(folder);
    pathBefore = c.pathBefore;
    Background run;
    startAsUser(run, std::string("stopped-in-") + c.tool, rescueLine);
    pathBefore.clear();
    ASSERT_LT(0, run.pid);
    for (int i = 0; i < 6000 && !fs::exists(marks / c.tool) && run.wait(0) == -1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(marks / c.tool)) << test::ReadFileBytes(dir.File(std::string("stopped-in-") + c.tool + ".out"));
    fs::remove(marks / c.tool);
    ASSERT_EQ(0, kill(-run.pid, SIGTERM));
    test::WriteFileBytes(go, "");
    EXPECT_NE(-1, run.wait(60));
    // The rescue, and every program it started, holds the backup's lock to
    // its end.
    const int held = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, held);
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
      ended = flock(held, LOCK_EX | LOCK_NB) == 0;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(held);
    ASSERT_TRUE(ended) << "the stopped rescue never ended";
    const std::string said = test::ReadFileBytes(dir.File(std::string("stopped-in-") + c.tool + ".out"));
    const std::vector<fs::path> left = rescueFolders();
    if (std::string(c.tool) == "gbak") {
      EXPECT_TRUE(crashed == test::ReadFileBytes(database)) << "the database changed: " << said;
      EXPECT_TRUE(left.empty()) << said;
    } else {
      EXPECT_TRUE(crashed == test::ReadFileBytes(database) || countingsOf(database) == all) << said;
      ASSERT_EQ(1u, left.size()) << said;
      EXPECT_TRUE(crashed == test::ReadFileBytes(left.front() / "damaged.fdb")) << said;
    }
  }
}

// Where the database's folder has room for the rescue but not for
// restoring the last good backup, whose countings can only be read from
// the backup itself (its list is not its list), nothing changes: the lack
// of room is named, and the shop's word that fewer countings are accepted
// does not let the rescue in compared with none.
TEST_F(ReadmeBackup, NoRoomToReadTheLastGoodBackupStopsTheRescue) {
  if (!privateTmp) GTEST_SKIP() << "a folder of its own size for the database needs a mount namespace, which only "
                                   "root can make here without running the rescue as root";
  for (int i = 0; i < 20; ++i)
    dm->AddCounting(-1, EncodeDate(2026, 12, 14), details, "EUR", "Drawer 2", "Corner Shop", Currency(24));
  dm->DB->SetConnected(false);
  std::string out;
  ASSERT_EQ(0, runAsUser("first", cronLine + "\n", &out)) << out;
  const fs::path list = backup / "pxdata-countings.txt", archive = backup / "pxdata.fbk";
  // A list as an older script wrote it, which names no backup.
  std::string rows = test::ReadFileBytes(list);
  rows = rows.substr(rows.find('\n') + 1);
  test::WriteFileBytes(list, rows);
  ASSERT_EQ(0, runAsUser("accept", acceptLine, &out)) << out;
  ASSERT_LT(0u, emptyDataPages(database, countingsRelation()));
  giveToUser(data);
  giveToUser(backup);
  const std::string before = test::ReadFileBytes(database);
  const std::map<std::string, std::string> kept = backups();
  // The folder's file system fills up once the rescue is made: a file of
  // the test's takes the room that is left just before the last good
  // backup is restored there.
  const std::string filling = standInTool(
      dir.Path() / "filling-gbak", "gbak",
      "case \" $* \" in *\" -c \"*\"/pxdata.fbk \"*) head -c 1073741824 /dev/zero > " +
          shellQuoted((data / "filler").string()) + " 2> /dev/null ;; esac\n");
  const fs::path staged = dir.Path() / "staged", after = dir.Path() / "after";
  const uintmax_t kb = (fs::file_size(database) + 4095) / 4096 * 4;
  namespaceBefore = "rm -rf " + shellQuoted(staged.string()) + "\ncp -a " + shellQuoted(data.string()) + " " +
                    shellQuoted(staged.string()) + "\nmount -t tmpfs -o size=" + std::to_string(6 * kb) +
                    "k,mode=0755,uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid) + " px-data " +
                    shellQuoted(data.string()) + "\ncp -a " + shellQuoted(staged.string()) + "/. " +
                    shellQuoted(data.string()) + "\n";
  namespaceAfter = "rm -rf " + shellQuoted(after.string()) + "\nmkdir " + shellQuoted(after.string()) + "\ncp -a " +
                   shellQuoted(data.string()) + "/. " + shellQuoted(after.string()) + "\n";
  const fs::path errors = home / "errors";
  Rescue run;
  pathBefore = filling;
  run.status = runAsUser("no-room-to-compare", keepingErrors(rescueLine, errors), &run.said);
  pathBefore.clear();
  run.errors = test::ReadFileBytes(errors);
  namespaceBefore.clear();
  namespaceAfter.clear();
  EXPECT_EQ(1, run.status) << run.said;
  expectOwnLinesLed(run.said);
  EXPECT_NE(std::string::npos, run.said.find("the database is not whole")) << run.said;
  EXPECT_NE(std::string::npos, run.errors.find("rescue: nothing changed: cannot read the countings of the last good "
                                               "backup " +
                                               archive.string() + ", for lack of space (what to do: "))
      << run.said;
  EXPECT_TRUE(before == test::ReadFileBytes(after / "pxdata.fdb")) << "the database changed";
  for (const auto& entry : fs::directory_iterator(after))
    EXPECT_NE(0u, entry.path().filename().string().rfind("pxdata-rescue.", 0)) << entry.path();
  EXPECT_TRUE(kept == backups()) << "a file in the backup folder changed";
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
