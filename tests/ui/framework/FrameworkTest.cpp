/*
 * Tests for the UI framework's control registry, its translations and its window lock. A global
 * environment initializes the application once for the whole run. The Registry fixture wraps each
 * test in InitializeQVRSystem and FinalizeQVRSystem, so registrations and link counts start from
 * nothing in each test. The Translation fixture writes a two-language file into a temporary
 * directory and saves the locale variables so they can be put back afterwards. The tests check
 * service lookup, frame creation by number, listener links, walks over links while objects are
 * freed, leak reports, language selection, form text translation, concurrent lookups, record mode
 * and format fallbacks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/core/Debug.h"
#include "support/TempDir.h"
#include "platform/gui/ExtCtrls.h"
#include "ui/framework/UnitQVRControls.h"
#include "ui/framework/UnitQVREdit.h"
#include "ui/framework/UnitQVRSystem.h"
#include "ui/framework/UnitTranslation.h"
#include "ui/framework/UnitUtilities.h"
#include <QWidget>

namespace px {
using test::TempDir;
using test::WriteFileBytes;

// A frame that is also a device listener: it counts status changes and then runs an optional
// callback, so a test can free frames while QVRSystem walks its links.
class TfraListener : public TQVRFrame, public IDeviceListener {
 public:
  using TQVRFrame::TQVRFrame;
  int events = 0;
  std::function<void()> onEvent;
  void DeviceStatusChanged(bool, bool) override {
    ++events;
    if (onEvent) onEvent();
  }
  void DeviceActivity() override {}
};

class TfraPlain : public TQVRFrame {
 public:
  using TQVRFrame::TQVRFrame;
};

// A form whose texts are in brackets; FormTextPass expects "[Count]" to resolve through the
// qualified key TfrmMain.Count, while "Count" without brackets and the empty "[]" stay as they
// are.
class TfrmMain : public TQVRForm {
 public:
  explicit TfrmMain(TComponent* owner) : TQVRForm(owner) {
    SetCaption("[Title]");
    label = CreateComponent<TfraPlain>(this);
    label->SetName("lblCount");
    label->SetCaption("[Count]");
    label->Hint = "[x]";
    plain = CreateComponent<TfraPlain>(this);
    plain->SetCaption("Count");
    empty = CreateComponent<TfraPlain>(this);
    empty->SetCaption("[]");
    edit = CreateComponent<TQVREdit>(this);
    edit->SetLabelCaption("[Count]");
    edit->SetValidationHint("[x]");
    border = CreateComponent<TQVRBorder>(this);
    border->SetLabelCaption("[Count]");
    group = CreateComponent<TRadioGroup>(this);
    group->SetCaption("[Count]");
    group->Items().Add("[x]");
  }
  TControl* label;
  TControl* plain;
  TControl* empty;
  TQVREdit* edit;
  TQVRBorder* border;
  TRadioGroup* group;
};

namespace {

class Env : public ::testing::Environment {
 public:
  void SetUp() override { InitializeApplication(); }
  void TearDown() override { FinalizeApplication(); }
};
// Registered at static initialization, before any test runs; gtest takes ownership of the Env
// object.
[[maybe_unused]] const auto* env = ::testing::AddGlobalTestEnvironment(new Env);

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { InitializeQVRSystem(); }
  void TearDown() override { FinalizeQVRSystem(); }
};

// A minimal IInterface that carries a number, so a test can tell which registration GetService
// returned.
struct Service : IInterface {
  int n;
  explicit Service(int v) : n(v) {}
};

TEST_F(Registry, ServicesByGuid) {
  const TGUID iid = IImageLists::IID;
  EXPECT_EQ(QVRSystem->GetService(iid), nullptr);
  QVRSystem->RegisterService(iid, "", std::make_shared<Service>(1));
  // A second registration under the same GUID and namespace replaces the first, so the lookup
  // below yields 2, not 1.
  QVRSystem->RegisterService(iid, "", std::make_shared<Service>(2));
  EXPECT_EQ(std::dynamic_pointer_cast<Service>(QVRSystem->GetService(iid))->n, 2);
  EXPECT_EQ(QVRSystem->GetNamespaceService(iid, "other"), nullptr);
  QVRSystem->UnregisterService(iid, "");
  // Unregistering a namespace that was never registered must not throw.
  QVRSystem->UnregisterService(iid, "missing");
  EXPECT_EQ(QVRSystem->GetService(iid), nullptr);
}

TEST_F(Registry, FramesByNumber) {
  QVRSystem->RegisterControl<TfraPlain>(1);
  QVRSystem->RegisterControl<TfraListener>(2);
  QVRSystem->RegisterControl<TfraPlain>(3);
  // After this, ID 2 is unknown, and CreateControl(2) below throws instead of building a
  // TfraListener.
  QVRSystem->UnregisterControl(2);
  TForm host(nullptr);
  host.SetBounds(0, 0, 300, 200);
  IQVRLink* a = QVRSystem->CreateControl(1, &host);
  EXPECT_NE(dynamic_cast<TfraPlain*>(a->GetComponent()), nullptr);
  // The docked frame is aligned to the client area, so it fills the whole 300x200 host.
  IQVRLink* b = QVRSystem->CreateDockedControl(3, &host, &host);
  EXPECT_EQ(b->GetControl()->Align(), alClient);
  EXPECT_EQ(b->GetControl()->BoundsRect(), Rect(0, 0, 300, 200));
  try {
    QVRSystem->CreateControl(2, &host);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown control ID: 2");
  }
  // Only frames a and b count; the failed CreateControl(2) leaves no link behind.
  EXPECT_EQ(QVRSystem->LinkCount(), 2);
  // The pointer is taken by reference and reset to nullptr, as the next check expects.
  FreeLinkedComponent(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(QVRSystem->LinkCount(), 1);
}

TEST_F(Registry, DockedControlKeepsItsAlignment) {
  // Factory form of RegisterControl; the alTop alignment set inside the factory must survive
  // docking rather than being replaced by alClient.
  QVRSystem->RegisterControl(7, [](TComponent* owner) -> TComponent* {
    auto* f = QVRSystem->CreateFramework<TfraPlain>(owner);
    f->SetAlign(alTop);
    return f;
  });
  TForm host(nullptr);
  EXPECT_EQ(QVRSystem->CreateDockedControl(7, &host, &host)->GetControl()->Align(), alTop);
  // With a null parent the docked control stays unparented.
  EXPECT_EQ(QVRSystem->CreateDockedControl(7, &host, nullptr)->GetControl()->Parent(), nullptr);
}

TEST_F(Registry, ListenersOnBothSidesInEitherOrder) {
  // Runs both destruction orders; whichever side survives must have dropped its link to the freed
  // one.
  for (bool frameFirst : {true, false}) {
    auto* form = new TfrmMain(nullptr);
    auto* frame = new TfraListener(nullptr);
    frame->AddListener(static_cast<IQVRLinkReverse*>(form));
    // A repeated AddListener is ignored, so each side records exactly one link.
    frame->AddListener(static_cast<IQVRLinkReverse*>(form));  // once only
    EXPECT_EQ(frame->Link()->Listeners().size(), 1u);
    EXPECT_EQ(form->Link()->ListensTo().size(), 1u);
    EXPECT_EQ(frame->GetListeners<TfrmMain>().size(), 1u);
    if (frameFirst) {
      FreeObject(frame);
      EXPECT_TRUE(form->Link()->ListensTo().empty());
      FreeObject(form);
    } else {
      FreeObject(form);
      EXPECT_TRUE(frame->Link()->Listeners().empty());
      FreeObject(frame);
    }
    EXPECT_EQ(QVRSystem->LinkCount(), 0);
  }
  TQVRLink lone(nullptr);
  // A link with no listeners throws when asked to remove one.
  EXPECT_THROW(lone.RemoveListenerReverse(&lone), Exception);
}

TEST_F(Registry, EnumerationReachesSupportersAndSurvivesFreeing) {
  TForm owner(nullptr);
  auto* a = CreateComponent<TfraListener>(&owner);
  CreateComponent<TfraPlain>(&owner);
  auto* b = CreateComponent<TfraListener>(&owner);
  auto* c = CreateComponent<TfraListener>(&owner);
  // Only the three TfraListener frames support IDeviceListener; the TfraPlain is a link but is
  // filtered out.
  EXPECT_EQ(QVRSystem->Links<IDeviceListener>().size(), 3u);
  // The first listener frees the next one while the walk runs: the freed one
  // is skipped and the rest still reached, with no stale pointer used.
  a->onEvent = [&] { FreeObject(b); };
  QVRSystem->ForEachLink<IDeviceListener>([](IDeviceListener* l) { l->DeviceStatusChanged(true, false); });
  EXPECT_EQ(a->events, 1);
  EXPECT_EQ(c->events, 1);
  // a, the plain frame and c remain; b's link went away when b was freed during the walk.
  EXPECT_EQ(QVRSystem->LinkCount(), 3);
  EXPECT_EQ(QVRSystem->Links<IDeviceListener>().size(), 2u);
  a->onEvent = nullptr;
  // A listener that frees itself.
  c->onEvent = [&] { FreeObject(c); };
  QVRSystem->ForEachLink<IDeviceListener>([](IDeviceListener* l) { l->DeviceStatusChanged(false, false); });
  EXPECT_EQ(QVRSystem->Links<IDeviceListener>().size(), 1u);
}

// Not a fixture: this test runs the init/finalize pair itself, so a frame can still be alive when
// the registry shuts down.
TEST(RegistryTeardown, LinkLeakIsReportedNotThrown) {
  std::vector<std::string> faults;
  auto old = SetTeardownFaultHandler([&](const std::string& m) { faults.push_back(m); });
  TDebugCapture debug;
  InitializeQVRSystem();
  auto* leaked = new TfraPlain(nullptr);
  EXPECT_NO_THROW(FinalizeQVRSystem());
  // The frame outlives the registry: reported as well, without a throw.
  EXPECT_NO_THROW(FreeObject(leaked));
  // The previous handler is restored before the assertions, so a failed assertion cannot leave
  // this test's handler installed.
  SetTeardownFaultHandler(old);
  ASSERT_GE(faults.size(), 1u);
  // The leak report reaches both the fault handler and the debug output.
  EXPECT_EQ(faults[0], "System: Link leak: 1");
  EXPECT_EQ(debug.Lines().at(0), "System: Link leak: 1");
}

// ---------------------------------------------------------------------------

class Translation : public ::testing::Test {
 protected:
  TempDir dir;
  std::string file;
  std::string savedAll, savedLang;
  void SetUp() override {
    if (const char* v = std::getenv("LC_ALL")) savedAll = v;
    if (const char* v = std::getenv("LANG")) savedLang = v;
    file = (dir.Path() / "app.lang").string();
    // nlNL comes first in the file; the enGB section has only Title.
    WriteFileBytes(file, "[nlNL]\nTitle=Titel\nTfrmMain.Count=Aantal\nTfrmMain.x=iks\n[enGB]\nTitle=Title GB\n");
  }
  void TearDown() override {
    // A variable that was unset before the test is left set to an empty string, not removed.
    setenv("LC_ALL", savedAll.c_str(), 1);
    setenv("LANG", savedLang.c_str(), 1);
    FinalizeTranslations();
  }
};

TEST_F(Translation, LanguageFromLocaleAndFallback) {
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* current;
  };
  // LC_ALL wins over LANG; an empty LC_ALL falls through to LANG; a language missing from the
  // file, or the "C" locale, ends on nlNL.
  for (Case cs : {Case{"en_GB.UTF-8", "nl_NL.UTF-8", "enGB"}, Case{"", "en_GB", "enGB"},
                  Case{"de_DE.UTF-8", "", "nlNL"}, Case{"C", "", "nlNL"}}) {
    SCOPED_TRACE(cs.lcAll);
    setenv("LC_ALL", cs.lcAll, 1);
    setenv("LANG", cs.lang, 1);
    TTranslations t(file);
    EXPECT_EQ(t.Current(), cs.current);
  }
  // Encoding and modifier are dropped and language and country are joined: "nl_NL.UTF-8@euro"
  // gives "nlNL".
  EXPECT_EQ(TTranslations::LanguageCodeFromLocale("nl_NL.UTF-8@euro"), "nlNL");
  TTranslations t(file);
  // Language codes are matched without regard to case.
  t.SetLanguage("ENGB");
  EXPECT_EQ(t.Translate("Title"), "Title GB");
  EXPECT_EQ(t.Translate("Missing"), "Missing");
  // An empty qualifier looks up the plain key.
  EXPECT_EQ(t.TranslateQualified("", "Title"), "Title GB");
  TTranslations none((dir.Path() / "absent.lang").string());
  // A missing file is not an error; every key simply translates to itself.
  EXPECT_EQ(none.Translate("Title"), "Title");
}

TEST_F(Translation, FormTextPass) {
  setenv("LC_ALL", "nl_NL.UTF-8", 1);
  InitializeTranslations(file);
  InitializeQVRSystem();
  {
    auto* form = TQVRSystem::CreateFramework<TfrmMain>(nullptr);
    // "[Title]" has no TfrmMain.Title entry, so the qualified key itself is shown rather than the
    // unqualified "Titel".
    EXPECT_EQ(form->Caption(), "TfrmMain.Title");  // no translation: the qualified key
    EXPECT_EQ(form->label->Caption(), "Aantal");
    EXPECT_EQ(form->label->Hint, "iks");
    EXPECT_EQ(form->plain->Caption(), "Count");
    EXPECT_EQ(form->empty->Caption(), "[]");
    // The framework's controls: caption labels and validation hints too.
    EXPECT_EQ(form->edit->LabelCaption(), "Aantal");
    EXPECT_EQ(form->edit->ValidationHint(), "iks");
    EXPECT_EQ(form->border->LabelCaption(), "Aantal");
    // A list's items are no form texts; the group's caption is.
    EXPECT_EQ(form->group->Caption(), "Aantal");
    EXPECT_EQ(form->group->Items().Get(0), "[x]");
    FreeObject(form);
  }
  FinalizeQVRSystem();
  // The global Translate still works after the registry is finalized, and falls back to the
  // unqualified Title.
  EXPECT_EQ(Translate("Title"), "Titel");
}

// Eight readers translate while the main thread flips the language 2000 times; every value read
// must be one language's complete text.
TEST_F(Translation, ThreadsTranslateWhileTheLanguageChanges) {
  TTranslations t(file);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!stop) {
        std::string v = t.Translate("Title");
        if (v != "Titel" && v != "Title GB") ++bad;
      }
    });
  for (int i = 0; i < 2000; ++i) t.SetLanguage(i % 2 ? "nlNL" : "enGB");
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, 0);
}

TEST_F(Translation, RecordModeWritesLookedUpKeys) {
  // Record mode is read from the environment when the object is constructed; the second instance,
  // built after unsetenv, is not recording.
  setenv("PX_TRANSLATION_RECORD", "1", 1);
  {
    TTranslations t(file);
    EXPECT_TRUE(t.RecordMode());
    t.SetLanguage("enGB");
    t.Translate("NewKey");
  }
  unsetenv("PX_TRANSLATION_RECORD");
  TTranslations again(file);
  again.SetLanguage("enGB");
  EXPECT_FALSE(again.RecordMode());
  TMemIniFile ini(file);
  EXPECT_EQ(ini.ReadString("enGB", "NewKey", "?"), "NewKey");
}

// A translated text takes its values when it can; one that cannot shows as
// its key and the values, named once on stderr, and never raises.
TEST_F(Translation, ATextThatCannotTakeItsValuesShowsItsKeyAndValues) {
  // Rewrites the language file with format strings, some of which cannot take the given values.
  WriteFileBytes(file,
                 "[enGB]\nFits=%s programmed (%d)\nNumberForText=%d programmed\nTwoForOne=%s and %s\n"
                 "Bad=100%\nNone=Done\nWide=%999999999s\n");
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  InitializeTranslations(file);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TranslateFormat("Fits", "EUR", 3), "EUR programmed (3)");
  EXPECT_EQ(TranslateFormat("None", "EUR"), "Done");
  // A key missing from the file is used as the format string itself.
  EXPECT_EQ(TranslateFormat("Missing %s", "EUR"), "Missing EUR");
  // Called twice so the stderr check below can confirm the key is named only once.
  for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(TranslateFormat("NumberForText", "EUR"), "NumberForText EUR");
  EXPECT_EQ(TranslateFormat("TwoForOne", "coin 1.00"), "TwoForOne coin 1.00");
  // The trailing "%" cannot be formatted, so the key is followed by each value in turn, with the
  // bool shown as True.
  EXPECT_EQ(TranslateFormat("Bad", 7, Cardinal(8), 1.5, true, 'x'), "Bad 7 8 1.5 True x");
  EXPECT_EQ(TranslateFormat("Wide", "EUR"), "Wide EUR");
  // With an own key, the values follow in the order they were passed ("EUR 2"), not in the order
  // of the format.
  EXPECT_EQ(FormatTranslation("Own.Key", "%d of %s", "EUR", 2), "Own.Key EUR 2");
  const std::string said = testing::internal::GetCapturedStderr();
  // Each failing key must appear in quotes exactly once; the key that formatted correctly must not
  // appear at all.
  for (const char* key : {"NumberForText", "TwoForOne", "Bad", "Wide", "Own.Key"}) {
    const std::string named = std::string("\"") + key + "\"";
    const size_t at = said.find(named);
    EXPECT_NE(at, std::string::npos) << key << ": " << said;
    EXPECT_EQ(said.find(named, at + 1), std::string::npos) << key << ": " << said;
  }
  EXPECT_EQ(said.find("\"Fits\""), std::string::npos) << said;
}

// ---------------------------------------------------------------------------

TEST(WindowLock, LocksOnlyOurWindowAndRestoresTheCursor) {
  TForm main(nullptr);
  // The main form is what a lock with a null window falls back to.
  Application->SetMainForm(&main);
  Screen->SetCursor(crDefault);
  {
    TLockWindowSaver guard(nullptr, crHourGlass);  // no window: our main form
    EXPECT_TRUE(guard.Locked());
    EXPECT_EQ(guard.Window(), &main);
    EXPECT_FALSE(main.Widget()->updatesEnabled());
    EXPECT_EQ(Screen->Cursor(), crHourGlass);
    // Restoring at unlock uses the cursor saved when the lock was taken (crDefault), not this
    // later one.
    Screen->SetCursor(crIBeam);  // changed meanwhile
    // A second lock is refused while the first is held.
    TLockWindowSaver second(&main, crDefault);  // only one lock at a time
    EXPECT_FALSE(second.Locked());
  }
  EXPECT_TRUE(main.Widget()->updatesEnabled());
  EXPECT_EQ(Screen->Cursor(), crDefault);
  Screen->SetCursor(crIBeam);
  { auto g = LockWindowUpdates(&main, crDefault); }
  EXPECT_EQ(Screen->Cursor(), crIBeam);  // crDefault leaves the cursor alone
  Screen->SetCursor(crDefault);
  // Cleared so the Application does not keep pointing at this stack form after it is destroyed.
  Application->SetMainForm(nullptr);
}

}  // namespace
}  // namespace px
