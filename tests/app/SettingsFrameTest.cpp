// The settings screen as frame 3 of the real main window, started on a fresh
// home with the shipped dataset files, against the simulated scale on a fake
// device tree: its grids and filters, the currency combos and the
// connection, programming currencies into the scale (read back from the
// simulator, never from our own code), reading the weights back, saving, the
// dialogs, the language and the general settings.
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "RealBox.h"
#include "app/Startup.h"
#include "app/UnitCountFrame.h"
#include "app/UnitDatasets.h"
#include "app/UnitGetPassword.h"
#include "app/UnitMain.h"
#include "app/UnitSetOther.h"
#include "app/UnitSetPassword.h"
#include "app/UnitSetWeight.h"
#include "app/UnitSettings.h"
#include "app/UnitSettingsFrame.h"
#include "data/UnitLocales.h"
#include "device/UnitHID.h"
#include "device/scalesim/FakeHidSysfs.h"
#include "device/scalesim/ScaleSimulator.h"
#include "platform/core/CodePages.h"
#include "platform/core/Debug.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/NumberConversion.h"
#include "platform/core/Registry.h"
#include "platform/gui/Dialogs.h"
#include "ui/framework/UnitTranslation.h"

namespace px::test {
namespace {

namespace fs = std::filesystem;

const std::string shipped = std::string(PX_APP_DATA_DIR) + "/";

// The program started on a fresh home with the main window shown; the
// settings screen is its content. A scale of the given variant and protocol
// is plugged in before the first scan when variant is not 0.
struct AppOptions {
  Integer Variant = 0;
  Cardinal Protocol = 4;
  std::string Lang;  // the translation file; empty: the shipped one
  std::function<void(TScaleSimulator&)> Prepare;
  // The home of an earlier run (a restart); null: a fresh one.
  const FreshHome* Home = nullptr;
};

class SettingsApp {
 public:
  using Options = AppOptions;
  SettingsApp() : SettingsApp(Options{}) {}
  explicit SettingsApp(const Options& o)
      : ownHome_(o.Home ? nullptr : std::make_unique<FreshHome>()),
        home_(o.Home ? *o.Home : *ownHome_),
        tree_(home_.Dir().Path() / "devices") {
    const std::string lang = home_.Dir().File("Pondarix7350.lang");
    WriteFileBytes(lang, o.Lang.empty() ? ReadFileBytes(shipped + "Pondarix7350.lang") : o.Lang);
    oldDlg_ = SetMessageDlgHook([this](const std::string& text, TMsgDlgType, TMsgDlgButtons) {
      boxes.push_back(text);
      return answer;
    });
    oldTone_ = SetToneSink([](Cardinal, Cardinal) {});
    fs::create_directories(home_.Dir().Path() / "devices/sys/class/hidraw");
    fs::create_directories(home_.Dir().Path() / "devices/dev");
    TProgramSetup setup;
    setup.ShippedFolder = shipped;
    setup.TranslationFile = lang;
    setup.SysfsRoot = tree_.SysfsRoot();
    setup.DevRoot = tree_.DevRoot();
    setup.WatchHotPlug = false;
    if (o.Variant) {
      scale = std::make_unique<TScaleSimulator>(o.Variant, o.Protocol);
      if (o.Prepare) o.Prepare(*scale);
      device_.ProductId = static_cast<Word>(o.Variant);
      tree_.Add(device_);
      setup.Opener = scale->Opener();
    }
    InitializeProgram(setup);
    SetBeepHandler([this] { ++beeps; });
    form = dynamic_cast<TfrmMain*>(CreateMainBlock(true));
    Application->ProcessMessages();  // the device list's first scan
  }
  ~SettingsApp() {
    Application->DestroyComponents();
    FinalizeProgram();
    SetToneSink(oldTone_);
    SetMessageDlgHook(oldDlg_);
  }
  SettingsApp(const SettingsApp&) = delete;
  SettingsApp& operator=(const SettingsApp&) = delete;

  TfraSettings* Frame() const {
    return form->ContentLink() ? dynamic_cast<TfraSettings*>(form->ContentLink()->GetComponent()) : nullptr;
  }
  IMemDataSet Table(Integer index) const {
    IMemDataSet t;
    QVRSystem->GetService<IVantorelDataSets>()->GetDataSet(index, t);
    return t;
  }
  std::string DataFile(const char* name) const { return home_.Dir().File(std::string(".local/share/Pondarix/") + name); }
  const FreshHome& Home() const { return home_; }
  void Unplug() {
    tree_.Remove(device_.Node);
    HIDDevices->Refresh();
  }
  void Plug() {
    ++device_.Instance;
    tree_.Add(device_);
    HIDDevices->Refresh();
  }

  TfrmMain* form = nullptr;
  std::unique_ptr<TScaleSimulator> scale;
  std::vector<std::string> boxes;
  TModalResult answer = mrYes;
  int beeps = 0;

 private:
  std::unique_ptr<FreshHome> ownHome_;
  const FreshHome& home_;
  FakeHidSysfs tree_;
  FakeHidDevice device_;
  TMessageDlgHook oldDlg_;
  TToneSink oldTone_;
};

TEST(SettingsFrame, OpensOnTheMainWindowWithItsGrids) {
  SettingsApp app;
  TfraSettings* f = app.Frame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Parent(), app.form);
  EXPECT_TRUE(app.boxes.empty());
  // The general settings and the other items show; the device choice is
  // hidden. The save button ends the row of the language and the general
  // settings, level with their bottom edge: it saves both.
  EXPECT_TRUE(f->gbGenericSettings->Visible());
  EXPECT_TRUE(f->pnlOthers->Visible());
  EXPECT_FALSE(f->rgDevice->Visible());
  EXPECT_TRUE(f->gbCurrency->Visible());
  EXPECT_EQ(f->btnSaveSettings->Parent(), f->rgLanguage->Parent());
  EXPECT_EQ(f->gbGenericSettings->Parent(), f->rgLanguage->Parent());
  EXPECT_GT(f->btnSaveSettings->Left(), f->gbGenericSettings->Left() + f->gbGenericSettings->Width());
  EXPECT_GT(f->gbGenericSettings->Left(), f->rgLanguage->Left() + f->rgLanguage->Width());
  EXPECT_EQ(f->btnSaveSettings->Top() + f->btnSaveSettings->Height(),
            f->gbGenericSettings->Top() + f->gbGenericSettings->Height());
  EXPECT_EQ(f->btnSaveSettings->Caption(), "Save");
  EXPECT_TRUE(f->cbOnlyOfficial->Checked());
  EXPECT_FALSE(f->btnChangeCurrency->Enabled());
  EXPECT_FALSE(f->btnDownloadWeights->Enabled());
  EXPECT_EQ(f->cbCurrency1->CaptionLabel()->Caption(), "Currencies in the scale");
  EXPECT_EQ(f->pnlDenominations->Caption(), "Denominations");

  // Every shipped currency lists; choosing one shows its denominations.
  EXPECT_EQ(f->lstCurrencies->RootNodeCount(), static_cast<Cardinal>(app.Table(1)->GetRecordCount()));
  PNTNode node = f->lstCurrencies->GetFirst();
  while (node && f->lstCurrencies->GetNodeRecord(node)->GetAnsiStringByName("Name") != "EUR")
    node = f->lstCurrencies->GetNext(node);
  ASSERT_NE(node, nullptr);
  f->lstCurrencies->SetFocusedNode(node);
  f->lstCurrencies->ClickTimer().OnTimer(nullptr);
  EXPECT_EQ(f->CurrentCurrency(), "EUR");
  EXPECT_EQ(f->pnlDenominations->Caption(), "Euro EUR");
  EXPECT_EQ(f->lstDenominations->RootNodeCount(), 15u);
  EXPECT_TRUE(f->acOtherAdd->Enabled());

}

AppOptions withScale(Integer variant, Cardinal protocol = 4) {
  AppOptions o;
  o.Variant = variant;
  o.Protocol = protocol;
  return o;
}

// ---------------------------------------------------------------------------
// Scenario tables: the denominations and official weights the tests put in
// place of the shipped ones (in memory; the files stay as they are).

struct Denom {
  Denom(const char* code, Integer type, Integer value, Integer weight, Integer status, std::string displayName,
        Integer groupType = 0, std::optional<Integer> groupCount = std::nullopt)
      : Code(code), Type(type), Value(value), Weight(weight), Status(status), DisplayName(std::move(displayName)),
        GroupType(groupType), GroupCount(groupCount) {}
  const char* Code;
  Integer Type, Value, Weight, Status;
  std::string DisplayName;
  Integer GroupType;
  std::optional<Integer> GroupCount;
};
struct Official {
  const char* Code;
  Integer Type, Value, Weight;
};

void setDenominations(const IMemDataSet& t, const std::vector<Denom>& rows) {
  while (t->First()) t->First()->Free();
  for (const Denom& d : rows) {
    TMemRecord* r = t->AddRecord();
    r->SetAnsiString(0, d.Code);
    r->SetIntegerByName("Type", d.Type);
    r->SetIntegerByName("Value", d.Value);
    r->SetIntegerByName("Weight", d.Weight);
    r->SetIntegerByName("Status", d.Status);
    r->SetAnsiStringByName("DisplayName", d.DisplayName);
    r->SetIntegerByName("GroupType", d.GroupType);
    const Integer count = t->FieldIndexByName("GroupCount");
    if (d.GroupCount) r->SetInteger(count, *d.GroupCount);
    else r->SetNull(count);
  }
}

void setOfficial(const IMemDataSet& t, const std::vector<Official>& rows) {
  while (t->First()) t->First()->Free();
  for (const Official& o : rows) {
    TMemRecord* r = t->AddRecord();
    r->SetAnsiString(0, o.Code);
    r->SetInteger(1, o.Type);
    r->SetInteger(2, o.Value);
    r->SetInteger(3, o.Weight);
  }
}

// EUR: an own weight, official ones, a coin without any weight, a coin shown
// on screen only and one never shown, two issues of the 5 cent, packages
// (one with pieces out of range, one with none), an other item. USD: coins
// 0.01 to usdCoins / 100 with own weights. CHF: one banknote.
void putScenario(SettingsApp& app, Integer usdCoins = 70) {
  std::vector<Denom> rows = {
      {"EUR", 0, 100, 75000, 0, "1875000\t1 euro", 1, 25},
      {"EUR", 0, 200, 0, 0, "0\t2 euro"},
      {"EUR", 0, 50, 0, 0, "0\t50 cent"},
      {"EUR", 0, 20, 0, 1, "0\t20 cent"},
      {"EUR", 0, 10, 0, 2, "0\t10 cent"},
      {"EUR", 0, 5, 0, 0, "0\t5 cent (old)"},
      {"EUR", 0, 5, 0, 0, "0\t5 cent (new)"},
      {"EUR", 1, 500, 0, 0, "900000\t5 euro", 3, 100},
      {"EUR", 2, 250, 0, 0, "0\tTips"},
      {"EUR", 0, 1, 0, 0, "500000\t1 cent", 1, 0},
      {"EUR", 0, 2, 0, 0, "530000\t2 cent", 2, 70000},
      {"CHF", 1, 1000, 0, 0, "0\t10 Franken"},
  };
  for (Integer v = 1; v <= usdCoins; ++v) rows.push_back({"USD", 0, v, 20000 + v, 0, "0\tcoin " + IntToStr(v)});
  setDenominations(app.Table(0), rows);
  setOfficial(app.Table(2), {{"EUR", 0, 1, 23000},
                             {"EUR", 0, 2, 30600},
                             {"EUR", 0, 200, 85000},
                             {"EUR", 0, 5, 39200},
                             {"EUR", 0, 5, 39300},
                             {"EUR", 1, 500, 7000},
                             {"EUR", 0, 20, 57400},
                             {"CHF", 1, 1000, 7000}});
  // EUR has a coin without any weight: every currency is offered.
  app.Frame()->cbOnlyOfficial->SetChecked(false);
  app.Frame()->cbOnlyOfficialClick(nullptr);
}

void chooseCurrencies(TfraSettings* f, const std::vector<std::string>& codes) {
  TQVRComboBox* combos[] = {f->cbCurrency1, f->cbCurrency2, f->cbCurrency3};
  for (size_t i = 0; i < 3; ++i) combos[i]->SetItemIndex(combos[i]->Items().IndexOf(codes[i]));
  f->SetUpdateButton();
}

std::vector<std::string> lines(TCustomMemo* memo) {
  std::vector<std::string> out;
  for (Integer i = 0; i < memo->Lines().Count(); ++i) out.push_back(memo->Lines().Strings(i));
  return out;
}

struct SlotRow {
  SlotRow(Integer value, Byte slotType, Integer weight, Word pieces = 0, Byte series = 0)
      : Value(value), SlotType(slotType), Weight(weight), Pieces(pieces), Series(series) {}
  Integer Value;
  Byte SlotType;
  Integer Weight;
  Word Pieces;
  Byte Series;
};

// The table as the simulator holds it: its code and the slots up to and
// including the first empty one.
void expectTable(const TScaleSimulator::Table& t, const std::string& code, const std::vector<SlotRow>& rows) {
  EXPECT_EQ(t.Code, code);
  for (size_t i = 0; i <= rows.size() && i < 63; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i + 1));
    const TScaleSimulator::Slot& s = t.Slots[i + 1];
    const SlotRow want = i < rows.size() ? rows[i] : SlotRow{0, 0, 0};
    EXPECT_EQ(s.Value, want.Value);
    if (want.Value == 0) break;
    EXPECT_EQ(s.SlotType, want.SlotType);
    EXPECT_EQ(s.Weight, want.Weight);
    EXPECT_EQ(s.GroupCount, want.Pieces);
    EXPECT_EQ(s.Series, want.Series);
  }
}

const std::vector<SlotRow> eurSlots = {
    {100, 0, 75000}, {200, 0, 85000}, {50, 0, 10000},  // own, official, none (1 g)
    {5, 0, 39200, 0, 1}, {5, 0, 39300, 0, 2},          // two issues
    {500, 1, 7000}, {1, 0, 23000}, {2, 0, 30600},
};
const std::vector<SlotRow> eurPackages = {{100, 2, 1875000, 25}, {500, 3, 900000, 100}};

std::string coinList(Integer from, Integer to) {
  std::string s;
  for (Integer v = from; v <= to; ++v) s += (s.empty() ? "" : ", ") + Format("coin %.2f", v / 100.0);
  return s;
}

std::vector<SlotRow> usdSlots(Integer count) {
  std::vector<SlotRow> out;
  for (Integer v = 1; v <= count; ++v) out.push_back({v, 0, 20000 + v});
  return out;
}

TEST(SettingsFrame, UpdateProgramsThreeCurrencies) {
  for (bool asDefault : {false, true}) {
    SCOPED_TRACE(asDefault ? "with default values" : "working set only");
    SettingsApp app(withScale(2));
    TfraSettings* f = app.Frame();
    putScenario(app);
    chooseCurrencies(f, {"EUR", "USD", "CHF"});
    ASSERT_TRUE(f->btnChangeCurrency->Enabled());
    f->cbDefault->SetChecked(asDefault);
    f->btnChangeCurrency->Click();

    std::vector<SlotRow> eur = eurSlots;
    eur.insert(eur.end(), eurPackages.begin(), eurPackages.end());
    for (bool defaultSet : {false, true}) {
      if (defaultSet && !asDefault) break;
      expectTable(app.scale->GetTable(1, defaultSet), "EUR", eur);
      // 70 coins: 62 slots, slot 63 stays empty.
      expectTable(app.scale->GetTable(2, defaultSet), "USD", usdSlots(62));
      expectTable(app.scale->GetTable(3, defaultSet), "CHF", {{1000, 1, 7000}});
    }
    if (!asDefault) {
      for (Integer p = 1; p <= 3; ++p) EXPECT_EQ(app.scale->GetTable(p, true).Slots[1].Value, 0);
    }
    auto done = [&](const std::string& code) {
      std::vector<std::string> l{code + " programmed into the scale."};
      if (asDefault) l.insert(l.end(), {"", code + " programmed into the scale."});
      return l;
    };
    std::vector<std::string> want = {"Warnings for EUR:", "Own weights: coin 1.00",
                                     "Without weight (1 g programmed): coin 0.50"};
    auto add = [&](const std::vector<std::string>& more) { want.insert(want.end(), more.begin(), more.end()); };
    add(done("EUR"));
    add({"", "Warnings for USD:", "Own weights: " + coinList(1, 62),
         "Not supported by this scale: " + coinList(63, 70)});
    add(done("USD"));
    add({""});
    add(done("CHF"));
    EXPECT_EQ(lines(f->edExplain), want);
    // The scale is asked once to restart with its new tables; its return
    // keeps the report, a later connection clears it.
    EXPECT_EQ(app.scale->DisconnectRequests(), 1);
    app.Unplug();
    app.Plug();
    EXPECT_EQ(lines(f->edExplain), want);
    app.Unplug();
    app.Plug();
    EXPECT_TRUE(lines(f->edExplain).empty());
  }
}

TEST(SettingsFrame, OlderScalesGetNoPackagesAndAtMost31Slots) {
  SettingsApp app(withScale(2, 3));
  TfraSettings* f = app.Frame();
  putScenario(app);
  chooseCurrencies(f, {"EUR", "USD", "CHF"});
  f->btnChangeCurrency->Click();
  std::vector<SlotRow> eur = eurSlots;
  for (SlotRow& s : eur) s.Series = 0;  // versions travel from protocol 4 on
  expectTable(app.scale->GetTable(1), "EUR", eur);
  expectTable(app.scale->GetTable(2), "USD", usdSlots(31));
  const std::vector<std::string> l = lines(f->edExplain);
  EXPECT_NE(std::find(l.begin(), l.end(), "Not supported by this scale: " + coinList(32, 70)), l.end());
  EXPECT_NE(std::find(l.begin(), l.end(), "USD programmed into the scale."), l.end());
}

TEST(SettingsFrame, TheFirstScaleGetsItsFixedEntries) {
  SettingsApp app(withScale(1));
  TfraSettings* f = app.Frame();
  putScenario(app, 1);
  setDenominations(app.Table(0), {{"EUR", 0, 100, 75000, 0, "0\t1 euro"},
                                  {"EUR", 0, 3, 0, 0, "0\t3 cent"},
                                  {"EUR", 0, 50, 0, 0, "0\t50 cent"},
                                  {"EUR", 1, 500, 0, 0, "0\t5 euro"},
                                  {"USD", 0, 25, 56700, 0, "0\t25 cents"},
                                  {"CHF", 1, 1000, 0, 0, "0\t10 Franken"}});
  f->cbOnlyOfficialClick(nullptr);
  // The first scale names no currencies: nothing chosen, no download.
  EXPECT_EQ(f->cbCurrency1->ItemIndex(), -1);
  EXPECT_FALSE(f->btnDownloadWeights->Enabled());
  chooseCurrencies(f, {"EUR", "USD", "CHF"});
  f->btnChangeCurrency->Click();
  std::array<Integer, 20> eur{};
  eur[7] = 75000;   // 1.00
  eur[6] = 10000;   // 0.50 without weight
  eur[12] = 7000;   // banknote 5.00
  EXPECT_EQ(app.scale->GetTable(1).LegacyWeights, eur);
  std::array<Integer, 20> usd{}, chf{};
  usd[5] = 56700;
  chf[13] = 7000;
  EXPECT_EQ(app.scale->GetTable(2).LegacyWeights, usd);
  EXPECT_EQ(app.scale->GetTable(3).LegacyWeights, chf);
  EXPECT_EQ(app.scale->GetTable(1).Code, "EUR");
  const std::vector<std::string> l = lines(f->edExplain);
  ASSERT_GE(l.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 5),
            (std::vector<std::string>{"Warnings for EUR:", "Own weights: coin 1.00",
                                      "Without weight (1 g programmed): coin 0.50",
                                      "Not supported by this scale: coin 0.03", "EUR programmed into the scale."}));
}

TEST(SettingsFrame, UpdateRefusesDuplicatesAndReportsAFailedPosition) {
  SettingsApp app(withScale(2));
  TfraSettings* f = app.Frame();
  putScenario(app, 1);
  chooseCurrencies(f, {"EUR", "CHF", "EUR"});
  app.scale->ClearRequests();
  f->btnChangeCurrency->Click();
  EXPECT_EQ(app.boxes, (std::vector<std::string>{"Choose three different currencies."}));
  EXPECT_TRUE(app.scale->Requests().empty());
  EXPECT_TRUE(lines(f->edExplain).empty());

  // Every write to position 2 fails: reported there, 1 and 3 still written.
  app.scale->SetFailingPosition(2);
  chooseCurrencies(f, {"EUR", "USD", "CHF"});
  f->btnChangeCurrency->Click();
  const std::vector<std::string> l = lines(f->edExplain);
  EXPECT_NE(std::find(l.begin(), l.end(), "Programming USD into the scale failed."), l.end());
  EXPECT_EQ(std::count(l.begin(), l.end(), std::string("EUR programmed into the scale.")), 1);
  EXPECT_EQ(l.back(), "CHF programmed into the scale.");
  std::vector<SlotRow> eur = eurSlots;
  eur.insert(eur.end(), eurPackages.begin(), eurPackages.end());
  expectTable(app.scale->GetTable(1), "EUR", eur);
  expectTable(app.scale->GetTable(3), "CHF", {{1000, 1, 7000}});
  EXPECT_EQ(app.scale->DisconnectRequests(), 1);
}

// A translation file whose texts cannot take the currency code (a "%d" in
// place of "%s") no longer stops the programming halfway: every position is
// written, the scale is asked to restart, and the texts show as their keys
// with the code.
TEST(SettingsFrame, TranslationsThatCannotTakeTheCodeStopNothing) {
  AppOptions options = withScale(2);
  std::string lang = ReadFileBytes(shipped + "Pondarix7350.lang");
  for (const char* key : {"WarningForCurrency", "UnofficialWeight", "SuccesfulProgramming"}) {
    const size_t at = lang.find(std::string("\n") + key + "=");
    ASSERT_NE(at, std::string::npos) << key;
    lang.replace(at + 1, lang.find('\n', at + 1) - at - 1, std::string(key) + "=%d %d");
  }
  options.Lang = lang;
  SettingsApp app(options);
  TfraSettings* f = app.Frame();
  putScenario(app, 1);
  chooseCurrencies(f, {"EUR", "USD", "CHF"});
  testing::internal::CaptureStderr();
  f->btnChangeCurrency->Click();
  const std::string said = testing::internal::GetCapturedStderr();
  std::vector<SlotRow> eur = eurSlots;
  eur.insert(eur.end(), eurPackages.begin(), eurPackages.end());
  expectTable(app.scale->GetTable(1), "EUR", eur);
  expectTable(app.scale->GetTable(3), "CHF", {{1000, 1, 7000}});
  EXPECT_EQ(app.scale->GetTable(2).Code, "USD");
  EXPECT_EQ(app.scale->DisconnectRequests(), 1);
  const std::vector<std::string> l = lines(f->edExplain);
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 3),
            (std::vector<std::string>{"WarningForCurrency EUR", "UnofficialWeight coin 1.00",
                                      "Without weight (1 g programmed): coin 0.50"}));
  EXPECT_EQ(l.back(), "SuccesfulProgramming CHF");
  EXPECT_TRUE(app.boxes.empty());
  // Each key named once, however often it was shown.
  for (const char* key : {"WarningForCurrency", "UnofficialWeight", "SuccesfulProgramming"}) {
    const size_t at = said.find(std::string("\"") + key + "\"");
    EXPECT_NE(at, std::string::npos) << key << ": " << said;
    EXPECT_EQ(said.find(std::string("\"") + key + "\"", at + 1), std::string::npos) << key << ": " << said;
  }
}

// Typing a code in the currencies list lands on the row that starts with
// what was typed, in whichever column has the focus and in any case.
TEST(SettingsFrame, TypingACodeInTheCurrenciesListFindsIt) {
  SettingsApp app;
  TfraSettings* f = app.Frame();
  f->cbOnlyOfficial->SetChecked(false);
  f->cbOnlyOfficialClick(nullptr);
  TDataSetList* list = f->lstCurrencies;
  const Integer name = app.Table(1)->FieldIndexByName("Name");
  for (TColumnIndex column : {0, 1})
    for (const char* typed : {"EUR", "eur", "EG"}) {
      SCOPED_TRACE(std::to_string(column) + " " + typed);
      list->StopIncrementalSearch();
      list->SetFocusedNode(list->GetFirst());
      list->SetFocusedColumn(column);
      for (const char* c = typed; *c; ++c) {
        const QString text = QString(QChar(*c));
        const int key = Qt::Key_A + (QChar(*c).toUpper().unicode() - 'A');
        QKeyEvent press(QEvent::KeyPress, key, QChar(*c).isUpper() ? Qt::ShiftModifier : Qt::NoModifier, text);
        QApplication::sendEvent(list->Widget(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, QChar(*c).isUpper() ? Qt::ShiftModifier : Qt::NoModifier, text);
        QApplication::sendEvent(list->Widget(), &release);
      }
      TMemRecord* rec = list->GetFocusedRecord();
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(rec->GetAnsiString(name), UpperCase(typed) == "EG" ? "EGP" : "EUR");
    }
}

TEST(SettingsFrame, CombosFollowTheScale) {
  AppOptions options = withScale(2);
  options.Prepare = [](TScaleSimulator& s) {
    TScaleSimulator::Table t;
    t.Code = "USD";
    s.SetTable(1, t);
    t.Code = "EUR";
    s.SetTable(2, t);
    t.Code = "ZZZ";  // no currency of ours
    s.SetTable(3, t);
  };
  SettingsApp app(options);
  TfraSettings* f = app.Frame();
  EXPECT_EQ(f->cbCurrency1->Text(), "USD");
  EXPECT_EQ(f->cbCurrency2->Text(), "EUR");
  EXPECT_EQ(f->cbCurrency3->ItemIndex(), -1);
  EXPECT_EQ(f->cbCurrency3->Text(), "");
  EXPECT_FALSE(f->btnChangeCurrency->Enabled());
  EXPECT_TRUE(f->btnDownloadWeights->Enabled());
  chooseCurrencies(f, {"USD", "EUR", "CHF"});
  EXPECT_TRUE(f->btnChangeCurrency->Enabled());

  app.Unplug();
  EXPECT_FALSE(f->btnChangeCurrency->Enabled());
  EXPECT_FALSE(f->btnDownloadWeights->Enabled());
  TScaleSimulator::Table t;
  t.Code = "GBP";
  app.scale->SetTable(3, t);
  app.Plug();
  EXPECT_EQ(f->cbCurrency3->Text(), "GBP");
  EXPECT_TRUE(f->btnChangeCurrency->Enabled());
  EXPECT_TRUE(f->btnDownloadWeights->Enabled());
}

// A record of the denominations table by code, type, value and place among
// equal ones.
TMemRecord* findDenomination(const IMemDataSet& t, const std::string& code, Integer type, Integer value,
                             Integer place = 1) {
  for (TMemRecord* r = t->First(); r; r = r->GetNext())
    if (r->GetAnsiString(0) == code && r->GetIntegerByName("Type") == type && r->GetIntegerByName("Value") == value &&
        --place == 0)
      return r;
  return nullptr;
}

// Weight, package weight and name, package kind and pieces of a record.
std::string denominationState(const TMemRecord* r) {
  const Integer count = r->Owner()->FieldIndexByName("GroupCount");
  return Format("%d|%s|%d|%s", r->GetIntegerByName("Weight"), r->GetAnsiStringByName("DisplayName"),
                r->GetIntegerByName("GroupType"), r->IsNull(count) ? std::string("-") : IntToStr(r->GetInteger(count)));
}

void showCurrency(TfraSettings* f, const std::string& code) {
  for (PNTNode n = f->lstCurrencies->GetFirst(); n; n = f->lstCurrencies->GetNext(n))
    if (f->lstCurrencies->GetNodeRecord(n)->GetAnsiStringByName("Name") == code) {
      f->lstCurrencies->SetFocusedNode(n);
      f->lstCurrencies->ClickTimer().OnTimer(nullptr);
      return;
    }
  ADD_FAILURE() << code << " is not listed";
}

// The shown texts of a grid's rows, cells separated by "|".
std::vector<std::string> gridRows(TDataSetList* grid) {
  std::vector<std::string> out;
  for (PNTNode n = grid->GetFirst(); n; n = grid->GetNext(n)) {
    std::string row;
    for (TColumnIndex c = 0; c < static_cast<TColumnIndex>(grid->Header().Columns().Count()); ++c)
      row += (c ? "|" : "") + UnicodeToUtf8(grid->Text(n, c));
    out.push_back(row);
  }
  return out;
}

TEST(SettingsFrame, DownloadBringsWeightsPackagesAndVersionsBack) {
  SettingsApp app(withScale(2));
  TfraSettings* f = app.Frame();
  // Weights off the official ones, one equal to it, two issues of a coin,
  // packages of both kinds.
  setDenominations(app.Table(0), {
                                     {"EUR", 0, 100, 75000, 0, "1875000\t1 euro", 1, 25},
                                     {"EUR", 0, 200, 85000, 0, "0\t2 euro"},
                                     {"EUR", 0, 5, 39250, 0, "0\t5 cent (old)"},
                                     {"EUR", 0, 5, 39350, 0, "1960000\t5 cent (new)", 1, 50},
                                     {"EUR", 1, 500, 7100, 0, "900000\t5 euro", 2, 100},
                                     {"USD", 0, 25, 56800, 0, "2268000\t25 cents", 1, 40},
                                     {"CHF", 1, 1000, 7000, 0, "0\t10 Franken"},
                                 });
  setOfficial(app.Table(2), {{"EUR", 0, 200, 85000}, {"EUR", 0, 5, 39200}, {"EUR", 0, 5, 39300}});
  f->cbOnlyOfficial->SetChecked(false);
  f->cbOnlyOfficialClick(nullptr);
  chooseCurrencies(f, {"EUR", "USD", "CHF"});
  f->btnChangeCurrency->Click();
  const std::vector<std::string> report = lines(f->edExplain);
  ASSERT_EQ(std::count(report.begin(), report.end(), std::string("CHF programmed into the scale.")), 1)
      << f->edExplain->Text();

  std::vector<std::string> programmed;
  for (TMemRecord* r = app.Table(0)->First(); r; r = r->GetNext()) programmed.push_back(denominationState(r));
  // Weights and packages cleared in memory, names kept.
  for (TMemRecord* r = app.Table(0)->First(); r; r = r->GetNext()) {
    r->SetIntegerByName("Weight", 0);
    SetPackageWeight(r, 0);
    r->SetIntegerByName("GroupType", 0);
    r->SetNull(r->Owner()->FieldIndexByName("GroupCount"));
  }
  const std::string denomFile = ReadFileBytes(app.DataFile("Denominations.dat"));
  const std::string currencyFile = ReadFileBytes(app.DataFile("Currencies.dat"));
  const std::string officialFile = ReadFileBytes(app.DataFile("Official.dat"));
  app.scale->SetFailingPosition(3, true);  // CHF cannot be read: skipped
  f->btnDownloadWeightsClick(nullptr);
  EXPECT_TRUE(app.boxes.empty());

  std::vector<std::string> back;
  for (TMemRecord* r = app.Table(0)->First(); r; r = r->GetNext()) back.push_back(denominationState(r));
  std::vector<std::string> want = programmed;
  want[1] = "0|0\t2 euro|0|-";          // equal to the official weight: 0
  want[6] = "0|0\t10 Franken|0|-";      // not read
  EXPECT_EQ(back, want);
  showCurrency(f, "EUR");
  const std::vector<std::string> rows = gridRows(f->lstDenominations);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NE(rows[1].find("|OK|"), std::string::npos) << rows[1];

  // Nothing is saved before Save; Save writes both files and leaves the
  // official weights as they are.
  EXPECT_EQ(ReadFileBytes(app.DataFile("Denominations.dat")), denomFile);
  EXPECT_EQ(ReadFileBytes(app.DataFile("Currencies.dat")), currencyFile);
  f->btnSaveDenomClick(nullptr);
  EXPECT_EQ(app.boxes, (std::vector<std::string>{"Currencies and denominations saved."}));
  EXPECT_EQ(ReadFileBytes(app.DataFile("Official.dat")), officialFile);
  std::string dump;
  ASSERT_EQ(RunCommand(std::string(PX_PXTOOL_PATH) + " dataset dump '" + app.DataFile("Denominations.dat") + "'", &dump),
            0);
  EXPECT_NE(dump.find("39350"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Tips"), std::string::npos);
  ASSERT_EQ(RunCommand(std::string(PX_PXTOOL_PATH) + " dataset dump '" + app.DataFile("Currencies.dat") + "'", &dump),
            0);
  EXPECT_NE(dump.find("Swiss Franc"), std::string::npos);
}

TEST(SettingsFrame, GridTextsFollowTheLocale) {
  SettingsApp app;
  TfraSettings* f = app.Frame();
  putScenario(app, 1);
  const TFormatSettings saved = FormatSettings;
  for (const char* locale : {"en_US", "nl_NL"}) {
    SCOPED_TRACE(locale);
    FormatSettings = GetLocaleFormatSettings(locale);
    const std::string d = FormatSettings.DecimalSeparator;
    showCurrency(f, "EUR");
    f->lstDenominations->Refresh();
    auto row = [&](const char* status, const char* value, const char* version, const char* weight, const char* name,
                   const char* group, const char* count) {
      auto dec = [&](std::string s) {
        const size_t dot = s.find('.');
        return dot == std::string::npos ? s : s.replace(dot, 1, d);
      };
      return std::string(" |") + status + "|" + dec(value) + "|" + version + "|" + dec(weight) + "|" + name + "|" +
             group + "|" + count;
    };
    EXPECT_EQ(gridRows(f->lstDenominations),
              (std::vector<std::string>{
                  row("Always", "1.00", "", "7.5000", "1 euro", "Roll", "25"),
                  row("Always", "2.00", "", "OK", "2 euro", "", ""),
                  row("Always", "0.50", "", "?", "50 cent", "", ""),
                  row("On screen only", "0.20", "", "OK", "20 cent", "", ""),
                  row("Never", "0.10", "", "?", "10 cent", "", ""),
                  row("Always", "0.05", "1", "OK", "5 cent (old)", "", ""),
                  row("Always", "0.05", "2", "OK", "5 cent (new)", "", ""),
                  row("Always", "5.00", "", "OK", "5 euro", "Clip", "100"),
                  row("Always", "0.01", "", "OK", "1 cent", "Roll", ""),
                  row("Always", "0.02", "", "OK", "2 cent", "Bag", "70000"),
              }));
    // The type column draws the coin and banknote images.
    std::vector<int32_t> images;
    for (PNTNode n = f->lstDenominations->GetFirst(); n; n = f->lstDenominations->GetNext(n)) {
      bool ghosted = false;
      int32_t image = -1;
      f->lstDenominations->CellImageIndex(n, ikNormal, 0, ghosted, image);
      images.push_back(image);
    }
    EXPECT_EQ(images, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    // Other items: value and name.
    EXPECT_EQ(gridRows(f->lstOthers), (std::vector<std::string>{"2" + d + "50|Tips"}));
  }
  FormatSettings = saved;
  EXPECT_EQ(f->lstDenominations->Header().Columns().Items(4)->Text(), u"Weight (g)");
}

TEST(SettingsFrame, OnlyOfficialFiltersGridAndCombos) {
  SettingsApp app;
  TfraSettings* f = app.Frame();
  putScenario(app, 1);  // EUR: 50 cent without any weight; USD: own weights only; CHF: official
  auto listed = [&] {
    std::set<std::string> grid, combo;
    for (PNTNode n = f->lstCurrencies->GetFirst(); n; n = f->lstCurrencies->GetNext(n)) {
      const std::string code = f->lstCurrencies->GetNodeRecord(n)->GetAnsiStringByName("Name");
      if (code == "EUR" || code == "USD" || code == "CHF") grid.insert(code);
    }
    for (const char* code : {"EUR", "USD", "CHF"})
      if (f->cbCurrency2->Items().IndexOf(code) >= 0) combo.insert(code);
    return std::make_pair(grid, combo);
  };
  using S = std::set<std::string>;
  f->cbOnlyOfficial->SetChecked(true);
  f->cbOnlyOfficialClick(nullptr);
  // Grid: every coin and banknote has an official weight. Combos: each has
  // its own or an official one.
  EXPECT_EQ(listed(), std::make_pair(S{"CHF"}, S{"USD", "CHF"}));
  // The box filters as it changes, as the user's click changes it.
  f->cbOnlyOfficial->SetChecked(false);
  EXPECT_EQ(listed(), std::make_pair(S{"EUR", "USD", "CHF"}, S{"EUR", "USD", "CHF"}));
  // A chosen currency that leaves the combos leaves an empty text.
  f->cbCurrency1->SetItemIndex(f->cbCurrency1->Items().IndexOf("EUR"));
  f->cbOnlyOfficial->SetChecked(true);
  EXPECT_EQ(f->cbCurrency1->ItemIndex(), -1);
  EXPECT_EQ(f->cbCurrency1->Text(), "");
}

// Answers the next modal dialog in place of the user.
class ModalAnswer {
 public:
  explicit ModalAnswer(std::function<TModalResult(TForm&)> user) : old_(SetShowModalHook(std::move(user))) {}
  ~ModalAnswer() { SetShowModalHook(old_); }

 private:
  TShowModalHook old_;
};

TEST(SettingsFrame, DenominationDialogEditsTheRecord) {
  SettingsApp app;
  TfraSettings* f = app.Frame();
  putScenario(app, 1);
  showCurrency(f, "EUR");
  TMemRecord* twoEuro = findDenomination(app.Table(0), "EUR", 0, 200);
  f->lstDenominations->Refresh(twoEuro);
  ASSERT_EQ(f->lstDenominations->GetFocusedRecord(), twoEuro);
  f->lstDenominations->ClickTimer().OnTimer(nullptr);
  EXPECT_TRUE(f->acDenomEdit->Enabled());

  const struct {
    const char* weight;
    Integer group;
    const char* pieces;
    const char* packageWeight;
    bool ok;
    std::string state;  // after the dialog
  } cases[] = {
      {"8.6", 1, "25", "212.5", true, "86000|2125000\t2 euro|1|25"},
      {"0.00001", 0, "", "", true, "0|0\t2 euro|0|-"},  // below 1/10000 g: the official weight
      // A package weight that is no number keeps OK off, even without a package.
      {"8.5", 0, "", "abc", false, "0|0\t2 euro|0|-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weight);
    bool okEnabled = false;
    std::string title;
    ModalAnswer answer([&](TForm& form) {
      auto& d = dynamic_cast<TfrmGetweight&>(form);
      title = d.lblTitle->Caption();
      d.cbGroupType->SetItemIndex(c.group);
      d.cbGroupTypeChange();
      d.edGroupCount->SetText(c.pieces);
      d.edPackageWeight->SetText(c.packageWeight);
      d.edWeight->SetText(c.weight);
      d.edWeightChange();
      okEnabled = d.btnOK->Enabled();
      return okEnabled ? mrOk : mrCancel;
    });
    f->acDenomEdit->Execute();
    EXPECT_EQ(title, "Weight of 2.00 EUR");
    EXPECT_EQ(okEnabled, c.ok);
    EXPECT_EQ(denominationState(twoEuro), c.state);
  }
  // The second issue of a coin names its version in the title.
  std::string title;
  ModalAnswer answer([&](TForm& form) {
    title = dynamic_cast<TfrmGetweight&>(form).lblTitle->Caption();
    return mrCancel;
  });
  f->lstDenominations->OnDblClick(f->lstDenominations, findDenomination(app.Table(0), "EUR", 0, 5, 2));
  EXPECT_EQ(title, "Weight of 0.05 EUR (2)");
}

TEST(SettingsFrame, OtherItemsAddEditDelete) {
  SettingsApp app;
  TfraSettings* f = app.Frame();
  putScenario(app, 1);
  EXPECT_FALSE(f->acOtherAdd->Enabled());
  showCurrency(f, "CHF");
  ASSERT_TRUE(f->acOtherAdd->Enabled());
  {
    ModalAnswer answer([](TForm& form) {
      auto& d = dynamic_cast<TfrmSetOther&>(form);
      d.rbCredit->SetChecked(true);
      d.edDisplayName->SetText("Card");
      d.DoValidate();
      // Credit: the value is locked, OK needs only the name.
      EXPECT_TRUE(d.edValue->Locked());
      return d.btnOK->Enabled() ? mrOk : mrCancel;
    });
    f->acOtherAdd->Execute();
  }
  TMemRecord* card = nullptr;
  for (TMemRecord* r = app.Table(0)->Last(); r && !card; r = r->GetPrior())
    if (r->GetAnsiString(0) == "CHF" && r->GetIntegerByName("Type") >= 2) card = r;
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->GetIntegerByName("Type"), 3);
  EXPECT_EQ(card->GetIntegerByName("Value"), 0);
  EXPECT_EQ(card->GetAnsiStringByName("DisplayName"), "0\tCard");
  EXPECT_EQ(gridRows(f->lstOthers), (std::vector<std::string>{"0.00|Card"}));

  f->lstOthers->Refresh(card);
  f->lstOthers->ClickTimer().OnTimer(nullptr);
  ASSERT_TRUE(f->acOtherEdit->Enabled());
  {
    ModalAnswer answer([](TForm& form) {
      auto& d = dynamic_cast<TfrmSetOther&>(form);
      EXPECT_TRUE(d.rbCredit->Checked());
      d.rbFixedValue->SetChecked(true);
      d.cbEditbale->SetChecked(true);
      d.edValue->SetText("12.50");
      d.edDisplayName->SetText("Float");
      d.DoValidate();
      return d.btnOK->Enabled() ? mrOk : mrCancel;
    });
    f->acOtherEdit->Execute();
  }
  EXPECT_EQ(card->GetIntegerByName("Type"), 10);
  EXPECT_EQ(card->GetIntegerByName("Value"), 1250);
  EXPECT_EQ(gridRows(f->lstOthers), (std::vector<std::string>{"12.50|Float"}));

  // Delete asks first; No keeps the item.
  app.answer = mrNo;
  f->acOtherDelete->Execute();
  EXPECT_EQ(app.boxes, (std::vector<std::string>{"Delete this item?"}));
  EXPECT_EQ(f->lstOthers->RootNodeCount(), 1u);
  // So does Return on the real box.
  EXPECT_EQ(PressReturnOnTheBox([&] { f->acOtherDelete->Execute(); }), "Delete this item?");
  EXPECT_EQ(f->lstOthers->RootNodeCount(), 1u);
  app.answer = mrYes;
  f->acOtherDelete->Execute();
  EXPECT_EQ(f->lstOthers->RootNodeCount(), 0u);
  EXPECT_EQ(findDenomination(app.Table(0), "CHF", 10, 1250), nullptr);
}

std::string settingsValue(const std::string& name) {
  TRegistry reg;
  if (!reg.OpenKey(TSettings::KeyPath, false) || !reg.ValueExists(name)) return "<none>";
  return reg.GetDataType(name) == rdString ? reg.ReadString(name) : IntToStr(reg.ReadInteger(name));
}

TEST(SettingsFrame, PasswordLogoAndGeneralSettings) {
  SettingsApp app;
  TfraSettings* f = app.Frame();
  for (const std::string password : {"geheim", ""}) {
    ModalAnswer answer([&](TForm& form) {
      // Removing it asks for the one set.
      if (auto* current = dynamic_cast<TfrmGetPassword*>(&form)) {
        current->edPassword->SetText("geheim");
        return mrOk;
      }
      auto& d = dynamic_cast<TfrmSetPassword&>(form);
      d.edPassword->SetText(password);
      d.edNewPassword2->SetText(password);
      d.Validate();
      return d.btnOK->Enabled() ? mrOk : mrCancel;
    });
    f->btnChangepasswordClick(nullptr);
    // In memory until the settings are saved.
    EXPECT_EQ(settingsValue("Password"), password.empty() ? PythonSha1Upper("geheim") : "");
    f->btnSaveSettingsClick(nullptr);
    EXPECT_EQ(settingsValue("Password"), password.empty() ? "" : PythonSha1Upper(password));
    EXPECT_NE(ReadFileBytes(app.Home().SettingsFile()).find(password.empty() ? "" : PythonSha1Upper(password)),
              std::string::npos);
  }

  // A password with characters the digest's single-byte form cannot hold
  // is refused with them named; the password stays as it was.
  app.boxes.clear();
  {
    ModalAnswer answer([&](TForm& form) {
      auto& d = dynamic_cast<TfrmSetPassword&>(form);
      d.edPassword->SetText("\u043f\u0430\u0440\u043e\u043b\u044c");
      d.edNewPassword2->SetText(d.edPassword->Text());
      return mrOk;
    });
    f->btnChangepasswordClick(nullptr);
  }
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0].rfind("These characters cannot be stored: ", 0), 0u) << app.boxes[0];
  app.boxes.clear();
  f->btnSaveSettingsClick(nullptr);
  EXPECT_EQ(settingsValue("Password"), "");
  app.boxes.clear();

  // The logo: an existing image file, asked for from the current one's folder.
  TempDir pictures;
  const std::string logo = pictures.File("logo.png");
  WriteFileBytes(logo, "not really");
  f->edCompanyLogo->SetText(pictures.File("old.jpg"));
  std::vector<TFileDialogRequest> asked;
  std::vector<std::string> answers = {pictures.File("missing.png"), logo};
  auto old = SetFileDialogHook([&](TFileDialogRequest& r) {
    asked.push_back(r);
    r.FileName = answers[asked.size() - 1];
    return true;
  });
  f->acLogoFileOpen->Execute();
  SetFileDialogHook(old);
  EXPECT_EQ(f->edCompanyLogo->Text(), logo);
  ASSERT_EQ(asked.size(), 2u);  // the missing file sent the user back
  EXPECT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(asked[0].Title, "Choose logo file");
  EXPECT_TRUE(asked[0].ForOpen);
  EXPECT_TRUE(asked[0].Options.Contains(ofFileMustExist));
  EXPECT_TRUE(asked[0].Options.Contains(ofDontAddToRecent));
  EXPECT_EQ(asked[0].InitialDir, pictures.Path().string());
  EXPECT_EQ(asked[0].FileName, "old.jpg");
  ASSERT_EQ(asked[0].Filters.size(), 2u);
  EXPECT_EQ(asked[0].Filters[0].Patterns, (std::vector<std::string>{"*.png", "*.jpg", "*.jpeg", "*.bmp"}));

  // The general settings, saved by their button. Initial cash is kept in
  // whole units: a fraction or a text is refused with a beep, and nothing
  // is saved until the edit holds a whole number again (or nothing: 0).
  f->edCompanyName->SetText("Corner Shop");
  f->cbUserMust->SetChecked(true);
  struct Typed {
    const char* text;
    const char* stored;
    int beeps;
  };
  for (const Typed& t : {Typed{"250", "250", 0}, Typed{"12.50", "250", 1}, Typed{"12,50", "250", 1},
                         Typed{"fifty", "250", 1}, Typed{"-5", "250", 1}, Typed{"", "0", 0}}) {
    app.beeps = 0;
    f->edInitialCash->SetText(t.text);
    f->btnSaveSettingsClick(nullptr);
    EXPECT_EQ(settingsValue("InitialDrawer"), t.stored) << t.text;
    EXPECT_EQ(app.beeps, t.beeps) << t.text;
  }
  EXPECT_EQ(settingsValue("Company"), "Corner Shop");
  EXPECT_EQ(settingsValue("LogoFile"), logo);
  EXPECT_EQ(settingsValue("MustEmployee"), "1");
  EXPECT_EQ(settingsValue("MustDrawer"), "0");
}

// A company name longer than its field shows its first characters: as the
// screen opens, and when the field takes the focus by the keyboard (which
// selects the whole name) or by a click.
TEST(SettingsFrame, ALongCompanyNameShowsItsStart) {
  FreshHome home;
  const std::string name = "Corner Shop of the Old Market Square and the Harbour Front, Branch 12";
  {
    TObjectPtr<TSettings> settings = MakeObject<TSettings>();
    settings->Company = name;
    settings->Save();
  }
  AppOptions options;
  options.Home = &home;
  SettingsApp app(options);
  TfraSettings* f = app.Frame();
  ASSERT_NE(f, nullptr);
  app.form->Show();
  QApplication::setActiveWindow(app.form->Widget());
  QLineEdit* line = f->edCompanyName->LineEdit();
  // The character at the left edge of the text area, as painted.
  auto firstShown = [&] {
    line->grab();
    const TRect r = f->edCompanyName->FormattingRect();
    return line->cursorPositionAt(QPoint(r.Left + 1, (r.Top + r.Bottom) / 2));
  };
  EXPECT_EQ(f->edCompanyName->Text(), name);
  EXPECT_EQ(firstShown(), 0) << "as opened";
  app.form->SelectNext(f->edCompanyName, false, true);
  app.form->SelectNext(app.form->ActiveControl(), true, true);
  Application->ProcessMessages();
  ASSERT_TRUE(f->edCompanyName->Focused());
  EXPECT_EQ(f->edCompanyName->SelLength(), static_cast<Integer>(name.size()));
  EXPECT_EQ(firstShown(), 0) << "after Tab";
  f->edCompanyLogo->SetFocus();
  f->edCompanyName->SetFocus();
  EXPECT_EQ(firstShown(), 0) << "after SetFocus";
}

// Whoever sits at the desk may open the settings: changing or removing the
// password asks for the current one every time, even when it was given
// earlier in the run, and a wrong or cancelled entry changes nothing.
TEST(SettingsFrame, ChangingThePasswordAsksForTheCurrentOne) {
  SettingsApp app;
  TfraSettings* f = app.Frame();
  struct Answers {
    TModalResult current = mrOk;
    std::string currentText, newText;
    int askedCurrent = 0, askedNew = 0;
  } a;
  ModalAnswer answer([&](TForm& form) {
    if (auto* d = dynamic_cast<TfrmGetPassword*>(&form)) {
      ++a.askedCurrent;
      d->edPassword->SetText(a.currentText);
      return a.current;
    }
    auto& d = dynamic_cast<TfrmSetPassword&>(form);
    ++a.askedNew;
    d.edPassword->SetText(a.newText);
    d.edNewPassword2->SetText(a.newText);
    return mrOk;
  });
  // No password yet: nothing to ask.
  a.newText = "geheim";
  f->btnChangepasswordClick(nullptr);
  EXPECT_EQ(a.askedCurrent, 0);
  ASSERT_EQ(Settings->Password, PythonSha1Upper("geheim"));
  // Given for the users screen already: still asked.
  Settings->PasswordGiven = true;
  struct Case {
    TModalResult current;
    const char* currentText;
    const char* newText;
    bool asksNew;
    std::string password;
    size_t boxes;
  } cases[] = {{mrOk, "wrong", "", false, PythonSha1Upper("geheim"), 1},
               {mrCancel, "geheim", "", false, PythonSha1Upper("geheim"), 0},
               {mrOk, "", "", false, PythonSha1Upper("geheim"), 1},
               {mrOk, "geheim", "anders", true, PythonSha1Upper("anders"), 0},
               {mrOk, "anders", "", true, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.currentText) + " -> " + c.newText);
    a = Answers{c.current, c.currentText, c.newText};
    app.boxes.clear();
    f->btnChangepasswordClick(nullptr);
    EXPECT_EQ(a.askedCurrent, 1);
    EXPECT_EQ(a.askedNew, c.asksNew ? 1 : 0);
    EXPECT_EQ(Settings->Password, c.password);
    // A wrong entry is told, as the screens' prompt tells it.
    EXPECT_EQ(app.boxes.size(), c.boxes);
  }
  f->btnSaveSettingsClick(nullptr);
  EXPECT_EQ(settingsValue("Password"), "");
}

// Values the program cannot read are told at start and survive the screen's
// Save button until the user changes that very setting there.
TEST(SettingsFrame, UnreadableSettingsSurviveTheScreensSave) {
  FreshHome home;
  fs::create_directories(fs::path(home.SettingsFile()).parent_path());
  WriteFileBytes(home.SettingsFile(),
                 "[Software\\Pondarix\\V1]\nCompany=Corner Shop\nInitialDrawer=str:five\nLanguage=int:3\n");
  AppOptions options;
  options.Home = &home;
  options.Lang = ReadFileBytes(shipped + "Pondarix7350.lang") + "\n[nlNL]\nTfraSettings.Settings=Instellingen\n";
  SettingsApp app(options);
  TfraSettings* f = app.Frame();
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_NE(app.boxes[0].find("InitialDrawer (a whole number)"), std::string::npos) << app.boxes[0];
  EXPECT_NE(app.boxes[0].find("Language (text)"), std::string::npos) << app.boxes[0];
  EXPECT_EQ(f->edCompanyName->Text(), "Corner Shop");
  auto entry = [](const char* name) {
    TRegistry reg;
    return reg.OpenKeyReadOnly(TSettings::KeyPath) ? reg.ReadStoredEntry(name) : std::string();
  };
  app.boxes.clear();
  f->btnSaveSettingsClick(nullptr);
  EXPECT_EQ(app.boxes, std::vector<std::string>{"The settings are saved."});
  EXPECT_EQ(entry("Company"), "str:Corner Shop");
  EXPECT_EQ(entry("InitialDrawer"), "str:five");
  EXPECT_EQ(entry("Language"), "int:3");
  f->edInitialCash->SetText("250");
  f->btnSaveSettingsClick(nullptr);
  EXPECT_EQ(entry("InitialDrawer"), "int:250");
  EXPECT_EQ(entry("Language"), "int:3");
  f->rgLanguage->SetItemIndex(f->rgLanguage->ItemIndex() == 0 ? 1 : 0);
  f->btnSaveSettingsClick(nullptr);
  EXPECT_EQ(entry("Language"), "str:" + f->LanguageCodes()[static_cast<size_t>(f->rgLanguage->ItemIndex())]);
}

TEST(SettingsFrame, LanguagesAndColumnLayouts) {
  const std::string lang = ReadFileBytes(shipped + "Pondarix7350.lang") +
                           "\n[nlNL]\nTfraSettings.Settings=Instellingen\n[xxXX]\nTfraSettings.Settings=Xx\n";
  AppOptions options;
  options.Lang = lang;
  SettingsApp app(options);
  TfraSettings* f = app.Frame();
  std::vector<std::string> items;
  for (Integer i = 0; i < f->rgLanguage->Items().Count(); ++i) items.push_back(f->rgLanguage->Items().Strings(i));
  EXPECT_EQ(items, (std::vector<std::string>{"English", "Nederlands", "xxXX"}));
  const std::vector<std::string> codes = f->LanguageCodes();
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[static_cast<size_t>(f->rgLanguage->ItemIndex())], Translations->Current());

  // Saving says so; another language comes at the next start.
  f->btnSaveSettingsClick(nullptr);
  EXPECT_EQ(app.boxes, std::vector<std::string>{"The settings are saved."});
  EXPECT_EQ(settingsValue("Language"), Translations->Current());
  app.boxes.clear();
  f->rgLanguage->SetItemIndex(1);
  f->btnSaveSettingsClick(nullptr);
  EXPECT_EQ(app.boxes, (std::vector<std::string>{
                           "The settings are saved.\n\nThe new language is used from the next start of the program."}));
  EXPECT_EQ(settingsValue("Language"), "nlNL");

  // Column layouts go under the language the program started with, and come
  // back when the screen is made again.
  auto filler = QVRSystem->GetService<IMainFormFiller>();
  f->lstDenominations->Header().Columns().Items(1)->SetWidth(123);
  filler->ShowFrame(2);
  EXPECT_NE(settingsValue("31List"), "<none>");
  EXPECT_NE(settingsValue("32List"), "<none>");
  EXPECT_NE(settingsValue("33List"), "<none>");
  filler->ShowFrame(3);
  f = app.Frame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->lstDenominations->Header().Columns().Items(1)->Width(), 123);
  Settings->StartLanguage = "nlNL";
  filler->ShowFrame(2);
  EXPECT_NE(settingsValue("32nlNLList"), "<none>");
}

// pxtool app tree --frame 3 on a fresh home lists, under the currencies
// grid, the shipped currencies whose coins and banknotes all have official
// weights (worked out here from the shipped tables' sources).
TEST(SettingsFrame, AppTreeShowsTheCurrenciesThatPass) {
  FreshHome home;
  std::string tree;
  ASSERT_EQ(RunCommand(std::string(PX_PXTOOL_PATH) + " app tree --frame 3 2>/dev/null", &tree), 0);
  auto tsv = [](const char* name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(ReadFileBytes(std::string(PX_SOURCE_DIR) + "/resources/datasets/" + name));
    std::string line;
    std::getline(in, line);  // field names
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream cols(line);
      std::string c;
      while (std::getline(cols, c, '\t')) f.push_back(c);
      if (!f.empty()) rows.push_back(f);
    }
    return rows;
  };
  std::multiset<std::string> official;
  for (const auto& r : tsv("Official.tsv")) official.insert(r[0] + "/" + r[1] + "/" + r[2]);
  std::set<std::string> failing;
  std::map<std::string, int> issues;
  for (const auto& r : tsv("Denominations.tsv")) {
    if (r[1] != "0" && r[1] != "1") continue;
    const std::string key = r[0] + "/" + r[1] + "/" + r[2];
    if (static_cast<int>(official.count(key)) <= issues[key]++) failing.insert(r[0]);
  }
  std::vector<std::string> want;
  for (const auto& r : tsv("Currencies.tsv"))
    if (!failing.count(r[0])) want.push_back(r[0] + "\\t" + r[1]);

  std::vector<std::string> rows;
  std::istringstream lines(tree);
  std::string line;
  bool inGrid = false;
  while (std::getline(lines, line)) {
    const size_t indent = line.find_first_not_of(' ');
    if (line.find("lstCurrencies\t") != std::string::npos) {
      inGrid = true;
      continue;
    }
    if (!inGrid) continue;
    if (line.find("\tTNTNode\t") == std::string::npos) {
      if (line.find("\tTNodeTreeColumn\t") == std::string::npos && line.find("\tTScrollBar\t") == std::string::npos &&
          indent != std::string::npos)
        inGrid = false;
      continue;
    }
    rows.push_back(line.substr(line.rfind("\t1\t1\t") + 5));
  }
  EXPECT_EQ(rows, want);
}

// The real program on an X server with the simulated scale of the sample
// file (EUR, USD and CHF in the scale): a click on Update fills the
// explanation area; after SIGTERM the dataset files are as they were.
TEST(SettingsFrame, UpdateInTheRealProgram) {
  FreshHome home;
  TempDir work;
  std::string tree;
  ASSERT_EQ(RunCommand(std::string(PX_PXTOOL_PATH) + " app tree --frame 3 2>/dev/null", &tree), 0);
  auto origin = [&](const std::string& name, int& x, int& y, int& w, int& h) {
    std::istringstream lines(tree);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(name + "\t") != line.find_first_not_of(' ')) continue;
      std::vector<std::string> f;
      std::istringstream cols(line);
      std::string c;
      while (std::getline(cols, c, '\t')) f.push_back(c);
      int l = 0, t = 0;
      std::sscanf(f[2].c_str(), "%d,%d,%d,%d", &l, &t, &w, &h);
      std::sscanf(f[3].c_str(), "%d,%d", &x, &y);
      return true;
    }
    return false;
  };
  int bx = 0, by = 0, bw = 0, bh = 0, ex = 0, ey = 0, ew = 0, eh = 0;
  ASSERT_TRUE(origin("btnChangeCurrency", bx, by, bw, bh));
  ASSERT_TRUE(origin("edExplain", ex, ey, ew, eh));
  const std::string data = home.Dir().File(".local/share/Pondarix/");
  const std::string steps =
      "import -window root '" + work.File("before.png") + "'\n"
      "xdotool mousemove $((X + " + std::to_string(bx + bw / 2) + ")) $((Y + " + std::to_string(by + bh / 2) +
      ")) click 1\n"
      "settle 3\n"
      "import -window root '" + work.File("after.png") + "'\n";
  std::string out;
  ASSERT_EQ(RunProgramUnderX(work, steps, out), 0) << out;
  for (const char* name : TVantorelDataSets::FileNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(data + name), ReadFileBytes(shipped + name));
  }
  const int x0 = GeometryValue(work.File("geometry"), "X"), y0 = GeometryValue(work.File("geometry"), "Y");
  QImage before, after;
  ASSERT_TRUE(before.load(QString::fromStdString(work.File("before.png"))));
  ASSERT_TRUE(after.load(QString::fromStdString(work.File("after.png"))));
  // Dark text pixels in the explanation area, left of its scroll bar.
  auto dark = [&](const QImage& shot) {
    int n = 0;
    for (int y = 4; y < eh - 20; ++y)
      for (int x = 4; x < ew - 20; ++x) n += qGray(shot.pixel(x0 + ex + x, y0 + ey + y)) < 100;
    return n;
  };
  // Blank before (a text cursor at most), lines of text after.
  EXPECT_LT(dark(before), 30);
  EXPECT_GT(dark(after), 200);
}

// The controls of a screen, each inside its parent's client area and none
// covering a sibling: nothing cut off, nothing hidden under another.
void expectLaidOut(TWinControl* parent, const std::string& where) {
  std::vector<TControl*> shown;
  // Unnamed controls are parts of a control (a grid's scroll bars), placed
  // by it.
  for (Integer i = 0; i < parent->ControlCount(); ++i)
    if (parent->Controls(i)->Visible() && !parent->Controls(i)->Name().empty()) shown.push_back(parent->Controls(i));
  const TRect client = parent->ClientRect();
  for (size_t i = 0; i < shown.size(); ++i) {
    const TRect r = shown[i]->BoundsRect();
    const std::string name = where + "/" + shown[i]->Name();
    EXPECT_TRUE(r.Left >= client.Left && r.Top >= client.Top && r.Right <= client.Right && r.Bottom <= client.Bottom)
        << name << " at " << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom << " in " << client.Right
        << "x" << client.Bottom;
    EXPECT_GT(r.Width(), 0) << name;
    EXPECT_GT(r.Height(), 0) << name;
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const TRect o = shown[j]->BoundsRect();
      EXPECT_FALSE(r.Left < o.Right && o.Left < r.Right && r.Top < o.Bottom && o.Top < r.Bottom)
          << name << " covers " << shown[j]->Name();
    }
    if (auto* w = dynamic_cast<TWinControl*>(shown[i])) expectLaidOut(w, name);
  }
}

// The whole screen fits the window from its smallest size up, and each grid
// keeps rows to show.
TEST(SettingsFrame, TheWholeScreenFitsFromTheSmallestWindowUp) {
  SettingsApp app;
  TfraSettings* f = app.Frame();
  const int minWidth = app.form->Constraints().MinWidth(), minHeight = app.form->Constraints().MinHeight();
  EXPECT_GT(minWidth, 0);
  EXPECT_GT(minHeight, 0);
  // A smaller window is not made.
  app.form->TForm::SetWindowState(wsNormal);
  app.form->SetBounds(0, 0, 480, 360);
  EXPECT_EQ(app.form->Width(), minWidth);
  EXPECT_EQ(app.form->Height(), minHeight);
  EXPECT_EQ(app.form->Widget()->minimumWidth(), minWidth);
  EXPECT_EQ(app.form->Widget()->minimumHeight(), minHeight);
  for (const auto& [w, h] : {std::pair{minWidth, minHeight}, std::pair{1024, 740}, std::pair{1280, 772}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    app.form->SetBounds(0, 0, w, h);
    Application->ProcessMessages();
    expectLaidOut(f, "fraSettings");
    for (TDataSetList* grid : {f->lstCurrencies, f->lstDenominations, f->lstOthers})
      EXPECT_GT(grid->ClientHeight(), 4 * 18) << grid->Name() << " " << grid->ClientHeight();
  }
}

// Company, logo, the two "must name" boxes, initial cash, the password and
// an other item, set on the screen: they are stored, come back at the next
// start and reach the count sheet, the stored counting and its report.
TEST(SettingsFrame, GeneralSettingsOutliveARestartAndReachTheSheetAndTheReport) {
  FreshHome home;
  TempDir files;
  const std::string logo = files.File("logo.png");
  {
    QImage picture(60, 30, QImage::Format_RGB32);
    picture.fill(qRgb(200, 30, 30));
    ASSERT_TRUE(picture.save(QString::fromStdString(logo)));
  }
  AppOptions options;
  options.Home = &home;
  {
    SettingsApp app(options);
    TfraSettings* f = app.Frame();
    f->edCompanyName->SetText("Corner Shop");
    auto old = SetFileDialogHook([&](TFileDialogRequest& r) {
      r.FileName = logo;
      return true;
    });
    f->acLogoFileOpen->Execute();
    SetFileDialogHook(old);
    f->cbDrawerMust->SetChecked(true);
    f->edInitialCash->SetText("150");
    {
      ModalAnswer answer([](TForm& form) {
        auto& d = dynamic_cast<TfrmSetPassword&>(form);
        d.edPassword->SetText("geheim");
        d.edNewPassword2->SetText("geheim");
        d.Validate();
        return d.btnOK->Enabled() ? mrOk : mrCancel;
      });
      f->btnChangepassword->Click();
    }
    f->btnSaveSettings->Click();
    showCurrency(f, "GBP");
    {
      ModalAnswer answer([](TForm& form) {
        auto& d = dynamic_cast<TfrmSetOther&>(form);
        d.rbFixedValue->SetChecked(true);
        d.edDisplayName->SetText("Float");
        d.edValue->SetText("25");
        d.DoValidate();
        return d.btnOK->Enabled() ? mrOk : mrCancel;
      });
      f->acOtherAdd->Execute();
    }
    f->btnSaveDenom->Click();
    EXPECT_EQ(app.boxes, (std::vector<std::string>{Translate("SettingsSaved"), Translate("EverythingSaved")}));
  }
  EXPECT_EQ(settingsValue("Company"), "Corner Shop");
  EXPECT_EQ(settingsValue("LogoFile"), logo);
  EXPECT_EQ(settingsValue("MustEmployee"), "0");
  EXPECT_EQ(settingsValue("MustDrawer"), "1");
  EXPECT_EQ(settingsValue("InitialDrawer"), "150");
  EXPECT_EQ(settingsValue("Password"), PythonSha1Upper("geheim"));

  SettingsApp app(options);
  TfraSettings* f = app.Frame();
  EXPECT_EQ(f->edCompanyName->Text(), "Corner Shop");
  EXPECT_EQ(f->edCompanyName->SelStart(), 0);  // a long name shows its start
  EXPECT_EQ(f->edCompanyLogo->Text(), logo);
  EXPECT_FALSE(f->cbUserMust->Checked());
  EXPECT_TRUE(f->cbDrawerMust->Checked());
  EXPECT_EQ(f->edInitialCash->Text(), "150");
  showCurrency(f, "GBP");
  EXPECT_EQ(gridRows(f->lstOthers), (std::vector<std::string>{"25.00|Float"}));

  // The password guards the users screen: a wrong one keeps it from being
  // made.
  auto filler = QVRSystem->GetService<IMainFormFiller>();
  for (const auto& [typed, opens] : {std::pair{"secret", false}, std::pair{"geheim", true}}) {
    ModalAnswer answer([typed = std::string(typed)](TForm& form) {
      auto& d = dynamic_cast<TfrmGetPassword&>(form);
      d.edPassword->SetText(typed);
      return mrOk;
    });
    IQVRLink* users = filler->ShowFrame(4);
    EXPECT_EQ(users != nullptr, opens) << typed;
    if (users) {
      EXPECT_TRUE(users->GetControl()->Visible());
    }
  }

  // The sheet: the company, the initial cash as a debit and the other
  // item; a drawer must be named before Finalize.
  IQVRLink* link = filler->ShowFrame(TfraCount::FrameNumber);
  ASSERT_NE(link, nullptr);
  auto* count = dynamic_cast<TfraCount*>(link->GetComponent());
  ASSERT_NE(count, nullptr);
  count->pnlMainDblClick(nullptr);  // the built-in test receipt (GBP)
  ASSERT_TRUE(count->Counting());
  EXPECT_EQ(count->edCompany->Text(), "Corner Shop");
  std::map<std::string, std::string> others;
  for (const TCountRow& r : count->Rows())
    if (r.Group == cgOthers) others[r.Name] = CurrToStr(r.Value) + " " + CurrToStr(r.Total);
  EXPECT_EQ(others, (std::map<std::string, std::string>{{Translate("InitialCash"), "150 -150"}, {"Float", "25 0"}}));
  EXPECT_FALSE(count->btnFinalize->Enabled());
  count->edCashDrawer->SetText("K1");
  ASSERT_TRUE(count->btnFinalize->Enabled());
  count->btnFinalize->Click();
  ASSERT_FALSE(count->Counting());
  ASSERT_NE(count->ReportViewer(), nullptr);

  // The report names the company and shows the logo.
  auto old = SetFileDialogHook([&](TFileDialogRequest& r) {
    r.FileName = files.File("report.pdf");
    return true;
  });
  count->ReportViewer()->acSaveReport->Execute();
  SetFileDialogHook(old);
  std::string text, images;
  ASSERT_EQ(RunCommand("pdftotext -layout '" + files.File("report.pdf") + "' - 2>&1", &text), 0) << text;
  EXPECT_NE(text.find("Corner Shop"), std::string::npos) << text;
  EXPECT_NE(text.find("Float"), std::string::npos) << text;
  EXPECT_NE(text.find("K1"), std::string::npos) << text;
  ASSERT_EQ(RunCommand("pdfimages -list '" + files.File("report.pdf") + "' 2>&1", &images), 0) << images;
  std::istringstream rows(images);
  std::string row;
  bool logoFound = false;
  while (std::getline(rows, row)) {
    std::istringstream cols(row);
    std::string page, num, type, width, height;
    cols >> page >> num >> type >> width >> height;
    logoFound = logoFound || (type == "image" && width == "60" && height == "30");
  }
  EXPECT_TRUE(logoFound) << images;
}

}  // namespace
}  // namespace px::test
