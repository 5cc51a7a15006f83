/*
 * Builds, in code, the dialog for one "other" settings item and keeps its OK button in step with
 * the choices. Every radio button, edit and the check box calls DoValidate on change. DoValidate
 * enables OK only when a kind is chosen and the display name is valid, and, for a fixed value, the
 * amount is valid; it locks the amount for credits and debits. Put fills the controls from a
 * stored item, and Take writes them back, turning the typed amount into hundredths.
 */
#include "app/UnitSetOther.h"

#include "app/UnitDialogSupport.h"
#include "platform/core/Format.h"
#include "platform/core/NumberConversion.h"
#include "ui/framework/UnitTranslation.h"

namespace px {

TfrmSetOther::TfrmSetOther(TComponent* owner) : TForm(owner) {
  SetUpDialog(this, "frmSetOther", "[SetOtherTitle]", 362, 250);

  lblOtherType = CreateComponent<TLabel>(this);
  lblOtherType->SetName("lblOtherType");
  lblOtherType->SetParent(this);
  lblOtherType->SetBounds(12, 12, 338, 13);
  lblOtherType->SetCaption("[OtherType]");

  auto radio = [this](const char* name, const char* caption, int top) {
    auto* r = CreateComponent<TRadioButton>(this);
    r->SetName(name);
    r->SetParent(this);
    r->SetBounds(24, top, 326, 17);
    r->SetText(caption);
    r->OnClick = [this](TObject*) { DoValidate(); };
    return r;
  };
  rbFixedValue = radio("rbFixedValue", "[FixedValue]", 32);
  rbCredit = radio("rbCredit", "[Credit]", 52);
  rbDebit = radio("rbDebit", "[Debit]", 72);

  auto edit = [this](const char* name, const char* label, int top, int width) {
    auto* e = CreateComponent<TQVREdit>(this);
    e->SetName(name);
    e->SetParent(this);
    e->SetBounds(120, top, width, 21);
    e->SetLabelDistance(108);
    e->SetLabelPosition(UnitQVREdit::lpLeft);
    e->SetLabelCaption(label);
    e->SetText("");
    // Empty text fails the edit's validation, so a display name must be given, and a fixed value
    // must be typed.
    e->SetValidationAllowEmpty(false);
    e->OnChange = [this](TObject*) { DoValidate(); };
    e->OnClick = [this](TObject*) { DoValidate(); };
    return e;
  };
  edDisplayName = edit("edDisplayName", "[DisplayName]", 100, 230);

  cbEditbale = CreateComponent<TCheckBox>(this);
  cbEditbale->SetName("cbEditbale");
  cbEditbale->SetParent(this);
  cbEditbale->SetBounds(120, 130, 230, 17);
  cbEditbale->SetText("[Editbale]");
  cbEditbale->OnClick = [this](TObject*) { DoValidate(); };

  edValue = edit("edValue", "[Value]", 156, 100);
  // An amount as the sheet reads one (the user's grouping and decimal
  // separators, at most two decimals), whose hundredths stay in the stored
  // range.
  edValue->OnValidate = [this](TObject*, bool& valid) {
    const std::string text = edValue->Text();
    // Only text that passed the edit's own checks is parsed; empty text is left to the rule
    // against empty values.
    if (valid && !text.empty()) valid = valueFault(text).empty();
  };
  // Locked until the fixed-value kind is chosen; DoValidate keeps this in step with the radio
  // buttons.
  edValue->SetLocked(true);
  // Why the value is not taken, under it.
  lblValueFault = CreateComponent<TLabel>(this);
  lblValueFault->SetName("lblValueFault");
  lblValueFault->SetParent(this);
  lblValueFault->SetBounds(120, 181, 230, 28);
  lblValueFault->SetWordWrap(true);
  lblValueFault->Font().SetColor(clMaroon);
  lblValueFault->SetCaption("");

  AddOkCancel(this, 194, 216, btnOK, btnCancel);

  // No kind is checked yet, so OK starts disabled until one is chosen.
  DoValidate();
}

TfrmSetOther* TfrmSetOther::Create(TComponent* owner) {
  auto* dialog = CreateComponent<TfrmSetOther>(owner);
  PrepareOwnedDialog(dialog, owner);
  return dialog;
}

std::string TfrmSetOther::valueFault(const std::string& text) {
  Currency amount;
  const Byte fault = ParseTypedAmount(text, amount);
  if (fault == cfNotANumber)
    return TranslateFormat("AmountNotANumber", CurrToStrF(Currency::FromRaw(12345000), ffNumber, 2));
  // An amount may parse and still exceed what 32 bits of hundredths can hold.
  if (fault == cfTooLarge || amount > LargestValue)
    return TranslateFormat("AmountTooLarge", CurrToStrF(LargestValue, ffNumber, 2));
  return "";
}

void TfrmSetOther::DoValidate() {
  const bool fixed = rbFixedValue->Checked();
  // The amount counts only for a fixed value: a credit or debit with an empty or invalid amount
  // still enables OK.
  btnOK->SetEnabled((fixed || rbCredit->Checked() || rbDebit->Checked()) && (!fixed || edValue->IsValid()) &&
                    edDisplayName->IsValid());
  edValue->SetLocked(!fixed);
  lblValueFault->SetCaption(fixed && !edValue->Text().empty() ? valueFault(edValue->Text()) : "");
}

void TfrmSetOther::Put(const TOtherItem& item) {
  switch (item.Type) {
    case 2:
    // Types with 8 added select the same kind, so 10 is an editable fixed value.
    case 10: rbFixedValue->SetChecked(true); break;
    case 3:
    case 11: rbCredit->SetChecked(true); break;
    case 4:
    case 12: rbDebit->SetChecked(true); break;
    default: break;
  }
  // For example, 11 & 8 is 8, so an item of type 11 shows as an editable credit.
  cbEditbale->SetChecked((item.Type & 8) != 0);
  edDisplayName->SetText(item.DisplayName);
  if (rbFixedValue->Checked())
    edValue->SetText(CurrToStrF(Currency::FromRaw(Int64(item.Value) * (Currency::Scale / 100)), ffNumber, 2));
  DoValidate();
}

void TfrmSetOther::Take(TOtherItem& item) const {
  // When no kind is chosen the type is 0; an editable credit comes out as 3 + 8 = 11.
  item.Type = rbFixedValue->Checked() ? 2 : rbCredit->Checked() ? 3 : rbDebit->Checked() ? 4 : 0;
  if (cbEditbale->Checked()) item.Type += 8;
  Currency amount;
  // The amount is taken whatever the kind, so 12.50 gives 1250; text that is no valid amount gives
  // 0.
  item.Value = valueFault(edValue->Text()).empty() && ParseTypedAmount(edValue->Text(), amount) == cfNone
                   ? static_cast<Integer>(amount.Raw() / (Currency::Scale / 100))
                   : 0;
  item.DisplayName = edDisplayName->Text();
}

}  // namespace px
