/*
 * Detects processor features with CPUID and keeps the toolkit's theme state in globals: the theme
 * library with its entry points and the two open theme handles. InitializePX32System stores the
 * features and creates the one TThemeHub, whose constructor opens the handles and whose hidden
 * window reopens them on each theme change. FinalizePX32System deletes the hub, which closes the
 * handles before it releases the library, because closing goes through the library's
 * CloseThemeData.
 */
#include "ui/pixels/PX32_System.h"

#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace px {

TCPUFeatures CPUFeatures;
TThemeLibrary ThemeLibrary;
HTHEME ScrollBarTheme = 0;
HTHEME GlobalsTheme = 0;
TThemeHub* ThemeHub = nullptr;

// On every early exit the set comes back empty: no CPUID, leaf 1 unreadable, or a family below 5.
TCPUFeatures DetectCPUFeatures() {
  TCPUFeatures features;
#if defined(__i386__) || defined(__x86_64__)
  // __get_cpuid_max answers 0 when the ID flag of EFLAGS cannot be toggled
  // (no CPUID on a 32-bit processor); on x86-64 the test always passes.
  if (__get_cpuid_max(0, nullptr) < 1) return features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  const unsigned family = (eax >> 8) & 0xF;
  if (family < 5) return features;
  if (edx & (1u << 23)) features.Include(cpuMMX);
  if (edx & (1u << 25)) features.Include(cpuSSE);
  if (edx & (1u << 26)) features.Include(cpuSSE2);
  // Leaf 80000001h is read only when the highest extended leaf lies above 80000000h; otherwise
  // both 3DNow! features stay absent.
  if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) > 0x80000000u) {
    __cpuid(0x80000001u, eax, ebx, ecx, edx);
    if (edx & (1u << 31)) features.Include(cpu3DNow);
    if (edx & (1u << 30)) features.Include(cpuExt3DNow);
  }
#endif
  return features;
}

const char* CPUFeatureName(TCPUFeature feature) {
  switch (feature) {
    case cpuMMX: return "MMX";
    case cpuSSE: return "SSE";
    case cpuSSE2: return "SSE2";
    case cpu3DNow: return "3DNow!";
    case cpuExt3DNow: return "Extended 3DNow!";
  }
  return "";
}

bool VectorFormsAllowed() {
#if defined(__SSE2__)
  // Only the exact value "1" turns the vector forms off; any other value leaves them on.
  const char* plain = std::getenv("PX_PIXELS_PLAIN");
  if (plain != nullptr && std::strcmp(plain, "1") == 0) return false;
  // Detects afresh rather than reading CPUFeatures, so the answer does not depend on
  // InitializePX32System having run.
  return DetectCPUFeatures().Contains(cpuSSE2);
#else
  return false;
#endif
}

namespace {

template <class F>
F entryPoint(HMODULE library, const char* name) {
  return reinterpret_cast<F>(GetThemeProcAddress(library, name));
}

void releaseThemeLibrary() {
  if (ThemeLibrary.Library != 0) FreeThemeLibrary(ThemeLibrary.Library);
  // Resetting to a default TThemeLibrary clears the handle and every entry point, so the next
  // bindThemeLibrary loads the library again.
  ThemeLibrary = TThemeLibrary{};
}

// Loads the library the first time it is needed; false when it is not there
// or lacks one of the entry points the hub cannot do without.
bool bindThemeLibrary() {
  if (ThemeLibrary.Library != 0) return true;
  TThemeLibrary& lib = ThemeLibrary;
  lib.Library = LoadThemeLibrary(ThemeLibraryName);
  if (lib.Library == 0) return false;
  lib.OpenThemeData = entryPoint<TOpenThemeData>(lib.Library, "OpenThemeData");
  lib.CloseThemeData = entryPoint<TCloseThemeData>(lib.Library, "CloseThemeData");
  // These six are stored untyped and unchecked, so any of them may stay null.
  lib.DrawThemeBackground = GetThemeProcAddress(lib.Library, "DrawThemeBackground");
  lib.DrawThemeEdge = GetThemeProcAddress(lib.Library, "DrawThemeEdge");
  lib.GetThemeColor = GetThemeProcAddress(lib.Library, "GetThemeColor");
  lib.GetThemeMetric = GetThemeProcAddress(lib.Library, "GetThemeMetric");
  lib.GetThemeMargins = GetThemeProcAddress(lib.Library, "GetThemeMargins");
  lib.SetWindowTheme = GetThemeProcAddress(lib.Library, "SetWindowTheme");
  lib.IsThemeActive = entryPoint<TIsThemeActive>(lib.Library, "IsThemeActive");
  lib.IsAppThemed = entryPoint<TIsAppThemed>(lib.Library, "IsAppThemed");
  lib.EnableTheming = entryPoint<TEnableTheming>(lib.Library, "EnableTheming");
  if (!lib.OpenThemeData || !lib.CloseThemeData || !lib.IsThemeActive || !lib.IsAppThemed || !lib.EnableTheming) {
    releaseThemeLibrary();
    return false;
  }
  return true;
}

void closeThemes() {
  // Without CloseThemeData nothing can be closed, so the handles are left as they are.
  if (ThemeLibrary.CloseThemeData == nullptr) return;
  if (ScrollBarTheme != 0) ThemeLibrary.CloseThemeData(ScrollBarTheme);
  if (GlobalsTheme != 0) ThemeLibrary.CloseThemeData(GlobalsTheme);
  ScrollBarTheme = 0;
  GlobalsTheme = 0;
}

void openThemes(HWND window) {
  if (!bindThemeLibrary()) return;
  // When the application is unthemed or theming is off, both handles stay 0 but the library stays
  // loaded.
  if (!ThemeLibrary.IsAppThemed() || !ThemeLibrary.IsThemeActive()) return;
  ScrollBarTheme = ThemeLibrary.OpenThemeData(window, u"SCROLLBAR");
  GlobalsTheme = ThemeLibrary.OpenThemeData(window, u"GLOBALS");
}

}  // namespace

TThemeHub::TThemeHub() {
  // The lambda captures this, so the window must be deallocated before the hub goes, as the
  // destructor does.
  handle_ = AllocateHWnd([this](TMessage& m) { WndProc(m); });
  AddThemeChangeReceiver(handle_);
  openThemes(handle_);
}

TThemeHub::~TThemeHub() {
  // Closing comes first: releasing first would null CloseThemeData, and closeThemes would then
  // skip the open handles.
  closeThemes();
  releaseThemeLibrary();
  RemoveThemeChangeReceiver(handle_);
  DeallocateHWnd(handle_);
}

void TThemeHub::WndProc(TMessage& message) {
  if (message.Msg == WM_THEMECHANGED) {
    closeThemes();
    openThemes(handle_);
    ++reopenCount_;
    message.Result = 0;
  }
}

void InitializePX32System() {
  CPUFeatures = DetectCPUFeatures();
  // A second call detects the features again but keeps the existing hub.
  if (ThemeHub == nullptr) ThemeHub = new TThemeHub;
}

void FinalizePX32System() {
  delete ThemeHub;
  ThemeHub = nullptr;
}

}  // namespace px
