/*
 * Owns the pixel toolkit's shared objects and its start-up order. InitializePX32 makes the lock,
 * the 0.7 gamma table, the stock font and the scratch bitmap, and FinalizePX32 frees them and sets
 * them back to nullptr. InitializePixelToolkit runs four initializers in a fixed order and lists
 * each finalizer once its initializer has returned. FinalizePixelToolkit empties that list from
 * the back, so units stop in reverse order and only those that started.
 */
#include "ui/pixels/PX32.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <cmath>
#include <functional>
#include <vector>

#include "ui/pixels/PX32_Blend.h"
#include "ui/pixels/PX32_System.h"
#include "ui/pixels/PX32_Transforms.h"

namespace px {

std::array<uint8_t, 256> GammaTable{};
TCriticalSection* PixelLock = nullptr;
TFont* StockFont = nullptr;
TBitmap* ScratchBitmap = nullptr;

std::array<uint8_t, 256> MakeGammaTable(double gamma) {
  std::array<uint8_t, 256> table{};
  // For gamma 0.7 entry 128 is round(255 x 0.502^0.7) = round(157.4) = 157; entries 0 and 255 stay
  // 0 and 255.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, gamma)));
  return table;
}

namespace {

// The general font as a TFont (a default TFont without a GUI application).
void takeStockFont(TFont& font) {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
  const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.SetName(general.family().toStdString());
  if (general.pointSize() > 0) font.SetSize(general.pointSize());
  else if (general.pixelSize() > 0) font.SetHeight(-general.pixelSize());
  TFontStyles style;
  if (general.bold()) style.Include(fsBold);
  if (general.italic()) style.Include(fsItalic);
  font.SetStyle(style);
}

std::vector<std::function<void()>>& started() {
  static std::vector<std::function<void()>> list;
  return list;
}

}  // namespace

void InitializePX32() {
  // PixelLock doubles as the started flag, so a second call changes nothing.
  if (PixelLock != nullptr) return;
  PixelLock = new TCriticalSection;
  GammaTable = MakeGammaTable(0.7);
  StockFont = new TFont;
  takeStockFont(*StockFont);
  ScratchBitmap = new TBitmap(8, 8);
}

void FinalizePX32() {
  delete ScratchBitmap;
  ScratchBitmap = nullptr;
  delete StockFont;
  StockFont = nullptr;
  delete PixelLock;
  PixelLock = nullptr;
}

void InitializePixelToolkit() {
  const std::pair<void (*)(), void (*)()> units[] = {{&InitializePX32System, &FinalizePX32System},
                                                     {&InitializePX32Blend, &FinalizePX32Blend},
                                                     {&InitializePX32Transforms, &FinalizePX32Transforms},
                                                     {&InitializePX32, &FinalizePX32}};
  if (!started().empty()) return;
  try {
    for (const auto& [initialize, finalize] : units) {
      initialize();
      // A finalizer is listed only after its initializer returned, so a failing unit is not shut
      // down, only those before it.
      started().push_back(finalize);
    }
  } catch (...) {
    FinalizePixelToolkit();
    throw;
  }
}

void FinalizePixelToolkit() {
  auto& list = started();
  while (!list.empty()) {
    auto finalize = std::move(list.back());
    list.pop_back();
    finalize();
  }
}

}  // namespace px
