/*
 * Draws the button pictures of the users and history screens into one strip, keeps the set of
 * frame numbers that sit behind the settings password, stores grid layouts in the global Settings,
 * names report files and runs screen calls on the database module's worker. GuardScreen and
 * UnguardScreen fill the set that MayOpenScreen reads. The password and layout helpers let
 * everything through, or do nothing, while Settings is not yet made. Texts bound for single-byte
 * storage pass through CharactersNotStored before they are kept.
 */
#include "app/UnitScreenSupport.h"

#include <algorithm>
#include <set>

#include "app/UnitData.h"
#include "app/UnitSettings.h"
#include "platform/core/CodePages.h"
#include "platform/core/Debug.h"
#include "platform/gui/Forms.h"
#include "ui/framework/UnitTranslation.h"

#include "platform/gui/Graphics.h"

namespace px {

namespace {
// Pixels of this colour become transparent when the strip is added to the list; every piece starts
// filled with it.
constexpr TColor kKey = clFuchsia;
}  // namespace

void DrawScreenImages(TImageList& list) {
  // One piece per index up to the last picture, so the list's indexes match the constants: 11
  // pieces make a strip 176 pixels wide, and pieces 0 to 6 stay all key colour.
  constexpr int32_t count = imgSaveCSV + 1;
  TBitmap strip(16 * count, 16, pf24bit);
  TCanvas& c = strip.Canvas();
  c.Pen().SetStyle(psClear);
  // Straight edges only, so that no smoothing mixes the key colour in.
  auto box = [&](Integer image, int32_t l, int32_t t, int32_t r, int32_t b, TColor color) {
    c.Brush().SetColor(color);
    c.FillRect(Rect(image * 16 + l, t, image * 16 + r, b));
  };
  c.Brush().SetColor(kKey);
  c.FillRect(Rect(0, 0, 16 * count, 16));
  // Edit: a yellow pencil lying from bottom left to top right.
  for (int32_t i = 0; i < 10; ++i) {
    // Ten black 3 x 3 squares, each one pixel right of and above the last, each with a yellow
    // middle pixel, make an outlined shaft.
    box(imgEdit, 3 + i, 11 - i, 6 + i, 14 - i, clBlack);
    box(imgEdit, 4 + i, 12 - i, 5 + i, 13 - i, clYellow);
  }
  box(imgEdit, 1, 14, 3, 16, clBlack);
  // Add: a green plus.
  box(imgAdd, 6, 1, 10, 15, clGreen);
  box(imgAdd, 1, 6, 15, 10, clGreen);
  box(imgAdd, 7, 2, 9, 14, clLime);
  box(imgAdd, 2, 7, 14, 9, clLime);
  // Delete: a red cross.
  for (int32_t i = 0; i < 12; ++i) {
    box(imgDelete, 2 + i, 2 + i, 4 + i, 4 + i, clRed);
    box(imgDelete, 12 - i, 2 + i, 14 - i, 4 + i, clRed);
  }
  // Save as CSV: a sheet with rows and a column line.
  box(imgSaveCSV, 2, 1, 14, 15, clBlack);
  box(imgSaveCSV, 3, 2, 13, 14, clWhite);
  for (int32_t row = 4; row < 14; row += 3) box(imgSaveCSV, 3, row, 13, row + 1, clGreen);
  box(imgSaveCSV, 7, 2, 8, 14, clGreen);
  list.AddMasked(strip, kKey);
}

namespace {

std::set<Integer>& guardedScreens() {
  // Built on first use, so a GuardScreen call made while other files' statics are still being set
  // up finds it ready.
  static std::set<Integer> numbers;
  return numbers;
}

}  // namespace

void GuardScreen(Integer frameNumber) { guardedScreens().insert(frameNumber); }
void UnguardScreen(Integer frameNumber) { guardedScreens().erase(frameNumber); }

bool MayOpenScreen(Integer frameNumber) {
  if (!Settings || !guardedScreens().count(frameNumber)) return true;
  // Asked at most once per run, because CheckPassword answers true without asking once the
  // password was given; the beep is passed in so that it sounds as the refusal is shown.
  return Settings->CheckPassword([] { Beep(1000, 100); });
}

void RestoreGridLayout(TDataSetList* grid, Integer layoutList) {
  // Kept per list number and the language the run started with, so each language has its own
  // layout.
  if (Settings) grid->SetColumnLayout(Settings->ReadList(layoutList));
}

void KeepGridLayout(TDataSetList* grid, Integer layoutList) {
  if (Settings) Settings->WriteList(layoutList, grid->GetColumnLayout());
}

void FitDropDownToItems(TQVRComboBox* combo, Integer rows) {
  combo->DropDownCount = rows;
  combo->BeforeExpanding = [combo](TObject*, TComboSizeInformation& size) {
    TBitmap scratch(1, 1);
    scratch.Canvas().Font().Assign(combo->Font());
    int32_t widest = 0;
    for (Integer i = 0; i < combo->Items().Count(); ++i)
      widest = std::max(widest, scratch.Canvas().TextWidth(combo->Items().Strings(i)));
    // The list's own scroll bar and the margins around its texts.
    constexpr int32_t scrollBarAndMargins = 28;
    int32_t wanted = widest + scrollBarAndMargins;
    // For example, a widest text of 180 wants 208; a MaxWidth of 150 cuts that to 150, and the
    // proposed width is never narrowed.
    if (size.MaxWidth > 0) wanted = std::min(wanted, size.MaxWidth);
    size.Width = std::max(size.Width, wanted);
  };
}

std::string FileNameSafe(std::string text) {
  std::replace(text.begin(), text.end(), '/', '_');
  std::replace(text.begin(), text.end(), '\\', '_');
  return text;
}

std::string CharactersNotStored(const std::string& text) {
  const UnicodeString wide = Utf8ToUnicode(text);
  std::string found;
  for (size_t i = 0; i < wide.size();) {
    // A high surrogate followed by a low one is one character; since only single units are tried
    // against the code page, such a pair is always reported.
    const bool pair = wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                      wide[i + 1] < 0xE000;
    const std::u16string_view c(wide.data() + i, pair ? 2 : 1);
    i += c.size();
    // A unit fits when it survives the trip to the single-byte code page and back unchanged.
    if (c.size() == 1 && AnsiToUnicode(UnicodeToAnsi(c)) == c) continue;
    const std::string shown = UnicodeToUtf8(c);
    // Blanks on both sides match whole entries only, so each character is listed once: "őxő" gives
    // "ő".
    if ((" " + found + " ").find(" " + shown + " ") != std::string::npos) continue;
    found += (found.empty() ? "" : " ") + shown;
  }
  return found;
}

std::string ReportFileName(Integer id, const std::string& employee, const std::string& extension) {
  // %.4d pads to at least four digits (42 gives 0042, 12345 stays); the whole name is made
  // file-safe, so a "/" in the employee's name becomes "_".
  return FileNameSafe(Format("%.4d", id) + (employee.empty() ? "" : " " + employee) + extension);
}

bool RefuseCharactersNotStored(const std::string& text) {
  const std::string characters = CharactersNotStored(text);
  if (characters.empty()) return false;
  MessageDlg(Translate("CharactersNotStored") + " " + characters, mtError, {mbOK});
  return true;
}

void RunForScreen(const std::weak_ptr<char>& life, std::function<void()> call,
                  std::function<void(std::exception_ptr)> then, std::string stored) {
  dmDatabase->RunWaiting(
      std::move(call),
      [life, then = std::move(then)](std::exception_ptr failure) {
        // Only the weak pointer is held, so a pending call does not keep the screen alive, and
        // then is skipped once the screen's life object is gone.
        if (!life.expired()) then(failure);
      },
      std::move(stored));
}

}  // namespace px
