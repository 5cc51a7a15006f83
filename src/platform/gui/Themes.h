#pragma once
// The visual style's theme services as a library of entry points: loaded by
// name ("uxtheme.dll"), its entry points taken by name, theme data opened for
// a window and a list of window classes and closed again.
//
// Over Qt the application is themed while a QApplication with a style
// exists; EnableTheming(false) switches theming off for the process. Theme
// data is a handle on one known class of the current style; drawing goes
// through Qt's style elsewhere, so the library offers only the entry points
// that manage handles and the theming state.
//
// Qt reports a new style, a new application palette and a changed system
// theme; windows registered with AddThemeChangeReceiver are sent one
// WM_THEMECHANGED for each such change (changes that arrive together, as a
// new style with its palette, make one message), delivered by the event
// loop. EnableTheming sends it too when the state changes.
#include <cstdint>
#include <string>

#include "platform/core/Types.h"
#include "platform/gui/Controls.h"
#include "platform/gui/DataObjects.h"

namespace px {

// An open theme; 0 is none.
using HTHEME = uintptr_t;
// A loaded library; 0 is none.
using HMODULE = uintptr_t;

constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);

// The theme library's file name.
constexpr const char* ThemeLibraryName = "uxtheme.dll";

// Loads the theme library (the name compares without regard to case) and
// answers its handle, or 0 for any other name or without a QApplication.
// Every load is matched by a FreeThemeLibrary.
HMODULE LoadThemeLibrary(const std::string& name);
// Releases one load; false for a handle that is not loaded.
bool FreeThemeLibrary(HMODULE library);
// The entry point of the given name, or nullptr when the library does not
// offer it (or the handle is not loaded).
void* GetThemeProcAddress(HMODULE library, const char* name);

// The entry points.
// Opens theme data for the first class of the semicolon-separated list that
// the style knows ("SCROLLBAR", "GLOBALS", "BUTTON", ... without regard to
// case); 0 while theming is not active or when no class is known.
HTHEME OpenThemeData(HWND window, const UnicodeString& classList);
// S_OK, or E_HANDLE for a handle that is not open.
HRESULT CloseThemeData(HTHEME theme);
// Theming is switched on and the application is themed.
bool IsThemeActive();
// A QApplication with a style exists.
bool IsAppThemed();
// Switches theming on or off for the process (on at start).
HRESULT EnableTheming(bool enable);

using TOpenThemeData = HTHEME (*)(HWND, const UnicodeString&);
using TCloseThemeData = HRESULT (*)(HTHEME);
using TIsThemeActive = bool (*)();
using TIsAppThemed = bool (*)();
using TEnableTheming = HRESULT (*)(bool);

// Windows sent WM_THEMECHANGED on every theme change.
void AddThemeChangeReceiver(HWND window);
void RemoveThemeChangeReceiver(HWND window);

// For tests: how many theme handles were opened and closed since the start
// of the process, how many are open now, and how many loads of the library
// are outstanding.
struct TThemeCounters {
  int32_t Opened = 0;
  int32_t Closed = 0;
  int32_t Open = 0;
  int32_t LibraryLoads = 0;
};
TThemeCounters ThemeCounters();
// For tests: makes the library offer (false) or not offer (true) the named
// entry point from the next GetThemeProcAddress on.
void HideThemeEntryPoint(const std::string& name, bool hidden);

}  // namespace px
