/*
 * Helpers for small dialogs and their typed numbers. One group sets a dialog's name, caption,
 * client size and Tahoma font, adds an OK/Cancel pair, translates its texts and centres it on its
 * owner's form or the screen. The other group parses what the user typed: a decimal scaled into an
 * int32_t, or a money amount split at the locale's separators.
 */
#include "app/UnitDialogSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/core/FormatSettings.h"
#include "platform/core/NumberConversion.h"
#include "ui/framework/UnitQVREdit.h"
#include "ui/framework/UnitTranslation.h"

namespace px {

void SetUpDialog(TForm* dialog, const char* name, const char* caption, int32_t width, int32_t height) {
  dialog->SetName(name);
  dialog->SetCaption(caption);
  dialog->SetClientSize(width, height);
  dialog->Font().SetName("Tahoma");
  dialog->Font().SetHeight(-11);
}

// OK is the default button and Cancel the cancel one; each closes the modal dialog with its
// result. Cancel starts 81 pixels right of OK: 75 wide plus a 6-pixel gap.
void AddOkCancel(TForm* dialog, int32_t left, int32_t top, TButton*& ok, TButton*& cancel) {
  ok = CreateComponent<TButton>(dialog);
  ok->SetName("btnOK");
  ok->SetParent(dialog);
  ok->SetBounds(left, top, 75, 25);
  ok->SetCaption("[OK]");
  ok->SetDefault(true);
  ok->ModalResult = mrOk;
  cancel = CreateComponent<TButton>(dialog);
  cancel->SetName("btnCancel");
  cancel->SetParent(dialog);
  cancel->SetBounds(left + 81, top, 75, 25);
  cancel->SetCaption("[Cancel]");
  cancel->Cancel = true;
  cancel->ModalResult = mrCancel;
}

// An owner that is no control, or has no parent form, leaves the dialog centred on the screen.
void PrepareOwnedDialog(TForm* dialog, TComponent* owner) {
  TranslateDialogTexts(dialog);
  auto* control = dynamic_cast<TControl*>(owner);
  CentreDialogOn(dialog, control ? GetParentForm(control) : nullptr);
}

void TranslateDialogTexts(TForm* dialog) { TranslateFormTexts(dialog); }

void CentreDialogOn(TForm* dialog, const TForm* form) {
  // A hidden or missing form falls back to the screen, or to 800 x 600 when there is no Screen; a
  // dialog larger than the area gets a negative offset.
  const TRect area = form && form->Visible()
                         ? Bounds(form->Left(), form->Top(), form->Width(), form->Height())
                         : Rect(0, 0, Screen ? Screen->Width() : 800, Screen ? Screen->Height() : 600);
  dialog->SetLeft(area.Left + (area.Width() - dialog->Width()) / 2);
  dialog->SetTop(area.Top + (area.Height() - dialog->Height()) / 2);
}

bool ScaledNumber(const std::string& text, double scale, int32_t& value) {
  double d = 0;
  if (!TryStrToFloat(text, d)) return false;
  const double scaled = std::nearbyint(d * scale);
  // Written as a negated range test so that a NaN or infinite product is refused too; on false,
  // value is left as it was.
  if (!(scaled >= std::numeric_limits<int32_t>::min() && scaled <= std::numeric_limits<int32_t>::max())) return false;
  value = static_cast<int32_t>(scaled);
  return true;
}

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Blank text yields cfNone with a zero amount. With "," grouping and "." as point, "1,234.5" gives
// 1234 and "50", so 123450 hundredths; "12,34" is refused.
Byte ParseTypedAmount(const std::string& text0, Currency& amount) {
  amount = Currency();
  // Blanks only, as the amount reader takes them: a control character that
  // came with a paste makes the text no amount.
  const size_t from = text0.find_first_not_of(' ');
  if (from == std::string::npos) return cfNone;
  const std::string text = text0.substr(from, text0.find_last_not_of(' ') - from + 1);
  const std::string& point = FormatSettings.DecimalSeparator;
  const std::string& group = FormatSettings.ThousandSeparator;
  std::string whole, decimals;
  size_t at = 0;
  bool grouped = false;
  size_t run = 0;  // digits since the last group separator
  for (; at < text.size(); ) {
    if (isDigit(text[at])) {
      whole += text[at++];
      ++run;
    } else if (!group.empty() && group != point && text.compare(at, group.size(), group) == 0) {
      // The first group holds one to three digits, every later one three.
      if (run == 0 || run > 3 || (grouped && run != 3)) return cfNotANumber;
      grouped = true;
      run = 0;
      at += group.size();
    } else {
      break;
    }
  }
  if (grouped && run != 3) return cfNotANumber;
  if (at < text.size()) {
    if (point.empty() || text.compare(at, point.size(), point) != 0) return cfNotANumber;
    at += point.size();
    while (at < text.size() && isDigit(text[at])) decimals += text[at++];
    if (at < text.size() || decimals.size() > 2) return cfNotANumber;
  }
  // "." alone is refused, while ".5" and "5." are taken.
  if (whole.empty() && decimals.empty()) return cfNotANumber;
  // Leading zeros are dropped before the eight-digit limit, so "000000012" is not too large; eight
  // digits keep hundredths well inside int64_t.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.size() > 8) return cfTooLarge;
  decimals.resize(2, '0');
  const int64_t hundredths = (whole.empty() ? 0 : std::stoll(whole)) * 100 + std::stoll(decimals);
  amount = Currency::FromRaw(hundredths * (Currency::Scale / 100));
  return cfNone;
}

}  // namespace px
