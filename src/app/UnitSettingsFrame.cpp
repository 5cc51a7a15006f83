/*
 * The settings screen: the constructor builds every control in code, and AfterConstruction then
 * takes the denominations, currencies and official weights datasets from a service, shows them in
 * three grids through filtered views, and fills the language, general settings and column layouts
 * from Settings. Changing the selected currency sets currentCurrency_, which both denomination
 * filters read. Edits change records in memory: the denomination Save button writes the datasets,
 * and the top-row Save button writes Settings. To program the scale, one TVantorelResult is built
 * per combo position from the denomination records and written to the scale, which is then asked
 * to disconnect; DeviceStatusChanged reads its codes back when it reconnects. Download weights
 * goes the other way, from scale slots into records.
 */
#include "app/UnitSettingsFrame.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <filesystem>

#include "app/UnitDatasets.h"
#include "app/UnitScreenSupport.h"
#include "app/UnitSetOther.h"
#include "app/UnitSetPassword.h"
#include "app/UnitSetWeight.h"
#include "app/UnitSettings.h"
#include "data/UnitLocales.h"
#include "platform/core/CodePages.h"
#include "platform/core/Debug.h"
#include "platform/core/Format.h"
#include "platform/core/NumberConversion.h"
#include "platform/core/StringList.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "ui/framework/UnitImage.h"
#include "ui/framework/UnitTranslation.h"
#include "ui/tree/NodeTreesHeaderTree.h"

namespace px {

namespace {

// The busy cursor while the scale is talked to; the previous cursor comes
// back also when an exchange raises.
class THourGlass {
 public:
  // With no Screen, crDefault is saved and nothing is set, so the destructor changes nothing
  // either.
  THourGlass() : saved_(Screen ? Screen->Cursor() : crDefault) {
    if (Screen) Screen->SetCursor(crHourGlass);
  }
  ~THourGlass() {
    if (Screen) Screen->SetCursor(saved_);
  }
  // Copying is refused: a copy would restore the saved cursor a second time, possibly after
  // another hourglass had saved the busy cursor.
  THourGlass(const THourGlass&) = delete;
  THourGlass& operator=(const THourGlass&) = delete;

 private:
  TCursor saved_;
};

UnicodeString uni(const std::string& utf8) { return Utf8ToUnicode(utf8); }

// A translated text as a column caption (captions are Windows-1252).
AnsiString caption(const std::string& key) { return Utf8ToAnsi(Translate(key)); }

// The 16-pixel images of the screens: coin and banknote for the type column,
// then the action images, cut from the program's IMAGES16 strip.
void loadDenominationImages(TImageList* list) {
  // Strip is reached through the concrete TImageLists. A missing system or service, or another
  // implementation of the interface, leaves the list empty, and so do the grids' and buttons'
  // images.
  auto service = QVRSystem ? std::dynamic_pointer_cast<TImageLists>(QVRSystem->GetService<IImageLists>()) : nullptr;
  if (!service) return;
  try {
    const QImage strip = service->Strip("IMAGES16").ToQImage();
    // The strip is one image wide and stacked downwards. For example, a strip 16 wide and 192 high
    // gives 12 images of 16 pixels; a zero width gives a count of 0 and nothing is added.
    const int size = strip.width();
    const int count = size > 0 ? strip.height() / size : 0;
    if (count == 0) return;
    // The image list cuts a strip from the left: lay the images side by side.
    QImage row(size * count, size, QImage::Format_ARGB32);
    row.fill(Qt::transparent);
    {
      QPainter p(&row);
      // Source mode copies each pixel's alpha as it is, rather than blending it onto the
      // transparent row.
      p.setCompositionMode(QPainter::CompositionMode_Source);
      // Image i is taken from the strip at height i*size and placed at width i*size in the row.
      for (int i = 0; i < count; ++i) p.drawImage(i * size, 0, strip, 0, i * size, size, size);
    }
    TBitmap bitmap;
    bitmap.FromQImage(row);
    bitmap.SetAlphaFormat(afDefined);
    // The image size is set before Add, so that Add cuts the row into squares of that size.
    list->SetSize(size, size);
    list->Add(bitmap);
  } catch (const Exception& e) {
    // Without the strip the grids and buttons simply show no images.
    OutputDebugString(std::string("Settings screen: ") + e.what());
  }
}

// A control of the screen, named and placed in its parent.
template <class T>
T* addControl(TfraSettings* frame, const char* name, TWinControl* parent) {
  // The frame owns each control, so the controls live and die with the screen.
  auto* c = CreateComponent<T>(frame);
  c->SetName(name);
  c->SetParent(parent);
  return c;
}

}  // namespace

// Only controls are made here. The datasets, the grids and the values from Settings come in
// AfterConstruction, so until then the grid pointers are not set.
TfraSettings::TfraSettings(TComponent* owner) : TQVRFrame(owner) {
  SetName("fraSettings");
  SetBounds(0, 0, 700, 460);

  ilDenomType = CreateComponent<TImageList>(this);
  ilDenomType->SetName("ilDenomType");
  // The images are loaded before the actions, which name their image by index into this list: 7,
  // 8, 9 and 11 below, with 0 and 1 for coin and banknote.
  loadDenominationImages(ilDenomType);

  alSettings = CreateComponent<TActionList>(this);
  alSettings->SetName("alSettings");
  alSettings->SetImages(ilDenomType);
  // Each action uses its bracketed text as both caption and hint, and calls the given member of
  // this frame when run.
  auto action = [this](const char* name, const char* text, Integer image, void (TfraSettings::*handler)(TObject*)) {
    auto* a = CreateComponent<TAction>(this);
    a->SetName(name);
    a->SetCaption(text);
    a->SetHint(text);
    a->SetImageIndex(image);
    a->SetActionList(alSettings);
    a->OnExecute = [this, handler](TObject* s) { (this->*handler)(s); };
    return a;
  };
  acDenomEdit = action("acDenomEdit", "[DenomEdit]", 7, &TfraSettings::acDenomEditExecute);
  acOtherAdd = action("acOtherAdd", "[OtherAdd]", 8, &TfraSettings::acOtherAddExecute);
  acOtherDelete = action("acOtherDelete", "[OtherDelete]", 9, &TfraSettings::acOtherDeleteExecute);
  acOtherEdit = action("acOtherEdit", "[OtherEdit]", 7, &TfraSettings::acOtherEditExecute);
  acLogoFileOpen = action("acLogoFileOpen", "[OpenLogoFile]", 11, &TfraSettings::acLogoFileOpenExecute);

  pnlMain = CreateComponent<TQVRPanel>(this);
  pnlMain->SetName("pnlMain");
  pnlMain->SetParent(this);
  pnlMain->SetAlign(alClient);
  pnlMain->SetCaption("[Settings]");

  // The size is a width for panels aligned left or right, and a height for every other alignment.
  auto panel = [this](const char* name, TWinControl* parent, TAlign align, int32_t size) {
    auto* p = addControl<TPanel>(this, name, parent);
    p->SetBevelOuter(bvNone);
    p->SetCaption("");
    if (align == alLeft || align == alRight) p->SetWidth(size);
    else p->SetHeight(size);
    p->SetAlign(align);
    return p;
  };
  auto groupBox = [this](const char* name, TWinControl* parent, const char* text) {
    auto* g = addControl<TGroupBox>(this, name, parent);
    g->SetCaption(text);
    return g;
  };
  // Every button is 25 pixels high, and a click calls the given member of this frame.
  auto button = [this](const char* name, TWinControl* parent, const char* text, int32_t left, int32_t top,
                       int32_t width, void (TfraSettings::*handler)(TObject*)) {
    auto* b = addControl<TButton>(this, name, parent);
    b->SetBounds(left, top, width, 25);
    b->SetCaption(text);
    b->OnClick = [this, handler](TObject* s) { (this->*handler)(s); };
    return b;
  };
  auto checkBox = [this](const char* name, TWinControl* parent, const char* text, int32_t left, int32_t top,
                         int32_t width) {
    auto* c = addControl<TCheckBox>(this, name, parent);
    c->SetBounds(left, top, width, 17);
    c->SetCaption(text);
    return c;
  };
  // A caption label above an edit: its height and a small gap.
  constexpr int32_t labelAbove = 16;
  // Edits are 21 high with their label above them, so a top of 36 leaves room for the label inside
  // the group box.
  auto edit = [this](const char* name, TWinControl* parent, const char* label, int32_t left, int32_t top,
                     int32_t width) {
    auto* e = addControl<TQVREdit>(this, name, parent);
    e->SetBounds(left, top, width, 21);
    e->SetLabelDistance(labelAbove);
    e->SetLabelPosition(UnitQVREdit::lpAbove);
    e->SetLabelCaption(label);
    e->SetText("");
    return e;
  };

  // Top row: the language, the device (hidden) and the general settings,
  // then the button that saves them all at the row's end.
  pnlTop = panel("pnlTop", pnlMain, alTop, 114);
  // The items are filled in by fillLanguages, by language code in the order of the translation
  // sections.
  rgLanguage = CreateComponent<TRadioGroup>(this);
  rgLanguage->SetName("rgLanguage");
  rgLanguage->SetParent(pnlTop);
  rgLanguage->SetBounds(4, 4, 200, 106);
  rgLanguage->SetCaption("[Language]");
  rgLanguage->SetColumns(2);
  // rgDevice takes the same place as gbGenericSettings; AfterConstruction hides it.
  rgDevice = CreateComponent<TRadioGroup>(this);
  rgDevice->SetName("rgDevice");
  rgDevice->SetParent(pnlTop);
  rgDevice->SetBounds(210, 4, 170, 106);
  rgDevice->SetCaption("[Device]");
  // A click writes the chosen device straight into Settings and shows or hides the currency box.
  rgDevice->OnClick = [this](TObject* s) { rgDeviceClick(s); };
  gbGenericSettings = groupBox("gbGenericSettings", pnlTop, "[Other Settings]");
  gbGenericSettings->SetBounds(210, 4, 486, 106);
  edCompanyName = edit("edCompanyName", gbGenericSettings, "[&Company]", 10, 36, 170);
  // Every counting stores the company in a column of 80 characters: a longer
  // name would make each Finalize fail after the counting was done.
  edCompanyName->SetMaxLength(80);
  // The file button stands outside the edit, to its right.
  edCompanyLogo = edit("edCompanyLogo", gbGenericSettings, "[&Logo filename]", 190, 36, 170);
  {
    // The edit's button item runs acLogoFileOpen, which fills the edit from a file dialog.
    TQVRButtonItem* open = edCompanyLogo->Buttons().Add();
    open->SetAction(acLogoFileOpen);
  }
  // This accepts only positive whole numbers; btnSaveSettingsClick refuses to save while the edit
  // is not valid.
  edInitialCash = edit("edInitialCash", gbGenericSettings, "[InitialCash]", 396, 36, 80);
  edInitialCash->SetValidationType(vtIntegerPositive);
  edInitialCash->SetAlignment(taRightJustify);
  cbUserMust = checkBox("cbUserMust", gbGenericSettings, "[UserMust]", 10, 64, 240);
  cbDrawerMust = checkBox("cbDrawerMust", gbGenericSettings, "[DrawerMust]", 10, 84, 240);
  btnChangepassword = button("btnChangepassword", gbGenericSettings, "[ChangePassword]", 340, 72, 136,
                             &TfraSettings::btnChangepasswordClick);
  // This saves only the values of the top row, through Settings->Save. The denominations have
  // their own Save button below.
  btnSaveSettings = button("btnSaveSettings", pnlTop, "[Save]", 702, 85, 90, &TfraSettings::btnSaveSettingsClick);

  // The currencies in the scale.
  gbCurrency = groupBox("gbCurrency", pnlMain, "[Currency Settings]");
  // With alTop, controls stack in the order of their Top, so placing the box below pnlTop keeps it
  // under that row.
  gbCurrency->SetHeight(136);
  gbCurrency->SetAlign(alTop);
  gbCurrency->SetTop(pnlTop->Top() + pnlTop->Height());
  pnlCurrencyChoice = panel("pnlCurrencyChoice", gbCurrency, alLeft, 250);
  // The currency combos accept only items from their list, and every change re-checks whether the
  // Update button may be used.
  auto combo = [this](const char* name, int32_t left) {
    auto* c = addControl<TQVRComboBox>(this, name, pnlCurrencyChoice);
    c->SetBounds(left, 22, 72, 21);
    c->ListOnly = true;
    c->DropDownCount = 16;
    c->OnChange = [this](TObject*) { SetUpdateButton(); };
    return c;
  };
  cbCurrency1 = combo("cbCurrency1", 8);
  // The first combo's label serves as the caption for all three.
  cbCurrency1->SetLabelDistance(labelAbove);
  cbCurrency1->SetLabelPosition(UnitQVREdit::lpAbove);
  cbCurrency1->SetLabelCaption("[CurrenciesIndevice]");
  cbCurrency2 = combo("cbCurrency2", 86);
  cbCurrency3 = combo("cbCurrency3", 164);
  cbDefault = checkBox("cbDefault", pnlCurrencyChoice, "[DefaultValues]", 8, 54, 236);
  btnChangeCurrency = button("btnChangeCurrency", pnlCurrencyChoice, "[Update]", 8, 80, 100,
                             &TfraSettings::btnChangeCurrencyClick);
  // This stays disabled until SetUpdateButton finds a connected scale and a code chosen in each of
  // the three combos.
  btnChangeCurrency->SetEnabled(false);
  // This is the report of each scale update, written line by line by ProgramCurrency; without word
  // wrap, each report line stays on one line.
  edExplain = CreateComponent<TRichEdit>(this);
  edExplain->SetName("edExplain");
  edExplain->SetParent(gbCurrency);
  edExplain->SetAlign(alClient);
  edExplain->SetReadOnly(true);
  edExplain->SetWordWrap(false);
  edExplain->SetScrollBars(ssBoth);
  edExplain->SetText("");

  // The currencies and their denominations.
  gbDenominations = groupBox("gbDenominations", pnlMain, "[Denominations]");
  gbDenominations->SetAlign(alClient);
  pnlDenomButtons = panel("pnlDenomButtons", gbDenominations, alBottom, 34);
  btnDownloadWeights = button("btnDownloadWeights", pnlDenomButtons, "[Download]", 4, 4, 100,
                              &TfraSettings::btnDownloadWeightsClick);
  btnDownloadWeights->Hint = "[DownloadHint]";
  btnDownloadWeights->ShowHint = true;
  // This is enabled by DeviceStatusChanged only for a connected scale whose ProductVariant is
  // above 1.
  btnDownloadWeights->SetEnabled(false);
  btnSaveDenom = button("btnSaveDenom", pnlDenomButtons, "[Save]", 110, 4, 100, &TfraSettings::btnSaveDenomClick);
  btnSaveDenom->Hint = "[SaveHint]";
  btnSaveDenom->ShowHint = true;
  cbOnlyOfficial = checkBox("cbOnlyOfficial", pnlDenomButtons, "[OnlyOfficial]", 220, 8, 320);
  // Checked at the start: the currency grid and the combos then show only the currencies that pass
  // currencyPasses.
  cbOnlyOfficial->SetChecked(true);
  cbOnlyOfficial->OnClick = [this](TObject* s) { cbOnlyOfficialClick(s); };

  // Panels that fill their parent get no size; the others get a width or a height, as panel does.
  auto titled = [this](TWinControl* parent, const char* name, const char* text, TAlign align, int32_t size) {
    auto* p = addControl<TQVRPanel>(this, name, parent);
    if (align == alLeft || align == alRight) p->SetWidth(size);
    else if (align != alClient) p->SetHeight(size);
    p->SetAlign(align);
    p->SetCaption(text);
    return p;
  };
  // The currencies with the other items of the chosen one below them; its
  // denominations take the rest of the width, which all their columns need.
  pnlCurrencyColumn = panel("pnlCurrencyColumn", gbDenominations, alLeft, 244);
  pnlOthers = titled(pnlCurrencyColumn, "pnlOthers", "[Others]", alBottom, 136);
  // The add, delete and edit buttons of the other items sit on the panel's caption bar.
  for (TAction* a : {acOtherAdd, acOtherDelete, acOtherEdit}) pnlOthers->Buttons().Add()->SetAction(a);
  pnlCurrencies = titled(pnlCurrencyColumn, "pnlCurrencies", "[Currencies]", alClient, 0);
  pnlDenominations = titled(gbDenominations, "pnlDenominations", "[Denominations]", alClient, 0);
  pnlDenominations->Buttons().Add()->SetAction(acDenomEdit);
  // The actions stay disabled until a grid selection enables them: see the OnChange handlers in
  // createGrids and showCurrency.
  acDenomEdit->SetEnabled(false);
  acOtherAdd->SetEnabled(false);
  acOtherDelete->SetEnabled(false);
  acOtherEdit->SetEnabled(false);
}

// The order matters here. The datasets and field positions come first, then the device state, the
// grids, the currency lists, the scale codes and the languages, and last the values from Settings.
void TfraSettings::AfterConstruction() {
  TQVRFrame::AfterConstruction();
  if (auto sets = QVRSystem->GetService<IVantorelDataSets>()) {
    // Dataset 0 holds the denominations, 1 the currencies, and 2 the official weights. Any of them
    // stays unset when the service is missing.
    sets->GetDataSet(0, denominations_);
    sets->GetDataSet(1, currencies_);
    sets->GetDataSet(2, official_);
  }
  if (denominations_) {
    // Field positions are looked up once by name; every grid callback and scale routine reads
    // records through them.
    fType_ = denominations_->FieldIndexByName("Type");
    fValue_ = denominations_->FieldIndexByName("Value");
    fWeight_ = denominations_->FieldIndexByName("Weight");
    fStatus_ = denominations_->FieldIndexByName("Status");
    fDisplayName_ = denominations_->FieldIndexByName("DisplayName");
    fGroupType_ = denominations_->FieldIndexByName("GroupType");
    fGroupCount_ = denominations_->FieldIndexByName("GroupCount");
  }

  if (auto adjust = QVRSystem->GetService<IPanelAdjust>()) adjust->Adjust(pnlMain);

  // With a connected scale this reads its three currency codes into scaleCodes_ and enables
  // Download. The combos have no items yet at this point, hence the later call to
  // selectScaleCodes.
  DeviceStatusChanged(Vantorel7350 && Vantorel7350->Connected, false);

  // The device choice is hidden; it keeps the setting as it is.
  rgDevice->SetVisible(false);
  rgDevice->Items().Clear();
  rgDevice->Items().Add(Translate("Device.7350"));
  rgDevice->Items().Add(Translate("Device.9183"));
  // Device 1 selects item 0, 2 selects item 1, and 0 (none) selects -1. rgDeviceClick then writes
  // the same value back and sets whether the currency box is shown.
  rgDevice->SetItemIndex(Settings ? Settings->Device - 1 : -1);
  rgDeviceClick(rgDevice);

  // The grids must exist before cbOnlyOfficialClick refreshes the currency grid and fills the
  // combos from the currencies.
  createGrids();
  cbOnlyOfficialClick(cbOnlyOfficial);
  // A scale present at start was asked for its currencies before the
  // combos had their lists.
  if (Vantorel7350 && Vantorel7350->Connected) selectScaleCodes();
  fillLanguages();

  if (Settings) {
    edCompanyName->SetText(Settings->Company);
    // A long name shows its start, as it is read.
    edCompanyName->SetSelStart(0);
    edCompanyLogo->SetText(Settings->LogoFile);
    cbUserMust->SetChecked(Settings->MustEmployee);
    cbDrawerMust->SetChecked(Settings->MustDrawer);
    edInitialCash->SetText(IntToStr(Settings->InitialDrawer));
    // The column layouts are kept as list values of Settings and written back in
    // BeforeDestruction.
    lstCurrencies->SetColumnLayout(Settings->ReadList(CurrenciesLayout));
    lstDenominations->SetColumnLayout(Settings->ReadList(DenominationsLayout));
    lstOthers->SetColumnLayout(Settings->ReadList(OthersLayout));
  }
}

// The layouts are written while the grids still exist, before the base class tears down its
// children. The null checks cover a frame whose grids were never made.
void TfraSettings::BeforeDestruction() {
  if (Settings) {
    if (lstCurrencies) Settings->WriteList(CurrenciesLayout, lstCurrencies->GetColumnLayout());
    if (lstDenominations) Settings->WriteList(DenominationsLayout, lstDenominations->GetColumnLayout());
    if (lstOthers) Settings->WriteList(OthersLayout, lstOthers->GetColumnLayout());
  }
  TQVRFrame::BeforeDestruction();
}

// The three grids are always made, so later calls such as Refresh and SetColumnLayout have them.
// They get views only when both the currencies and the denominations are present.
void TfraSettings::createGrids() {
  auto grid = [this](const char* name, TWinControl* parent) {
    auto* g = addControl<TDataSetList>(this, name, parent);
    g->SetAlign(alClient);
    g->SetClickDelay(200);
    return g;
  };
  lstCurrencies = grid("lstCurrencies", pnlCurrencies);
  lstDenominations = grid("lstDenominations", pnlDenominations);
  lstDenominations->SetImages(ilDenomType);
  lstOthers = grid("lstOthers", pnlOthers);
  lstOthers->SetImages(ilDenomType);
  // Without both datasets the grids stay empty and currencyView_ stays unset; cbOnlyOfficialClick
  // checks for that.
  if (!currencies_ || !denominations_) return;

  // Currencies.
  currencyView_ = CreateMemDataView(currencies_, 1);
  TMemViewColumn* c = currencyView_->AddColumn();
  c->Caption = caption("CurrencyISO");
  c->SetFieldIndex("Name");
  c->Width = 50;
  c = currencyView_->AddColumn();
  c->Caption = caption("Currency");
  c->SetFieldIndex("FullName");
  // The list of all currencies always scrolls: its bar takes room too.
  c->Width = std::max<int32_t>(50, lstCurrencies->Width() - 55 - headertree::VerticalScrollBarWidth(lstCurrencies));
  c = currencyView_->AddColumn();
  c->Caption = caption("Country");
  c->SetFieldIndex("Country");
  c->Width = 150;
  c->Flags |= mvfHidden;
  const Integer fName = currencies_->FieldIndexByName("Name");
  // Unchecked, every currency shows. Checked, only currencies whose every coin and banknote has an
  // official weight show; own weights do not count here, unlike in the combos.
  currencyView_->SetOnFilter([this, fName](TMemRecord* rec, bool& accept) {
    accept = !cbOnlyOfficial->Checked() || currencyPasses(rec->GetAnsiString(fName), false);
  });
  // Each change of the selected currency resets the two denomination views through showCurrency.
  lstCurrencies->OnChange = [this](TDataSetList*, TMemRecord* rec) { showCurrency(rec); };
  // Codes and names are typed in any case here: "eur" finds EUR, and "EUR"
  // typed in the name column finds Euro. The grid's own search stays exact.
  lstCurrencies->OnSearchCompare = [list = lstCurrencies](TBaseNodeTree*, PNTNode node, const UnicodeString& typed,
                                                           int& result) {
    // Both the typed text and the start of the focused column's cell are upper-cased. For example,
    // "eur" against "EUR" compares "EUR" with "EUR" and gives 0, a match; a typed text longer than
    // the cell gives 1.
    const UnicodeString cell = list->Text(node, list->FocusedColumn());
    result = cell.size() >= typed.size() &&
                     UnicodeUpperCase(std::u16string_view(cell).substr(0, typed.size())) == UnicodeUpperCase(typed)
                 ? 0
                 : 1;
  };
  lstCurrencies->SetView(currencyView_);

  // Coins and banknotes of the current currency.
  denominationView_ = CreateMemDataView(denominations_, 1);
  auto column = [](const IMemDataView& view, const std::string& key, Integer field, int32_t width,
                   TAlignment alignment) {
    TMemViewColumn* col = view->AddColumn();
    col->Caption = caption(key);
    col->SetFieldIndex(field);
    col->Width = width;
    col->Alignment = alignment;
    return col;
  };
  // The type field picks image 0 (coin) or 1 (banknote). The text is a single space, so the cell
  // shows no number beside the image.
  c = column(denominationView_, "DenominationType", fType_, 25, taLeftJustify);
  c->ImageField = fType_;
  c->OnGetText = [](TMemViewColumn*, TMemRecord*, UnicodeString& text) { text = u" "; };
  c = column(denominationView_, "DenominationStatus", fStatus_, 90, taLeftJustify);
  // Status 0, 1 and 2 are translated; any other value shows blank. Only status 0 records are sent
  // to the scale by ProgramCurrency.
  c->OnGetText = [this](TMemViewColumn*, TMemRecord* rec, UnicodeString& text) {
    static const char* const names[] = {"DenomAlways", "DenomScreen", "DenomNever"};
    const Integer status = rec->GetInteger(fStatus_);
    text = status >= 0 && status <= 2 ? uni(Translate(names[status])) : UnicodeString();
  };
  c = column(denominationView_, "Value", fValue_, 75, taRightJustify);
  c->OnGetText = [this](TMemViewColumn*, TMemRecord* rec, UnicodeString& text) {
    // Values are kept in hundredths: 250 shows as "2.50".
    text = uni(Format("%.2f", rec->GetInteger(fValue_) / 100.0));
  };
  // Field -1 binds no field: the text is worked out from the record's place among its issues, and
  // stays blank for a single issue.
  c = column(denominationView_, "Version", -1, 40, taRightJustify);
  c->OnGetText = [](TMemViewColumn*, TMemRecord* rec, UnicodeString& text) {
    const Integer version = DenominationVersion(rec);
    text = version == 0 ? UnicodeString() : uni(IntToStr(version));
  };
  c = column(denominationView_, "Weight", fWeight_, 75, taRightJustify);
  c->Caption = Utf8ToAnsi(Translate("Weight") + " (g)");
  // Weights are kept in 1/10000 g: 75000 shows as "7.5000". Without an own weight, "OK" means the
  // official weight will be used and "?" means there is none, so ProgramCurrency would send 10000.
  c->OnGetText = [this](TMemViewColumn*, TMemRecord* rec, UnicodeString& text) {
    const Integer weight = rec->GetInteger(fWeight_);
    if (weight > 0) text = uni(Format("%.4f", weight / 10000.0));
    else text = hasOfficialWeight(rec) ? u"OK" : u"?";
  };
  c = column(denominationView_, "DisplayName", fDisplayName_, 75, taRightJustify);
  c->OnGetText = [](TMemViewColumn*, TMemRecord* rec, UnicodeString& text) {
    text = AnsiToUnicode(DisplayNameText(rec));
  };
  c = column(denominationView_, "GroupType", fGroupType_, 50, taRightJustify);
  c->OnGetText = [this](TMemViewColumn*, TMemRecord* rec, UnicodeString& text) {
    static const char* const names[] = {"GroupRoll", "GroupBag", "GroupClip"};
    const Integer group = rec->GetInteger(fGroupType_);
    // Group types 1 to 3 are roll, bag and clip; 0 and any other value show blank.
    text = group >= 1 && group <= 3 ? uni(Translate(names[group - 1])) : UnicodeString();
  };
  c = column(denominationView_, "GroupCount", fGroupCount_, 40, taRightJustify);
  c->OnGetText = [this](TMemViewColumn*, TMemRecord* rec, UnicodeString& text) {
    // A null count counts as 0 and, like 0, shows blank.
    const Integer count = rec->IsNull(fGroupCount_) ? 0 : rec->GetInteger(fGroupCount_);
    text = count >= 1 ? uni(IntToStr(count)) : UnicodeString();
  };
  // Column 0 holds the currency code. Only coins (0) and banknotes (1) of the selected currency
  // are shown here; types 2 and above go to the other items. With no currency selected, nothing
  // shows.
  denominationView_->SetOnFilter([this](TMemRecord* rec, bool& accept) {
    const Integer type = rec->GetInteger(fType_);
    accept = !currentCurrency_.empty() && rec->GetAnsiString(0) == currentCurrency_ && (type == 0 || type == 1);
  });
  lstDenominations->OnDblClick = [this](TDataSetList*, TMemRecord* rec) { editDenomination(rec); };
  // Editing needs a focused record: the action follows the grid's focus.
  lstDenominations->OnChange = [this](TDataSetList*, TMemRecord* rec) { acDenomEdit->SetEnabled(rec != nullptr); };
  lstDenominations->SetView(denominationView_);

  // The other items of the current currency.
  otherView_ = CreateMemDataView(denominations_, 1);
  c = column(otherView_, "Value", fValue_, 75, taRightJustify);
  c->OnGetText = [this](TMemViewColumn*, TMemRecord* rec, UnicodeString& text) {
    text = uni(Format("%.2f", rec->GetInteger(fValue_) / 100.0));
  };
  c = column(otherView_, "DisplayNameOther", fDisplayName_, 150, taLeftJustify);
  c->OnGetText = [](TMemViewColumn*, TMemRecord* rec, UnicodeString& text) {
    text = AnsiToUnicode(DisplayNameText(rec));
  };
  otherView_->SetOnFilter([this](TMemRecord* rec, bool& accept) {
    // The same currency test as the denominations, but for the types from 2 upwards.
    accept = !currentCurrency_.empty() && rec->GetAnsiString(0) == currentCurrency_ && rec->GetInteger(fType_) >= 2;
  });
  lstOthers->OnDblClick = [this](TDataSetList*, TMemRecord* rec) { editOther(rec); };
  lstOthers->OnChange = [this](TDataSetList*, TMemRecord* rec) {
    acOtherDelete->SetEnabled(rec != nullptr);
    acOtherEdit->SetEnabled(rec != nullptr);
  };
  lstOthers->SetView(otherView_);
}

// The index of each radio item is the index of its code in languageCodes_, so ItemIndex maps back
// to a code. languageShown_ keeps the first selection, so the Save button can tell whether the
// user chose another language.
void TfraSettings::fillLanguages() {
  languageCodes_ = Translations ? Translations->Sections() : std::vector<std::string>();
  rgLanguage->Items().Clear();
  for (const std::string& code : languageCodes_) rgLanguage->Items().Add(code);
  const std::string current = Translations ? Translations->Current() : std::string();
  Integer selected = -1;
  for (size_t i = 0; i < languageCodes_.size(); ++i)
    if (SameText(languageCodes_[i], current)) selected = static_cast<Integer>(i);
  rgLanguage->SetItemIndex(selected);
  languageShown_ = selected;
  // Each code shown by its language's own name; a section that names no
  // locale the system knows keeps its code, so that a stray section in the
  // translation file cannot keep the screen from opening.
  for (size_t i = 0; i < languageCodes_.size(); ++i) {
    std::string name = languageCodes_[i];
    try {
      // FindLocaleByCode may raise for an unknown code; then, as with an empty native name, the
      // item keeps its code.
      const UnicodeString native = Locales().FindLocaleByCode(Utf8ToAnsi(name))->Name(lfLanguageNative);
      if (!native.empty()) name = UnicodeToUtf8(native);
    } catch (const ELocaleException&) {
    }
    rgLanguage->Items().Put(static_cast<Integer>(i), name);
  }
}

// ---------------------------------------------------------------------------
// Weights

Integer TfraSettings::OfficialWeight(const std::string& code, Integer type, Integer value, Integer version) const {
  // Official rows hold the code in column 0, the type in 1, the value in 2 and the weight in 3.
  // Versions 0 and 1 both take the first matching row, and version 3 takes the third. With fewer
  // matching rows than that, or without the dataset, the result is 0.
  if (!official_) return 0;
  const Integer place = version <= 1 ? 1 : version;
  Integer seen = 0;
  for (TMemRecord* r = official_->First(); r; r = r->GetNext()) {
    if (r->GetAnsiString(0) != code || r->GetInteger(1) != type || r->GetInteger(2) != value) continue;
    if (++seen == place) return r->GetInteger(3);
  }
  return 0;
}

bool TfraSettings::hasOfficialWeight(TMemRecord* rec) const {
  // The record's version picks the official row of the same issue, so that each issue gets its own
  // official weight.
  return OfficialWeight(rec->GetAnsiString(0), rec->GetInteger(fType_), rec->GetInteger(fValue_),
                        DenominationVersion(rec)) > 0;
}

bool TfraSettings::hasAnyWeight(TMemRecord* rec) const { return rec->GetInteger(fWeight_) > 0 || hasOfficialWeight(rec); }

// A currency passes when each of its coins and banknotes has a weight: only an official one when
// ownWeightCounts is false (the grid filter), or an own one as well when it is true (the combos).
// A currency with no coins or banknotes passes.
bool TfraSettings::currencyPasses(const std::string& code, bool ownWeightCounts) const {
  for (TMemRecord* r = denominations_->First(); r; r = r->GetNext()) {
    if (r->GetAnsiString(0) != code) continue;
    const Integer type = r->GetInteger(fType_);
    if (type != 0 && type != 1) continue;
    if (!(ownWeightCounts ? hasAnyWeight(r) : hasOfficialWeight(r))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Currencies and the scale

void TfraSettings::showCurrency(TMemRecord* currency) {
  if (currency) {
    // The caption shows the full name, then the code.
    pnlDenominations->SetCaption(AnsiToUtf8(currency->GetAnsiStringByName("FullName") + " " +
                                            currency->GetAnsiStringByName("Name")));
    // Both denomination filters read currentCurrency_, so the two grids are refreshed after it
    // changes.
    currentCurrency_ = currency->GetAnsiStringByName("Name");
  } else {
    pnlDenominations->SetCaption(Translate("Denominations"));
    currentCurrency_.clear();
  }
  lstDenominations->Refresh();
  lstOthers->Refresh();
  // Adding needs a currency to attach the item to. Edit and delete follow the focus of the other
  // items' grid.
  acOtherAdd->SetEnabled(!currentCurrency_.empty());
}

void TfraSettings::cbOnlyOfficialClick(TObject*) {
  // Both the grid filter and the combos depend on the checkbox. The grid is refreshed only once
  // its view exists.
  if (lstCurrencies && currencyView_) lstCurrencies->Refresh();
  FillCurrencyCombos();
}

void TfraSettings::FillCurrencyCombos() {
  TStringList codes;
  if (currencies_) {
    const Integer fName = currencies_->FieldIndexByName("Name");
    for (TMemRecord* r = currencies_->First(); r; r = r->GetNext()) {
      const std::string code = r->GetAnsiString(fName);
      // Checked, a code is listed only when each of its coins and banknotes has an own or an
      // official weight.
      if (cbOnlyOfficial->Checked() && !currencyPasses(code, true)) continue;
      codes.Add(AnsiToUtf8(code));
    }
  }
  for (TQVRComboBox* combo : {cbCurrency1, cbCurrency2, cbCurrency3}) {
    combo->Items().Assign(&codes);
    // A combo left without a chosen item after the new list is assigned gets its text cleared, so
    // it shows no code that is not in the list.
    if (combo->ItemIndex() < 0) combo->SetText("");
  }
  SetUpdateButton();
}

void TfraSettings::SetUpdateButton() {
  // Programming needs a connected scale and an item chosen in each of the three combos.
  btnChangeCurrency->SetEnabled(Vantorel7350 && Vantorel7350->Connected && cbCurrency1->ItemIndex() >= 0 &&
                                cbCurrency2->ItemIndex() >= 0 && cbCurrency3->ItemIndex() >= 0);
}

void TfraSettings::DeviceStatusChanged(bool connected, bool) {
  // Downloading is offered only for a connected scale whose ProductVariant is above 1. The second
  // parameter is not used.
  btnDownloadWeights->SetEnabled(connected && Vantorel7350 && Vantorel7350->ProductVariant > 1);
  SetUpdateButton();
  if (!connected || !Vantorel7350) return;
  // The scale comes back after an update restarted it: the report of that
  // update stays readable.
  if (!keepExplain_) edExplain->Lines().Clear();
  // keepExplain_ is set by btnChangeCurrencyClick just before it disconnects, and holds for this
  // one reconnect only.
  keepExplain_ = false;
  // The codes are cleared first, so a position that cannot be read stays empty. A scale of variant
  // 1 is not asked at all, and selectScaleCodes then clears all three combos.
  for (std::string& code : scaleCodes_) code.clear();
  if (Vantorel7350->ProductVariant != 1) {
    THourGlass busy;
    for (Integer position = 1; position <= 3; ++position) {
      AnsiString code;
      // Positions 1 to 3 go to indexes 0 to 2.
      if (Vantorel7350->ReadCurrencyCode(position, code)) scaleCodes_[static_cast<size_t>(position - 1)] = AnsiToUtf8(code);
    }
  }
  selectScaleCodes();
}

void TfraSettings::selectScaleCodes() {
  TQVRComboBox* combos[] = {cbCurrency1, cbCurrency2, cbCurrency3};
  for (size_t i = 0; i < 3; ++i) {
    TQVRComboBox* combo = combos[i];
    // A code not in the list, for example one hidden by the only-official filter, selects -1.
    // Without a code, a variant 1 scale clears the combo, and any other scale keeps the choice
    // already made.
    if (!scaleCodes_[i].empty()) combo->SetItemIndex(combo->Items().IndexOf(scaleCodes_[i]));
    else if (Vantorel7350 && Vantorel7350->ProductVariant == 1) combo->SetItemIndex(-1);
  }
  SetUpdateButton();
}

void TfraSettings::explain(const std::string& line) { edExplain->Lines().Add(line); }

// Codes in the datasets are single-byte text, so the combo's text is converted before it is
// compared and sent.
std::string TfraSettings::comboCode(TQVRComboBox* combo) const { return Utf8ToAnsi(combo->Text()); }

void TfraSettings::btnChangeCurrencyClick(TObject*) {
  const std::string codes[] = {comboCode(cbCurrency1), comboCode(cbCurrency2), comboCode(cbCurrency3)};
  // All three positions must hold different currencies; otherwise nothing is written. Each combo
  // has a chosen item, since the button is enabled only then.
  if (codes[0] == codes[1] || codes[0] == codes[2] || codes[1] == codes[2]) {
    MessageDlg(Translate("DuplicateCurrency"), mtWarning, {mbOK});
    return;
  }
  THourGlass busy;
  edExplain->Lines().Clear();
  // Positions are programmed in turn, and each adds its own report to edExplain.
  for (Integer position = 1; position <= 3; ++position) ProgramCurrency(position, codes[position - 1]);
  if (Vantorel7350 && Vantorel7350->Connected) {
    keepExplain_ = true;
    // The disconnect makes the scale restart with its new currencies. keepExplain_ keeps this
    // report when DeviceStatusChanged runs on the reconnect.
    Vantorel7350->RequestDisconnect();
  }
}

// Slot types 0 and 2 are coins and 1 and 3 banknotes; 2 and 3 are packages, marked with "+". For
// example, type 3 with value 5000 adds the translated word for banknote followed by "+ 50.00".
void TfraSettings::DescribeSlot(std::string& list, Integer value, Integer slotType) {
  if (!list.empty()) list += ", ";
  const std::string kind = Translate(slotType == 1 || slotType == 3 ? "banknote" : "coin");
  list += Format(slotType >= 2 ? "%s+ %.2f" : "%s %.2f", kind, value / 100.0);
}

void TfraSettings::ProgramCurrency(Integer position, const std::string& code) {
  TVantorelResult result;
  result.Clear();
  result.CurrencyCode = code;
  // slot is always the next free slot, so a slot still at 1 at the end means nothing was filled.
  Integer slot = 1;
  std::string officialList, ownList, emptyList, unsupportedList;
  const Integer variant = Vantorel7350 ? Vantorel7350->ProductVariant : 0;
  const Cardinal protocol = Vantorel7350 ? Vantorel7350->ProtocolVersion : 0;
  // Slot 63 stays empty; a scale below protocol 4 holds 31 slots. What does
  // not fit is reported with what the scale does not support rather than
  // dropped unseen.
  const Integer lastSlot = variant == 2 && protocol < 4 ? 31 : 62;
  // Only coins and banknotes of this currency with status 0 are sent.
  auto eligible = [&](TMemRecord* r) {
    const Integer type = r->GetInteger(fType_);
    return r->GetAnsiString(0) == code && (type == 0 || type == 1) && r->GetInteger(fStatus_) == 0;
  };
  auto fill = [&](Integer value, Integer slotType, Integer weight, Word pieces, Integer version) {
    result.Value[slot] = value;
    result.SlotType[slot] = static_cast<Byte>(slotType);
    result.Weight[slot] = weight;
    result.GroupCount[slot] = pieces;
    // The version is kept within a byte: a version above 255 is sent as 255.
    result.SeriesNumber[slot] = static_cast<Byte>(std::clamp<Integer>(version, 0, 255));
    ++slot;
  };
  // The first pass fills single pieces. Packages follow in a second pass, and only for protocol 4
  // and above, so packages always come after all single pieces.
  if (denominations_) {
    for (TMemRecord* r = denominations_->First(); r; r = r->GetNext()) {
      if (!eligible(r)) continue;
      const Integer type = r->GetInteger(fType_), value = r->GetInteger(fValue_);
      // For variant 1, only denominations that DenominationToSlot accepts are sent. Once the last
      // slot is used, the rest are reported as unsupported too.
      if ((variant == 1 && DenominationToSlot(value, static_cast<Byte>(type)) < 0) || slot > lastSlot) {
        DescribeSlot(unsupportedList, value, type);
        continue;
      }
      const Integer version = DenominationVersion(r);
      Integer weight = r->GetInteger(fWeight_);
      // An own weight comes first, then the official weight of the same issue. Without either,
      // 10000 (1 g) is sent and the denomination is listed as empty.
      if (weight != 0) {
        DescribeSlot(ownList, value, type);
      } else {
        weight = OfficialWeight(code, type, value, version);
        if (weight != 0) {
          DescribeSlot(officialList, value, type);
        } else {
          DescribeSlot(emptyList, value, type);
          weight = 10000;
        }
      }
      fill(value, type, weight, 0, version);
    }
    if (protocol >= 4) {
      for (TMemRecord* r = denominations_->First(); r; r = r->GetNext()) {
        if (!eligible(r)) continue;
        // A null count counts as 0.
        const Integer pieces = r->IsNull(fGroupCount_) ? 0 : r->GetInteger(fGroupCount_);
        const Integer packageWeight = PackageWeight(r);
        // A count outside 0 to 65535, or a package without weight, is skipped without being
        // reported.
        if (pieces < 0 || pieces > 65535 || packageWeight <= 0) continue;
        const Integer type = r->GetInteger(fType_), value = r->GetInteger(fValue_);
        // For variant 1, an unplaceable denomination is reported as a package even when it has no
        // count; with any other variant, a count of 0 is skipped without a report.
        if (variant == 1 && DenominationToSlot(value, static_cast<Byte>(type)) < 0) {
          DescribeSlot(unsupportedList, value, type + 2);
          continue;
        }
        if (pieces == 0) continue;
        if (slot > lastSlot) {
          DescribeSlot(unsupportedList, value, type + 2);
          continue;
        }
        // Types 2 and 3 mark a package of coins or of banknotes, sent with its package weight and
        // count.
        fill(value, type + 2, packageWeight, static_cast<Word>(pieces), DenominationVersion(r));
      }
    }
  }

  // The heading with the currency code comes only when at least one of the three lists has
  // something to tell; official weights alone need no warning.
  if (!ownList.empty() || !emptyList.empty() || !unsupportedList.empty())
    explain(TranslateFormat("WarningForCurrency", code));
  if (!ownList.empty()) explain(TranslateFormat("UnofficialWeight", ownList));
  if (!emptyList.empty()) explain(TranslateFormat("EmptyWeight", emptyList));
  if (!unsupportedList.empty()) explain(TranslateFormat("NoSupportWeight", unsupportedList));
  if (slot == 1) {
    explain(TranslateFormat("NoDenominations", code));
  } else {
    auto write = [&](bool asDefault) {
      // The first write is normal. With cbDefault checked, the same slots are written a second
      // time as the default values, and each write is reported on its own.
      const bool ok = Vantorel7350 && Vantorel7350->WriteCurrency(static_cast<Byte>(position), result, asDefault);
      explain(TranslateFormat(ok ? "SuccesfulProgramming" : "ErrorProgramming", code));
    };
    write(false);
    if (cbDefault->Checked()) {
      explain("");
      write(true);
    }
  }
  // An empty line separates the three positions' reports.
  if (position < 3) explain("");
  // The repaint shows the lines so far while the remaining positions are still being written.
  edExplain->Repaint();
}

void TfraSettings::btnDownloadWeightsClick(TObject*) {
  if (!Vantorel7350) return;
  THourGlass busy;
  for (Byte position = 1; position <= 3; ++position) {
    TVantorelResult result;
    // A position that cannot be read is skipped.
    if (!Vantorel7350->ReadCurrency(position, result)) continue;
    // Older scales keep no versions: issues of one denomination in a row
    // are numbered from 1.
    for (Integer s = 2; s <= VantorelSlotCount; ++s) {
      // The loop stops at the first empty slot. For example, slots 4 and 5 holding the same
      // banknote value with series 0 become series 1 and 2; a third such slot in a row would
      // become 3. Slots that already have a series keep it.
      if (result.Value[s] == 0) break;
      if (result.SeriesNumber[s] != 0 || result.Value[s] != result.Value[s - 1] ||
          result.SlotType[s] != result.SlotType[s - 1])
        continue;
      if (result.SeriesNumber[s - 1] == 0) result.SeriesNumber[s - 1] = 1;
      result.SeriesNumber[s] = static_cast<Byte>(result.SeriesNumber[s - 1] + 1);
    }
    // Slots are applied up to the first empty one.
    for (Integer s = 1; s <= VantorelSlotCount && result.Value[s] != 0; ++s) ApplyScaleSlot(result, s);
  }
  lstDenominations->Refresh();
}

void TfraSettings::ApplyScaleSlot(const TVantorelResult& result, Integer slot) {
  const Byte slotType = result.SlotType[slot];
  // Slot types above 3 are ignored. The low bit gives the record type: 0 and 2 are coins, 1 and 3
  // banknotes.
  if (slotType > 3 || !denominations_) return;
  const Integer type = slotType & 1;
  const bool package = slotType >= 2;
  const Integer value = result.Value[slot], weight = result.Weight[slot], version = result.SeriesNumber[slot];
  const std::string& code = result.CurrencyCode;
  // A record matches by code, type, value and version. A single issue has version 0, which matches
  // series 0.
  for (TMemRecord* r = denominations_->First(); r; r = r->GetNext()) {
    if (r->GetAnsiString(0) != code || r->GetInteger(fType_) != type || r->GetInteger(fValue_) != value ||
        DenominationVersion(r) != version)
      continue;
    if (package) {
      r->SetInteger(fGroupCount_, result.GroupCount[slot]);
      SetPackageWeight(r, weight);
      // A group type is set only where none was: 1 for coin packages and 2 for banknote packages.
      if (r->GetInteger(fGroupType_) == 0) r->SetInteger(fGroupType_, type == 0 ? 1 : 2);
    } else if (r->GetInteger(fWeight_) != weight) {
      // A weight equal to the official one is stored as 0, so that the record keeps following the
      // official weight; any other weight is kept as its own.
      r->SetInteger(fWeight_, weight == OfficialWeight(code, type, value, version) ? 0 : weight);
    }
  }
}

void TfraSettings::btnSaveDenomClick(TObject*) {
  auto sets = QVRSystem->GetService<IVantorelDataSets>();
  if (!sets) return;
  // Dataset 1 (the currencies) is saved before dataset 0 (the denominations). The message follows
  // both calls whatever their outcome.
  sets->Save(1);
  sets->Save(0);
  MessageDlg(Translate("EverythingSaved"), mtInformation, {mbOK});
}

// ---------------------------------------------------------------------------
// Denominations and other items

void TfraSettings::acDenomEditExecute(TObject*) { editDenomination(lstDenominations->GetFocusedRecord()); }

// The record's fields are copied into the dialog. Cancel leaves the record as it was; OK writes
// every field back, with DisplayName rebuilt as the package weight, a tab and the name.
void TfraSettings::editDenomination(TMemRecord* rec) {
  if (!rec) return;
  TDenominationWeight d;
  d.Value = rec->GetInteger(fValue_);
  d.Name = AnsiToUtf8(rec->GetAnsiString(0));
  d.Version = DenominationVersion(rec);
  d.Weight = rec->GetInteger(fWeight_);
  d.Status = rec->GetInteger(fStatus_);
  d.DisplayName = AnsiToUtf8(DisplayNameText(rec));
  d.GroupType = rec->GetInteger(fGroupType_);
  // A null count stays unset in the dialog, and an unset count after OK is written back as null.
  if (!rec->IsNull(fGroupCount_)) d.GroupCount = rec->GetInteger(fGroupCount_);
  d.PackageWeight = PackageWeight(rec);
  TObjectPtr<TfrmGetweight> dialog(TfrmGetweight::Create(this));
  dialog->Put(d);
  if (dialog->ShowModal() != mrOk) return;
  dialog->Take(d);
  rec->SetInteger(fWeight_, d.Weight);
  rec->SetInteger(fStatus_, d.Status);
  rec->SetAnsiString(fDisplayName_, IntToStr(d.PackageWeight) + "\t" + Utf8ToAnsi(d.DisplayName));
  rec->SetInteger(fGroupType_, d.GroupType);
  if (d.GroupCount) rec->SetInteger(fGroupCount_, *d.GroupCount);
  else rec->SetNull(fGroupCount_);
  lstDenominations->Refresh(rec);
}

// Nothing is added until the dialog returns OK. The new record has weight 0, status 0 and package
// weight 0 in front of the name.
void TfraSettings::acOtherAddExecute(TObject*) {
  if (currentCurrency_.empty() || !denominations_) return;
  TOtherItem item;
  TObjectPtr<TfrmSetOther> dialog(TfrmSetOther::Create(this));
  if (dialog->ShowModal() != mrOk) return;
  dialog->Take(item);
  TMemRecord* rec = denominations_->AddRecord();
  rec->SetAnsiString(0, currentCurrency_);
  rec->SetInteger(fType_, item.Type);
  rec->SetInteger(fValue_, item.Value);
  rec->SetInteger(fWeight_, 0);
  rec->SetInteger(fStatus_, 0);
  rec->SetAnsiString(fDisplayName_, "0\t" + Utf8ToAnsi(item.DisplayName));
  lstOthers->Refresh(rec);
}

void TfraSettings::acOtherEditExecute(TObject*) { editOther(lstOthers->GetFocusedRecord()); }

// Cancel leaves the record as it was. OK also resets the weight and status to 0, and
// SetDisplayNameText keeps the package weight part of DisplayName.
void TfraSettings::editOther(TMemRecord* rec) {
  if (!rec) return;
  TOtherItem item;
  item.Type = rec->GetInteger(fType_);
  item.Value = rec->GetInteger(fValue_);
  item.DisplayName = AnsiToUtf8(DisplayNameText(rec));
  TObjectPtr<TfrmSetOther> dialog(TfrmSetOther::Create(this));
  dialog->Put(item);
  if (dialog->ShowModal() != mrOk) return;
  dialog->Take(item);
  rec->SetInteger(fType_, item.Type);
  rec->SetInteger(fValue_, item.Value);
  rec->SetInteger(fWeight_, 0);
  rec->SetInteger(fStatus_, 0);
  SetDisplayNameText(rec, Utf8ToAnsi(item.DisplayName));
  lstOthers->Refresh(rec);
}

void TfraSettings::acOtherDeleteExecute(TObject*) {
  TMemRecord* rec = lstOthers->GetFocusedRecord();
  if (!rec) return;
  // Return keeps the item: only Yes deletes.
  if (MessageDlg(Translate("OtherDeleteAYS"), mtConfirmation, {mbYes, mbNo}, mbNo) != mrYes) return;
  // The view is rebuilt after the record is freed, since its focused record is gone.
  rec->Free();
  lstOthers->Refresh();
}

// ---------------------------------------------------------------------------
// General settings

void TfraSettings::rgDeviceClick(TObject*) {
  // With no item chosen (-1), the device becomes 0, none. The currency box shows for none and for
  // the scale (1), and hides for the receipt printer (2).
  if (!Settings) return;
  Settings->Device = rgDevice->ItemIndex() + 1;
  gbCurrency->SetVisible(Settings->Device == 0 || Settings->Device == 1);
}

void TfraSettings::acLogoFileOpenExecute(TObject*) {
  TOpenDialog dialog(nullptr);
  dialog.Title = Translate("OpenLogoFile");
  dialog.Filter = "Image files|*.png;*.jpg;*.jpeg;*.bmp|All Files|*.*";
  dialog.Options = TOpenOptions{ofHideReadOnly, ofEnableSizing, ofFileMustExist, ofDontAddToRecent};
  // The dialog opens in the folder of the current file and offers its name; an empty edit gives
  // neither. Cancel keeps the text.
  const std::filesystem::path current(edCompanyLogo->Text());
  dialog.InitialDir = current.parent_path().string();
  dialog.FileName = current.filename().string();
  if (dialog.Execute()) edCompanyLogo->SetText(dialog.FileName);
}

void TfraSettings::btnSaveSettingsClick(TObject*) {
  if (!Settings) return;
  // The company is stored with every counting as single-byte text.
  if (RefuseCharactersNotStored(edCompanyName->Text())) return;
  // The initial cash is kept in whole units: a fraction or a text would be
  // stored as 0 unseen, so nothing is saved until the edit holds a whole
  // number (or nothing).
  if (!edInitialCash->IsValid()) {
    Beep();
    if (edInitialCash->CanFocus()) edInitialCash->SetFocus();
    return;
  }
  Settings->Company = edCompanyName->Text();
  Settings->LogoFile = edCompanyLogo->Text();
  Settings->MustEmployee = cbUserMust->Checked();
  Settings->MustDrawer = cbDrawerMust->Checked();
  int32_t cash = 0;
  // An empty edit is valid but does not convert, so it saves 0.
  Settings->InitialDrawer = TryStrToInt(edInitialCash->Text(), cash) ? cash : 0;
  Settings->Device = rgDevice->ItemIndex() + 1;
  const Integer language = rgLanguage->ItemIndex();
  // A language setting the program could not read shows as the language in
  // use; it stays in the file for the user to correct unless another one is
  // chosen here.
  const std::vector<std::string> unreadable = Settings->WrongTypes();
  // When the language setting could not be read and the user kept the shown choice,
  // Settings->Language is not touched. Save then leaves the file's entry as it is, since the field
  // still holds its loaded text.
  const bool keepLanguage = language == languageShown_ &&
                            std::find(unreadable.begin(), unreadable.end(), "Language") != unreadable.end();
  // With no language chosen (-1), an empty language is stored.
  if (!keepLanguage)
    Settings->Language = language >= 0 && language < static_cast<Integer>(languageCodes_.size())
                             ? languageCodes_[static_cast<size_t>(language)]
                             : std::string();
  Settings->Save();
  std::string saved = Translate("SettingsSaved");
  // The restart note appears only when the saved language differs from the one in use.
  if (!keepLanguage && Translations && Translations->Current() != Settings->Language)
    saved += "\n\n" + Translate("LanguageChangeReboot");
  MessageDlg(saved, mtInformation, {mbOK});
}

void TfraSettings::btnChangepasswordClick(TObject*) {
  if (!Settings) return;
  // Whoever sits at the desk may open this screen: only who knows the
  // password may change or remove it, even when it was given earlier.
  if (!Settings->AskPassword()) return;
  TObjectPtr<TfrmSetPassword> dialog(TfrmSetPassword::Create(this));
  if (dialog->ShowModal() != mrOk) return;
  const std::string entered = dialog->edPassword->Text();
  // The digest covers the single-byte form, where such characters would all
  // become "?" and any of them would open the screens.
  if (RefuseCharactersNotStored(entered)) return;
  // An empty entry removes the password; any other entry is stored as its SHA-1 digest. The new
  // value reaches the file only with the next Save.
  Settings->Password = entered.empty() ? std::string() : PasswordDigest(entered);
}

// The frame is registered under its FrameNumber. Finalize also works when QVRSystem is no longer
// set.
void InitializeSettingsFrame() { QVRSystem->RegisterControl<TfraSettings>(TfraSettings::FrameNumber); }
void FinalizeSettingsFrame() {
  if (QVRSystem) QVRSystem->UnregisterControl(TfraSettings::FrameNumber);
}

}  // namespace px
