// A counting whose store broke off while it was being committed, on the count
// screen against a Firebird server of the test's own: the desk knows the
// number the database gave it and looks it up itself until the database
// answers. Not stored (the server died before the commit reached it),
// Finalize stores it once; stored (the line broke after the server had
// committed), the sheet closes with that counting's report. Never two rows
// for one sheet.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ScreensFixture.h"
#include "app/UnitCountFrame.h"
#include "app/UnitHistoryFrame.h"
#include "app/WaitingResults.h"
#include "support/FirebirdServer.h"

namespace px::test {
namespace {

// A TCP relay on a port of its own between the desk and the server. Armed,
// it passes on what the desk sends but holds the server's answers back, and
// cuts every connection once its condition holds (or after fifteen seconds);
// connections made later pass freely.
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
    for (auto& [desk, server] : pairs_) close(desk), close(server);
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

 private:
  void run() {
    auto lastCheck = std::chrono::steady_clock::now();
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (auto& [desk, server] : pairs_) fds.push_back({desk, POLLIN, 0}), fds.push_back({server, POLLIN, 0});
      poll(fds.data(), fds.size(), 50);
      std::function<bool()> cutWhen;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        cutWhen = cutWhen_;
      }
      std::vector<std::pair<int, int>> open;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        auto [desk, server] = pairs_[i];
        const bool fine = pass(fds[1 + 2 * i].revents, desk, server, false) &&
                          pass(fds[2 + 2 * i].revents, server, desk, static_cast<bool>(cutWhen));
        if (fine) open.emplace_back(desk, server);
        else close(desk), close(server);
      }
      pairs_ = open;
      if (fds[0].revents & POLLIN) accept();
      const auto now = std::chrono::steady_clock::now();
      if (cutWhen && now - lastCheck > std::chrono::milliseconds(100)) {
        lastCheck = now;
        const bool holds = cutWhen();
        if (holds || now - armedAt_ > std::chrono::seconds(15)) {
          cutOnCondition_ = holds;
          for (auto& [desk, server] : pairs_) shutdown(desk, SHUT_RDWR), close(desk), close(server);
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
    pairs_.emplace_back(desk, server);
  }
  // Moves what waits on from to to (or drops it when holding); false once
  // the connection ended.
  static bool pass(short revents, int from, int to, bool hold) {
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
    char buffer[65536];
    const ssize_t n = recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    if (hold) return true;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t k = send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (k <= 0) return false;
      sent += k;
    }
    return true;
  }

  int target_, listen_ = -1, port_ = 0;
  std::vector<std::pair<int, int>> pairs_;
  std::mutex mutex_;
  std::function<bool()> cutWhen_;
  std::chrono::steady_clock::time_point armedAt_;
  std::atomic<bool> stop_{false}, cutOnCondition_{false};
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
  // (straight or through a relay), created there first.
  static void useServer(const std::string& file, const std::string& name) {
    Settings->DatabaseUser = FirebirdServer::AdminUser;
    Settings->DatabasePassword = FirebirdServer::AdminPassword;
    Settings->DatabaseTimeout = 20;
    dmDatabase->DB->SetConnected(false);
    Settings->Database = server->Name(file);
    dmDatabase->DataModuleCreate(nullptr);
    dmDatabase->CreateDatabase();
    dmDatabase->DB->SetConnected(false);
    Settings->Database = name;
    dmDatabase->DataModuleCreate(nullptr);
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

  // Finalize breaks off while committing: the desk says so, keeps the sheet
  // and holds Finalize back with a line saying why.
  static void expectUncertain(ScreensProgram& program, TfraCount* count) {
    ASSERT_FALSE(program.boxes.empty());
    EXPECT_NE(std::string::npos, program.boxes.back().find("may or may not have been stored")) << program.boxes.back();
    EXPECT_TRUE(count->Counting());
    EXPECT_GT(count->UncertainID(), 0);
    EXPECT_FALSE(count->btnFinalize->Enabled());
    EXPECT_TRUE(count->lblStore->Visible());
    EXPECT_NE(std::string::npos, count->lblStore->Caption().find("may or may not have been stored"));
    EXPECT_EQ(nullptr, count->ReportViewer());
  }

  static FirebirdServer* server;
};

FirebirdServer* UncertainStore::server = nullptr;

TEST_F(UncertainStore, NotStoredWhenTheServerDiedBeforeTheCommitThenStoredOnce) {
  ScreensProgram program;
  useServer("died.fdb", server->Name("died.fdb"));
  TfraCount* count = sheet(program, "DIED");
  ASSERT_NE(nullptr, count);
  bool once = true;
  dmDatabase->OnBeforeCommit = [&] {
    if (std::exchange(once, false)) server->Stop();
  };
  count->btnFinalizeClick(nullptr);
  expectUncertain(program, count);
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
  useServer("cut.fdb", "127.0.0.1/" + std::to_string(relay.Port()) + ":" + server->Path("cut.fdb"));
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
  setenv("PX_TEST_LOOKUP_INTERVAL_MS", "100", 1);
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
  // The store was given up with its commit on the way to the frozen
  // server, which may take it once it goes on: there at most once.
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->CallsLeftRunning(); }));
  EXPECT_LE(rowsWithDrawer("hung.fdb", "HUNG"), 1);
  dmDatabase->OnBeforeCommit = nullptr;
  dmDatabase->CallsOnWorker = false;
  unsetenv("PX_TEST_LOOKUP_INTERVAL_MS");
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

}  // namespace
}  // namespace px::test
