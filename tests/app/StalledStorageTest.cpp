// The embedded engine on storage that stops answering: a database file on a
// small ext4 file system of the test's own (an image file on a loop device)
// that is frozen while a Finalize writes to it. The frozen file system is
// thawed by a watcher outside this process after thirty seconds at most,
// whatever becomes of the test: a file system left frozen would hang every
// process that touches it. Without root or loop devices the test is skipped.
#include <QApplication>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "CountingFixtures.h"
#include "app/UnitData.h"
#include "app/UnitSettings.h"
#include "platform/core/DateTime.h"
#include "platform/core/Threads.h"
#include "support/TempDir.h"

namespace px::test {
namespace {

namespace fs = std::filesystem;

// A file system of its own, mounted under the test's folder, that can be
// frozen; unmounted (and its loop device let go) when the object goes.
class FreezableStorage {
 public:
  explicit FreezableStorage(const TempDir& dir) : image_(dir.File("storage.img")), mount_(dir.File("mnt")) {
    fs::create_directory(mount_);
    std::string out;
    if (RunCommand("truncate -s 48M '" + image_ + "' && mkfs.ext4 -q -F '" + image_ + "' 2>&1 && mount -o loop '" +
                       image_ + "' '" + mount_ + "' 2>&1",
                   &out) != 0)
      throw std::runtime_error("no file system of its own: " + out);
    mounted_ = true;
  }
  ~FreezableStorage() {
    Thaw();
    // Lazily: the engine keeps the file open a while after the last
    // attachment let go of it.
    if (mounted_) RunCommand("umount -l '" + mount_ + "' 2>&1");
    if (watcher_ > 0) {
      kill(watcher_, SIGTERM);
      waitpid(watcher_, nullptr, 0);
    }
  }
  std::string Folder() const { return mount_; }

  // Freezes it; a watcher of its own session thaws it after thirty seconds
  // even when this process is gone by then. The watcher is forked here and
  // makes its session before anything else runs: started through a shell
  // and `setsid -f`, it could still be in the shell's process group when
  // that group was ended, which a loaded machine made happen every time.
  void Freeze() {
    const std::string script = "sleep 30; fsfreeze -u '" + mount_ + "' 2>/dev/null";
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) throw std::runtime_error("the watcher that thaws the file system did not start");
    watcher_ = pid;
    std::string out;
    if (RunCommand("fsfreeze -f '" + mount_ + "' 2>&1", &out) != 0) throw std::runtime_error("fsfreeze: " + out);
    frozen_ = true;
  }
  void Thaw() {
    std::string out;
    if (frozen_ && RunCommand("fsfreeze -u '" + mount_ + "' 2>&1", &out) != 0) ADD_FAILURE() << "fsfreeze -u: " << out;
    frozen_ = false;
  }

  // Whether this machine lets a test do all that: root, loop devices and
  // the tools.
  static std::string Missing() {
    if (geteuid() != 0) return "the test does not run as root";
    if (!fs::exists("/dev/loop-control")) return "the machine has no loop devices";
    for (const char* tool : {"mkfs.ext4", "fsfreeze", "mount", "umount", "truncate"})
      if (RunCommand(std::string("command -v ") + tool + " >/dev/null") != 0) return std::string("no ") + tool;
    return {};
  }

 private:
  std::string image_, mount_;
  bool mounted_ = false, frozen_ = false;
  pid_t watcher_ = -1;
};

bool pumpUntil(std::chrono::milliseconds bound, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < end) {
    CheckSynchronize(0);
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// A Finalize whose write the frozen storage holds inside the engine: Cancel
// frees the desk within a second; the next call, which the engine makes
// wait too, waits visibly again and Cancel frees it again; thawed, the calls
// left behind end, and the counting is there at most once, as the lookup
// tells.
TEST(StalledStorage, CancelFreesTheDeskWhileTheEngineWaitsForFrozenStorage) {
  if (const std::string missing = FreezableStorage::Missing(); !missing.empty())
    GTEST_SKIP() << "no file system can be frozen here: " << missing;
  TempDir dir;
  FreezableStorage storage(dir);
  TObjectPtr<TSettings> settings = MakeObject<TSettings>();
  settings->DatabaseTimeout = 60;
  struct Use {
    TSettings* previous;
    explicit Use(TSettings* s) : previous(Settings) { Settings = s; }
    ~Use() { Settings = previous; }
  } use(settings.get());
  {
    TObjectPtr<TdmDatabase> owned = MakeObject<TdmDatabase>(nullptr);
    TdmDatabase* const dm = owned.get();
    // Thawed before the module goes, also when a check fails half-way: its
    // end waits for the calls the frozen storage holds.
    struct ThawFirst {
      FreezableStorage& storage;
      ~ThawFirst() { storage.Thaw(); }
    } thawFirst{storage};
    dm->DB->SetDatabaseName(storage.Folder() + "/pxdata.fdb");
    dm->OpenDatabase();
    dm->CallsOnWorker = true;
    const std::string details = CountingDetails({{5, "Total", 0, "10"}});
    const TDateTime when = EncodeDate(2026, 12, 12);
    bool done = false;
    std::exception_ptr failure;
    auto finished = [&](std::exception_ptr f) {
      failure = f;
      done = true;
    };
    storage.Freeze();
    dm->RunWaiting([dm, details, when] { dm->AddCounting(-1, when, details, "EUR", "FROZEN", "Shop", Currency(10)); },
                   finished);
    EXPECT_FALSE(pumpUntil(std::chrono::seconds(2), [&] { return done; })) << "the frozen storage held nothing";
    auto start = std::chrono::steady_clock::now();
    dm->CancelWaiting();
    ASSERT_TRUE(pumpUntil(std::chrono::seconds(5), [&] { return done; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(failure);
    EXPECT_TRUE(dm->CallsLeftRunning());
    // The next call waits for the engine as long as the old one holds it,
    // visibly and with a Cancel that works.
    done = false;
    auto users = std::make_shared<IMemDataSet>();
    dm->RunWaiting([dm, users] { dm->GetUsers(*users); }, finished);
    pumpUntil(std::chrono::seconds(1), [&] { return done; });
    if (!done) {
      EXPECT_TRUE(dm->Waiting());
      EXPECT_TRUE(pumpUntil(std::chrono::seconds(2), [&] { return dm->ShowsWaiting(); }));
      start = std::chrono::steady_clock::now();
      dm->CancelWaiting();
      ASSERT_TRUE(pumpUntil(std::chrono::seconds(5), [&] { return done; }));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    const auto thawed = std::chrono::steady_clock::now();
    storage.Thaw();
    EXPECT_TRUE(pumpUntil(std::chrono::seconds(30), [&] { return !dm->CallsLeftRunning(); }));
    std::printf("calls left behind ended %ld ms after the thaw\n",
                long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - thawed).count()));
    Integer found = 0;
    std::string lookUp = "no answer";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (int tries = 1; !lookUp.empty() && std::chrono::steady_clock::now() < until; ++tries) {
      try {
        found = dm->FindStoredCounting(0, -1, when, details, "EUR", "FROZEN", Currency(10));
        lookUp.clear();
        std::printf("looked up after %d tries\n", tries);
      } catch (const Exception& e) {
        lookUp = e.Message() + "\n" + e.Details();
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
    // The engine refuses the file for a while once the storage answers
    // again ("Database already opened with engine instance, incompatible
    // with current"); the lookup tries until it answers.
    ASSERT_EQ("", lookUp);
    IMemDataSet countings;
    dm->GetCountings(countings);
    EXPECT_EQ(found ? 1 : 0, countings->GetRecordCount());
  }
}

}  // namespace
}  // namespace px::test
