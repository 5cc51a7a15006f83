// libFuzzer target: text a user types or pastes. The first byte picks the
// number and date formats of en_US, de_DE or nl_NL, as the program takes
// them at start; the rest is the text. It is pasted into an edit and into a
// count box that takes digits only, and read as an amount, a date, a time and
// a date and time. What the readers accept, written back in the same formats,
// reads as the same value again; and the count sheet never takes an amount
// that the plain amount reader refuses once its thousands separators are
// left out.
#include <QApplication>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/UnitCountFrame.h"
#include "data/UnitLocales.h"
#include "platform/core/DateTimeFormat.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/NumberConversion.h"
#include "platform/gui/Forms.h"
#include "ui/framework/UnitQVREdit.h"

namespace {

using namespace px;

struct Edits {
  TForm form{nullptr};
  TQVREdit* text = CreateComponent<TQVREdit>(&form);
  TQVREdit* count = CreateComponent<TQVREdit>(&form);
  Edits() {
    text->SetParent(&form);
    count->SetParent(&form);
    count->SetNumbersOnly(true);
  }
};

Edits* edits = nullptr;
TFormatSettings formats[3];

void checkPaste(const std::string& text) {
  edits->text->SetText("");
  edits->text->PasteText(text);
  if (edits->text->Text().find("\r\n") != std::string::npos) __builtin_trap();
  edits->count->SetText("");
  edits->count->PasteText(text);
  for (char c : edits->count->Text())
    if (c < '0' || c > '9') __builtin_trap();
}

void checkAmount(const std::string& text) {
  Currency value;
  if (!TryStrToCurr(text, value)) return;
  Currency back;
  if (!TryStrToCurr(CurrToStr(value), back) || back != value) __builtin_trap();
}

// Times are written back to the second: what was typed with milliseconds
// comes back within a second of it.
bool sameToTheSecond(TDateTime a, TDateTime b) { return std::fabs(a - b) * 86400.0 < 1.0; }

void checkDates(const std::string& text) {
  TDateTime value = 0, back = 0;
  if (TryStrToDate(text, value) && (!TryStrToDate(DateToStr(value), back) || back != value)) __builtin_trap();
  if (TryStrToTime(text, value) && (!TryStrToTime(TimeToStr(value), back) || !sameToTheSecond(back, value)))
    __builtin_trap();
  if (TryStrToDateTime(text, value) &&
      (!TryStrToDateTime(DateTimeToStr(value), back) || !sameToTheSecond(back, value)))
    __builtin_trap();
}

void checkSheetAmount(const std::string& text) {
  Currency typed;
  if (ParseTypedAmount(text, typed) != cfNone || text.find_first_not_of(' ') == std::string::npos) return;
  const std::string& group = FormatSettings.ThousandSeparator;
  std::string plain = text;
  if (!group.empty())
    for (size_t at = plain.find(group); at != std::string::npos; at = plain.find(group, at)) plain.erase(at, group.size());
  Currency read;
  if (!TryStrToCurr(plain, read) || read != typed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "fuzz_typed_text";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  const char* locales[] = {"en_US", "de_DE", "nl_NL"};
  for (int i = 0; i < 3; ++i) formats[i] = GetLocaleFormatSettings(locales[i]);
  edits = new Edits;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 512) return 0;
  FormatSettings = formats[data[0] % 3];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  checkPaste(text);
  checkAmount(text);
  checkDates(text);
  checkSheetAmount(text);
  return 0;
}
