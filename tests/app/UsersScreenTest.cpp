// The users screen in the real main window over a fresh embedded database,
// with isql-fb as the peer that sees what was stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include "RealBox.h"
#include "ScreensFixture.h"
#include "app/UnitCountFrame.h"
#include "app/UnitHistoryFrame.h"
#include "app/UnitSetUser.h"
#include "app/UnitUsersFrame.h"
#include "platform/core/CodePages.h"
#include "platform/core/Format.h"
#include "platform/core/NumberConversion.h"
#include "support/FirebirdServer.h"
#include "ui/framework/UnitTranslation.h"

namespace px::test {
namespace {

std::vector<std::string> rows(TDataSetList& grid) {
  std::vector<std::string> out;
  for (PNTNode n = grid.GetFirst(); n; n = grid.GetNextSibling(n)) {
    std::string row;
    for (TColumnIndex c = 0; c < grid.Header().Columns().Count(); ++c)
      row += (c ? "|" : "") + UnicodeToUtf8(grid.Text(n, c));
    out.push_back(row);
  }
  return out;
}

TEST(UsersScreen, AddsSelectsAndStoresAUserAndRefusesAnEmptyName) {
  ScreensProgram p;
  TfraUsers* users = p.Show<TfraUsers>(4);
  ASSERT_TRUE(users);
  EXPECT_TRUE(users->Visible());
  EXPECT_EQ(rows(*users->lstUsers), std::vector<std::string>{});  // the anonymous user is never listed
  EXPECT_FALSE(users->acDelete->Enabled());
  EXPECT_FALSE(users->acEdit->Enabled());
  EXPECT_EQ(UnicodeToUtf8(users->lstUsers->Header().Columns().Items(0)->Text()), "ID");

  // An empty name beeps and says why; the box comes back until Cancel.
  p.inputs = {"", std::nullopt};
  users->acAdd->Execute();
  EXPECT_EQ(p.beeps, 1);
  EXPECT_EQ(p.boxes, std::vector<std::string>{"An employee needs a name: type at least one character."});
  EXPECT_EQ(p.asked, (std::vector<std::string>{"Enter a name.|Name", "Enter a name.|Name"}));
  EXPECT_EQ(users->Users()->GetRecordCount(), 0);
  p.boxes.clear();

  p.input = "Jan";
  users->acAdd->Execute();
  EXPECT_EQ(p.beeps, 1);
  TMemRecord* jan = users->lstUsers->GetFocusedRecord();
  ASSERT_TRUE(jan);
  EXPECT_EQ(jan->GetAnsiString(1), "Jan");
  EXPECT_EQ(jan->GetInteger(2), 1);
  EXPECT_EQ(rows(*users->lstUsers), std::vector<std::string>{"1|Jan|Active"});
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return users->acEdit->Enabled(); }));
  p.Shot("users");
  EXPECT_TRUE(users->acDelete->Enabled());
  // The box takes no more than the database column holds.
  p.input = std::string(70, 'n');
  users->acAdd->Execute();
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(p.IsqlLines("SELECT ID, NAME, STATUS FROM USERS WHERE ID > 0 ORDER BY ID;"),
            (std::vector<std::string>{"ID 1", "NAME Jan", "STATUS 1", "ID 2", "NAME " + std::string(64, 'n'),
                                      "STATUS 1"}));
}

// Names are stored as single-byte text: one with characters it cannot hold
// is refused with those characters named, on add and on edit, and nothing
// is stored; Western European letters are kept as typed.
TEST(UsersScreen, ANameWithCharactersThatCannotBeStoredIsRefused) {
  ScreensProgram p;
  TfraUsers* users = p.Show<TfraUsers>(4);
  // The refused name comes back in the box to be mended; Cancel then
  // stores nothing.
  const std::string typed = "Zofia \u017b\u00f3\u0142\u0107 \u738b \U0001F600 \u017b";
  p.inputs = {typed, std::nullopt};
  users->acAdd->Execute();
  EXPECT_EQ(p.boxes, std::vector<std::string>{"These characters cannot be stored: \u017b \u0142 \u0107 \u738b \U0001F600"});
  EXPECT_EQ(p.offered, (std::vector<std::string>{"", typed}));
  EXPECT_EQ(users->Users()->GetRecordCount(), 0);

  p.boxes.clear();
  p.input = "J\u00fcrgen \u00d8rsted";
  users->acAdd->Execute();
  EXPECT_TRUE(p.boxes.empty());
  TMemRecord* rec = users->lstUsers->GetFocusedRecord();
  ASSERT_TRUE(rec);
  EXPECT_EQ(AnsiToUtf8(rec->GetAnsiString(1)), "J\u00fcrgen \u00d8rsted");

  // The dialog comes back with the refused name in it.
  std::vector<std::string> shown;
  p.modal = [&](TForm& form) {
    auto& d = dynamic_cast<TfrmSetUser&>(form);
    shown.push_back(d.edUserName->Text());
    if (shown.size() > 1) return mrCancel;
    d.edUserName->SetText("\u0141ukasz");
    return mrOk;
  };
  users->acEdit->Execute();
  EXPECT_EQ(shown, (std::vector<std::string>{"J\u00fcrgen \u00d8rsted", "\u0141ukasz"}));
  EXPECT_EQ(p.boxes, std::vector<std::string>{"These characters cannot be stored: \u0141"});
  EXPECT_EQ(AnsiToUtf8(rec->GetAnsiString(1)), "J\u00fcrgen \u00d8rsted");
  EXPECT_EQ(p.IsqlLines("SELECT COUNT(*) AS N FROM USERS WHERE ID > 0 AND NAME = 'J' || ASCII_CHAR(252) || 'rgen ' || "
                        "ASCII_CHAR(216) || 'rsted';"),
            std::vector<std::string>{"N 1"});
}

// A user with countings cannot go (the database refuses) and stays in list
// and database; one without goes from both; No keeps everything.
TEST(UsersScreen, DeletesOnlyUsersWithoutCountings) {
  ScreensProgram p;
  const Integer busy = dmDatabase->AddUser("Busy");
  const Integer idle = dmDatabase->AddUser("Idle");
  dmDatabase->AddCounting(busy, EncodeDate(2026, 5, 3), "x", "EUR", "1", "Firm", Currency());
  TfraUsers* users = p.Show<TfraUsers>(4);
  ASSERT_EQ(users->Users()->GetRecordCount(), 2);

  users->lstUsers->FocusRecordByKey(busy);
  users->acDelete->Execute();
  // The question names the user as the list shows her.
  EXPECT_EQ(p.boxes, (std::vector<std::string>{Format("Delete the user %.4d Busy?", busy),
                                               "This user has countings and cannot be deleted."}));
  EXPECT_EQ(users->Users()->GetRecordCount(), 2);

  p.boxes.clear();
  p.answer = mrNo;
  users->lstUsers->FocusRecordByKey(idle);
  users->acDelete->Execute();
  EXPECT_EQ(p.boxes, std::vector<std::string>{Format("Delete the user %.4d Idle?", idle)});
  EXPECT_EQ(users->Users()->GetRecordCount(), 2);
  p.answer = mrYes;
  users->acDelete->Execute();
  EXPECT_EQ(rows(*users->lstUsers), std::vector<std::string>{IntToStr(busy) + "|Busy|Active"});
  EXPECT_EQ(p.IsqlLines("SELECT NAME FROM USERS WHERE ID > 0 ORDER BY ID;"), std::vector<std::string>{"NAME Busy"});
}

// Return on the real question keeps the user: only Yes deletes.
TEST(UsersScreen, ReturnOnTheDeleteQuestionKeepsTheUser) {
  ScreensProgram p;
  const Integer id = dmDatabase->AddUser("Idle");
  TfraUsers* users = p.Show<TfraUsers>(4);
  ASSERT_NE(users, nullptr);
  users->lstUsers->FocusRecordByKey(id);
  EXPECT_EQ(PressReturnOnTheBox([&] { users->acDelete->Execute(); }), Format("Delete the user %.4d Idle?", id));
  EXPECT_EQ(users->Users()->GetRecordCount(), 1);
  EXPECT_EQ(p.IsqlLines("SELECT NAME FROM USERS WHERE ID > 0;"), std::vector<std::string>{"NAME Idle"});
}

// The dialog edits name and status; its name box takes no more than the
// database's 64-character column holds. An inactive user stays in the
// history screen's employee list and leaves the count screen's.
TEST(UsersScreen, EditsThroughTheDialogAndKeepsARefusedNameOut) {
  ScreensProgram p;
  const Integer id = dmDatabase->AddUser("Jan");
  TfraUsers* users = p.Show<TfraUsers>(4);
  users->lstUsers->FocusRecordByKey(id);
  std::string name;
  Integer status = 0;
  std::vector<bool> okEnabled;
  std::string shown = "Jan";
  Integer shownStatus = 1;
  p.modal = [&](TForm& form) {
    auto& d = dynamic_cast<TfrmSetUser&>(form);
    EXPECT_EQ(d.edID->Text(), IntToStr(id));
    EXPECT_TRUE(d.edID->Locked());
    EXPECT_EQ(d.edUserName->Text(), shown);
    EXPECT_EQ(d.cbStatus->ItemIndex(), shownStatus);
    EXPECT_EQ(d.cbStatus->Items().Count(), 2);
    d.edUserName->SetText("");
    okEnabled.push_back(d.btnOK->Enabled());
    d.edUserName->SetText(name);
    okEnabled.push_back(d.btnOK->Enabled());
    d.cbStatus->SetItemIndex(status);
    return mrOk;
  };
  // The name edit takes no more than the database column holds.
  name = std::string(70, 'n');
  users->acEdit->Execute();
  EXPECT_EQ(okEnabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(rows(*users->lstUsers), std::vector<std::string>{IntToStr(id) + "|" + std::string(64, 'n') + "|Inactive"});
  shown = std::string(64, 'n');
  shownStatus = 0;

  name = "Jan Smit";
  status = 0;
  users->acEdit->Execute();
  EXPECT_EQ(rows(*users->lstUsers), std::vector<std::string>{IntToStr(id) + "|Jan Smit|Inactive"});
  EXPECT_EQ(p.IsqlLines("SELECT NAME, STATUS FROM USERS WHERE ID > 0;"),
            (std::vector<std::string>{"NAME Jan Smit", "STATUS 0"}));

  TfraHistory* history = p.Show<TfraHistory>(6);
  EXPECT_EQ(history->edUser->Items().Count(), 2);
  EXPECT_EQ(history->edUser->Items().Get(1), Format("%.4d  Jan Smit", id));

  // A count screen made after the change offers active employees only.
  const Integer piet = dmDatabase->AddUser("Piet");
  TfraCount* count = p.Show<TfraCount>(5);
  ASSERT_EQ(count->edUser->Items().Count(), 1);
  EXPECT_EQ(count->edUser->Items().Get(0), Format("%.4d  Piet", piet));
}

// In the user dialog's Status box (its text comes from its list) Enter
// accepts and Escape cancels the dialog; a letter typed there changes
// nothing, and the box keeps its status.
TEST(UsersScreen, EnterAndEscapeWorkInTheStatusBox) {
  ScreensProgram p;
  const Integer id = dmDatabase->AddUser("Jan");
  TfraUsers* users = p.Show<TfraUsers>(4);
  users->lstUsers->FocusRecordByKey(id);
  std::vector<TModalResult> results;
  std::vector<std::string> texts;
  for (const auto& [key, text] : {std::pair<int, const char*>{Qt::Key_Return, "\r"}, {Qt::Key_Escape, "\x1b"}}) {
    p.modal = [&, key = key, text = text](TForm& form) {
      auto& d = dynamic_cast<TfrmSetUser&>(form);
      // The real dialog and its own loop.
      TShowModalHook hook = SetShowModalHook(nullptr);
      // Timers of this dialog's time only (they go with it).
      QTimer keys, guard;
      keys.setSingleShot(true);
      guard.setSingleShot(true);
      QObject::connect(&keys, &QTimer::timeout, [&d, key, text] {
        QWidget* box = d.cbStatus->LineEdit();
        QKeyEvent letter(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
        QApplication::sendEvent(box, &letter);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(box, &press);
      });
      // Should the key be lost, the dialog ends anyway.
      QObject::connect(&guard, &QTimer::timeout, [&d] { d.ModalResult = mrAbort; });
      keys.start(50);
      guard.start(3000);
      const TModalResult r = form.ShowModal();
      SetShowModalHook(hook);
      texts.push_back(d.cbStatus->Text());
      results.push_back(r);
      return r;
    };
    users->acEdit->Execute();
  }
  EXPECT_EQ(results, (std::vector<TModalResult>{mrOk, mrCancel}));
  EXPECT_EQ(texts, (std::vector<std::string>{"Active", "Active"}));
  EXPECT_EQ(rows(*users->lstUsers), std::vector<std::string>{IntToStr(id) + "|Jan|Active"});
}

// With a password set the screens ask once per run, before the screen shown
// goes: while the box shows, nothing of the guarded screen exists (no rows
// read or drawn). A wrong one beeps at 1000 Hz for 100 ms, is told, and
// leaves the screen shown before with its button highlighted; the next
// screen asks again; the right one is not asked for again. Without a
// password nobody asks.
TEST(UsersScreen, PasswordGuardsUsersAndHistoryBeforeTheyAreMade) {
  ScreensProgram p;
  TfraUsers* open = p.Show<TfraUsers>(4);
  ASSERT_TRUE(open);
  EXPECT_EQ(p.passwordPrompts, 0);
  EXPECT_TRUE(open->Visible());
  // Back to the settings screen, which is not guarded.
  ASSERT_TRUE(p.Show<TControl>(3));

  Settings->Password = PasswordDigest("secret");
  Settings->PasswordGiven = false;
  auto guardedScreens = [&] {
    int n = 0;
    for (Integer i = 0; i < p.form->ComponentCount(); ++i)
      n += dynamic_cast<TfraUsers*>(p.form->Components(i)) || dynamic_cast<TfraHistory*>(p.form->Components(i));
    return n;
  };
  std::vector<std::string> whileAsked;
  p.onPasswordPrompt = [&] {
    whileAsked.push_back(p.form->ContentLink()->GetComponent()->ClassName() + " " +
                         std::to_string(guardedScreens()));
  };
  struct Step {
    Integer frame;
    const char* password;
    bool opened;
    int prompts;
  };
  const Step steps[] = {{4, "wrong", false, 1}, {6, "wrong", false, 2}, {6, "secret", true, 3}, {4, "x", true, 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.frame);
    p.password = s.password;
    p.tones.clear();
    p.boxes.clear();
    whileAsked.clear();
    IQVRLink* before = p.form->ContentLink();
    const TButtonItem* highlighted = p.form->cbMain->SelectedItem();
    const bool asks = s.prompts > p.passwordPrompts;
    IQVRLink* link = QVRSystem->GetService<IMainFormFiller>()->ShowFrame(s.frame);
    EXPECT_EQ(p.passwordPrompts, s.prompts);
    // Asked over the settings screen, with no guarded screen made yet.
    EXPECT_EQ(whileAsked, (asks ? std::vector<std::string>{"TfraSettings 0"} : std::vector<std::string>{}));
    using Tones = std::vector<std::pair<Cardinal, Cardinal>>;
    EXPECT_EQ(p.tones, (s.opened ? Tones{} : Tones{{1000, 100}}));
    // A wrong password is told.
    EXPECT_EQ(p.boxes, (s.opened ? std::vector<std::string>{} : std::vector<std::string>{Translate("WrongPassword")}));
    if (s.opened) {
      ASSERT_TRUE(link);
      auto* control = dynamic_cast<TControl*>(link->GetComponent());
      EXPECT_TRUE(control->Visible());
      EXPECT_EQ(guardedScreens(), 1);
    } else {
      // The screen shown before stays, and so does its highlight.
      EXPECT_EQ(link, nullptr);
      EXPECT_EQ(p.form->ContentLink(), before);
      EXPECT_EQ(p.form->cbMain->SelectedItem(), highlighted);
      EXPECT_EQ(guardedScreens(), 0);
    }
  }
}

// A counting that starts on the idle count screen while the password box of
// a guarded screen is open keeps the count screen, as one open before the
// box would have: the right password then opens nothing, and the counting
// stays on its sheet.
TEST(UsersScreen, ACountingStartedUnderThePasswordBoxKeepsTheCountScreen) {
  ScreensProgram p;
  auto* count = p.Show<TfraCount>(TfraCount::FrameNumber);
  ASSERT_TRUE(count);
  ASSERT_FALSE(count->Counting());
  Settings->Password = PasswordDigest("secret");
  Settings->PasswordGiven = false;
  p.password = "secret";
  p.onPasswordPrompt = [&] {
    count->pnlMainDblClick(nullptr);
    EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return count->Counting(); }));
  };
  IQVRLink* link = QVRSystem->GetService<IMainFormFiller>()->ShowFrame(TfraHistory::FrameNumber);
  EXPECT_EQ(p.passwordPrompts, 1);
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(p.form->ContentLink()->GetComponent(), count);
  EXPECT_TRUE(count->Counting());
  EXPECT_EQ(count->TotalEdit()->Text(), "420.00");
  EXPECT_EQ(p.boxes, std::vector<std::string>{Translate("StillCounting") + "\n\n" + Translate("StillCountingHint")});
}

// The grids' column layouts go to the settings file as list values 41 and 61
// when the screens close, and come back on the next ones.
TEST(UsersScreen, ColumnLayoutsRoundTripThroughTheSettingsFile) {
  ScreensProgram p;
  for (Integer frame : {4, 6}) {
    SCOPED_TRACE(frame);
    IQVRLink* link = QVRSystem->GetService<IMainFormFiller>()->ShowFrame(frame);
    auto* grid = dynamic_cast<TDataSetList*>(link->GetComponent()->FindComponent(frame == 4 ? "lstUsers" : "lstHistory"));
    ASSERT_TRUE(grid);
    grid->Header().Columns().Items(1)->SetWidth(123);
    const std::string layout = grid->GetColumnLayout();
    QVRSystem->GetService<IMainFormFiller>()->ShowFrame(2);
    const Integer list = frame == 4 ? TfraUsers::LayoutList : TfraHistory::LayoutList;
    EXPECT_EQ(Settings->ReadList(list), layout);
    EXPECT_NE(ReadFileBytes(p.Home().SettingsFile()).find(layout), std::string::npos);
    link = QVRSystem->GetService<IMainFormFiller>()->ShowFrame(frame);
    grid = dynamic_cast<TDataSetList*>(link->GetComponent()->FindComponent(frame == 4 ? "lstUsers" : "lstHistory"));
    EXPECT_EQ(grid->Header().Columns().Items(1)->Width(), 123);
  }
}

// An employee added while the database server hangs: the call waits on the
// database module's worker while the screen's loop goes on, and after half a
// second the window says that it waits. Cancel gives it up at once, with
// nothing stored or listed; added again, the employee is stored and listed
// once the server goes on, once.
TEST(UsersScreen, AnEmployeeAddedWhileTheServerHangsIsStoredOnceItGoesOn) {
  FirebirdServer server;
  ScreensProgram p;
  Settings->DatabaseUser = FirebirdServer::AdminUser;
  Settings->DatabasePassword = FirebirdServer::AdminPassword;
  Settings->DatabaseTimeout = 20;
  dmDatabase->DB->SetConnected(false);
  Settings->Database = server.Name("users.fdb");
  dmDatabase->DataModuleCreate(nullptr);
  dmDatabase->CreateDatabase();
  dmDatabase->CallsOnWorker = true;
  TfraUsers* users = p.Show<TfraUsers>(TfraUsers::FrameNumber);
  ASSERT_TRUE(users);
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return users->acAdd->Enabled(); }));
  std::atomic<bool> freeze = true;
  dmDatabase->OnConnectedCall = [&] {
    if (freeze.exchange(false)) server.Freeze();
  };
  auto stored = [&] {
    return ListLines(server.Isql("SET LIST ON;\nSELECT NAME FROM USERS WHERE ID > 0;\n", "'" + server.Name("users.fdb") + "'"));
  };
  auto pumpFor = [](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    ScreensProgram::PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
  };

  p.input = "Mara";
  users->acAdd->Execute();
  EXPECT_TRUE(dmDatabase->Waiting());
  EXPECT_TRUE(ScreensProgram::PumpUntil([&] { return dmDatabase->ShowsWaiting(); }));
  // Add again meanwhile: no second call starts.
  users->acAdd->Execute();
  EXPECT_EQ(p.asked.size(), 1u);
  const auto cancelled = std::chrono::steady_clock::now();
  dmDatabase->CancelWaiting();
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
  EXPECT_FALSE(dmDatabase->ShowsWaiting());
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_NE(std::string::npos, p.boxes[0].find("cancelled")) << p.boxes[0];
  EXPECT_EQ(rows(*users->lstUsers), std::vector<std::string>{});
  server.Thaw();
  EXPECT_EQ(stored(), std::vector<std::string>{});

  // Frozen again at the same place and thawed while the call waits.
  freeze = true;
  users->acAdd->Execute();
  pumpFor(std::chrono::milliseconds(1000));
  EXPECT_TRUE(dmDatabase->Waiting());
  EXPECT_EQ(rows(*users->lstUsers), std::vector<std::string>{});
  server.Thaw();
  ASSERT_TRUE(ScreensProgram::PumpUntil([&] { return !dmDatabase->Waiting(); }));
  EXPECT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(rows(*users->lstUsers), std::vector<std::string>{"1|Mara|Active"});
  EXPECT_EQ(stored(), std::vector<std::string>{"NAME Mara"});
  dmDatabase->OnConnectedCall = nullptr;
}

}  // namespace
}  // namespace px::test
