/*
 * Builds, in code, the dialog for one denomination's weight settings: its weight in grams, when it
 * is used, its display name, and an optional package group with a count and a package weight. Put
 * shows a TDenominationWeight, and Take reads it back. Weights travel as whole 1/10000 g and are
 * shown with four decimals. Edits re-check the two weight edits to enable OK, and the group type
 * locks or unlocks the group's count and package weight.
 */
#include "app/UnitSetWeight.h"

#include "app/UnitDialogSupport.h"
#include "platform/core/Format.h"
#include "platform/core/NumberConversion.h"
#include "ui/framework/UnitTranslation.h"

namespace px {

namespace {

// A weight in 1/10000 g as the user reads it.
std::string gramsText(Integer weight) { return Format("%.4f", weight / 10000.0); }

// The typed grams in 1/10000 g: 0 for no number, and for less than one unit
// (which means the official weight).
Integer typedWeight(const std::string& text) {
  int32_t w = 0;
  // Text that cannot be read gives 0, the same as an empty entry.
  if (!ScaledNumber(text, 10000, w)) return 0;
  // Zero and any negative result both become 0, the official weight.
  return w < 1 ? 0 : w;
}

// A weight whose 1/10000 g leave the 32-bit range is no weight.
void scaledWeightFits(TObject* sender, bool& valid) {
  const std::string text = static_cast<TQVREdit*>(sender)->Text();
  int32_t w = 0;
  // Adds a range check only to text that passed the edit's type check; the scaled result in w is
  // discarded.
  if (valid && !text.empty()) valid = ScaledNumber(text, 10000, w);
}

}  // namespace

TfrmGetweight::TfrmGetweight(TComponent* owner) : TForm(owner) {
  SetUpDialog(this, "frmGetweight", "[Weight]", 422, 262);

  lblTitle = CreateComponent<TLabel>(this);
  lblTitle->SetName("lblTitle");
  lblTitle->SetParent(this);
  lblTitle->SetBounds(12, 12, 398, 13);
  lblTitle->SetCaption("[SpecifyWeight]");

  auto edit = [this](const char* name, const char* label, int top, int width) {
    auto* e = CreateComponent<TQVREdit>(this);
    e->SetName(name);
    e->SetParent(this);
    e->SetBounds(150, top, width, 21);
    e->SetLabelDistance(138);
    e->SetLabelPosition(UnitQVREdit::lpLeft);
    e->SetLabelCaption(label);
    e->SetText("");
    return e;
  };
  auto combo = [this](const char* name, const char* label, int top) {
    auto* c = CreateComponent<TQVRComboBox>(this);
    c->SetName(name);
    c->SetParent(this);
    c->SetBounds(150, top, 140, 21);
    c->SetLabelDistance(138);
    c->SetLabelPosition(UnitQVREdit::lpLeft);
    c->SetLabelCaption(label);
    return c;
  };

  edWeight = edit("edWeight", "[Weightg]", 40, 100);
  edWeight->SetValidationType(vtFloatPositive);
  edWeight->OnValidate = scaledWeightFits;

  btnclear = CreateComponent<TButton>(this);
  btnclear->SetName("btnclear");
  btnclear->SetParent(this);
  btnclear->SetBounds(258, 38, 152, 25);
  btnclear->SetCaption("[Use default]");

  cbUseDenom = combo("cbUseDenom", "[UseDenomination]", 72);
  edDisplayName = edit("edDisplayName", "[DisplayName]", 104, 220);
  cbGroupType = combo("cbGroupType", "[GroupType]", 136);
  edGroupCount = edit("edGroupCount", "#", 168, 60);
  edGroupCount->SetValidationType(vtIntegerPositive);
  edGroupCount->SetValidationAllowEmpty(false);
  // Nothing is chosen in the group combo yet, so the count starts locked; cbGroupTypeChange
  // unlocks it.
  edGroupCount->SetLocked(true);
  edPackageWeight = edit("edPackageWeight", "[Weightgpack]", 200, 100);
  edPackageWeight->SetValidationType(vtFloatPositive);
  edPackageWeight->OnValidate = scaledWeightFits;

  AddOkCancel(this, 254, 230, btnOK, btnCancel);

  // Hooked only after AddOkCancel, because edWeightChange sets btnOK.
  for (TQVREdit* e : {edWeight, edDisplayName, edGroupCount, edPackageWeight})
    e->OnChange = [this](TObject*) { edWeightChange(); };
  cbGroupType->OnChange = [this](TObject*) { cbGroupTypeChange(); };
  btnclear->OnClick = [this](TObject*) { btnclearClick(); };
  // Fills the combos and sets OK's first state, now that every control exists.
  FormCreate();
}

TfrmGetweight* TfrmGetweight::Create(TComponent* owner) {
  auto* dialog = CreateComponent<TfrmGetweight>(owner);
  PrepareOwnedDialog(dialog, owner);
  return dialog;
}

void TfrmGetweight::FormCreate() {
  for (const char* key : {"DenomAlways", "DenomScreen", "DenomNever"}) cbUseDenom->Items().Add(Translate(key));
  for (const char* key : {"GroupNone", "GroupRoll", "GroupBag", "GroupClip"}) cbGroupType->Items().Add(Translate(key));
  edWeightChange();
}

void TfrmGetweight::cbGroupTypeChange() {
  // Index -1 (nothing chosen) and index 0 (no group) both lock the group fields.
  const bool none = cbGroupType->ItemIndex() <= 0;
  edGroupCount->SetLocked(none);
  edPackageWeight->SetLocked(none);
}

void TfrmGetweight::edWeightChange() {
  // The package weight counts even while no package is chosen: a locked edit
  // still holds what it held.
  btnOK->SetEnabled(edWeight->IsValid() && edPackageWeight->IsValid());
}

// Take reads the emptied edit as 0, the official weight.
void TfrmGetweight::btnclearClick() { edWeight->SetText(""); }

void TfrmGetweight::Put(const TDenominationWeight& d) {
  std::string title =
      FormatTranslation("TfrmGetweight.SpecifyWeight", lblTitle->Caption(), d.Value / 100.0, d.Name);
  // DenominationVersion numbers denominations that repeat: the second of two shows " (2)", and a
  // unique one shows nothing.
  if (d.Version > 0) title += " (" + IntToStr(d.Version) + ")";
  lblTitle->SetCaption(title);
  // A weight of 0 stands for the official weight and shows as an empty edit; 12500 shows as
  // 1.2500.
  edWeight->SetText(d.Weight > 0 ? gramsText(d.Weight) : "");
  cbUseDenom->SetItemIndexChecked(d.Status);
  edDisplayName->SetText(d.DisplayName);
  cbGroupType->SetItemIndexChecked(d.GroupType);
  // The group fields are filled only for an item with a group; otherwise they keep what they held.
  if (d.GroupType > 0) {
    edGroupCount->SetText(d.GroupCount ? IntToStr(*d.GroupCount) : "");
    edPackageWeight->SetText(gramsText(d.PackageWeight));
  }
  // Brings the locks and OK in step with the texts just set.
  cbGroupTypeChange();
  edWeightChange();
}

void TfrmGetweight::Take(TDenominationWeight& d) const {
  // Both weights are read whatever the group type is.
  d.Weight = typedWeight(edWeight->Text());
  d.PackageWeight = typedWeight(edPackageWeight->Text());
  d.Status = cbUseDenom->ItemIndex();
  d.DisplayName = edDisplayName->Text();
  d.GroupType = cbGroupType->ItemIndex();
  if (d.GroupType < 1) {
    d.GroupCount.reset();
  } else {
    int32_t n = 0;
    // A count that is not a whole number is kept as 0 rather than dropped.
    d.GroupCount = TryStrToInt(edGroupCount->Text(), n) ? n : 0;
  }
}

}  // namespace px
