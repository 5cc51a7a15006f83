// A counting whose store broke off while it was being committed, on the count
// screen against a Firebird server of the test's own: the desk knows the
// number the database gave it and looks it up itself until the database
// answers. Not stored (the server died before the commit reached it),
// Finalize stores it once; stored (the line broke after the server had
// committed), the sheet closes with that counting's report. Never two rows
// for one sheet.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ScreensFixture.h"
#include "ShopLogin.h"
#include "app/CountingFixtures.h"
#include "app/UnitCountFrame.h"
#include "app/UnitHistoryFrame.h"
#include "app/WaitingResults.h"
#include "support/FirebirdServer.h"
#include "ui/framework/UnitTranslation.h"

namespace px::test {
namespace {

// A TCP relay on a port of its own between the desk and the server. Armed,
// it passes on what the desk sends but holds the server's answers back, and
// cuts every connection once its condition holds (or after fifteen seconds);
// connections made later pass freely. Holding, it keeps back what the desk
// sends on the connections open then, as a network does that delivers late,
// and keeps their server's side open even once the desk has let go; Release
// delivers it all.
class Relay {
 public:
  explicit Relay(int target) : target_(target) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(listen_, 8) != 0)
      throw std::runtime_error("the relay cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    for (const Pair& p : pairs_) closePair(p);
    close(listen_);
  }
  int Port() const { return port_; }
  void Arm(std::function<bool()> cutWhen) {
    std::lock_guard<std::mutex> lock(mutex_);
    cutWhen_ = std::move(cutWhen);
    armedAt_ = std::chrono::steady_clock::now();
  }
  // Whether the connections were cut because the condition held.
  bool CutOnCondition() const { return cutOnCondition_; }
  // Both take effect before they return.
  void HoldDeskSends() {
    holdRequested_ = true;
    while (holdRequested_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Release() {
    releaseRequested_ = true;
    while (releaseRequested_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // How many bytes the desk sent that are held back.
  size_t Held() const { return held_; }

 private:
  struct Pair {
    int desk = -1, server = -1;
    bool holding = false;
    std::string held;
  };
  static void closePair(const Pair& p) {
    if (p.desk >= 0) close(p.desk);
    close(p.server);
  }
  void run() {
    auto lastCheck = std::chrono::steady_clock::now();
    while (!stop_) {
      if (holdRequested_) {
        for (Pair& p : pairs_) p.holding = true;
        holdRequested_ = false;
      }
      if (releaseRequested_) {
        for (Pair& p : pairs_) {
          p.holding = false;
          if (!p.held.empty()) sendAll(p.server, p.held.data(), p.held.size());
          p.held.clear();
        }
        releaseRequested_ = false;
      }
      size_t held = 0;
      for (const Pair& p : pairs_) held += p.held.size();
      held_ = held;
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (const Pair& p : pairs_) fds.push_back({p.desk, POLLIN, 0}), fds.push_back({p.server, POLLIN, 0});
      poll(fds.data(), fds.size(), 20);
      std::function<bool()> cutWhen;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        cutWhen = cutWhen_;
      }
      std::vector<Pair> open;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        Pair p = pairs_[i];
        bool fine = true;
        if (p.desk >= 0 && (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
          char buffer[65536];
          const ssize_t n = recv(p.desk, buffer, sizeof buffer, 0);
          if (n <= 0) {
            // A desk that let go of a connection holding bytes leaves them
            // to arrive late all the same.
            close(p.desk);
            p.desk = -1;
            fine = p.holding || !p.held.empty();
          } else if (p.holding) {
            p.held.append(buffer, static_cast<size_t>(n));
          } else {
            fine = sendAll(p.server, buffer, static_cast<size_t>(n));
          }
        }
        if (fine && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
          char buffer[65536];
          const ssize_t n = recv(p.server, buffer, sizeof buffer, 0);
          if (n <= 0) fine = false;
          else if (!cutWhen && p.desk >= 0) sendAll(p.desk, buffer, static_cast<size_t>(n));
        }
        if (fine) open.push_back(p);
        else closePair(p);
      }
      pairs_ = open;
      if (fds[0].revents & POLLIN) accept();
      const auto now = std::chrono::steady_clock::now();
      if (cutWhen && now - lastCheck > std::chrono::milliseconds(100)) {
        lastCheck = now;
        const bool holds = cutWhen();
        if (holds || now - armedAt_ > std::chrono::seconds(15)) {
          cutOnCondition_ = holds;
          for (const Pair& p : pairs_) {
            if (p.desk >= 0) shutdown(p.desk, SHUT_RDWR);
            closePair(p);
          }
          pairs_.clear();
          std::lock_guard<std::mutex> lock(mutex_);
          cutWhen_ = nullptr;
        }
      }
    }
  }
  void accept() {
    const int desk = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (desk < 0) return;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target_));
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(desk);
      if (server >= 0) close(server);
      return;
    }
    pairs_.push_back(Pair{desk, server});
  }
  static bool sendAll(int to, const char* data, size_t size) {
    for (size_t sent = 0; sent < size;) {
      const ssize_t k = send(to, data + sent, size - sent, MSG_NOSIGNAL);
      if (k <= 0) return false;
      sent += static_cast<size_t>(k);
    }
    return true;
  }

  int target_, listen_ = -1, port_ = 0;
  std::vector<Pair> pairs_;
  std::mutex mutex_;
  std::function<bool()> cutWhen_;
  std::chrono::steady_clock::time_point armedAt_;
  std::atomic<bool> stop_{false}, cutOnCondition_{false}, holdRequested_{false}, releaseRequested_{false};
  std::atomic<size_t> held_{0};
  std::thread thread_;
};

class UncertainStore : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FirebirdServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { server->Start(); }
  // A case that failed half-way may have left the server frozen.
  void TearDown() override { server->Thaw(); }

  // The rows of COUNTINGS with that drawer, as the administrator reads them.
  static int rowsWithDrawer(const std::string& file, const std::string& drawer) {
    const std::string out = server->Isql(
        "SET LIST ON;\nSELECT COUNT(*) AS N FROM COUNTINGS WHERE CASHDRAWER = '" + drawer + "';\n",
        "'" + server->Name(file) + "'");
    for (const std::string& line : ListLines(out))
      if (line.rfind("N ", 0) == 0) return std::stoi(line.substr(2));
    return -1;
  }

  // Points the program at database file on the server, reached at name
  // (straight or through a relay), created there first; as a desk logs in
  // with the README's grants, or as the administrator.
  static void useServer(const std::string& file, const std::string& name, bool asDesk = false) {
    Settings->DatabaseUser = FirebirdServer::AdminUser;
    Settings->DatabasePassword = FirebirdServer::AdminPassword;
    Settings->DatabaseTimeout = 20;
    dmDatabase->DB->SetConnected(false);
    Settings->Database = server->Name(file);
    dmDatabase->DataModuleCreate(nullptr);
    dmDatabase->CreateDatabase();
    dmDatabase->DB->SetConnected(false);
    if (asDesk) {
      const std::string script = ReadmeShopUserScript();
      ASSERT_FALSE(script.empty());
      ASSERT_EQ("", server->Isql(script, "'" + server->Name(file) + "'"));
      Settings->DatabaseUser = DeskUser;
      Settings->DatabasePassword = DeskPassword;
    }
    Settings->Database = name;
    dmDatabase->DataModuleCreate(nullptr);
  }

  // Processes events for a while.
  static void pumpFor(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    ScreensProgram::PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
  }

  // The box whose text holds words, or the end.
  static bool told(const ScreensProgram& program, const std::string& words) {
    for (const std::string& box : program.boxes)
      if (box.find(words) != std::string::npos) return true;
    return false;
  }

  // The count screen with the test receipt on its sheet and the drawer filled in.
  static TfraCount* sheet(ScreensProgram& program, const std::string& drawer) {
    auto* count = program.Show<TfraCount>(TfraCount::FrameNumber);
    EXPECT_NE(nullptr, count);
    if (!count) return nullptr;
    count->pnlMainDblClick(nullptr);
    EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->Counting(); }));
    count->edCashDrawer->SetText(drawer);
    EXPECT_TRUE(count->btnFinalize->Enabled());
    return count;
  }

  // How the desk names the counting on the sheet whose store broke off, as
  // History tells it from another under its number: the time counted as
  // the sheet shows it, the total as History writes it.
  static std::string traits(TfraCount* count) {
    return "(counted " + count->edTime->Text() + ", " + count->TotalEdit()->Text() + " " + count->edCurrency->Text() +
           ")";
  }

  // Finalize breaks off while committing: the desk says so, keeps the sheet
  // and holds Finalize back with a line saying why, which names the
  // counting by its number, time and total.
  static void expectUncertain(ScreensProgram& program, TfraCount* count) {
    ASSERT_FALSE(program.boxes.empty());
    EXPECT_NE(std::string::npos, program.boxes.back().find("may or may not have been stored")) << program.boxes.back();
    EXPECT_TRUE(count->Counting());
    EXPECT_GT(count->UncertainID(), 0);
    EXPECT_FALSE(count->btnFinalize->Enabled());
    EXPECT_TRUE(count->lblStore->Visible());
    EXPECT_EQ(0u, count->lblStore->Caption().find("Counting " + IntToStr(count->UncertainID()) + " " + traits(count) +
                                                  " may or may not have been stored"))
        << count->lblStore->Caption();
    EXPECT_EQ(nullptr, count->ReportViewer());
  }

  // Finalize, whose store breaks off as the server stops under its commit:
  // the counting's fate is unknown, under the number the database gave,
  // which the box names with the counting's time and total.
  static void breakOffWithTheServerStopped(ScreensProgram& program, TfraCount* count) {
    dmDatabase->OnBeforeCommit = [once = true]() mutable {
      if (std::exchange(once, false)) server->Stop();
    };
    count->btnFinalizeClick(nullptr);
    expectUncertain(program, count);
    EXPECT_NE(std::string::npos, program.boxes.back().find(" broke while counting " + IntToStr(count->UncertainID()) +
                                                           " " + traits(count) + " was being stored"))
        << program.boxes.back();
  }

  // The database name of file on the server, reached through relay.
  static std::string through(const Relay& relay, const std::string& file) {
    return "127.0.0.1/" + std::to_string(relay.Port()) + ":" + server->Path(file);
  }

  // Lookups every tenth of a second while it lives, for count screens made
  // meanwhile.
  struct ShortLookUps {
    ShortLookUps() { setenv("PX_TEST_LOOKUP_INTERVAL_MS", "100", 1); }
    ~ShortLookUps() { unsetenv("PX_TEST_LOOKUP_INTERVAL_MS"); }
  };

  static FirebirdServer* server;
};

FirebirdServer* UncertainStore::server = nullptr;

TEST_F(UncertainStore, NotStoredWhenTheServerDiedBeforeTheCommitThenStoredOnce) {
  ScreensProgram program;
  useServer("died.fdb", server->Name("died.fdb"));
  TfraCount* count = sheet(program, "DIED");
  ASSERT_NE(nullptr, count);
  breakOffWithTheServerStopped(program, count);
  // While the server is away the lookups find nothing out: Finalize waits.
  const auto tick = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  ScreensProgram::PumpUntil([&] { return std::chrono::steady_clock::now() > tick; });
  count->btnFinalizeClick(nullptr);
  EXPECT_TRUE(count->Counting());
  EXPECT_FALSE(count->btnFinalize->Enabled());
  server->Start();
  EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->btnFinalize->Enabled(); }));
  EXPECT_NE(std::string::npos, count->lblStore->Caption().find("was not stored")) << count->lblStore->Caption();
  // Answered: no more lookups until Finalize asks once more.
  EXPECT_FALSE(count->tmrLookUp->Enabled());
  EXPECT_EQ(0, rowsWithDrawer("died.fdb", "DIED"));
  count->btnFinalizeClick(nullptr);
  EXPECT_FALSE(count->Counting());
  EXPECT_NE(nullptr, count->ReportViewer());
  EXPECT_FALSE(count->lblStore->Visible());
  EXPECT_EQ(1, rowsWithDrawer("died.fdb", "DIED"));
  // A second press finds nothing left to store.
  count->btnFinalizeClick(nullptr);
  EXPECT_EQ(1, rowsWithDrawer("died.fdb", "DIED"));
  dmDatabase->OnBeforeCommit = nullptr;
}

TEST_F(UncertainStore, StoredWhenTheLineBrokeAfterTheCommitAndTheSheetClosesWithItsReport) {
  Relay relay(server->Port());
  ScreensProgram program;
  useServer("cut.fdb", through(relay, "cut.fdb"));
  TfraCount* count = sheet(program, "CUT");
  ASSERT_NE(nullptr, count);
  bool once = true;
  dmDatabase->OnBeforeCommit = [&] {
    if (std::exchange(once, false)) relay.Arm([] { return rowsWithDrawer("cut.fdb", "CUT") == 1; });
  };
  count->btnFinalizeClick(nullptr);
  EXPECT_TRUE(relay.CutOnCondition()) << "the commit did not reach the server";
  expectUncertain(program, count);
  const Integer id = count->UncertainID();
  // The next lookup finds it: the sheet closes with its report.
  EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->ReportViewer() != nullptr; }));
  EXPECT_FALSE(count->Counting());
  EXPECT_EQ(IntToStr(id), count->edID->Text());
  EXPECT_EQ(1, rowsWithDrawer("cut.fdb", "CUT"));
  dmDatabase->OnBeforeCommit = nullptr;
}

// Cancel on the count screen while the server hangs, with the calls on the
// module's worker as in the program: the window is free within a second.
// Given up while attaching, nothing was sent: the sheet stays for Finalize,
// and the call left behind stores nothing once the server goes on. Given up
// with its commit sent, the counting may or may not have been stored: the
// sheet stays with Finalize held back until a lookup answers, and then the
// counting is there exactly once.
TEST_F(UncertainStore, CancelFreesTheDeskAndNothingIsStoredBehindTheCashiersBack) {
  for (const bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "sent" : "attaching");
    const std::string file = sent ? "sent.fdb" : "attaching.fdb", drawer = sent ? "SENT" : "ATTACHING";
    ScreensProgram program;
    useServer(file, server->Name(file));
    TfraCount* count = sheet(program, drawer);
    ASSERT_NE(nullptr, count);
    dmDatabase->CallsOnWorker = true;
    std::atomic<bool> once = true;
    if (sent) {
      dmDatabase->OnBeforeCommit = [&] {
        if (once.exchange(false)) server->Freeze();
      };
    } else {
      dmDatabase->DB->SetConnected(false);
      server->Freeze();
    }
    count->btnFinalizeClick(nullptr);
    ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return dmDatabase->ShowsWaiting(); }));
    const auto cancelled = std::chrono::steady_clock::now();
    dmDatabase->CancelWaiting();
    ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
    ASSERT_FALSE(program.boxes.empty());
    EXPECT_TRUE(count->Counting());
    if (sent) {
      expectUncertain(program, count);
      // Named as the box after a break names it.
      EXPECT_NE(std::string::npos, program.boxes.back().find(" was cancelled while counting " +
                                                             IntToStr(count->UncertainID()) + " " + traits(count) +
                                                             " was being stored: it may or may not have been stored."))
          << program.boxes.back();
    } else {
      EXPECT_NE(std::string::npos, program.boxes.back().find("was cancelled")) << program.boxes.back();
      EXPECT_TRUE(count->btnFinalize->Enabled());
      EXPECT_FALSE(count->lblStore->Visible());
    }
    server->Thaw();
    if (!sent) {
      ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->CallsLeftRunning(); }));
      EXPECT_EQ(0, rowsWithDrawer(file, drawer));
      count->btnFinalizeClick(nullptr);
    } else {
      // The lookup tells: stored (the sheet closes with its report) or not
      // (Finalize stores it now, and the lookups stop).
      ASSERT_TRUE(ScreensProgram::PumpUntil(
          [&] { return count->ReportViewer() != nullptr || count->btnFinalize->Enabled(); }));
      if (!count->ReportViewer()) {
        EXPECT_FALSE(count->tmrLookUp->Enabled());
        EXPECT_EQ(0, rowsWithDrawer(file, drawer));
        count->btnFinalizeClick(nullptr);
      }
    }
    EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->ReportViewer() != nullptr; }));
    EXPECT_FALSE(count->Counting());
    EXPECT_EQ(1, rowsWithDrawer(file, drawer));
    dmDatabase->OnBeforeCommit = nullptr;
    dmDatabase->CallsOnWorker = false;
  }
}


// The timer's lookups of a counting whose store broke off run out of sight
// while the server hangs: no waiting panel, the desk is not waiting. Once
// the cashier has cancelled the sheet, History's call, queued behind a
// lookup that hangs, shows its waiting and its Cancel frees the desk at
// once; a result that waits meanwhile opens on the count screen once the
// database answers again.
TEST_F(UncertainStore, TheTimersLookupsTakeNothingFromTheDesk) {
  const ShortLookUps lookUps;
  ScreensProgram program;
  useServer("hung.fdb", server->Name("hung.fdb"));
  TfraCount* count = sheet(program, "HUNG");
  ASSERT_NE(nullptr, count);
  dmDatabase->CallsOnWorker = true;
  std::atomic<bool> once = true;
  dmDatabase->OnBeforeCommit = [&] {
    if (once.exchange(false)) server->Freeze();
  };
  count->btnFinalizeClick(nullptr);
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return dmDatabase->ShowsWaiting(); }));
  dmDatabase->CancelWaiting();
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
  expectUncertain(program, count);
  // Ten lookup intervals on the frozen server: lookups hang, out of sight.
  bool waited = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  ScreensProgram::PumpUntil([&] {
    waited = waited || dmDatabase->ShowsWaiting() || dmDatabase->Waiting();
    return std::chrono::steady_clock::now() > until;
  });
  EXPECT_FALSE(waited);
  EXPECT_FALSE(count->btnFinalize->Enabled());

  program.answer = mrYes;
  count->btnCancelClick(nullptr);
  ASSERT_FALSE(count->Counting());
  auto* history = program.Show<TfraHistory>(TfraHistory::FrameNumber);
  ASSERT_NE(nullptr, history);
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return dmDatabase->ShowsWaiting(); }));
  const auto cancelled = std::chrono::steady_clock::now();
  dmDatabase->CancelWaiting();
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));

  TVantorelResult result;
  result.CurrencyCode = "GBP";
  result.Value[1] = 500;
  result.SlotType[1] = 1;
  result.Count[1] = 3;
  ASSERT_TRUE(WaitingResults().Add(result));
  server->Thaw();
  count = program.Show<TfraCount>(TfraCount::FrameNumber);
  ASSERT_NE(nullptr, count);
  EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->Counting(); }));
  EXPECT_TRUE(WaitingResults().Empty());
  EXPECT_EQ(count->TotalEdit()->Text(), "15.00");
  // Nothing of the cancelled counting's store stays with the new sheet.
  EXPECT_EQ(0, count->UncertainID());
  EXPECT_FALSE(count->lblStore->Visible());
  EXPECT_FALSE(count->tmrLookUp->Enabled());
  count->edCashDrawer->SetText("NEXT");
  EXPECT_TRUE(count->btnFinalize->Enabled());
  // The store was given up with its commit on the way to the frozen
  // server, which may take it once it goes on: there at most once.
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->CallsLeftRunning(); }));
  EXPECT_LE(rowsWithDrawer("hung.fdb", "HUNG"), 1);
  dmDatabase->OnBeforeCommit = nullptr;
  dmDatabase->CallsOnWorker = false;
}

// What the program's end says of the countings the database does not
// surely hold, each once: the sheet left open (with a result waiting behind
// it, told apart), a counting whose store broke off, and a store on its way
// before and after its write went out, which the database module tells.
TEST_F(UncertainStore, TheEndNamesEachCountingNotSurelyStoredOnce) {
  enum Stage { OnSheet, Uncertain, BeforeTheSend, AfterTheSend };
  const struct {
    const char* name;
    Stage stage;
    const char* says;
  } cases[] = {
      {"sheet", OnSheet, " was not stored: the program ended while it was open on the counting sheet."},
      {"uncertain", Uncertain, " may or may not have been stored: its store broke off, and the program ended"},
      {"before", BeforeTheSend, " was not stored: the program ended before it was sent to the database."},
      {"after", AfterTheSend, " may or may not have been stored: the program ended while it was being stored."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".fdb";
    ScreensProgram program;
    useServer(file, server->Name(file));
    TfraCount* count = sheet(program, "END");
    ASSERT_NE(nullptr, count);
    const std::string counting = "The counting of Anonymous, total 420.00 GBP, counted " +
                                 count->edDate->Text() + " " + count->edTime->Text();
    TVantorelResult waiting;
    waiting.CurrencyCode = "EUR";
    waiting.Value[1] = 200;
    waiting.Count[1] = 7;
    ASSERT_TRUE(WaitingResults().Add(waiting));
    dmDatabase->CallsOnWorker = true;
    std::atomic<bool> once = true;
    if (c.stage == Uncertain || c.stage == AfterTheSend)
      dmDatabase->OnBeforeCommit = [&] {
        if (once.exchange(false)) server->Freeze();
      };
    if (c.stage == BeforeTheSend) {
      dmDatabase->DB->SetConnected(false);
      server->Freeze();
    }
    if (c.stage != OnSheet) {
      count->btnFinalizeClick(nullptr);
      ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return dmDatabase->ShowsWaiting(); }));
    }
    if (c.stage == Uncertain) {
      dmDatabase->CancelWaiting();
      ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
      expectUncertain(program, count);
    }
    const std::vector<std::string> notes = EndNotes(std::chrono::milliseconds(300));
    ASSERT_EQ(1u, notes.size()) << testing::PrintToString(notes);
    EXPECT_EQ(0u, notes[0].find(counting + c.says)) << notes[0];
    // The waiting result is told at the stop signal, apart from the sheet's.
    EXPECT_EQ("waiting counting 1 of 1: EUR 14.00 (7 x 2.00)\n", WaitingResults().Describe());
    server->Thaw();
    ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->CallsLeftRunning(); }));
    dmDatabase->OnBeforeCommit = nullptr;
    dmDatabase->CallsOnWorker = false;
  }
}

// Nothing throws a sheet away while its store is on its way, however Cancel
// is reached: at once after Finalize, before the waiting panel blocks the
// window, or with Finalize pressed while "Cancel this counting?" was open
// (Yes then comes after the store began). Given up on the panel, the
// counting's fate is unknown on that same sheet, and it ends stored once.
TEST_F(UncertainStore, ASheetWhoseStoreIsOnItsWayIsNeverThrownAway) {
  const ShortLookUps lookUps;
  for (const bool underTheQuestion : {false, true}) {
    SCOPED_TRACE(underTheQuestion ? "Finalize under the question" : "Cancel after Finalize");
    const std::string file = underTheQuestion ? "question.fdb" : "quick.fdb";
    const std::string drawer = underTheQuestion ? "QUESTION" : "QUICK";
    ScreensProgram program;
    useServer(file, server->Name(file));
    TfraCount* count = sheet(program, drawer);
    ASSERT_NE(nullptr, count);
    dmDatabase->CallsOnWorker = true;
    std::atomic<bool> once = true;
    dmDatabase->OnBeforeCommit = [&] {
      if (once.exchange(false)) server->Freeze();
    };
    if (underTheQuestion) {
      TMessageDlgHook old = SetMessageDlgHook([&](const std::string& text, TMsgDlgType, TMsgDlgButtons) {
        program.boxes.push_back(text);
        count->btnFinalizeClick(nullptr);
        return mrYes;
      });
      count->btnCancelClick(nullptr);
      SetMessageDlgHook(old);
    } else {
      count->btnFinalizeClick(nullptr);
      count->btnCancelClick(nullptr);
      // The question is not even asked.
      EXPECT_TRUE(program.boxes.empty());
    }
    EXPECT_TRUE(count->Counting());
    ASSERT_NE(nullptr, count->TotalEdit());
    ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return dmDatabase->ShowsWaiting(); }));
    dmDatabase->CancelWaiting();
    ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
    expectUncertain(program, count);
    EXPECT_EQ("420.00", count->TotalEdit()->Text());
    server->Thaw();
    ASSERT_TRUE(ScreensProgram::PumpUntil(
        [&] { return count->ReportViewer() != nullptr || count->btnFinalize->Enabled(); }));
    if (!count->ReportViewer()) count->btnFinalizeClick(nullptr);
    EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->ReportViewer() != nullptr; }));
    ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->CallsLeftRunning(); }));
    EXPECT_EQ(1, rowsWithDrawer(file, drawer));
    dmDatabase->OnBeforeCommit = nullptr;
    dmDatabase->CallsOnWorker = false;
  }
}

// "Cancel this counting?" on a counting whose fate is unknown says it may be
// stored already, under its number. Found stored while the question is
// open, the counting is never wiped by its Yes: its report stays, and a box
// says why it was not cancelled.
TEST_F(UncertainStore, ACountingFoundStoredWhileCancelIsAskedIsNeverWiped) {
  const ShortLookUps lookUps;
  Relay relay(server->Port());
  ScreensProgram program;
  useServer("wiped.fdb", through(relay, "wiped.fdb"));
  TfraCount* count = sheet(program, "WIPED");
  ASSERT_NE(nullptr, count);
  bool once = true;
  dmDatabase->OnBeforeCommit = [&] {
    if (std::exchange(once, false)) relay.Arm([] { return rowsWithDrawer("wiped.fdb", "WIPED") == 1; });
  };
  count->btnFinalizeClick(nullptr);
  ASSERT_TRUE(relay.CutOnCondition()) << "the commit did not reach the server";
  expectUncertain(program, count);
  const Integer id = count->UncertainID();
  const std::string counted = count->edTime->Text();
  std::string question;
  TMessageDlgHook old = SetMessageDlgHook([&](const std::string& text, TMsgDlgType, TMsgDlgButtons) {
    if (question.empty()) {
      question = text;
      // The lookup answers while the question is open.
      EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->ReportViewer() != nullptr; }));
    } else {
      program.boxes.push_back(text);
    }
    return mrYes;
  });
  count->btnCancelClick(nullptr);
  SetMessageDlgHook(old);
  EXPECT_EQ(0u, question.find(Translate("CancelCountingAYS"))) << question;
  // What History tells it apart by from another counting under its number.
  EXPECT_NE(std::string::npos, question.find("Counting " + IntToStr(id) + " (counted " + counted +
                                             ", 420.00 GBP) may already be stored"))
      << question;
  EXPECT_NE(std::string::npos, question.find("Look for it in History by its number, time and total")) << question;
  EXPECT_FALSE(count->Counting());
  EXPECT_NE(nullptr, count->ReportViewer());
  EXPECT_EQ(IntToStr(id), count->edID->Text());
  EXPECT_EQ(TranslateFormat("CountingStoredMeanwhile", id), program.boxes.back());
  EXPECT_EQ(1, rowsWithDrawer("wiped.fdb", "WIPED"));
  dmDatabase->OnBeforeCommit = nullptr;
}

// Finalize pressed while the counting's fate is still unknown looks it up
// first. When that lookup gets no answer (the server away, or its waiting
// cancelled), the cashier is told why and the lookups go on, so Finalize
// comes back by itself once the database answers; the sheet's line never
// says it is asked while nothing asks. Found not stored, the sheet may be
// changed again, and Finalize stores it once.
TEST_F(UncertainStore, FinalizeNeverStaysDisabledForGood) {
  const ShortLookUps lookUps;
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "its waiting cancelled" : "the server away");
    const std::string file = cancelled ? "again-cancelled.fdb" : "again-away.fdb";
    const std::string drawer = cancelled ? "CANCELLED" : "AWAY";
    ScreensProgram program;
    useServer(file, server->Name(file));
    TfraCount* count = sheet(program, drawer);
    ASSERT_NE(nullptr, count);
    breakOffWithTheServerStopped(program, count);
    EXPECT_EQ(std::string::npos, count->lblStore->Caption().find("5 seconds")) << count->lblStore->Caption();
    EXPECT_TRUE(count->edCashDrawer->Locked());
    // Finalize's own lookup gets no answer.
    const size_t boxes = program.boxes.size();
    if (cancelled) {
      server->Start();
      server->Freeze();
      dmDatabase->CallsOnWorker = true;
      count->btnFinalizeClick(nullptr);
      ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return dmDatabase->ShowsWaiting(); }));
      dmDatabase->CancelWaiting();
      ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
    } else {
      count->btnFinalizeClick(nullptr);
    }
    ASSERT_EQ(boxes + 1, program.boxes.size());
    EXPECT_NE(std::string::npos, program.boxes.back().find(cancelled ? "was cancelled" : "onnect"))
        << program.boxes.back();
    EXPECT_TRUE(count->Counting());
    EXPECT_FALSE(count->btnFinalize->Enabled());
    EXPECT_TRUE(count->tmrLookUp->Enabled());
    EXPECT_NE(std::string::npos, count->lblStore->Caption().find("keeps asking")) << count->lblStore->Caption();
    if (cancelled) server->Thaw();
    else server->Start();
    ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return count->btnFinalize->Enabled(); }));
    EXPECT_FALSE(count->tmrLookUp->Enabled());
    // Not stored: the sheet may be changed again before Finalize stores it.
    EXPECT_FALSE(count->edCashDrawer->Locked());
    ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->CallsLeftRunning(); }));
    EXPECT_EQ(0, rowsWithDrawer(file, drawer));
    count->btnFinalizeClick(nullptr);
    EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->ReportViewer() != nullptr; }));
    EXPECT_EQ(1, rowsWithDrawer(file, drawer));
    dmDatabase->OnBeforeCommit = nullptr;
    dmDatabase->CallsOnWorker = false;
  }
}

// A counting the database found not stored (its store broke off after its
// number came back, and the server, back, no longer holds that store) is
// an ordinary open sheet again: Cancel asks its plain question; a count
// changed is what the end names, as open on the sheet; a Finalize that
// fails then fails in its own words and waits for nothing; and once the
// server is back one Finalize stores it, once.
TEST_F(UncertainStore, ACountingFoundNotStoredIsAnOpenSheetAgain) {
  const ShortLookUps lookUps;
  for (const bool end : {false, true}) {
    SCOPED_TRACE(end ? "the program ends" : "stored once the server is back");
    const std::string file = end ? "open-end.fdb" : "open-stored.fdb", drawer = end ? "OPENEND" : "OPEN";
    ScreensProgram program;
    useServer(file, server->Name(file));
    TfraCount* count = sheet(program, drawer);
    ASSERT_NE(nullptr, count);
    breakOffWithTheServerStopped(program, count);
    const Integer id = count->UncertainID();
    server->Start();
    ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return count->btnFinalize->Enabled(); }));
    EXPECT_EQ("Counting " + IntToStr(id) + " " + traits(count) + " was not stored. Finalize stores it now.",
              count->lblStore->Caption());
    EXPECT_EQ(0, count->UncertainID());

    // Cancel asks its plain question; No keeps the sheet.
    program.answer = mrNo;
    count->btnCancelClick(nullptr);
    EXPECT_EQ(Translate("CancelCountingAYS"), program.boxes.back());
    ASSERT_TRUE(count->Counting());

    // A count changed: the end names the sheet as it is now.
    TQVREdit* edit = nullptr;
    for (const TCountRow& row : count->Rows())
      if (!edit && row.CountEdit && !(row.Flags & crfCountLocked)) edit = row.CountEdit;
    ASSERT_NE(nullptr, edit);
    ASSERT_FALSE(edit->Locked());
    edit->SetText(IntToStr(StrToIntDef(edit->Text(), 0) + 7));
    const std::string total = count->TotalEdit()->Text();
    ASSERT_NE("420.00", total);
    const std::string open = "The counting of Anonymous, total " + total + " GBP, counted " + count->edDate->Text() +
                             " " + count->edTime->Text() +
                             " was not stored: the program ended while it was open on the counting sheet.";
    EXPECT_EQ(open, UnstoredCounting().EndNote());

    // Finalize with the server stopped fails as any store that reached no
    // server does: nothing is uncertain, nothing waits.
    // The calls run in place here: the failure comes to the caller, which
    // in the program is the window's box.
    server->Stop();
    const size_t boxes = program.boxes.size();
    std::string said;
    try {
      count->btnFinalizeClick(nullptr);
    } catch (const Exception& e) {
      said = e.Message();
    }
    EXPECT_EQ(boxes, program.boxes.size()) << program.boxes.back();
    EXPECT_NE(std::string::npos, said.find("onnect")) << said;
    EXPECT_NE(std::string::npos, said.find("The counting was not stored")) << said;
    EXPECT_EQ(std::string::npos, said.find("may or may not")) << said;
    EXPECT_TRUE(count->Counting());
    EXPECT_EQ(0, count->UncertainID());
    EXPECT_TRUE(count->btnFinalize->Enabled());
    EXPECT_FALSE(count->tmrLookUp->Enabled());
    EXPECT_FALSE(count->edCashDrawer->Locked());
    EXPECT_FALSE(count->lblStore->Visible() &&
                 count->lblStore->Caption().find("may or may not") != std::string::npos)
        << count->lblStore->Caption();
    EXPECT_EQ(open, UnstoredCounting().EndNote());

    if (end) {
      const std::vector<std::string> notes = EndNotes(std::chrono::milliseconds(300));
      ASSERT_EQ(1u, notes.size()) << testing::PrintToString(notes);
      EXPECT_EQ(open, notes[0]);
    } else {
      server->Start();
      count->btnFinalizeClick(nullptr);
      EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->ReportViewer() != nullptr; }));
      EXPECT_FALSE(count->Counting());
      EXPECT_EQ(1, rowsWithDrawer(file, drawer));
      count->btnFinalizeClick(nullptr);
      EXPECT_EQ(1, rowsWithDrawer(file, drawer));
    }
    dmDatabase->OnBeforeCommit = nullptr;
  }
}

// A store given up with its commit on the way, which the network delivers
// late: logged in as a desk with the README's grants, through a relay that
// holds back what the desk sends on that connection. While the commit is
// held, the database cannot tell: Finalize waits, the sheet cannot be
// changed (what may be stored is what was sent), and Finalize pressed all
// the same stores nothing. Once the commit lands, the sheet closes with
// that counting's report: one row.
TEST_F(UncertainStore, ACommitDeliveredLateIsStoredOnceAndTheSheetWaitsForIt) {
  const ShortLookUps lookUps;
  Relay relay(server->Port());
  ScreensProgram program;
  useServer("late.fdb", through(relay, "late.fdb"), true);
  TfraCount* count = sheet(program, "LATE");
  ASSERT_NE(nullptr, count);
  dmDatabase->CallsOnWorker = true;
  std::atomic<bool> once = true;
  dmDatabase->OnBeforeCommit = [&] {
    if (once.exchange(false)) relay.HoldDeskSends();
  };
  count->btnFinalizeClick(nullptr);
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return dmDatabase->ShowsWaiting() && relay.Held() > 0; }));
  dmDatabase->CancelWaiting();
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
  expectUncertain(program, count);
  const Integer id = count->UncertainID();

  // Nothing of the sheet can be changed meanwhile.
  EXPECT_TRUE(count->edCashDrawer->Locked());
  EXPECT_TRUE(count->edUser->Locked());
  for (const TCountRow& row : count->Rows()) {
    if (row.CountEdit) EXPECT_TRUE(row.CountEdit->Locked()) << row.Name;
    if (row.NameEdit) EXPECT_TRUE(row.NameEdit->Locked()) << row.Name;
    if (row.Flags & crfFreeAmount) EXPECT_TRUE(row.AmountEdit->Locked()) << row.Name;
  }
  for (QChar c : QString("7")) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(count->edCashDrawer->LineEdit(), &press);
  }
  EXPECT_EQ("LATE", count->edCashDrawer->Text());

  // Ten lookups find nothing out, and Finalize pressed all the same stores
  // nothing: the first store's commit may yet land.
  pumpFor(std::chrono::milliseconds(1000));
  EXPECT_TRUE(count->Counting());
  EXPECT_FALSE(count->btnFinalize->Enabled());
  count->btnFinalizeClick(nullptr);
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(count->Counting());
  EXPECT_EQ(0, rowsWithDrawer("late.fdb", "LATE"));
  EXPECT_GT(relay.Held(), 0u);

  relay.Release();
  EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->ReportViewer() != nullptr; }));
  EXPECT_FALSE(count->Counting());
  EXPECT_EQ(IntToStr(id), count->edID->Text());
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->CallsLeftRunning(); }));
  EXPECT_EQ(1, rowsWithDrawer("late.fdb", "LATE"));
  dmDatabase->OnBeforeCommit = nullptr;
  dmDatabase->CallsOnWorker = false;
}

// A server killed under a counting's commit forgets the number it gave it,
// and gives it again to the next counting stored, from any desk: here one
// of the same cash, by the same employee at the same drawer, counted three
// hours later (copied, as another desk would store it, from a counting of
// the same receipt stored first). The lookup takes that row for no other
// counting: this one was not stored, its sheet opens again, and one
// Finalize stores it under a number of its own.
TEST_F(UncertainStore, AnotherCountingUnderTheNumberOfOneKilledUnderItsCommitIsNotTakenForIt) {
  const ShortLookUps lookUps;
  ScreensProgram program;
  const std::string file = "killed.fdb";
  useServer(file, server->Name(file));
  TfraCount* count = sheet(program, "TEMPLATE");
  ASSERT_NE(nullptr, count);
  count->btnFinalizeClick(nullptr);
  ASSERT_NE(nullptr, count->ReportViewer());
  count->pnlMainDblClick(nullptr);
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return count->acNextCounting->Enabled(); }));
  count->acNextCounting->Execute();
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return count->Counting(); }));
  count->edCashDrawer->SetText("KILLED");

  dmDatabase->OnBeforeCommit = [once = true]() mutable {
    if (!std::exchange(once, false)) return;
    kill(server->Pid(), SIGKILL);
    server->Stop();
  };
  count->btnFinalizeClick(nullptr);
  dmDatabase->OnBeforeCommit = nullptr;
  expectUncertain(program, count);
  const Integer id = count->UncertainID();
  const std::string counted = count->edTime->Text();
  server->Start();
  // Before the desk can look it up.
  const std::string other = server->Isql(
      "INSERT INTO COUNTINGS (USERID, \"WHEN\", \"VALUES\", VALUTA, CASHDRAWER, COMPANYNAME, TOTALVALUE)\n"
      "  SELECT USERID, DATEADD(3 HOUR TO \"WHEN\"), \"VALUES\", VALUTA, 'KILLED', COMPANYNAME, TOTALVALUE\n"
      "  FROM COUNTINGS WHERE CASHDRAWER = 'TEMPLATE';\nCOMMIT;\n"
      "SET LIST ON;\nSELECT ID FROM COUNTINGS WHERE CASHDRAWER = 'KILLED';\n",
      "'" + server->Name(file) + "'");
  ASSERT_EQ(std::vector<std::string>{"ID " + IntToStr(id)}, ListLines(other)) << other;

  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return count->btnFinalize->Enabled() || count->ReportViewer(); }));
  ASSERT_EQ(nullptr, count->ReportViewer()) << "the desk took counting " << count->edID->Text() << " for its own";
  EXPECT_TRUE(count->Counting());
  EXPECT_EQ(0, count->UncertainID());
  EXPECT_FALSE(count->edCashDrawer->Locked());
  EXPECT_EQ("Counting " + IntToStr(id) + " (counted " + counted + ", 420.00 GBP) was not stored. Finalize stores it now.",
            count->lblStore->Caption());
  count->btnFinalizeClick(nullptr);
  ASSERT_NE(nullptr, count->ReportViewer());
  const Integer stored = StrToIntDef(count->edID->Text(), 0);
  EXPECT_GT(stored, id);
  // Both countings, each once: the other desk's under the number, three
  // hours after the first sheet, and this one under its new number, at the
  // time it was counted (a moment after the first sheet).
  const std::string rows = server->Isql(
      "SET LIST ON;\nSELECT ID, DATEDIFF(SECOND FROM (SELECT \"WHEN\" FROM COUNTINGS WHERE CASHDRAWER = 'TEMPLATE') "
      "TO \"WHEN\") AS AFTER_FIRST FROM COUNTINGS WHERE CASHDRAWER = 'KILLED' ORDER BY ID;\n",
      "'" + server->Name(file) + "'");
  const std::vector<std::string> lines = ListLines(rows);
  ASSERT_EQ(4u, lines.size()) << rows;
  EXPECT_EQ("ID " + IntToStr(id), lines[0]);
  EXPECT_EQ("AFTER_FIRST 10800", lines[1]);
  EXPECT_EQ("ID " + IntToStr(stored), lines[2]);
  ASSERT_EQ(0u, lines[3].find("AFTER_FIRST ")) << rows;
  const int afterFirst = std::stoi(lines[3].substr(12));
  EXPECT_TRUE(afterFirst >= 0 && afterFirst < 120) << rows;
}

// The lookup by number compares the time counted as the store wrote it (to
// the ten-thousandth of a second the database keeps): the same counting at
// another time, however near, is another counting. Embedded and on a
// server alike.
TEST_F(UncertainStore, TheLookupByNumberComparesTheTimeCounted) {
  for (const bool onServer : {false, true}) {
    SCOPED_TRACE(onServer ? "on a server" : "embedded");
    ScreensProgram program;
    if (onServer) useServer("lookup.fdb", server->Name("lookup.fdb"));
    const TDateTime when = EncodeDateTime(2026, 12, 14, 0, 9, 32, 123);
    const std::string values = CountingDetails({{5, "Total", 0, "682"}});
    auto find = [&](Integer id, TDateTime at) {
      return dmDatabase->FindStoredCounting(id, -1, at, values, "EUR", "LOOKUP", Currency(682));
    };
    const Integer id = dmDatabase->AddCounting(-1, when, values, "EUR", "LOOKUP", "Shop", Currency(682));
    ASSERT_GT(id, 0);
    const struct {
      const char* name;
      Integer id;
      TDateTime at;
      Integer found;
    } cases[] = {
        {"its number, its time", id, when, id},
        {"its number, three hours later", id, when + 3.0 / 24, 0},
        {"its number, a millisecond later", id, when + 1.0 / MSecsPerDay, 0},
        {"no number, its time", 0, when, id},
        {"no number, a millisecond later", 0, when + 1.0 / MSecsPerDay, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.found, find(c.id, c.at)) << c.name;
  }
}

// A store queued to a fresh worker while an earlier call, given up, still
// hangs: the end comes before the worker takes it. It sent nothing, and
// the end says it was not stored, never that it was.
TEST_F(UncertainStore, AStoreGivenUpBeforeItsWorkerTookItIsNeverCalledStored) {
  // Outlive the program, whose calls read them.
  std::atomic<bool> first = true, hanging = false, release = false;
  ScreensProgram program;
  // Whatever ends the case, the calls the hook holds go on and end before
  // the program does.
  struct Release {
    std::atomic<bool>& release;
    ~Release() {
      release = true;
      ScreensProgram::PumpUntil([] { return !dmDatabase->CallsLeftRunning(); });
    }
  } releaseAtTheEnd{release};
  useServer("queued.fdb", server->Name("queued.fdb"));
  dmDatabase->OpenDatabase();
  dmDatabase->CallsOnWorker = true;
  // The first call hangs where the hook lets it; any later one waits until
  // the end has come, so that it cannot store before it.
  dmDatabase->OnConnectedCall = [&] {
    if (first.exchange(false)) hanging = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  dmDatabase->RunWaiting([] { IMemDataSet rows; dmDatabase->GetCountings(rows); }, [](std::exception_ptr) {});
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return hanging.load(); }));
  dmDatabase->CancelWaiting();
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
  ASSERT_TRUE(dmDatabase->CallsLeftRunning());
  const std::string values = CountingDetails({{5, "Total", 0, "10"}});
  dmDatabase->RunWaiting(
      [values] { dmDatabase->AddCounting(-1, Now(), values, "EUR", "QUEUED", "Shop", Currency(10)); },
      [](std::exception_ptr) {}, "counting of Anonymous, total 10.00 EUR");
  const std::vector<std::string> notes = dmDatabase->EndCalls(std::chrono::milliseconds(300));
  release = true;
  ASSERT_EQ(1u, notes.size()) << testing::PrintToString(notes);
  EXPECT_EQ("The counting of Anonymous, total 10.00 EUR was not stored: the program ended before it was sent to the "
            "database.",
            notes[0]);
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->CallsLeftRunning(); }));
  EXPECT_EQ(0, rowsWithDrawer("queued.fdb", "QUEUED"));
  dmDatabase->OnConnectedCall = nullptr;
  dmDatabase->CallsOnWorker = false;
}

// A call given up while its worker puts the login into its connection: the
// window reads that connection (for the failure's details, and to make the
// desk's next connection like it) only once the worker is done with it,
// never half changed.
TEST_F(UncertainStore, ACallGivenUpWhileItsLoginIsPutInIsReadWhole) {
  ScreensProgram program;
  useServer("login.fdb", server->Name("login.fdb"));
  dmDatabase->CallsOnWorker = true;
  std::atomic<bool> applying = false;
  dmDatabase->OnApplyingLogin = [&] {
    applying = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  std::exception_ptr failure;
  bool done = false;
  dmDatabase->RunWaiting([] { IMemDataSet rows; dmDatabase->GetCountings(rows); },
                         [&](std::exception_ptr e) {
                           failure = e;
                           done = true;
                         });
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return applying.load(); }));
  dmDatabase->CancelWaiting();
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return done; }));
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->CallsLeftRunning(); }));
  dmDatabase->OnApplyingLogin = nullptr;
  try {
    ASSERT_TRUE(failure);
    std::rethrow_exception(failure);
  } catch (const EDatabaseUnavailable& e) {
    EXPECT_NE(std::string::npos, e.Message().find("was cancelled")) << e.Message();
    EXPECT_NE(std::string::npos, e.Details().find(std::string("User: ") + FirebirdServer::AdminUser)) << e.Details();
  }
  // The desk goes on with a connection of the same database and login.
  dmDatabase->CallsOnWorker = false;
  IMemDataSet rows;
  dmDatabase->GetCountings(rows);
  EXPECT_EQ(server->Name("login.fdb"), dmDatabase->DB->DatabaseName());
}

}  // namespace
}  // namespace px::test
