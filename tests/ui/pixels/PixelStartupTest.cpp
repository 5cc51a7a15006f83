// The toolkit's start-up and shutdown: processor features, the choice of
// forms, the gamma table, what the units make and free, and the theme hub.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/gui/Themes.h"
#include "ui/pixels/PX32.h"
#include "ui/pixels/PX32_Blend.h"
#include "ui/pixels/PX32_System.h"
#include "ui/pixels/PX32_Transforms.h"

namespace px {
namespace {

// Sets or clears PX_PIXELS_PLAIN for one scope.
class PlainSetting {
 public:
  // nullptr unsets the variable. The destructor always unsets it, so the setting ends with the
  // scope whatever the variable held before.
  explicit PlainSetting(const char* value) {
    if (value) setenv("PX_PIXELS_PLAIN", value, 1);
    else unsetenv("PX_PIXELS_PLAIN");
  }
  ~PlainSetting() { unsetenv("PX_PIXELS_PLAIN"); }
};

// Runs the theme-change messages Qt's reports have queued.
void settle() {
  // Three passes of the event loop let the theme hub handle a change before the counters are read.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(PixelStartup, FeaturesMatchTheKernelsFlags) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, flags;
  while (std::getline(cpuinfo, line))
    if (line.rfind("flags", 0) == 0) {
      // Padding the list with spaces lets each flag be found as a whole word, so sse does not
      // match inside sse2.
      flags = " " + line.substr(line.find(':') + 1) + " ";
      break;
    }
  ASSERT_FALSE(flags.empty()) << "no flags line in /proc/cpuinfo";
  const std::map<TCPUFeature, const char*> names = {
      {cpuMMX, "mmx"}, {cpuSSE, "sse"}, {cpuSSE2, "sse2"}, {cpu3DNow, "3dnow"}, {cpuExt3DNow, "3dnowext"}};
  const TCPUFeatures detected = DetectCPUFeatures();
  for (const auto& [feature, flag] : names)
    EXPECT_EQ(detected.Contains(feature), flags.find(std::string(" ") + flag + " ") != std::string::npos)
        << CPUFeatureName(feature);
}

TEST(PixelStartup, PlainSettingChoosesThePlainForms) {
  {
    // PX_PIXELS_PLAIN = 1 forces the plain forms: no alpha table, and the plain block average and
    // interpolation.
    PlainSetting plain("1");
    InitializePixelToolkit();
    EXPECT_FALSE(BlendVectorFormChosen());
    EXPECT_EQ(BlendRoutines, PlainBlendRoutines());
    EXPECT_EQ(AlphaTable, nullptr);
    EXPECT_EQ(BlockAverage, &BlockAveragePlain);
    EXPECT_EQ(Interpolate2x2, &Interpolate2x2Plain);
    FinalizePixelToolkit();
  }
  // Both an unset variable and 0 leave the vector forms chosen when MMX and SSE2 are present.
  for (const char* value : {static_cast<const char*>(nullptr), "0"}) {
    PlainSetting setting(value);
    InitializePixelToolkit();
    ASSERT_TRUE(HasCPUFeature(cpuMMX) && HasCPUFeature(cpuSSE2)) << "every x86-64 processor has both";
    EXPECT_TRUE(BlendVectorFormChosen());
    EXPECT_EQ(BlendRoutines, *VectorBlendRoutines());
    EXPECT_TRUE(TransformVectorFormChosen());
    EXPECT_EQ(BlockAverage, BlockAverageVector);
    // The alpha table: entry i holds i in its four lanes, 8-byte aligned; the bias is entry 128.
    ASSERT_NE(AlphaTable, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(AlphaTable) % 8, 0u);
    for (int i : {0, 1, 128, 255})
      for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(AlphaTable[i][lane], i);
    // AlphaBias points into the table at entry 128; it is not a separate copy.
    EXPECT_EQ(AlphaBias, AlphaTable + 128);
    FinalizePixelToolkit();
  }
}

TEST(PixelStartup, TheRoutineTableHoldsEachRoutineByKindAndByKindAndMode) {
  const TBlendTable& t = PlainBlendRoutines();
  for (int kind = 0; kind < BlendKindCount; ++kind) {
    // Blend-mode kinds start at rsBlendReg and merge-mode kinds at rsMergeReg, each in kind order.
    EXPECT_EQ(t[BlendSlotOf(TBlendKind(kind), rmBlend)], t[rsBlendReg + kind]);
    EXPECT_EQ(t[BlendSlotOf(TBlendKind(kind), rmMerge)], t[rsMergeReg + kind]);
  }
  // Every slot of the plain table is filled.
  for (const TBlendRoutine r : t) EXPECT_NE(r, nullptr);
  // These fixed slot numbers are part of the table's layout.
  EXPECT_EQ(BlendSlotOf(bkWeightedMemory, rmMerge), 31);
  EXPECT_EQ(ColorSlotOf(coExclusion), 39);
}

TEST(PixelStartup, StartupMakesEverythingAndShutdownFreesIt) {
  // Counters are compared with their values before start-up, so opens left over from earlier tests
  // do not count.
  const TThemeCounters before = ThemeCounters();
  InitializePixelToolkit();
  ASSERT_NE(ThemeHub, nullptr);
  EXPECT_NE(PixelLock, nullptr);
  ASSERT_NE(ScratchBitmap, nullptr);
  // Start-up makes an 8 × 8 scratch bitmap and a stock font named after the system's general font.
  EXPECT_EQ(ScratchBitmap->Width(), 8);
  EXPECT_EQ(ScratchBitmap->Height(), 8);
  ASSERT_NE(StockFont, nullptr);
  EXPECT_EQ(StockFont->Name(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family().toStdString());
  // Gamma 0.7, rounded to nearest.
  EXPECT_EQ(GammaTable[0], 0);
  // The table holds round(255 × (i / 255)^0.7). For 128 that is 255 × 0.502^0.7 ≈ 157.4, so 157;
  // for 1 it is 255^0.3 ≈ 5.27, so 5.
  EXPECT_EQ(GammaTable[1], 5);
  EXPECT_EQ(GammaTable[128], 157);
  EXPECT_EQ(GammaTable[254], 254);
  EXPECT_EQ(GammaTable[255], 255);
  // The critical section works.
  PixelLock->Enter();
  PixelLock->Leave();
  // Start-up opens two themes, the scroll-bar and globals handles, and loads the theme library
  // once.
  EXPECT_EQ(ThemeCounters().Open, before.Open + 2);
  EXPECT_EQ(ThemeCounters().LibraryLoads, 1);

  // Shutdown nulls each global, returns to the plain table, closes both themes and unloads the
  // library.
  FinalizePixelToolkit();
  EXPECT_EQ(ThemeHub, nullptr);
  EXPECT_EQ(PixelLock, nullptr);
  EXPECT_EQ(ScratchBitmap, nullptr);
  EXPECT_EQ(StockFont, nullptr);
  EXPECT_EQ(AlphaTable, nullptr);
  EXPECT_EQ(BlendRoutines, PlainBlendRoutines());
  EXPECT_EQ(ThemeCounters().Open, before.Open);
  EXPECT_EQ(ThemeCounters().LibraryLoads, 0);
  EXPECT_EQ(ScrollBarTheme, 0u);
  EXPECT_EQ(GlobalsTheme, 0u);
  // A second shutdown finds nothing to do; the process's leak check at exit
  // shows nothing was left behind.
  FinalizePixelToolkit();
}

// ---------------------------------------------------------------------------
// The theme hub

class ThemeHubTest : public testing::Test {
 protected:
  // Shuts the system down and turns theming back on after each test, so a test that switched
  // theming off leaves nothing behind.
  void TearDown() override {
    FinalizePX32System();
    EnableTheming(true);
    settle();
  }
};

TEST_F(ThemeHubTest, OpensBothThemesAndReopensThemOnStyleAndPaletteChanges) {
  InitializePX32System();
  ASSERT_NE(ScrollBarTheme, 0u);
  ASSERT_NE(GlobalsTheme, 0u);
  const std::string original = QApplication::style()->name().toStdString();

  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // Each change, including restoring the original style, must make the hub reopen both themes
  // once.
  const Change changes[] = {
      {"setStyle", [] { QApplication::setStyle(QStyleFactory::create("Windows")); }},
      {"setPalette",
       [] {
         QPalette palette = QApplication::palette();
         palette.setColor(QPalette::Window, QColor(10, 20, 30));
         QApplication::setPalette(palette);
       }},
      {"setStyle back", [original] { QApplication::setStyle(QString::fromStdString(original)); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const TThemeCounters before = ThemeCounters();
    // The handles before the change; the reopened ones must differ from them.
    const HTHEME oldScrollBar = ScrollBarTheme, oldGlobals = GlobalsTheme;
    const int32_t reopened = ThemeHub->ReopenCount();
    change.make();
    settle();
    EXPECT_EQ(ThemeHub->ReopenCount(), reopened + 1);
    // Two closed, two opened and the open count unchanged means each theme was replaced and none
    // left open.
    EXPECT_EQ(ThemeCounters().Closed, before.Closed + 2);
    EXPECT_EQ(ThemeCounters().Opened, before.Opened + 2);
    EXPECT_EQ(ThemeCounters().Open, before.Open);
    EXPECT_NE(ScrollBarTheme, oldScrollBar);
    EXPECT_NE(GlobalsTheme, oldGlobals);
    EXPECT_NE(ScrollBarTheme, 0u);
  }

  // These counters are taken while the hub's two themes are open, so shutdown brings Open down by
  // 2.
  const TThemeCounters before = ThemeCounters();
  FinalizePX32System();
  EXPECT_EQ(ThemeCounters().Closed, before.Closed + 2);
  EXPECT_EQ(ThemeCounters().Open, before.Open - 2);
  EXPECT_EQ(ThemeCounters().LibraryLoads, 0);
  // No hub is left to be told about changes.
  QApplication::setPalette(QApplication::style()->standardPalette());
  settle();
  EXPECT_EQ(ThemeCounters().Opened, before.Opened);
}

TEST_F(ThemeHubTest, ThemingOffOpensNothingAndSwitchingItReopens) {
  // With theming off, IsThemeActive reports false while IsAppThemed still reports true.
  EnableTheming(false);
  EXPECT_FALSE(IsThemeActive());
  EXPECT_TRUE(IsAppThemed());
  settle();
  const TThemeCounters before = ThemeCounters();
  // Start-up with theming off opens neither theme.
  InitializePX32System();
  EXPECT_EQ(ScrollBarTheme, 0u);
  EXPECT_EQ(GlobalsTheme, 0u);
  EXPECT_EQ(ThemeCounters().Opened, before.Opened);

  // Switching theming on opens both themes, and switching it off closes them again, back to the
  // count before start-up.
  EnableTheming(true);
  settle();
  EXPECT_NE(ScrollBarTheme, 0u);
  EXPECT_NE(GlobalsTheme, 0u);
  EnableTheming(false);
  settle();
  EXPECT_EQ(ScrollBarTheme, 0u);
  EXPECT_EQ(ThemeCounters().Open, before.Open);
}

TEST_F(ThemeHubTest, AMissingEntryPointReleasesTheLibrary) {
  // Hiding any one of these five entry points makes start-up release the library and open no
  // theme. Each is restored before the next.
  for (const char* name : {"OpenThemeData", "CloseThemeData", "IsThemeActive", "IsAppThemed", "EnableTheming"}) {
    SCOPED_TRACE(name);
    HideThemeEntryPoint(name, true);
    InitializePX32System();
    EXPECT_EQ(ThemeLibrary.Library, 0u);
    EXPECT_EQ(ThemeLibrary.OpenThemeData, nullptr);
    EXPECT_EQ(ThemeCounters().LibraryLoads, 0);
    EXPECT_EQ(ScrollBarTheme, 0u);
    FinalizePX32System();
    HideThemeEntryPoint(name, false);
  }
  // The entry points the hub can do without are not offered here at all.
  InitializePX32System();
  EXPECT_NE(ThemeLibrary.Library, 0u);
  EXPECT_EQ(ThemeLibrary.DrawThemeBackground, nullptr);
}

TEST(Themes, OpenThemeDataTakesTheFirstKnownClassOfTheList) {
  const TThemeCounters before = ThemeCounters();
  // The class list is matched entry by entry and the first known class wins; a single unknown
  // class gives 0.
  EXPECT_EQ(OpenThemeData(0, u"NOSUCHCLASS"), 0u);
  const HTHEME theme = OpenThemeData(0, u"NoSuchClass; scrollbar");
  EXPECT_NE(theme, 0u);
  EXPECT_EQ(ThemeCounters().Open, before.Open + 1);
  EXPECT_EQ(CloseThemeData(theme), S_OK);
  // On a second close of the same handle the call reports E_HANDLE.
  EXPECT_EQ(CloseThemeData(theme), E_HANDLE);
  // Only the theme library's name loads. Freeing it a second time fails.
  EXPECT_EQ(LoadThemeLibrary("other.dll"), 0u);
  const HMODULE lib = LoadThemeLibrary("UXTHEME.DLL");
  EXPECT_NE(lib, 0u);
  EXPECT_TRUE(FreeThemeLibrary(lib));
  EXPECT_FALSE(FreeThemeLibrary(lib));
}

}  // namespace
}  // namespace px
