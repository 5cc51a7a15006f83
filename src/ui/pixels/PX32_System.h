#pragma once
// The pixel toolkit's view of the machine: the processor features its
// routines are chosen by, and the theme watcher that keeps two theme handles
// open while the application is themed.
#include <cstdint>

#include "platform/core/Classes.h"
#include "platform/core/Sets.h"
#include "platform/gui/Themes.h"

namespace px {

// Processor features by index, read with CPUID. A feature counts only when
// the processor has CPUID, its family (leaf 1) is 5 or more and, for the two
// 3DNow! features, its highest extended leaf lies above 80000000h.
enum TCPUFeature : uint8_t {
  cpuMMX = 0,       // leaf 1, EDX bit 23
  cpuSSE = 1,       // leaf 1, EDX bit 25
  cpuSSE2 = 2,      // leaf 1, EDX bit 26
  cpu3DNow = 3,     // leaf 80000001h, EDX bit 31
  cpuExt3DNow = 4,  // leaf 80000001h, EDX bit 30
};
constexpr int32_t CPUFeatureCount = 5;
using TCPUFeatures = TSet<TCPUFeature>;

// Reads the features from the processor now; on other architectures than
// x86 and x86-64 none is present.
TCPUFeatures DetectCPUFeatures();
// The features found at start-up (InitializePX32System).
extern TCPUFeatures CPUFeatures;
inline bool HasCPUFeature(TCPUFeature feature) { return CPUFeatures.Contains(feature); }
// "MMX", "SSE", "SSE2", "3DNow!", "Extended 3DNow!".
const char* CPUFeatureName(TCPUFeature feature);

// Whether the routines' vector forms may run: they are built for this
// architecture (SSE2), the processor has SSE2, and PX_PIXELS_PLAIN=1 is not
// set in the environment. The units choose them where MMX (or 3DNow!) is
// present and this holds.
bool VectorFormsAllowed();

// Watches the theme: a hidden window that, while the application is themed
// and theming is active, keeps theme data of "SCROLLBAR" and "GLOBALS" open
// and opens them afresh on every theme change.
class TThemeHub : public TObject {
 public:
  TThemeHub();
  ~TThemeHub() override;
  TThemeHub(const TThemeHub&) = delete;
  TThemeHub& operator=(const TThemeHub&) = delete;

  HWND Handle() const { return handle_; }
  // For tests: how often both handles were opened afresh on a theme change.
  int32_t ReopenCount() const { return reopenCount_; }

 private:
  void WndProc(TMessage& message);
  HWND handle_ = 0;
  int32_t reopenCount_ = 0;
};

// The theme library and its entry points as the hub took them; the library
// is loaded on first need and released again when one of OpenThemeData,
// CloseThemeData, IsThemeActive, IsAppThemed or EnableTheming is missing.
struct TThemeLibrary {
  HMODULE Library = 0;
  TOpenThemeData OpenThemeData = nullptr;
  TCloseThemeData CloseThemeData = nullptr;
  void* DrawThemeBackground = nullptr;
  void* DrawThemeEdge = nullptr;
  void* GetThemeColor = nullptr;
  void* GetThemeMetric = nullptr;
  void* GetThemeMargins = nullptr;
  void* SetWindowTheme = nullptr;
  TIsThemeActive IsThemeActive = nullptr;
  TIsAppThemed IsAppThemed = nullptr;
  TEnableTheming EnableTheming = nullptr;
};
extern TThemeLibrary ThemeLibrary;
// The two open theme handles (0 when not open).
extern HTHEME ScrollBarTheme;
extern HTHEME GlobalsTheme;
// The one hub, made by InitializePX32System.
extern TThemeHub* ThemeHub;

void InitializePX32System();
void FinalizePX32System();

}  // namespace px
