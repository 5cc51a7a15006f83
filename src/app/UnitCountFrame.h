#pragma once
// The count screen: the cash sheet of one counting. A result of the scale or
// a parsed receipt of its printer output becomes rows grouped into coins,
// banknotes, packaged cash and other items, completed by every further shown
// denomination of the currency and the initial cash; the user fills in counts
// and amounts, chooses employee and drawer, and finalizes (stored in the
// database, shown as a report) or cancels.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/UnitDialogSupport.h"
#include "app/WaitingResults.h"
#include "data/UnitDataSet.h"
#include "device/UnitVantorel7350.h"
#include "device/UnitVantorel9183.h"
#include "pdf/gui/UnitPDFFrame.h"
#include "platform/core/Currency.h"
#include "platform/core/StringList.h"
#include "platform/gui/ActnList.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/ImgList.h"
#include "platform/gui/StdCtrls.h"
#include "ui/framework/QVRControls.h"
#include "ui/framework/UnitQVREdit.h"
#include "ui/framework/UnitQVRSystem.h"

namespace px {

// Sheet groups; the stored details add 4 for a subtotal and 5 for the total.
enum : Byte { cgCoins = 0, cgBanknotes = 1, cgPackaged = 2, cgOthers = 3 };
constexpr Integer CountGroupCount = 4;

// Row flags.
enum : Byte {
  crfNameEditable = 1,
  crfDebit = 2,       // the amount stands in the debit column
  crfFreeAmount = 4,  // no count: the user types the amount
  crfCountLocked = 8,
};

// The largest amount a box of the sheet shows whole: every row, subtotal and
// total stays within it (either sign).
const Currency SheetLimit = Currency::FromRaw(Int64(9999999999) * (Currency::Scale / 100));

// One line of the sheet.
struct TCountRow {
  Byte Group = cgCoins;
  std::string Name;  // UTF-8, as shown
  Integer Variant = 0;
  Byte Flags = 0;
  Currency Value;  // of one piece, one package, or the free amount
  Integer Count = 0;
  Currency Total;  // negative for debits
  TQVREdit* CountEdit = nullptr;  // nil without a count or while no sheet is shown
  TQVREdit* NameEdit = nullptr;  // nil unless its name may be typed
  TQVREdit* AmountEdit = nullptr;
  Currency PieceValue;  // packaged rows: one piece inside the package
  Byte PackageKind = 0;  // packaged rows: 0 coins, 1 banknotes
  Integer Top = 0;
  Integer Typed = 0;  // when its box was last typed in (a growing number); 0 never
  Byte InputFault = cfNone;  // of its box alone
  Byte Fault = cfNone;  // with the totals: a faulty row counts in no total and keeps Finalize disabled
};

class TfraCount : public TQVRFrame, public IDeviceListener, public IFrameCloseQuery {
 public:
  static constexpr Integer FrameNumber = 5;
  // Sheet layout in pixels. The count and amount boxes are at least
  // CountWidth and AmountWidth wide, wider when the font needs it to show
  // the largest count or amount whole; the columns to their right move over.
  static constexpr Integer RowHeight = 30, NameColumn = 0, CountColumn = 100, LabelOffset = 2, CountWidth = 85,
                           AmountWidth = 100, ColumnGap = 5;

  explicit TfraCount(TComponent* owner);
  ~TfraCount() override;
  // Fills the employees, takes the settings and reads a result that waits on
  // a connected scale.
  void AfterConstruction() override;

  // IDeviceListener
  void DeviceStatusChanged(bool connected, bool audible) override;
  void DeviceActivity() override {}
  // IFrameCloseQuery: refused while a counting is open.
  void CloseQuery(bool& canClose) override;

  void ResultFromScale(bool connected);
  // The capture's table: "Denomination", "Value/piece", "Count", "Value",
  // then "<SUM>".
  void ResultFromReceipt(const IMemDataSet& receipt);
  void StartCounting(const TVantorelResult& result);
  void BuildCountRows(const TVantorelResult& result);
  void BuildSheet();
  void UpdateTotals();
  void edChange(TObject* sender);
  void pnlMainDblClick(TObject* sender);
  void btnFinalizeClick(TObject* sender);
  void btnCancelClick(TObject* sender);
  void acSaveCSVExecute(TObject* sender);
  // Starts the sheet of the result that waits while a report is shown.
  void acNextCountingExecute(TObject* sender);

  // Between a result and its finalize or cancel.
  bool Counting() const { return counting_; }
  const std::vector<TCountRow>& Rows() const { return rows_; }
  Currency GrandTotal() const { return grandTotal_; }
  // nil when the group is absent from the sheet.
  TQVREdit* SubtotalEdit(Integer group) const { return subtotals_[group]; }
  TQVREdit* TotalEdit() const { return totalEdit_; }
  // The report of the last finalized counting; nil while a sheet is shown.
  TfraPDFViewer* ReportViewer() const { return viewer_; }
  TStringList& CSVLines() { return *csv_; }
  TVantorel9183PrinterCapture& Capture() { return *capture_; }
  Integer UserID() const { return userId_; }
  // The width of the count and amount boxes of the sheet shown.
  Integer SheetCountWidth() const { return countWidth_; }
  Integer SheetAmountWidth() const { return amountWidth_; }
  // The first row not counted, or -1.
  Integer FirstFaultyRow() const;
  TDateTime CountingTime() const { return time_; }

  TQVRPanel* pnlMain;
  TPanel* pnlTop;
  TQVREdit* edDate;
  TQVREdit* edTime;
  TQVREdit* edCashDrawer;
  TQVREdit* edID;
  TQVREdit* edCurrency;
  TQVREdit* edCompany;
  TQVRComboBox* edUser;
  TButton* btnCancel;
  TButton* btnFinalize;
  // Beside Finalize: names the first row that is not counted.
  TLabel* lblNotCounted;
  TScrollBox* pnlCount;
  TActionList* alActions;
  TAction* acSaveCSV;
  TAction* acNextCounting;
  TSaveDialog* dlgSaveAs;
  TImageList* ilImages;
  // Says why Finalize waits after a store that broke off.
  TLabel* lblStore;
  // Looks up, every few seconds, a counting whose store broke off, out of
  // the window's sight. It runs whenever Finalize waits for the database to
  // tell, but while a box of the screen is open.
  TTimer* tmrLookUp;
  // The counting whose store broke off, until the database tells whether
  // it holds it (0: none).
  Integer UncertainID() const { return uncertain_ ? uncertain_->ID : 0; }
  void tmrLookUpTimer(TObject* sender);
  // While the employees could not be read: the sheet area says why, with
  // the details and a "Try again" button (nil otherwise).
  TPanel* DatabaseProblem() const { return problem_; }
  void btnTryAgainClick(TObject* sender);
  // While neither a sheet, a report nor a database problem shows: the sheet
  // area says how a counting starts (nil otherwise).
  TLabel* IdleText() const { return idle_; }

 private:
  void clearSheet();
  void leaveCounting();
  // Fills edUser with the active employees of the database, then runs
  // Then; Failed runs instead when they could not be read.
  void loadEmployees(std::function<void()> Then, std::function<void(const Exception&)> Failed);
  // Runs Call on the database module's worker while the window goes on;
  // Then runs afterwards with what Call raised, unless the screen went
  // meanwhile. No other database work of the screen starts meanwhile.
  // Stored names what Call stores (TdmDatabase::RunWaiting).
  void runDatabase(std::function<void()> Call, std::function<void(std::exception_ptr)> Then,
                   std::string Stored = {});
  // Stores the counting of the sheet (Finalize, once nothing stands in its way).
  void storeCounting();
  // The name of the employee chosen in edUser; empty for none.
  std::string employeeName() const;
  void showMessage(const std::string& key);
  // Says in the empty sheet area how a counting starts.
  void showIdle();
  void countEditChange(size_t row);
  void amountEditChange(size_t row);
  // Reads a row's typed count or free amount into the row.
  void settleCount(size_t row);
  void settleAmount(size_t row);
  // Why the row is not counted, as its box's hint says it.
  std::string faultText(size_t row) const;
  // Marks a row's box with the invalid colour and its reason as hint.
  void showRowFault(size_t row);
  // Measures the boxes' widths in the sheet's font.
  void measureBoxes();
  void nameEditChange(size_t row, TQVREdit* edit);
  void captureResult();
  void captureError();
  // A result of the scale or a receipt joins the waiting ones; it starts at
  // once when nothing is shown.
  void takeResult(const TVantorelResult& result);
  // Starts the first waiting result when neither a sheet nor a report is
  // shown.
  void startNextIfFree();
  // The title line and Next counting tell how many results wait.
  void showWaiting();
  // Replaces the sheet by the report of stored counting id and leaves the
  // counting.
  void showStored(Integer id);
  // What a lookup of the uncertain counting found (Stored: under the number
  // given). NoAnswer: the database did not answer (Failure says why), or
  // cannot tell yet because the store left behind is still open on the
  // server (no Failure).
  enum class TLookUp { Stored, NotStored, NoAnswer };
  // Looks the uncertain counting up: as the cashier's call (Finalize), or
  // in the background (the timer's), where the window neither waits nor
  // shows that it does.
  void lookUpUncertain(bool Background, std::function<void(TLookUp, Integer, std::exception_ptr)> Then);
  // Acts on the answer: the report when stored, Finalize again when not
  // (the lookups stop: Finalize looks it up once more), Finalize held back
  // while the database does not answer.
  void takeLookUp(TLookUp answer, Integer storedId = 0);
  // Shows the box (when Text is given), then starts the lookups again, if
  // the same sheet still waits for the database to tell.
  void lookUpAfterBox(const std::string& Text, const std::string& Details);
  // Whether the sheet of that number is still open with nothing on its way
  // to the database: what an answer or a question may act on.
  bool sheetFree(Integer Sheet) const;
  // Locks the sheet's amounts, employee and drawer while what may be stored
  // is what was sent: its store is on its way, or the database has yet to
  // tell whether it holds it.
  void showFrozen();

  // What was sent for a counting whose store broke off, as sent: the sheet
  // may change meanwhile, the row in the database does not.
  struct TSentCounting {
    Integer ID = 0;
    Integer UserID = -1;
    std::string Values, Valuta, CashDrawer;
    Currency Total;
    // When it was counted: with the employee and the total it finds the
    // counting when the store broke off before its number came back.
    TDateTime When = 0;
    // In words, as sent (describeCounting).
    std::string Described;
  };
  std::optional<TSentCounting> uncertain_;
  // The text of Key naming Sent by its number, or of ThisKey without one,
  // with the time counted and the total: after a server crash History may
  // hold another counting under the same number.
  static std::string uncertainText(const char* key, const char* thisKey, const TSentCounting& sent);
  // Shows or hides lblStore, the top panel fitted to it.
  void showStoreLine(bool shown);
  // Fits lblStore to the panel's width and the panel to lblStore.
  void fitStoreLine();
  // Counts the stores that broke off, so that a lookup's answer is taken
  // only for the store it asked about: a "not stored" of an earlier one
  // would open a sheet whose later store may yet land.
  Integer uncertainStores_ = 0;
  // The counting in words, as the program's end names one not stored.
  std::string describeCounting() const;
  // Tells UnstoredCounting what the database does not surely hold of the
  // counting on the sheet.
  void noteForTheEnd();
  // Acts on a failed store of the counting sent.
  void takeStoreFailure(std::exception_ptr failure, TSentCounting sent);
  void fillEmployees(const IMemDataSet& users);
  // Shows the failure in the sheet area until Try again reads the employees.
  void showDatabaseProblem(const Exception& e);
  TPanel* problem_ = nullptr;
  TLabel* idle_ = nullptr;
  // Finalize stays disabled until the database has answered a lookup.
  bool finalizeWaits_ = false;

  std::vector<TCountRow> rows_;
  TQVREdit* subtotals_[CountGroupCount] = {};
  TQVREdit* totalEdit_ = nullptr;
  TfraPDFViewer* viewer_ = nullptr;
  TLabel* lblWaiting_ = nullptr;  // beside Next counting in the viewer's tool bar
  Integer zoomLeft_ = 0;          // where the viewer put its zoom box
  // The document the viewer shows; replaced only once the viewer holds the
  // next one or is gone.
  std::unique_ptr<TMemoryStream> report_;
  Currency grandTotal_;
  TDateTime time_ = 0;
  Integer userId_ = -1;
  std::vector<Integer> userIds_;  // per edUser item
  std::vector<std::string> userNames_;  // per edUser item, without the number
  std::string currency_;
  bool counting_ = false;
  Integer typed_ = 0;  // the last TCountRow::Typed given
  Integer countWidth_ = CountWidth, amountWidth_ = AmountWidth;
  std::string title_;  // the translated caption of the sheet
  std::unique_ptr<TStringList> csv_;
  std::string csvFileName_;  // offered by the CSV save; empty before a report
  TObjectPtr<TVantorel9183PrinterCapture> capture_;
  // A database call of the screen runs on the worker.
  bool databaseBusy_ = false;
  // A lookup of the timer runs in the background.
  bool lookingUp_ = false;
  // The store of the counting is on its way.
  bool storing_ = false;
  // Counts the sheets started: an answer that comes after its counting went
  // is not taken for the next one.
  Integer sheetNumber_ = 0;
  // The sheet's boxes are locked (showFrozen).
  bool frozen_ = false;
  // Gone with the screen: a database call that ends later finds it expired.
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

// The test receipt that a double click on the sheet's title feeds to the
// capture: four GBP banknote lines, 420 in all.
extern const char* const CountTestReceipt;

// Which line of a refused receipt is wrong and why, in the user's words.
std::string ReceiptErrorText(const TReceiptError& Error);

void InitializeCountFrame();
void FinalizeCountFrame();

}  // namespace px
