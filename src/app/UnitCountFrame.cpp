#include "app/UnitCountFrame.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "app/UnitData.h"
#include "app/UnitDatasets.h"
#include "app/UnitDialogSupport.h"
#include "app/UnitScreenSupport.h"
#include "app/UnitSettings.h"
#include "app/WaitingResults.h"
#include "data/UnitDataSetIOOld.h"
#include "platform/core/CodePages.h"
#include "platform/core/DateTime.h"
#include "platform/core/DateTimeFormat.h"
#include "platform/core/Debug.h"
#include "platform/core/Format.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/NumberConversion.h"
#include "platform/core/StringUtils.h"
#include "platform/gui/Forms.h"
#include "ui/framework/UnitTranslation.h"
#include "ui/framework/UnitUtilities.h"
#include "ui/tree/NodeTreesString.h"

namespace px {

const char* const CountTestReceipt =
    "Deno        Pcs    Value \r\n"
    "-------------------------\r\n"
    "GBP 5        4       20  \r\n"
    "GBP 10       5       50  \r\n"
    "GBP 20       5      100  \r\n"
    "GBP 50       5      250  \r\n"
    "-------------------------\r\n"
    "            19      420  \r\n";

namespace {

constexpr TColor InvalidColor = static_cast<TColor>(8421631);

// Five seconds between the lookups of a counting whose store broke off. The
// desktop tests shorten it (PX_TEST_LOOKUP_INTERVAL_MS) so that each case
// need not wait that long.
Cardinal lookUpInterval() {
  Integer ms = 0;
  if (const char* test = std::getenv("PX_TEST_LOOKUP_INTERVAL_MS"); test && TryStrToInt(test, ms) && ms >= 50 &&
                                                                     ms <= 5000)
    return static_cast<Cardinal>(ms);
  return 5000;
}
const char* const GroupCaptions[CountGroupCount] = {"Coins", "BankNotes", "Packaged", "Others"};

// The CSV action's image: a sheet ruled as a table.
void drawCSVImage(TImageList& list) {
  TBitmap image(16, 16, pf24bit);
  TCanvas& c = image.Canvas();
  c.Pen().SetStyle(psClear);
  auto box = [&](int32_t l, int32_t t, int32_t r, int32_t b, TColor color) {
    c.Brush().SetColor(color);
    c.FillRect(Rect(l, t, r, b));
  };
  box(0, 0, 16, 16, clFuchsia);
  box(2, 1, 14, 15, clGreen);
  box(3, 2, 13, 14, clWhite);
  box(3, 5, 13, 6, clGreen);
  for (int32_t y = 8; y < 14; y += 3) box(3, y, 13, y + 1, clSilver);
  box(7, 2, 8, 14, clSilver);
  list.AddMasked(image, clFuchsia);
}

// The next-counting action's image: an arrow pointing right.
void drawNextImage(TImageList& list) {
  TBitmap image(16, 16, pf24bit);
  TCanvas& c = image.Canvas();
  c.Pen().SetStyle(psClear);
  c.Brush().SetColor(clFuchsia);
  c.FillRect(Rect(0, 0, 16, 16));
  c.Brush().SetColor(clGreen);
  c.FillRect(Rect(2, 6, 9, 10));
  c.Polygon({TPoint{8, 2}, TPoint{14, 8}, TPoint{8, 14}});
  list.AddMasked(image, clFuchsia);
}

// Fields of the denominations table, by position.
enum { dfCode = 0, dfType = 1, dfValue = 2, dfStatus = 4, dfGroupType = 6, dfGroupCount = 7 };

Currency fromHundredths(int64_t hundredths) { return Currency::FromRaw(hundredths * (Currency::Scale / 100)); }

// Money as the sheet shows it: thousands separators, two decimals.
std::string moneyText(Currency value) { return CurrToStrF(value, ffNumber, 2); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A typed count: digits only; empty is none.
Byte parseCount(const std::string& text, Integer& count) {
  count = 0;
  int64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return cfNotANumber;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return cfTooLarge;
  }
  count = static_cast<Integer>(value);
  return cfNone;
}

// The version of a denomination: its 1-based place within a run of records
// of the same code, type and value; 0 when it stands alone.
Integer denominationVersion(const std::vector<TMemRecord*>& records, size_t i) {
  auto same = [&](size_t a, size_t b) {
    return records[a]->GetAnsiString(dfCode) == records[b]->GetAnsiString(dfCode) &&
           records[a]->GetInteger(dfType) == records[b]->GetInteger(dfType) &&
           records[a]->GetInteger(dfValue) == records[b]->GetInteger(dfValue);
  };
  const bool prev = i > 0 && same(i - 1, i);
  const bool next = i + 1 < records.size() && same(i + 1, i);
  if (!prev && !next) return 0;
  Integer place = 1;
  for (size_t k = i; k > 0 && same(k - 1, i); --k) ++place;
  return place;
}

// Whether row a belongs before row b.
bool rowBefore(const TCountRow& a, const TCountRow& b) {
  if (a.Group != b.Group) return a.Group < b.Group;
  const bool pa = a.PieceValue != Currency(), pb = b.PieceValue != Currency();
  if (pa && pb) {
    if (a.PackageKind != b.PackageKind) return a.PackageKind < b.PackageKind;
    if (a.PieceValue != b.PieceValue) return a.PieceValue < b.PieceValue;
  } else if (a.Value != b.Value) {
    return a.Value < b.Value;
  }
  if (a.Variant != b.Variant) return a.Variant < b.Variant;
  return a.Name < b.Name;
}

// The receipt name without its trailing blanks, commas, full stops, digits
// and underscores: "GBP 5" gives "GBP".
std::string receiptCurrency(const std::string& name) {
  size_t end = name.size();
  while (end > 0) {
    const char c = name[end - 1];
    if (c == ' ' || c == ',' || c == '.' || c == '_' || (c >= '0' && c <= '9')) --end;
    else break;
  }
  return UpperCase(name.substr(0, std::min<size_t>(end, 3)));
}

// The slot type of a receipt line: the receipt does not tell coins from
// banknotes, so a value that the currency has as a coin and not as a
// banknote goes on its coin row; anything else on a banknote row.
Byte receiptSlotType(const std::string& code, int64_t hundredths) {
  IMemDataSet table;
  if (QVRSystem)
    if (auto sets = QVRSystem->GetService<IVantorelDataSets>()) sets->GetDataSet(0, table);
  if (!table) return 1;
  bool coin = false, banknote = false;
  for (TMemRecord* r = table->First(); r; r = r->GetNext()) {
    if (r->GetAnsiString(dfCode) != code || r->GetInteger(dfValue) != hundredths) continue;
    const Integer kind = r->GetInteger(dfType) & 7;
    coin = coin || kind == 0;
    banknote = banknote || kind == 1;
  }
  return coin && !banknote ? 0 : 1;
}

// The top panel's height without the line under it.
constexpr int32_t TopHeight = 93;

}  // namespace

TfraCount::TfraCount(TComponent* owner) : TQVRFrame(owner) {
  SetName("fraCount");
  Font().SetName("Arial");
  Font().SetSize(8);
  SetBounds(0, 0, 800, 600);

  pnlMain = CreateComponent<TQVRPanel>(this);
  pnlMain->SetName("pnlMain");
  pnlMain->SetParent(this);
  pnlMain->SetAlign(alClient);
  pnlMain->SetBorderWidth(6);
  pnlMain->SetCaption("[Cash sheet]");
  pnlMain->SetTitleHeight(24);
  pnlMain->OnDblClick = [this](TObject* s) { pnlMainDblClick(s); };

  pnlTop = CreateComponent<TPanel>(this);
  pnlTop->SetName("pnlTop");
  pnlTop->SetParent(pnlMain);
  pnlTop->SetAlign(alTop);
  pnlTop->SetHeight(TopHeight);
  pnlTop->SetBevelOuter(bvNone);
  pnlTop->SetCaption("");

  auto edit = [this](auto* e, const char* name, const char* label, int left, int top, int width) {
    e->SetName(name);
    e->SetParent(pnlTop);
    e->SetBounds(left, top, width, 21);
    e->SetLabelPosition(UnitQVREdit::lpAbove);
    e->SetLabelCaption(label);
    e->SetText("");
    e->SetLocked(true);
    return e;
  };
  edDate = edit(CreateComponent<TQVREdit>(this), "edDate", "[Date]", 16, 16, 89);
  edTime = edit(CreateComponent<TQVREdit>(this), "edTime", "[Time]", 111, 16, 89);
  edCashDrawer = edit(CreateComponent<TQVREdit>(this), "edCashDrawer", "[Till]", 231, 16, 74);
  edCashDrawer->SetMaxLength(9);
  edCashDrawer->SetUnlockColorInvalid(InvalidColor);
  edID = edit(CreateComponent<TQVREdit>(this), "edID", "[ID]", 311, 16, 51);
  edCurrency = edit(CreateComponent<TQVREdit>(this), "edCurrency", "[Currency]", 368, 16, 47);
  edCompany = edit(CreateComponent<TQVREdit>(this), "edCompany", "[Company]", 16, 56, 184);
  edUser = edit(CreateComponent<TQVRComboBox>(this), "edUser", "[Employee]", 231, 56, 184);
  edUser->SetValidationAllowEmpty(false);
  FitDropDownToItems(edUser, 16);
  edUser->SetUnlockColorInvalid(InvalidColor);
  edCashDrawer->OnChange = [this](TObject* s) { edChange(s); };
  edUser->OnChange = [this](TObject* s) { edChange(s); };

  auto button = [this](const char* name, const char* caption, int top) {
    auto* b = CreateComponent<TButton>(this);
    b->SetName(name);
    b->SetParent(pnlTop);
    b->SetBounds(447, top, 75, 25);
    b->SetCaption(caption);
    b->SetEnabled(false);
    return b;
  };
  btnCancel = button("btnCancel", "[Cancel]", 13);
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnFinalize = button("btnFinalize", "[Finalize]", 53);
  btnFinalize->OnClick = [this](TObject* s) { btnFinalizeClick(s); };
  lblNotCounted = CreateComponent<TLabel>(this);
  lblNotCounted->SetName("lblNotCounted");
  lblNotCounted->SetParent(pnlTop);
  lblNotCounted->SetWordWrap(true);
  lblNotCounted->SetBounds(535, 53, 300, 36);
  lblNotCounted->Font().SetColor(clMaroon);
  lblNotCounted->SetCaption("");

  // Names the counting by its number, time and total, and says what
  // Finalize waits for: wrapped to the sheet's width, the top panel growing
  // to hold it.
  lblStore = CreateComponent<TLabel>(this);
  lblStore->SetName("lblStore");
  lblStore->SetParent(pnlTop);
  lblStore->SetWordWrap(true);
  lblStore->SetBounds(16, 78, pnlTop->ClientWidth() - 32, 15);
  lblStore->Font().SetStyle({fsBold});
  lblStore->SetCaption("");
  lblStore->SetVisible(false);
  pnlTop->OnResize = [this](TObject*) { fitStoreLine(); };

  tmrLookUp = CreateComponent<TTimer>(this);
  tmrLookUp->SetName("tmrLookUp");
  tmrLookUp->SetEnabled(false);
  tmrLookUp->SetInterval(lookUpInterval());
  tmrLookUp->OnTimer = [this](TObject* s) { tmrLookUpTimer(s); };

  pnlCount = CreateComponent<TScrollBox>(this);
  pnlCount->SetName("pnlCount");
  pnlCount->SetParent(pnlMain);
  pnlCount->SetAlign(alClient);
  pnlCount->BorderStyle = bsNone;

  alActions = CreateComponent<TActionList>(this);
  alActions->SetName("alActions");
  ilImages = CreateComponent<TImageList>(this);
  ilImages->SetName("ilImages");
  drawCSVImage(*ilImages);
  drawNextImage(*ilImages);
  alActions->SetImages(ilImages);
  acSaveCSV = CreateComponent<TAction>(this);
  acSaveCSV->SetName("acSaveCSV");
  acSaveCSV->SetActionList(alActions);
  acSaveCSV->SetCaption("[SaveCSV]");
  acSaveCSV->SetHint("[SaveCSV]");
  acSaveCSV->SetImageIndex(0);
  acSaveCSV->OnExecute = [this](TObject* s) { acSaveCSVExecute(s); };
  acNextCounting = CreateComponent<TAction>(this);
  acNextCounting->SetName("acNextCounting");
  acNextCounting->SetActionList(alActions);
  acNextCounting->SetCaption("[NextCounting]");
  acNextCounting->SetHint("[NextCounting]");
  acNextCounting->SetImageIndex(1);
  acNextCounting->SetEnabled(false);
  acNextCounting->OnExecute = [this](TObject* s) { acNextCountingExecute(s); };
  // The viewer enables its action buttons with every document it shows; this
  // one stays disabled unless a result waits.
  acNextCounting->OnUpdate = [this](TObject*) {
    acNextCounting->SetEnabled(!counting_ && viewer_ && !WaitingResults().Empty());
  };

  dlgSaveAs = CreateComponent<TSaveDialog>(this);
  dlgSaveAs->SetName("dlgSaveAs");
  dlgSaveAs->Title = "[SaveCSV]";
  dlgSaveAs->DefaultExt = "csv";
  dlgSaveAs->Filter = "CSV bestanden (*.csv)|*.csv|Alle bestanden (*.*)|*.*";
  dlgSaveAs->Options = TOpenOptions{ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};
}

TfraCount::~TfraCount() {
  WaitingResults().OnChange = nullptr;
  // The viewer reads the report stream to its end: it goes first.
  clearSheet();
  report_.reset();
}

void TfraCount::AfterConstruction() {
  TQVRFrame::AfterConstruction();
  if (auto adjust = QVRSystem->GetService<IPanelAdjust>()) adjust->Adjust(pnlMain);
  edCompany->SetText("?");
  if (Settings) {
    edCompany->SetText(Settings->Company);
    // A long name shows its start, as it is read.
    edCompany->SetSelStart(0);
    edCashDrawer->SetValidationAllowEmpty(!Settings->MustDrawer);
    edUser->SetValidationAllowEmpty(!Settings->MustEmployee);
  }
  csv_ = std::make_unique<TStringList>();
  capture_ = MakeObject<TVantorel9183PrinterCapture>();
  capture_->OnResult = [this](TObject*) { captureResult(); };
  capture_->OnError = [this](TObject*) { captureError(); };
  // The form texts are translated once this returns; the title line is
  // made of the translated caption from here on.
  title_ = Translations ? Translations->TranslateFormString(ClassName(), pnlMain->Caption()) : pnlMain->Caption();
  WaitingResults().OnChange = [this] { showWaiting(); };
  // Last, with all of the above in place: the user asked for this screen,
  // so the first result that waited while it was left starts its counting;
  // one waiting on the scale comes after those.
  showWaiting();
  // Without the employees no counting starts: results wait for Try again. A
  // database that cannot be reached leaves the screen idle with the reason
  // where the sheet would be, never a blank window.
  loadEmployees(
      [this] {
        DeviceStatusChanged(Vantorel7350 && Vantorel7350->Connected, false);
        startNextIfFree();
        showIdle();
      },
      [this](const Exception& e) { showDatabaseProblem(e); });
}

void TfraCount::showIdle() {
  if (counting_ || viewer_ || problem_ || idle_) return;
  idle_ = CreateComponent<TLabel>(this);
  idle_->SetName("lblIdle");
  idle_->SetParent(pnlCount);
  idle_->SetWordWrap(true);
  idle_->SetAutoSize(true);
  idle_->SetBounds(16, 16, 480, 40);
  idle_->Font().SetSize(10);
  idle_->SetCaption(Translate("CountIdle"));
}

void TfraCount::runDatabase(std::function<void()> call, std::function<void(std::exception_ptr)> then,
                            std::string stored) {
  databaseBusy_ = true;
  // The sheet is locked while its store is on its way.
  edChange(nullptr);
  RunForScreen(
      life_, std::move(call),
      [this, then = std::move(then)](std::exception_ptr failure) {
        databaseBusy_ = false;
        edChange(nullptr);
        then(failure);
      },
      std::move(stored));
}

void TfraCount::takeResult(const TVantorelResult& result) {
  if (!WaitingResults().Add(result)) return showMessage("TooManyCountingsWaiting");
  startNextIfFree();
}

void TfraCount::startNextIfFree() {
  if (counting_ || viewer_ || problem_ || databaseBusy_ || WaitingResults().Empty()) return;
  StartCounting(WaitingResults().TakeFirst());
}

void TfraCount::showDatabaseProblem(const Exception& e) {
  clearSheet();
  // The first paragraph says what happened; the rest (server, database,
  // the engine's own text) are the details.
  std::string text = e.Message(), details = e.Details();
  if (details.empty())
    if (const size_t cut = text.find("\r\n\r\n"); cut != std::string::npos) {
      details = text.substr(cut + 4);
      text.resize(cut);
    }
  problem_ = CreateComponent<TPanel>(this);
  problem_->SetName("pnlDatabaseProblem");
  problem_->SetParent(pnlCount);
  problem_->SetAlign(alClient);
  problem_->SetBevelOuter(bvNone);
  problem_->SetCaption("");
  auto* message = CreateComponent<TLabel>(this);
  message->SetName("lblDatabaseProblem");
  message->SetParent(problem_);
  message->SetBounds(16, 16, 560, 40);
  message->SetWordWrap(true);
  message->SetAutoSize(true);
  message->Font().SetStyle({fsBold});
  message->SetCaption(text);
  auto* memo = CreateComponent<TMemo>(this);
  memo->SetName("mmDatabaseProblem");
  memo->SetParent(problem_);
  memo->SetBounds(16, message->Top() + message->Height() + 12, 560, 140);
  memo->SetReadOnly(true);
  memo->SetScrollBars(ssVertical);
  memo->SetText(details);
  auto* retry = CreateComponent<TButton>(this);
  retry->SetName("btnTryAgain");
  retry->SetParent(problem_);
  retry->SetBounds(16, memo->Top() + memo->Height() + 12, 100, 25);
  retry->SetCaption(Translate("TryAgain"));
  retry->OnClick = [this](TObject* s) { btnTryAgainClick(s); };
}

void TfraCount::btnTryAgainClick(TObject*) {
  if (databaseBusy_) return;
  loadEmployees(
      [this] {
        clearSheet();
        DeviceStatusChanged(Vantorel7350 && Vantorel7350->Connected, false);
        startNextIfFree();
        showIdle();
      },
      [this](const Exception& e) { showDatabaseProblem(e); });
}

void TfraCount::acNextCountingExecute(TObject*) {
  if (counting_ || problem_ || databaseBusy_ || WaitingResults().Empty()) return;
  StartCounting(WaitingResults().TakeFirst());
  // The button went with the report; the drawer is what the cashier types
  // first, never the read-only total the focus would fall to.
  if (counting_ && edCashDrawer->CanFocus()) edCashDrawer->SetFocus();
}

void TfraCount::showWaiting() {
  const size_t n = WaitingResults().Count();
  std::string words;
  if (n == 1) words = Translate("OneCountingWaiting");
  else if (n > 1) words = TranslateFormat("CountingsWaiting", static_cast<Integer>(n));
  pnlMain->SetCaption(words.empty() ? title_ : title_ + " \u2013 " + words);
  if (lblWaiting_) {
    lblWaiting_->SetCaption(words);
    viewer_->cbZoom->SetLeft(words.empty() ? zoomLeft_
                                           : std::max(zoomLeft_, lblWaiting_->Left() + lblWaiting_->Width() + 8));
  }
  acNextCounting->SetEnabled(!counting_ && viewer_ && n > 0);
}

void TfraCount::loadEmployees(std::function<void()> then, std::function<void(const Exception&)> failed) {
  if (!dmDatabase) return then();
  auto read = std::make_shared<IMemDataSet>();
  runDatabase(
      [read] {
        // From the database's own file, never the copy History may read: a
        // file that may only be read is refused here, before anything is
        // counted.
        dmDatabase->OpenDatabase();
        dmDatabase->GetUsers(*read);
      },
      [this, read, then = std::move(then), failed = std::move(failed)](std::exception_ptr failure) {
        if (failure) {
          try {
            std::rethrow_exception(failure);
          } catch (const Exception& e) {
            failed(e);
          }
          return;
        }
        fillEmployees(*read);
        then();
      });
}

void TfraCount::fillEmployees(const IMemDataSet& users) {
  edUser->Items().Clear();
  userIds_.clear();
  userNames_.clear();
  const Integer id = users->FieldIndexByName("ID"), name = users->FieldIndexByName("NAME"),
                status = users->FieldIndexByName("STATUS");
  for (TMemRecord* r = users->First(); r; r = r->GetNext()) {
    if (r->GetInteger(status) != 1) continue;
    edUser->Items().Add(Format("%.4d  %s", r->GetInteger(id), AnsiToUtf8(r->GetAnsiString(name))));
    userIds_.push_back(r->GetInteger(id));
    userNames_.push_back(AnsiToUtf8(r->GetAnsiString(name)));
  }
}

std::string TfraCount::employeeName() const {
  const Integer item = edUser->ItemIndex();
  return item >= 0 && item < static_cast<Integer>(userNames_.size()) ? userNames_[static_cast<size_t>(item)]
                                                                      : std::string();
}

void TfraCount::DeviceStatusChanged(bool connected, bool) { ResultFromScale(connected); }

void TfraCount::showMessage(const std::string& key) {
  // A screen may be in the middle of a locked update (the main window locks
  // while it creates this frame); the box must be seen and usable.
  ReleaseWindowUpdateLock();
  ShowMessage(Translate(key));
}

void TfraCount::ResultFromScale(bool connected) {
  if (!connected || !Vantorel7350 || !Vantorel7350->Connected) return;
  if (Vantorel7350->ProductVariant == 1) return showMessage("NoCounting");
  TVantorelResult result;
  if (!Vantorel7350->ReadResult(result)) return showMessage("CommunicationFailed");
  takeResult(result);
}

void TfraCount::captureResult() { ResultFromReceipt(capture_->Receipt()); }

std::string ReceiptErrorText(const TReceiptError& e) {
  // The line as the printer sent it, in a few words: a garbled one may be
  // long.
  std::string text = AnsiToUtf8(e.Text);
  if (text.size() > 60) text = UnicodeToUtf8(Utf8ToUnicode(text).substr(0, 57)) + "...";
  switch (e.Fault) {
    case refRowNotRead: return TranslateFormat("ReceiptRowNotRead", e.Line, text);
    case refRowValue:
      return TranslateFormat("ReceiptRowValue", e.Line, text, e.Count, e.PerPiece, e.Count * e.PerPiece, e.Value);
    case refRowTooLarge: return TranslateFormat("ReceiptRowTooLarge", e.Line, text, e.Count, e.PerPiece);
    case refLineTooLong: return TranslateFormat("ReceiptLineTooLong", e.Line);
    case refTotalsNotRead: return TranslateFormat("ReceiptTotalsNotRead", e.Line, text);
    case refTotalsDiffer:
      return TranslateFormat("ReceiptTotalsDiffer", e.Line, text, e.CountSum, e.ValueSum, e.Count, e.Value);
    default: return "";
  }
}

void TfraCount::captureError() {
  const std::string why = ReceiptErrorText(capture_->LastError());
  ReleaseWindowUpdateLock();
  ShowMessage(Translate("ErrorRecievingResult") + (why.empty() ? "" : "\n\n" + why));
}

void TfraCount::ResultFromReceipt(const IMemDataSet& receipt) {
  if (!receipt) return;
  TVantorelResult result;
  Integer slot = 0;
  for (TMemRecord* r = receipt->First(); r; r = r->GetNext()) {
    const std::string name = r->GetAnsiString(0);
    if (name == "<SUM>") continue;
    const std::string code = receiptCurrency(name);
    const Integer perPiece = r->GetInteger(1), count = r->GetInteger(2);
    // A line the sheet cannot hold is no receipt of this scale: no currency
    // code, a value that ends the slot table or leaves its range, more lines
    // than slots, a negative count.
    if (code.size() < 3 || perPiece <= 0 || perPiece > INT32_MAX / 100 || count < 0 ||
        slot >= VantorelSlotCount)
      return showMessage("ErrorRecievingResult");
    if (slot == 0) result.CurrencyCode = code;
    else if (code != result.CurrencyCode) return showMessage("MixedCurrenciesNotSupported");
    ++slot;
    result.Value[slot] = perPiece * 100;
    result.SlotType[slot] = receiptSlotType(result.CurrencyCode, int64_t(perPiece) * 100);
    result.Count[slot] = count;
  }
  if (slot == 0) return;
  takeResult(result);
}

void TfraCount::StartCounting(const TVantorelResult& result) {
  edUser->SetLocked(false);
  edUser->SetItemIndex(-1);
  edCashDrawer->SetLocked(false);
  currency_ = result.CurrencyCode;
  edCurrency->SetText(AnsiToUtf8(currency_));
  // The number of the previous counting does not belong to this one.
  edID->SetText("");
  time_ = Now();
  edDate->SetText(FormatDateTime(FormatSettings.ShortDateFormat, time_));
  edTime->SetText(FormatDateTime(FormatSettings.LongTimeFormat, time_));
  ++sheetNumber_;
  // Nothing of an earlier counting's store belongs to this sheet.
  uncertain_.reset();
  finalizeWaits_ = false;
  tmrLookUp->SetEnabled(false);
  showStoreLine(false);
  frozen_ = false;
  counting_ = true;
  edCashDrawer->SetText("");
  btnCancel->SetEnabled(true);
  // The tone sounds while the sheet is built, not before it.
  BeepInBackground(1200, 100);
  BuildCountRows(result);
  {
    auto lock = LockWindowUpdates(pnlCount, crHourGlass);
    BuildSheet();
  }
  UpdateTotals();
  showWaiting();
}

void TfraCount::BuildCountRows(const TVantorelResult& result) {
  rows_.clear();
  // The scale's slots: coins and banknotes; packages wait for their records.
  for (Integer q = 1; q <= VantorelSlotCount && result.Value[q] != 0; ++q) {
    const Byte type = result.SlotType[q];
    if (type == 2 || type == 3) continue;
    Assert(type <= 1, "Unknown slot type");
    TCountRow row;
    row.Group = type;
    row.Value = fromHundredths(result.Value[q]);
    row.Variant = result.SeriesNumber[q];
    if (row.Variant == 0) {
      auto sameAs = [&](Integer other) {
        return other >= 1 && other <= VantorelSlotCount && result.Value[other] == result.Value[q] &&
               result.SlotType[other] == type;
      };
      if (sameAs(q - 1) && !rows_.empty()) row.Variant = rows_.back().Variant + 1;
      else if (sameAs(q + 1)) row.Variant = 1;
    }
    row.Name = Format("%.2f", row.Value);
    if (row.Variant > 0) row.Name += Format(" (%d)", row.Variant);
    row.Flags = crfCountLocked;
    row.Count = result.Count[q];
    rows_.push_back(row);
  }

  if (Settings && Settings->InitialDrawer > 0) {
    TCountRow row;
    row.Group = cgOthers;
    row.Name = Translate("InitialCash");
    row.Flags = crfDebit | crfFreeAmount;
    row.Value = Currency(Settings->InitialDrawer);
    row.Total = -row.Value;
    rows_.push_back(row);
  }

  IMemDataSet table;
  if (QVRSystem)
    if (auto sets = QVRSystem->GetService<IVantorelDataSets>()) sets->GetDataSet(0, table);
  if (!table) return;
  std::vector<TMemRecord*> records;
  for (TMemRecord* r = table->First(); r; r = r->GetNext()) records.push_back(r);
  std::vector<TCountRow> packages;
  for (size_t i = 0; i < records.size(); ++i) {
    TMemRecord* rec = records[i];
    if (rec->GetAnsiString(dfCode) != result.CurrencyCode || rec->GetInteger(dfStatus) >= 2) continue;
    const Integer type = rec->GetInteger(dfType), kind = type & 7;
    const Currency value = fromHundredths(rec->GetInteger(dfValue));
    const Integer variant = denominationVersion(records, i);
    const std::string display = AnsiToUtf8(DisplayNameText(rec));
    const std::string valueText = Format("%.2f", value);
    bool matched = false;
    if (kind <= 1)
      for (TCountRow& row : rows_) {
        if (row.Group != kind || row.Value != value) continue;
        if (row.Variant == 0 && variant > 0) {
          matched = true;
        } else if (row.Variant == variant) {
          matched = true;
          if (!display.empty()) row.Name = display;
        }
        if (matched) break;
      }
    if (!matched) {
      TCountRow row;
      row.Name = display.empty() ? valueText : display;
      row.Group = static_cast<Byte>(kind <= 1 ? kind : Integer(cgOthers));
      row.Flags = static_cast<Byte>(kind == 3 ? crfFreeAmount : kind == 4 ? crfDebit | crfFreeAmount : 0);
      if (type & 8) row.Flags |= crfNameEditable;
      row.Value = value;
      row.Variant = variant;
      rows_.push_back(row);
    }
    // Packages of coins and banknotes; other items come loose.
    const Integer groupType = rec->GetInteger(dfGroupType), pieces = rec->GetInteger(dfGroupCount);
    if (kind > 1 || groupType < 1 || groupType > 3 || pieces <= 0) continue;
    // A package worth more than a sheet holds could never be counted, and
    // its value could leave the range of the type: it is left out.
    const int64_t piece = value.Raw() < 0 ? -value.Raw() : value.Raw();
    if (piece > 0 && pieces > SheetLimit.Raw() / piece) continue;
    static const char* const groupKeys[] = {"GroupRoll", "GroupBag", "GroupClip"};
    TCountRow row;
    row.Group = cgPackaged;
    row.Name = Translate(groupKeys[groupType - 1]) + Format(" %d x %s", pieces, display.empty() ? valueText : display);
    if (variant > 0 && display.empty()) row.Name += Format(" (%d)", variant);
    row.PieceValue = value;
    row.Value = value * pieces;
    row.PackageKind = static_cast<Byte>(kind);
    row.Variant = variant;
    for (Integer q = 1; q <= VantorelSlotCount && result.Value[q] != 0; ++q)
      if (result.Value[q] == rec->GetInteger(dfValue) && result.SlotType[q] == kind + 2 &&
          result.SeriesNumber[q] == variant) {
        row.Count = result.Count[q] / pieces;
        break;
      }
    rows_.push_back(row);
  }

  for (size_t i = 0; i < rows_.size(); ++i)
    for (size_t j = i + 1; j < rows_.size(); ++j)
      if (rowBefore(rows_[j], rows_[i])) std::swap(rows_[i], rows_[j]);
}

void TfraCount::clearSheet() {
  // The rows keep no pointer to an edit that is gone.
  for (TCountRow& row : rows_) row.CountEdit = row.AmountEdit = row.NameEdit = nullptr;
  std::fill(std::begin(subtotals_), std::end(subtotals_), nullptr);
  totalEdit_ = nullptr;
  viewer_ = nullptr;
  lblWaiting_ = nullptr;  // the viewer's own
  lblNotCounted->SetCaption("");
  problem_ = nullptr;
  idle_ = nullptr;
  while (pnlCount->ControlCount() > 0) FreeObject(pnlCount->Controls(pnlCount->ControlCount() - 1));
  // Freeing a control does not realign its parent: without this the scroll
  // bars of the freed sheet stay over the empty box after a cancel.
  pnlCount->Realign();
}

void TfraCount::measureBoxes() {
  // The text area of a box is narrower than the box by its frame and the
  // line edit's own margins; a probe edit tells by how much.
  auto* probe = CreateComponent<TQVREdit>(this);
  probe->SetParent(pnlCount);
  probe->SetBounds(0, 0, 100, 21);
  const TRect text = probe->FormattingRect();
  constexpr Integer lineEditMargins = 4, slack = 4;
  const Integer chrome = 100 - (text.Right - text.Left) + lineEditMargins + slack;
  TBitmap scratch(1, 1);
  scratch.Canvas().Font().Assign(probe->Font());
  FreeObject(probe);
  countWidth_ = std::max<Integer>(CountWidth, scratch.Canvas().TextWidth(IntToStr(Integer(INT32_MAX))) + chrome);
  amountWidth_ = std::max<Integer>(AmountWidth, scratch.Canvas().TextWidth(moneyText(-SheetLimit)) + chrome);
}

void TfraCount::BuildSheet() {
  clearSheet();
  measureBoxes();
  const Integer creditColumn = CountColumn + countWidth_ + ColumnGap;
  const Integer debitColumn = creditColumn + amountWidth_ + ColumnGap;
  const Integer boxWidth = 15 + creditColumn + amountWidth_ + 10;
  const Integer othersWidth = 15 + debitColumn + amountWidth_ + 5;
  const Integer pitch = boxWidth + 10;
  // A package whose coin or banknote row is missing stands with the other
  // items, and is counted with them; its partner is settled before the boxes
  // are sized so that every box holds its rows.
  std::vector<int> partner(rows_.size(), -1);
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].Group != cgPackaged) continue;
    for (size_t k = 0; k < rows_.size(); ++k)
      if (rows_[k].Group == rows_[i].PackageKind && rows_[k].Value == rows_[i].PieceValue &&
          rows_[k].Variant == rows_[i].Variant) {
        partner[i] = static_cast<int>(k);
        break;
      }
    if (partner[i] < 0) rows_[i].Group = cgOthers;
  }
  Integer counts[CountGroupCount] = {};
  for (const TCountRow& row : rows_) ++counts[row.Group];
  const bool present[CountGroupCount] = {counts[0] > 0, counts[1] > 0, counts[2] > 0, counts[3] > 0};

  const Integer lefts[CountGroupCount] = {30, 30, 30 + pitch, 30 + (present[cgPackaged] ? 2 : 1) * pitch};
  Integer tops[CountGroupCount] = {30, (counts[cgCoins] + 3) * RowHeight, 30, 30};

  auto label = [this](const std::string& text, Integer left, Integer top, bool bold) {
    auto* l = CreateComponent<TLabel>(this);
    l->SetParent(pnlCount);
    l->SetLeft(left);
    l->SetTop(top + LabelOffset);
    if (bold) l->Font().SetStyle({fsBold});
    l->SetCaption(text);
    return l;
  };
  // A name longer than its column is cut with an ellipsis before the count
  // box; its hint shows it whole.
  TBitmap scratch(1, 1);
  auto nameLabel = [&](const std::string& name, Integer left, Integer top) {
    TLabel* l = label(name, left, top, false);
    const Integer room = CountColumn - NameColumn - ColumnGap;
    scratch.Canvas().Font().Assign(l->Font());
    if (scratch.Canvas().TextWidth(name) <= room) return;
    l->SetCaption(UnicodeToUtf8(ShortenString(scratch.Canvas(), Utf8ToUnicode(name), room)));
    l->Hint = name;
    l->ShowHint = true;
  };
  auto amountEdit = [this](Integer left, Integer top, Integer width) {
    auto* e = CreateComponent<TQVREdit>(this);
    e->SetParent(pnlCount);
    e->SetBounds(left, top, width, 21);
    e->SetAlignment(taRightJustify);
    return e;
  };
  // A box the user types in shows the invalid colour while its row is not
  // counted.
  auto typed = [this](TQVREdit* e, size_t i) {
    e->SetValidationAllowEmpty(true);
    e->SetUnlockColorInvalid(InvalidColor);
    e->SetLockColorInvalid(InvalidColor);
    e->OnValidate = [this, i](TObject*, bool& ok) { ok = rows_[i].Fault == cfNone; };
  };
  auto readOnlyEdit = [&](Integer left, Integer top, const std::string& text) {
    auto* e = amountEdit(left, top, amountWidth_);
    e->SetText(text);
    e->SetReadOnly(true);
    e->TabStop = false;
    return e;
  };

  for (Integer g = 0; g < CountGroupCount; ++g) {
    if (!present[g]) continue;
    auto* box = CreateComponent<TGroupBox>(this);
    box->SetParent(pnlCount);
    Integer height = (counts[g] + 2) * RowHeight;
    if (g == cgPackaged) height = std::max(height, (counts[cgCoins] + counts[cgBanknotes]) * RowHeight + 120);
    box->SetBounds(lefts[g] - 15, tops[g] - 5, g == cgOthers ? othersWidth : boxWidth, height);
    box->SetText("");
  }
  for (Integer g = 0; g < CountGroupCount; ++g) {
    if (!present[g]) continue;
    label(Translate(GroupCaptions[g]), lefts[g] + NameColumn, tops[g], true);
    label(Translate("Quantity"), lefts[g] + CountColumn, tops[g], true);
    label(Translate("Total"), lefts[g] + creditColumn, tops[g], true);
    // Only the other items have a debit column.
    if (g == cgOthers) label(Translate("ValueDebit"), lefts[g] + debitColumn, tops[g], true);
    tops[g] += RowHeight;
  }

  for (size_t i = 0; i < rows_.size(); ++i) {
    TCountRow& row = rows_[i];
    const Integer g = row.Group;
    row.Top = g == cgPackaged ? rows_[partner[i]].Top : tops[g];
    tops[g] += RowHeight;
    const Integer left = lefts[g];
    if (row.Flags & crfNameEditable) {
      auto* e = CreateComponent<TQVREdit>(this);
      e->SetParent(pnlCount);
      e->SetBounds(left + NameColumn, row.Top, 101, 21);
      e->SetText(row.Name);
      e->OnChange = [this, i, e](TObject*) { nameEditChange(i, e); };
      row.NameEdit = e;
    } else {
      nameLabel(row.Name, left + NameColumn, row.Top);
    }
    const Integer column = left + (row.Flags & crfDebit ? debitColumn : creditColumn);
    if (!(row.Flags & crfFreeAmount)) {
      row.CountEdit = amountEdit(left + CountColumn, row.Top, countWidth_);
      row.CountEdit->SetNumbersOnly(true);
      typed(row.CountEdit, i);
      row.CountEdit->SetLocked(row.Flags & crfCountLocked);
      row.AmountEdit = readOnlyEdit(column, row.Top, "");
      row.CountEdit->SetText(row.Count != 0 ? IntToStr(row.Count) : "");
      row.CountEdit->OnChange = [this, i](TObject*) { countEditChange(i); };
      settleCount(i);
    } else {
      row.AmountEdit = amountEdit(column, row.Top, amountWidth_);
      typed(row.AmountEdit, i);
      // In the sheet's one format; read back as typed amounts are.
      row.AmountEdit->SetText(moneyText(row.Value));
      row.AmountEdit->OnChange = [this, i](TObject*) { amountEditChange(i); };
      settleAmount(i);
    }
  }

  tops[cgPackaged] = std::max(tops[cgPackaged], tops[cgBanknotes]);
  for (Integer g = 0; g < CountGroupCount; ++g) {
    if (!present[g]) continue;
    label(Translate("Subtotal"), lefts[g] + NameColumn, tops[g], true);
    subtotals_[g] = readOnlyEdit(lefts[g] + creditColumn, tops[g], "");
    tops[g] += RowHeight;
  }

  const Integer last = present[cgOthers] ? cgOthers : present[cgPackaged] ? cgPackaged : cgBanknotes;
  if (tops[cgBanknotes] >= tops[last]) tops[last] = tops[cgBanknotes] - RowHeight;
  tops[last] += RowHeight;
  label(Translate("Total"), lefts[last] + CountColumn, tops[last], true);
  totalEdit_ = readOnlyEdit(lefts[last] + creditColumn, tops[last], "");
}

void TfraCount::settleCount(size_t i) {
  TCountRow& row = rows_[i];
  if (!row.CountEdit) return;
  Integer count = 0;
  Byte fault = parseCount(row.CountEdit->Text(), count);
  // Compared before multiplying: the product of a large count could leave
  // the range of the type (an older scale may report a value of either
  // sign).
  const int64_t piece = row.Value.Raw() < 0 ? -row.Value.Raw() : row.Value.Raw();
  if (fault == cfNone && piece > 0 && count > SheetLimit.Raw() / piece) fault = cfTooLarge;
  row.InputFault = fault;
  row.Count = fault == cfNone ? count : 0;
  row.Total = row.Value * row.Count;
  if (row.AmountEdit) row.AmountEdit->SetText(fault == cfNone ? moneyText(row.Total) : "");
}

void TfraCount::settleAmount(size_t i) {
  TCountRow& row = rows_[i];
  if (!row.AmountEdit) return;
  Currency amount;
  Byte fault = ParseTypedAmount(row.AmountEdit->Text(), amount);
  if (fault == cfNone && amount > SheetLimit) fault = cfTooLarge;
  row.InputFault = fault;
  if (fault != cfNone) amount = Currency();
  // The value stays the amount as typed, so that the box can be filled from
  // it again; the total carries the debit's sign.
  row.Value = amount;
  row.Total = row.Flags & crfDebit ? -amount : amount;
}

void TfraCount::countEditChange(size_t i) {
  rows_[i].Typed = ++typed_;
  settleCount(i);
  UpdateTotals();
}

void TfraCount::amountEditChange(size_t i) {
  rows_[i].Typed = ++typed_;
  settleAmount(i);
  UpdateTotals();
}

void TfraCount::nameEditChange(size_t i, TQVREdit* edit) { rows_[i].Name = edit->Text(); }

Integer TfraCount::FirstFaultyRow() const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Fault != cfNone) return static_cast<Integer>(i);
  return -1;
}

std::string TfraCount::faultText(size_t i) const {
  const TCountRow& row = rows_[i];
  if (row.Fault == cfTooLarge) return TranslateFormat("AmountTooLarge", moneyText(SheetLimit));
  if (row.Fault != cfNotANumber) return "";
  if (row.Flags & crfFreeAmount) return TranslateFormat("AmountNotANumber", moneyText(Currency::FromRaw(12345000)));
  return Translate("CountNotANumber");
}

void TfraCount::showRowFault(size_t i) {
  TCountRow& row = rows_[i];
  TQVREdit* box = row.Flags & crfFreeAmount ? row.AmountEdit : row.CountEdit;
  if (!box) return;
  box->Revalidate();
  box->Hint = faultText(i);
  box->ShowHint = row.Fault != cfNone;
}

void TfraCount::UpdateTotals() {
  // Debits first, then credits, each in the order they were typed (rows
  // never typed first, in the order of the sheet): a row that would take its
  // subtotal or the total past the limit is not counted, and the mark goes
  // on the row that did it, the one typed last.
  std::vector<size_t> order(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rows_[a].Typed < rows_[b].Typed; });
  Currency sums[CountGroupCount], total;
  for (bool debits : {true, false})
    for (size_t i : order) {
      TCountRow& row = rows_[i];
      if (((row.Flags & crfDebit) != 0) != debits) continue;
      row.Fault = row.InputFault;
      if (row.Fault != cfNone) continue;
      const Currency sum = sums[row.Group] + row.Total, all = total + row.Total;
      if (sum > SheetLimit || -sum > SheetLimit || all > SheetLimit || -all > SheetLimit) {
        row.Fault = cfTooLarge;
        continue;
      }
      sums[row.Group] = sum;
      total = all;
    }
  grandTotal_ = Currency();
  for (Integer g = 0; g < CountGroupCount; ++g) {
    if (!subtotals_[g]) continue;
    grandTotal_ += sums[g];
    subtotals_[g]->SetText(moneyText(sums[g]));
  }
  if (totalEdit_) totalEdit_->SetText(moneyText(grandTotal_));
  // A row left out of the totals shows no total of its own, whatever kept
  // it out.
  for (TCountRow& row : rows_)
    if (row.CountEdit && row.AmountEdit) row.AmountEdit->SetText(row.Fault == cfNone ? moneyText(row.Total) : "");
  for (size_t i = 0; i < rows_.size(); ++i) showRowFault(i);
  const Integer faulty = FirstFaultyRow();
  lblNotCounted->SetCaption(faulty < 0 ? ""
                                       : TranslateFormat("RowNotCounted", rows_[faulty].Name) + " " +
                                             faultText(static_cast<size_t>(faulty)));
  edChange(nullptr);
}

void TfraCount::edChange(TObject*) {
  const Integer item = edUser->ItemIndex();
  userId_ = item >= 0 && item < static_cast<Integer>(userIds_.size()) ? userIds_[item] : -1;
  // Idle, nothing is open to finalize or cancel.
  if (!counting_) return;
  // The buttons stay as they are while a call of the screen runs (their
  // handlers refuse meanwhile): disabling the one just clicked would move
  // the keyboard focus away from where the waiting panel puts it.
  btnFinalize->SetEnabled(!finalizeWaits_ && edCashDrawer->IsValid() && edUser->IsValid() && FirstFaultyRow() < 0);
  btnCancel->SetEnabled(true);
  showFrozen();
  // Every change of the total or the employee passes here.
  noteForTheEnd();
}

void TfraCount::showFrozen() {
  const bool frozen = counting_ && (storing_ || finalizeWaits_);
  if (frozen == frozen_) return;
  frozen_ = frozen;
  for (TCountRow& row : rows_) {
    if (row.CountEdit) row.CountEdit->SetLocked(frozen || (row.Flags & crfCountLocked));
    if (row.Flags & crfFreeAmount && row.AmountEdit) row.AmountEdit->SetLocked(frozen);
    if (row.NameEdit) row.NameEdit->SetLocked(frozen);
  }
  edUser->SetLocked(frozen);
  edCashDrawer->SetLocked(frozen);
}

bool TfraCount::sheetFree(Integer sheet) const {
  return counting_ && sheet == sheetNumber_ && !storing_ && !databaseBusy_ && !viewer_;
}

void TfraCount::leaveCounting() {
  counting_ = false;
  frozen_ = false;
  uncertain_.reset();
  finalizeWaits_ = false;
  tmrLookUp->SetEnabled(false);
  showStoreLine(false);
  btnFinalize->SetEnabled(false);
  btnCancel->SetEnabled(false);
  edUser->SetLocked(true);
  edCashDrawer->SetLocked(true);
  noteForTheEnd();
}

std::string TfraCount::describeCounting() const {
  const std::string employee = employeeName();
  return Format("counting of %s, total %s %s, counted %s %s", employee.empty() ? Translate("Anonymous") : employee,
                FloatToStrF(grandTotal_.ToDouble(), ffFixed, 15, 2), currency_,
                FormatDateTime(FormatSettings.ShortDateFormat, time_),
                FormatDateTime(FormatSettings.LongTimeFormat, time_));
}

void TfraCount::noteForTheEnd() {
  TUnstoredCounting& note = UnstoredCounting();
  if (!counting_) note.Set(TUnstoredCounting::ucNone);
  else if (storing_) note.Set(TUnstoredCounting::ucStoring);
  // Its store broke off and the database has not yet told whether it holds
  // it; the sheet is locked meanwhile, so what was sent is what it holds.
  else if (uncertain_) note.Set(TUnstoredCounting::ucUncertain, uncertain_->Described);
  else note.Set(TUnstoredCounting::ucOnSheet, describeCounting());
}

void TfraCount::lookUpUncertain(bool background, std::function<void(TLookUp, Integer, std::exception_ptr)> then) {
  const TSentCounting sent = *uncertain_;
  auto stored = std::make_shared<Integer>(0);
  auto call = [sent, stored] {
    *stored = dmDatabase->FindStoredCounting(sent.ID, sent.UserID, sent.When, sent.Values, sent.Valuta,
                                             sent.CashDrawer, sent.Total);
  };
  auto done = [stored, then = std::move(then)](std::exception_ptr failure) {
    if (!failure) {
      // The store left behind is still open on the server: it may yet land.
      if (*stored == StoreNotKnownYet) return then(TLookUp::NoAnswer, 0, nullptr);
      return then(*stored ? TLookUp::Stored : TLookUp::NotStored, *stored, nullptr);
    }
    try {
      std::rethrow_exception(failure);
    } catch (const Exception&) {
      then(TLookUp::NoAnswer, 0, failure);
    }
  };
  if (!background) return runDatabase(std::move(call), std::move(done));
  lookingUp_ = true;
  dmDatabase->RunInBackground(std::move(call),
                              [this, life = std::weak_ptr<char>(life_), done](std::exception_ptr failure) {
                                if (life.expired()) return;
                                lookingUp_ = false;
                                done(failure);
                              });
}

void TfraCount::showStoreLine(bool shown) {
  lblStore->SetVisible(shown);
  fitStoreLine();
}

void TfraCount::fitStoreLine() {
  if (lblStore->Visible()) {
    lblStore->SetWidth(std::max(100, pnlTop->ClientWidth() - 32));
    lblStore->AdjustBounds();
  }
  pnlTop->SetHeight(lblStore->Visible() ? std::max(TopHeight, lblStore->Top() + lblStore->Height() + 4) : TopHeight);
}

std::string TfraCount::uncertainText(const char* key, const char* thisKey, const TSentCounting& sent) {
  // The time as the sheet's Time field shows it, the total as History's
  // Total column writes it.
  const std::string time = FormatDateTime(FormatSettings.LongTimeFormat, sent.When);
  const std::string amount = CountingAmountText(sent.Total, sent.Valuta);
  return sent.ID ? TranslateFormat(key, sent.ID, time, amount) : TranslateFormat(thisKey, time, amount);
}

void TfraCount::takeLookUp(TLookUp answer, Integer storedId) {
  const TSentCounting sent = *uncertain_;
  switch (answer) {
    case TLookUp::Stored:
      showStored(storedId);
      return;
    case TLookUp::NotStored:
      // Answered for good: with the number the database gave, "not stored"
      // comes only once the store given up can no longer commit; without
      // one, nothing of it was on its way. From here it is an open sheet
      // like any other: the end names it as open with what the sheet holds,
      // Cancel asks its plain question, and Finalize stores it at once. It
      // is forgotten before edChange, which writes the end's note.
      tmrLookUp->SetEnabled(false);
      finalizeWaits_ = false;
      uncertain_.reset();
      lblStore->SetCaption(uncertainText("CountingNotStored", "ThisCountingNotStored", sent));
      break;
    case TLookUp::NoAnswer:
      finalizeWaits_ = true;
      lblStore->SetCaption(uncertainText("CountingStoreUnknown", "ThisCountingStoreUnknown", sent));
      break;
  }
  showStoreLine(true);
  edChange(nullptr);
}

void TfraCount::tmrLookUpTimer(TObject*) {
  if (!counting_ || !uncertain_) {
    tmrLookUp->SetEnabled(false);
    return;
  }
  // The lookup waits for the next tick while another call waits, or the
  // last lookup still does.
  if (lookingUp_ || databaseBusy_ || !dmDatabase || dmDatabase->Waiting()) return;
  // The answer is of this sheet's counting, and of the store it asked
  // about, only: the cashier may have cancelled it, and started another,
  // while the lookup hung; and none is taken while Finalize's own lookup or
  // store is on its way.
  lookUpUncertain(true, [this, sheet = sheetNumber_, store = uncertainStores_](TLookUp answer, Integer storedId,
                                                                              std::exception_ptr) {
    if (uncertain_ && store == uncertainStores_ && sheetFree(sheet)) takeLookUp(answer, storedId);
  });
}

void TfraCount::lookUpAfterBox(const std::string& text, const std::string& details) {
  const Integer sheet = sheetNumber_;
  if (!text.empty()) {
    tmrLookUp->SetEnabled(false);
    ReleaseWindowUpdateLock();
    const std::weak_ptr<char> life = life_;
    MessageDlg(text, mtWarning, TMsgDlgButtons{mbOK}, details);
    if (life.expired()) return;
  }
  // The lookups start once the box is answered: an answer taken inside the
  // box's own loop would close the sheet, or build its report, under the
  // box.
  if (!counting_ || sheet != sheetNumber_ || !uncertain_ || !finalizeWaits_) return;
  tmrLookUp->SetEnabled(false);
  tmrLookUp->SetEnabled(true);
}

void TfraCount::btnFinalizeClick(TObject*) {
  if (!counting_ || storing_ || databaseBusy_ || FirstFaultyRow() >= 0) return;
  if (!uncertain_) return storeCounting();
  lookUpUncertain(false, [this, sheet = sheetNumber_, store = uncertainStores_](TLookUp answer, Integer storedId,
                                                                               std::exception_ptr failure) {
    if (!uncertain_ || store != uncertainStores_ || !sheetFree(sheet)) return;
    // Not stored: an open sheet again, with nothing left waiting, which is
    // stored now.
    takeLookUp(answer, storedId);
    if (answer == TLookUp::NotStored) return storeCounting();
    if (answer == TLookUp::Stored) return;
    // Finalize waits for the database again: the lookups go on, and the
    // cashier who asked learns why this one did not tell (the time bound
    // ran out, or the wait was cancelled).
    std::string text, details;
    if (failure) try {
        std::rethrow_exception(failure);
      } catch (const Exception& e) {
        text = e.Message();
        details = e.Details();
      }
    lookUpAfterBox(text, details);
  });
}

void TfraCount::storeCounting() {
  // The drawer is stored as single-byte text; the sheet stays for the user
  // to change it.
  if (RefuseCharactersNotStored(edCashDrawer->Text())) return;
  // A line left by an earlier store that was found not stored has been
  // acted on; what this store meets, its own answer says.
  showStoreLine(false);
  IMemDataSet details = CreateMemDataSet();
  details->AddField(mftInteger, "Type", 0);
  details->AddField(mftAnsiString, "Name", 0);
  details->AddField(mftInteger, "Count", 0);
  details->AddField(mftCurrency, "Total", 0);
  auto add = [&](Integer type, const std::string& name, Integer count, Currency total) {
    TMemRecord* r = details->AddRecord();
    r->SetInteger(0, type);
    r->SetAnsiString(1, Utf8ToAnsi(name));
    r->SetInteger(2, count);
    r->SetCurrency(3, total);
  };
  for (Integer g = 0; g < CountGroupCount; ++g) {
    Currency sum;
    bool any = false;
    for (const TCountRow& row : rows_) {
      if (row.Group != g) continue;
      add(g, row.Name, row.Count, row.Total);
      sum += row.Total;
      any = true;
    }
    if (any) add(4, Translate("Subtotal"), 0, sum);
  }
  add(5, Translate("Total"), 0, grandTotal_);
  TStringStream values;
  SaveDataSetToStream(values, details, CountingDataPassword);

  // Named so, should the program end before the store has ended.
  TSentCounting sent{0, userId_, values.DataString(), currency_, Utf8ToAnsi(edCashDrawer->Text()), grandTotal_,
                     time_, describeCounting()};
  auto id = std::make_shared<Integer>(0);
  // The database module names the counting at the end while its store is
  // on the way.
  storing_ = true;
  noteForTheEnd();
  const Integer sheet = sheetNumber_;
  runDatabase(
      [sent, id, when = time_, company = Utf8ToAnsi(edCompany->Text())] {
        *id = dmDatabase->AddCounting(sent.UserID, when, sent.Values, sent.Valuta, sent.CashDrawer, company,
                                      sent.Total);
      },
      [this, sent, id, sheet](std::exception_ptr failure) {
        storing_ = false;
        // Nothing clears or replaces a sheet while its store is on its way;
        // should it have gone all the same, its answer lands on no other.
        if (!counting_ || sheet != sheetNumber_) {
          noteForTheEnd();
          return;
        }
        edChange(nullptr);
        if (!failure) return showStored(*id);
        takeStoreFailure(failure, sent);
      },
      sent.Described);
}

void TfraCount::takeStoreFailure(std::exception_ptr failure, TSentCounting sent) {
  // Any other failure stored nothing: the sheet stays as it was and the
  // window says why.
  try {
    std::rethrow_exception(failure);
  } catch (const EDatabaseStoreUncertain& e) {
    // The sheet stays, Finalize waits until the database tells whether it
    // holds the counting (by its number when it came back, else by its
    // employee, time and total): stored, the sheet closes with its report;
    // not stored, Finalize stores it. Never twice.
    sent.ID = e.PendingID;
    uncertain_ = sent;
    ++uncertainStores_;
    takeLookUp(TLookUp::NoAnswer);
    lookUpAfterBox(e.Message(), e.Details());
    return;
  } catch (const EEmployeeDeleted& e) {
    // Another desk deleted the employee after this sheet read the list: the
    // list is read anew and the counting stays for her replacement.
    const std::string message = e.Message();
    loadEmployees(
        [this, message] {
          edUser->SetItemIndex(-1);
          edChange(nullptr);
          ReleaseWindowUpdateLock();
          ShowMessage(message);
        },
        [](const Exception&) { throw; });
  }
}

void TfraCount::showStored(Integer id) {
  edID->SetText(IntToStr(id));
  // Stored: whatever happens to the report, this counting is closed and a
  // second click cannot store it again.
  leaveCounting();

  clearSheet();
  viewer_ = CreateComponent<TfraPDFViewer>(this);
  viewer_->SetParent(pnlCount);
  viewer_->SetAlign(alClient);
  viewer_->AddActionButton(acSaveCSV);
  TQVRActionButton* next = viewer_->AddActionButton(acNextCounting);
  // How many results wait stands in words beside the button's arrow; the
  // zoom box moves over to make room.
  lblWaiting_ = CreateComponent<TLabel>(viewer_);
  lblWaiting_->SetName("lblWaiting");
  lblWaiting_->SetParent(next->Parent());
  lblWaiting_->SetAutoSize(true);
  lblWaiting_->SetCaption("");
  lblWaiting_->SetLeft(next->Left() + next->Width() + 4);
  lblWaiting_->SetTop(next->Top() + (next->Height() - lblWaiting_->Height()) / 2);
  zoomLeft_ = viewer_->cbZoom->Left();
  viewer_->SetCaptions(Translate("PDFSave"), Translate("PDFSaveHint"), Translate("PDFPrint"),
                       Translate("PDFPrintHint"));
  viewer_->SetZoomCaptions(Translate("ZoomFitWidth"), Translate("ZoomFitPage"));

  csv_->Clear();
  csvFileName_.clear();
  // The counting is read back on the worker; the report is made here.
  auto content = std::make_shared<TCountingReportContent>();
  runDatabase([id, content] { *content = dmDatabase->LoadCountingReportContent(id); },
              [this, id, content](std::exception_ptr failure) {
                if (!failure && viewer_) {
                  std::unique_ptr<TMemoryStream> report = dmDatabase->CountingReportOf(*content, csv_.get());
                  viewer_->LoadReport(Translate("Counting"), report.get(),
                                      ReportFileName(id, employeeName()), true);
                  csvFileName_ = ReportFileName(id, employeeName(), ".csv");
                  report_ = std::move(report);
                }
                showWaiting();
                DeviceStatusChanged(Vantorel7350 && Vantorel7350->Connected, false);
                if (failure) std::rethrow_exception(failure);
              });
}

void TfraCount::btnCancelClick(TObject*) {
  // A sheet whose store, or Finalize's lookup, is on its way is not thrown
  // away, however this was reached (a click before the waiting panel shows,
  // a key).
  const Integer sheet = sheetNumber_;
  if (!sheetFree(sheet)) return;
  std::string question = Translate("CancelCountingAYS");
  // A counting whose store broke off may be in the database already.
  if (uncertain_)
    question += "\n\n" + uncertainText("CancelUncertainCounting", "CancelThisUncertainCounting", *uncertain_);
  ReleaseWindowUpdateLock();
  const std::weak_ptr<char> life = life_;
  // Return keeps the counting: only Yes throws it away.
  const TModalResult answer = MessageDlg(question, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}, mbNo);
  if (life.expired() || answer != mrYes) return;
  // The box has a loop of its own: decided on what is true now. A lookup
  // may have found the counting stored meanwhile; it is never wiped.
  if (!sheetFree(sheet)) {
    if (!counting_ && sheet == sheetNumber_ && viewer_)
      ShowMessage(TranslateFormat("CountingStoredMeanwhile", StrToIntDef(edID->Text(), 0)));
    return;
  }
  clearSheet();
  leaveCounting();
  // Nothing of the cancelled counting stays on the screen.
  for (TQVREdit* e : {edDate, edTime, edCurrency, edID, edCashDrawer}) e->SetText("");
  edUser->SetItemIndex(-1);
  // The next result does not wait for a click: nothing else is shown.
  DeviceStatusChanged(Vantorel7350 && Vantorel7350->Connected, false);
  startNextIfFree();
  showIdle();
}

void TfraCount::acSaveCSVExecute(TObject*) {
  // The name the report's own save offers, with ".csv".
  if (!csvFileName_.empty()) dlgSaveAs->FileName = csvFileName_;
  if (!dlgSaveAs->Execute()) return;
  csv_->SaveToFile(dlgSaveAs->FileName);
}

void TfraCount::CloseQuery(bool& canClose) {
  canClose = !counting_;
  if (canClose) return;
  // A warning, with what the user can do about it.
  ReleaseWindowUpdateLock();
  MessageDlg(Translate("StillCounting") + "\n\n" + Translate("StillCountingHint"), mtWarning,
             TMsgDlgButtons{mbOK});
}

void TfraCount::pnlMainDblClick(TObject*) { capture_->FeedText(CountTestReceipt); }

void InitializeCountFrame() { QVRSystem->RegisterControl<TfraCount>(TfraCount::FrameNumber); }
void FinalizeCountFrame() {
  WaitingResults().Clear();
  UnstoredCounting().Set(TUnstoredCounting::ucNone);
  if (QVRSystem) QVRSystem->UnregisterControl(TfraCount::FrameNumber);
}

}  // namespace px
