// libFuzzer target: the dataset files as the screens show them. The input
// builds the denominations, currencies and official weights tables (any
// number, name, type and order of fields, any records), written as the
// program keeps them; the data service reads the three files, then the
// settings screen and the count sheet of a counting result from the input
// are built offscreen. Tables without the fields the screens read are
// refused with the reader's error and nothing is shown; tables with them
// show what they hold: the currencies, the only-official filter, the combos,
// a chosen currency's coins, banknotes and other items, and the sheet's rows
// for the result and the currency's shown denominations.
#include <QApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "app/UnitCountFrame.h"
#include "app/UnitDatasets.h"
#include "app/UnitSettingsFrame.h"
#include "data/UnitDataSetIOOld.h"
#include "data/UnitLocales.h"
#include "platform/core/CodePages.h"
#include "platform/core/Debug.h"
#include "platform/core/Format.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/NumberConversion.h"
#include "platform/core/Streams.h"
#include "platform/gui/Forms.h"
#include "ui/framework/UnitQVRSystem.h"

namespace {

using namespace px;

// Mostly small numbers and codes that meet across the tables, which is what
// the tables hold; now and then any.
struct Input : FuzzInput {
  Integer integer() {
    const uint8_t b = byte();
    return b < 0xF0 ? Integer(b) - 4 : value<Integer>();
  }
  std::string string() {
    static const char* const words[] = {"EUR", "GBP", "USD", "", "EU", "1150000\tRoll", "x\tName", "\t"};
    const uint8_t b = byte();
    return b < 0xC0 ? words[b % 8] : text(b & 0x3F);
  }
};

const TMemFieldType storable[] = {mftInteger, mftAnsiString, mftDouble, mftCurrency};
const char* const fieldNames[] = {"Name", "Type", "Value", "Weight", "Status", "DisplayName",
                                  "GroupType", "GroupCount", "FullName", "Country", "Source"};
struct Field {
  const char* Name;
  TMemFieldType Type;
};
// The layouts of the shipped files.
const std::vector<Field> shipped[3] = {
    {{"Name", mftAnsiString}, {"Type", mftInteger}, {"Value", mftInteger}, {"Weight", mftInteger},
     {"Status", mftInteger}, {"DisplayName", mftAnsiString}, {"GroupType", mftInteger}, {"GroupCount", mftInteger}},
    {{"Name", mftAnsiString}, {"FullName", mftAnsiString}, {"Country", mftAnsiString}},
    {{"Name", mftAnsiString}, {"Type", mftInteger}, {"Value", mftInteger}, {"Weight", mftInteger},
     {"Source", mftAnsiString}}};

void addField(const IMemDataSet& t, TMemFieldType type, const std::string& name) {
  try {
    t->AddField(type, name, 0);
  } catch (const Exception&) {
    t->AddField(type, "X" + std::to_string(t->GetFieldCount()), 0);  // the name was taken
  }
}

// An odd layout byte starts from the shipped layout and adds fields; an even
// one makes every field up.
IMemDataSet makeTable(Input& in, int index) {
  IMemDataSet t = CreateMemDataSet();
  const uint8_t layout = in.byte();
  int extra = (layout >> 1) % 10;
  if (layout & 1) {
    for (const Field& f : shipped[index]) t->AddField(f.Type, f.Name, 0);
    extra %= 3;
  }
  for (int i = 0; i < extra; ++i) {
    const uint8_t n = in.byte();
    addField(t, storable[in.byte() % 4], n < 0xB0 ? fieldNames[n % 11] : "X" + std::to_string(i));
  }
  const int records = in.byte() % 24;
  for (int r = 0; r < records && !in.empty(); ++r) {
    TMemRecord* rec = t->AddRecord();
    for (Integer f = 0; f < t->GetFieldCount(); ++f) {
      if (in.byte() == 0xFF) continue;  // null
      switch (t->GetFieldType(f)) {
        case mftInteger: rec->SetInteger(f, in.integer()); break;
        case mftAnsiString: rec->SetAnsiString(f, in.string()); break;
        case mftDouble: rec->SetDouble(f, in.value<Double>()); break;
        default: rec->SetCurrency(f, Currency::FromRaw(in.value<int64_t>())); break;
      }
    }
  }
  return t;
}

// What the screens need of each table, checked here on its own.
bool field(const IMemDataSet& t, Integer at, const char* name, TMemFieldType type) {
  if (at < 0) {
    for (at = 0; at < t->GetFieldCount() && t->GetFieldName(at) != name; ++at) {
    }
  }
  return at < t->GetFieldCount() && t->GetFieldType(at) == type && (!name || t->GetFieldName(at) == name);
}
bool wellFormed(const IMemDataSet& t, int index) {
  switch (index) {
    case 0:
      for (Integer f = 1; f < 8; ++f)
        if (!field(t, f, shipped[0][static_cast<size_t>(f)].Name, shipped[0][static_cast<size_t>(f)].Type)) return false;
      return field(t, 0, nullptr, mftAnsiString);
    case 1:
      return field(t, -1, "Name", mftAnsiString) && field(t, -1, "FullName", mftAnsiString) &&
             field(t, -1, "Country", mftAnsiString);
    default:
      return field(t, 0, nullptr, mftAnsiString) && field(t, 1, nullptr, mftInteger) &&
             field(t, 2, nullptr, mftInteger) && field(t, 3, nullptr, mftInteger);
  }
}

// The tables' meaning, read here independently of the screens.
struct Tables {
  IMemDataSet den, cur, off;
  std::vector<TMemRecord*> denoms;

  std::string code(TMemRecord* r) const { return r->GetAnsiString(0); }
  Integer type(TMemRecord* r) const { return r->GetInteger(1); }
  Integer value(TMemRecord* r) const { return r->GetInteger(2); }
  Integer weight(TMemRecord* r) const { return r->GetInteger(3); }
  Integer status(TMemRecord* r) const { return r->GetInteger(4); }
  std::string display(TMemRecord* r) const {
    const std::string s = r->GetAnsiString(5);
    const size_t tab = s.find('\t');
    return tab == std::string::npos ? s : s.substr(tab + 1);
  }
  bool same(size_t a, size_t b) const {
    return code(denoms[a]) == code(denoms[b]) && type(denoms[a]) == type(denoms[b]) &&
           value(denoms[a]) == value(denoms[b]);
  }
  Integer version(size_t i) const {
    if (!(i > 0 && same(i - 1, i)) && !(i + 1 < denoms.size() && same(i + 1, i))) return 0;
    Integer v = 1;
    for (size_t k = i; k > 0 && same(k - 1, i); --k) ++v;
    return v;
  }
  Integer official(size_t i) const {
    const Integer place = std::max<Integer>(1, version(i));
    Integer seen = 0;
    for (TMemRecord* r = off->First(); r; r = r->GetNext())
      if (r->GetAnsiString(0) == code(denoms[i]) && r->GetInteger(1) == type(denoms[i]) &&
          r->GetInteger(2) == value(denoms[i]) && ++seen == place)
        return r->GetInteger(3);
    return 0;
  }
  // Every coin and banknote of the currency has an official weight (or,
  // with ownCounts, its own).
  bool passes(const std::string& c, bool ownCounts) const {
    for (size_t i = 0; i < denoms.size(); ++i) {
      if (code(denoms[i]) != c || (type(denoms[i]) != 0 && type(denoms[i]) != 1)) continue;
      if (!(official(i) > 0 || (ownCounts && weight(denoms[i]) > 0))) return false;
    }
    return true;
  }
  std::string currencyCode(TMemRecord* r) const { return r->GetAnsiStringByName("Name"); }
};

std::vector<TMemRecord*> gridRecords(TDataSetList* grid) {
  std::vector<TMemRecord*> out;
  for (PNTNode n = grid->GetFirst(); n; n = grid->GetNext(n)) out.push_back(grid->GetNodeRecord(n));
  return out;
}

void expectSameRecords(std::vector<TMemRecord*> shown, std::vector<TMemRecord*> expected) {
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  if (shown != expected) __builtin_trap();
}

std::string hundredths(Integer v) { return Format("%.2f", v / 100.0); }

TForm* host = nullptr;
std::string folder;

void checkSettings(const Tables& t, uint8_t choice) {
  auto* f = CreateComponent<TfraSettings>(host);
  f->SetParent(host);
  for (bool onlyOfficial : {true, false}) {
    f->cbOnlyOfficial->SetChecked(onlyOfficial);
    std::vector<TMemRecord*> listed;
    std::vector<std::string> codes;
    for (TMemRecord* r = t.cur->First(); r; r = r->GetNext()) {
      if (!onlyOfficial || t.passes(t.currencyCode(r), false)) listed.push_back(r);
      if (!onlyOfficial || t.passes(t.currencyCode(r), true)) codes.push_back(AnsiToUtf8(t.currencyCode(r)));
    }
    expectSameRecords(gridRecords(f->lstCurrencies), listed);
    for (TQVRComboBox* combo : {f->cbCurrency1, f->cbCurrency2, f->cbCurrency3}) {
      if (combo->Items().Count() != static_cast<Integer>(codes.size())) __builtin_trap();
      for (size_t i = 0; i < codes.size(); ++i)
        if (combo->Items()[static_cast<Integer>(i)] != codes[i]) __builtin_trap();
    }
  }
  // The currency the input chooses, and its denominations.
  PNTNode node = f->lstCurrencies->GetFirst();
  for (int i = 0; node && i < choice; ++i) node = f->lstCurrencies->GetNext(node);
  if (node) {
    TMemRecord* currency = f->lstCurrencies->GetNodeRecord(node);
    f->lstCurrencies->SetFocusedNode(node);
    f->lstCurrencies->ClickTimer().OnTimer(nullptr);
    const std::string code = t.currencyCode(currency);
    if (f->CurrentCurrency() != code) __builtin_trap();
    if (f->pnlDenominations->Caption() != AnsiToUtf8(currency->GetAnsiStringByName("FullName") + " " + code))
      __builtin_trap();
    std::vector<TMemRecord*> coins, others;
    for (size_t i = 0; i < t.denoms.size(); ++i) {
      TMemRecord* r = t.denoms[i];
      if (code.empty() || t.code(r) != code) continue;
      if (t.type(r) == 0 || t.type(r) == 1) coins.push_back(r);
      else if (t.type(r) >= 2) others.push_back(r);
    }
    expectSameRecords(gridRecords(f->lstDenominations), coins);
    expectSameRecords(gridRecords(f->lstOthers), others);
    // Value, version, weight and name as the record holds them.
    for (PNTNode n = f->lstDenominations->GetFirst(); n; n = f->lstDenominations->GetNext(n)) {
      const size_t i = static_cast<size_t>(
          std::find(t.denoms.begin(), t.denoms.end(), f->lstDenominations->GetNodeRecord(n)) - t.denoms.begin());
      TMemRecord* r = t.denoms[i];
      const Integer version = t.version(i);
      const std::string weight = t.weight(r) > 0 ? Format("%.4f", t.weight(r) / 10000.0) : t.official(i) > 0 ? "OK" : "?";
      if (UnicodeToUtf8(f->lstDenominations->Text(n, 2)) != hundredths(t.value(r)) ||
          UnicodeToUtf8(f->lstDenominations->Text(n, 3)) != (version ? IntToStr(version) : "") ||
          UnicodeToUtf8(f->lstDenominations->Text(n, 4)) != weight ||
          UnicodeToUtf8(f->lstDenominations->Text(n, 5)) != AnsiToUtf8(t.display(r)))
        __builtin_trap();
    }
    for (PNTNode n = f->lstOthers->GetFirst(); n; n = f->lstOthers->GetNext(n)) {
      TMemRecord* r = f->lstOthers->GetNodeRecord(n);
      if (UnicodeToUtf8(f->lstOthers->Text(n, 0)) != hundredths(t.value(r)) ||
          UnicodeToUtf8(f->lstOthers->Text(n, 1)) != AnsiToUtf8(t.display(r)))
        __builtin_trap();
    }
  }
  FreeObject(f);
}

// A counting result as the scale gives it: a code, then slots until a value
// of 0 (values of any sign from older scales, slot types 0 to 3, versions 0
// to 15).
TVantorelResult makeResult(Input& in, const Tables& t) {
  TVantorelResult result;
  const uint8_t c = in.byte();
  TMemRecord* currency = t.cur->First();
  for (int i = 0; currency && i < c % 8; ++i) currency = currency->GetNext();
  result.CurrencyCode = c < 0x80 && currency ? t.currencyCode(currency) : in.text(3);
  const int used = in.byte() % 16;
  for (int q = 1; q <= used; ++q) {
    result.Value[q] = in.integer();
    if (result.Value[q] == 0) break;
    const uint8_t b = in.byte();
    result.SlotType[q] = b & 3;
    result.SeriesNumber[q] = (b >> 2) & 15;
    result.Count[q] = in.integer();
    result.GroupCount[q] = static_cast<Word>(in.integer());
  }
  return result;
}

// One count screen for every input, as the program keeps one while it
// shows: each result starts a new sheet in it.
TfraCount* countScreen = nullptr;

void checkSheet(const Tables& t, const TVantorelResult& result) {
  if (!countScreen) {
    countScreen = CreateComponent<TfraCount>(host);
    countScreen->SetParent(host);
  }
  TfraCount* f = countScreen;
  f->StartCounting(result);
  const std::vector<TCountRow>& rows = f->Rows();
  auto amountShown = [](const TCountRow& row) { return row.AmountEdit ? row.AmountEdit->Text() : std::string(); };
  // Every coin and banknote of the result has its row with the count.
  for (Integer q = 1; q <= VantorelSlotCount && result.Value[q] != 0; ++q) {
    if (result.SlotType[q] > 1) continue;
    const Currency value = Currency::FromRaw(int64_t(result.Value[q]) * (Currency::Scale / 100));
    if (std::none_of(rows.begin(), rows.end(), [&](const TCountRow& row) {
          return row.Group == result.SlotType[q] && row.Value == value && (row.Flags & crfCountLocked);
        }))
      __builtin_trap();
  }
  // Every shown denomination of the currency has its row: coins and
  // banknotes by value, other items by their name and value (a free amount
  // by the amount its box shows, in the sheet's format).
  for (size_t i = 0; i < t.denoms.size(); ++i) {
    TMemRecord* r = t.denoms[i];
    if (t.code(r) != result.CurrencyCode || t.status(r) >= 2) continue;
    const Integer kind = t.type(r) & 7;
    const std::string name = t.display(r).empty() ? hundredths(t.value(r)) : AnsiToUtf8(t.display(r));
    const Currency value = Currency::FromRaw(int64_t(t.value(r)) * (Currency::Scale / 100));
    const bool found = std::any_of(rows.begin(), rows.end(), [&](const TCountRow& row) {
      if (kind <= 1) return row.Group == kind && row.Value == value;
      if (row.Group != cgOthers || row.PieceValue != Currency() || row.Name != name) return false;
      return kind == 3 || kind == 4 ? amountShown(row) == CurrToStrF(value, ffNumber, 2) : row.Value == value;
    });
    if (!found) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Widgets need the widgets' application; the offscreen platform needs no
  // display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication application(*argc, *argv);
  FormatSettings = GetLocaleFormatSettings("en_US");
  InitializeApplication();
  InitializeQVRSystem();
  SetToneSink([](Cardinal, Cardinal) {});
  SetBeepHandler([] {});
  host = new TForm(nullptr);
  host->SetBounds(0, 0, 1000, 700);
  char dir[] = "/tmp/fuzz_dataset_screens.XXXXXX";
  if (!mkdtemp(dir)) abort();
  folder = std::string(dir) + "/";
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  Input in{{data, data + size}};
  const uint8_t choice = in.byte();
  IMemDataSet tables[3];
  int firstMalformed = -1;
  for (int i = 0; i < 3; ++i) {
    tables[i] = makeTable(in, i);
    // Written plainly: the program's own saving waits for the disk.
    TStringStream stored;
    SaveDataSetToStream(stored, tables[i], i == 2 ? OfficialDataPassword : "");
    std::ofstream(folder + TVantorelDataSets::FileNames[i], std::ios::binary | std::ios::trunc) << stored.DataString();
    if (!wellFormed(tables[i], i) && firstMalformed < 0) firstMalformed = i;
  }
  const bool wellFormedAll = firstMalformed < 0;
  std::shared_ptr<TVantorelDataSets> sets;
  try {
    sets = std::make_shared<TVantorelDataSets>(folder);
  } catch (const Exception& e) {
    // Refused as the reader refuses a damaged file, naming the file.
    if (wellFormedAll || e.Message() != folder + TVantorelDataSets::FileNames[firstMalformed] + ": Cannot load dataset")
      __builtin_trap();
    return 0;
  }
  if (!wellFormedAll) __builtin_trap();
  QVRSystem->RegisterService(IVantorelDataSets::IID, "", sets);
  Tables t;
  sets->GetDataSet(0, t.den);
  sets->GetDataSet(1, t.cur);
  sets->GetDataSet(2, t.off);
  for (TMemRecord* r = t.den->First(); r; r = r->GetNext()) t.denoms.push_back(r);
  checkSettings(t, choice);
  checkSheet(t, makeResult(in, t));
  QVRSystem->UnregisterService(IVantorelDataSets::IID, "");
  // The frames' widgets go at the next turn of the event loop, which a
  // fuzzer never takes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
