/*
 * Emulates the theme library over Qt. Loading counts outstanding loads against one fixed handle,
 * and entry points are looked up by name unless hidden for tests. Theme handles come from a
 * counter and are kept in a map with the window and the matched class. All of this lives in one
 * function-local static. A watcher exists while at least one receiver is registered and a
 * QApplication existed when the first one joined. It turns style, theme and application palette
 * changes into one queued WM_THEMECHANGED for each batch, using a pending flag.
 */
#include "platform/gui/Themes.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/gui/GuiInternal.h"

namespace px {

namespace {

// The window classes whose parts the style draws.
const char* const KnownClasses[] = {"BUTTON",  "COMBOBOX", "EDIT",     "GLOBALS", "HEADER",  "LISTVIEW",
                                    "PROGRESS", "SCROLLBAR", "SPIN", "TAB",     "TOOLBAR", "TOOLTIP",
                                    "TREEVIEW", "WINDOW"};

// The window the theme was opened for and the upper-case class name that matched in its list.
struct TOpenTheme {
  HWND Window = 0;
  std::string ClassName;
};

// NextTheme starts at 1 and only grows, so 0 stays "none" and closed handles are never handed out
// again. Opened and Closed count over the whole process; the map's size is the number open now.
struct TThemeState {
  bool Enabled = true;
  int32_t LibraryLoads = 0;
  HTHEME NextTheme = 1;
  std::map<HTHEME, TOpenTheme> Themes;
  int32_t Opened = 0;
  int32_t Closed = 0;
  std::set<std::string> Hidden;
  std::vector<HWND> Receivers;
};

// Declared ahead because the watcher's event filter calls it before its definition.
void queueThemeChanged();

TThemeState& state() {
  static TThemeState s;
  return s;
}

// The one handle the library has while it is loaded.
constexpr HMODULE LibraryHandle = 0x7E11;

std::string upperAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A class name of the list, trimmed; non-ASCII characters never match.
std::string className(const UnicodeString& part) {
  // Only spaces are trimmed: " button " gives "BUTTON". A non-ASCII character becomes '?', which
  // no known class contains, so such a name never matches.
  size_t begin = 0, end = part.size();
  while (begin < end && part[begin] == u' ') ++begin;
  while (end > begin && part[end - 1] == u' ') --end;
  std::string name;
  for (size_t i = begin; i < end; ++i) name += part[i] < 0x80 ? static_cast<char>(part[i]) : '?';
  return upperAscii(name);
}

// An exact comparison; callers pass names already upper-cased.
bool knownClass(const std::string& name) {
  return std::any_of(std::begin(KnownClasses), std::end(KnownClasses),
                     [&](const char* known) { return name == known; });
}

// Turns Qt's reports of a new style, application palette or system theme
// into WM_THEMECHANGED for the registered windows. A style change reaches
// only widgets, so a hidden widget of its own makes sure one exists.
class TThemeChangeWatcher : public QObject {
 public:
  // The hidden sentinel guarantees that some widget exists to receive StyleChange. The filter on
  // qApp sees the events of every object in the application.
  TThemeChangeWatcher() {
    sentinel_ = std::make_unique<QWidget>();
    sentinel_->setAttribute(Qt::WA_DontShowOnScreen);
    qApp->installEventFilter(this);
  }
  ~TThemeChangeWatcher() override {
    if (qApp) qApp->removeEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::StyleChange:
      case QEvent::ThemeChange:
        queueThemeChanged();
        break;
      // A palette change also reaches each widget. Only the one sent to the application itself is
      // taken, so it is counted once.
      case QEvent::ApplicationPaletteChange:
        if (watched == qApp) queueThemeChanged();
        break;
      default:
        break;
    }
    // False lets every event go on to its target unchanged.
    return false;
  }

 private:
  std::unique_ptr<QWidget> sentinel_;
};

std::unique_ptr<TThemeChangeWatcher>& watcher() {
  static std::unique_ptr<TThemeChangeWatcher> w;
  return w;
}

bool& dispatchPending() {
  static bool pending = false;
  return pending;
}

void deliverThemeChanged() {
  // The flag is cleared before sending, so a change raised while a receiver handles the message
  // queues a new delivery.
  dispatchPending() = false;
  // A receiver may register or leave while it handles the message.
  const std::vector<HWND> receivers = state().Receivers;
  for (HWND window : receivers) {
    const auto& now = state().Receivers;
    // A window removed by an earlier receiver during this loop is skipped.
    if (std::find(now.begin(), now.end(), window) == now.end()) continue;
    Guarded([&] { SendMessage(window, WM_THEMECHANGED, 0, 0); });
  }
}

bool haveApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void queueThemeChanged() {
  QCoreApplication* app = QCoreApplication::instance();
  // While a delivery is pending, further changes join it: a new style followed by its palette
  // gives one message.
  if (!app || dispatchPending() || state().Receivers.empty()) return;
  dispatchPending() = true;
  QMetaObject::invokeMethod(app, [] { deliverThemeChanged(); }, Qt::QueuedConnection);
}

}  // namespace

HMODULE LoadThemeLibrary(const std::string& name) {
  // Case is ignored, so "UXTHEME.DLL" matches.
  if (upperAscii(name) != upperAscii(ThemeLibraryName) || !haveApplication()) return 0;
  ++state().LibraryLoads;
  return LibraryHandle;
}

bool FreeThemeLibrary(HMODULE library) {
  // The load count never drops below zero; an extra free fails.
  if (library != LibraryHandle || state().LibraryLoads == 0) return false;
  --state().LibraryLoads;
  return true;
}

void* GetThemeProcAddress(HMODULE library, const char* name) {
  if (library != LibraryHandle || state().LibraryLoads == 0 || name == nullptr) return nullptr;
  const std::string entry = name;
  // A hidden name is refused before any name is matched.
  if (state().Hidden.count(entry)) return nullptr;
  if (entry == "OpenThemeData") return reinterpret_cast<void*>(static_cast<TOpenThemeData>(&OpenThemeData));
  if (entry == "CloseThemeData") return reinterpret_cast<void*>(static_cast<TCloseThemeData>(&CloseThemeData));
  if (entry == "IsThemeActive") return reinterpret_cast<void*>(static_cast<TIsThemeActive>(&IsThemeActive));
  if (entry == "IsAppThemed") return reinterpret_cast<void*>(static_cast<TIsAppThemed>(&IsAppThemed));
  if (entry == "EnableTheming") return reinterpret_cast<void*>(static_cast<TEnableTheming>(&EnableTheming));
  return nullptr;
}

HTHEME OpenThemeData(HWND window, const UnicodeString& classList) {
  if (!IsThemeActive()) return 0;
  size_t start = 0;
  // The loop uses <= so that a trailing empty segment is still visited. For "Foo;Button", "FOO" is
  // unknown, start becomes 4, and "BUTTON" opens. After the last segment, start is past the end
  // and the loop stops.
  while (start <= classList.size()) {
    size_t end = classList.find(u';', start);
    if (end == UnicodeString::npos) end = classList.size();
    const std::string name = className(classList.substr(start, end - start));
    if (knownClass(name)) {
      const HTHEME theme = state().NextTheme++;
      state().Themes[theme] = TOpenTheme{window, name};
      ++state().Opened;
      return theme;
    }
    start = end + 1;
  }
  return 0;
}

HRESULT CloseThemeData(HTHEME theme) {
  // An unknown handle, or one closed twice, erases nothing.
  if (state().Themes.erase(theme) == 0) return E_HANDLE;
  ++state().Closed;
  return S_OK;
}

bool IsAppThemed() { return haveApplication() && QApplication::style() != nullptr; }

bool IsThemeActive() { return state().Enabled && IsAppThemed(); }

HRESULT EnableTheming(bool enable) {
  // A message is queued only when the state really changes.
  if (state().Enabled != enable) {
    state().Enabled = enable;
    queueThemeChanged();
  }
  return S_OK;
}

void AddThemeChangeReceiver(HWND window) {
  auto& receivers = state().Receivers;
  // 0 and windows already registered are ignored.
  if (window == 0 || std::find(receivers.begin(), receivers.end(), window) != receivers.end()) return;
  receivers.push_back(window);
  if (!watcher() && haveApplication()) {
    // The flag is cleared so that the new watcher's first change can queue a delivery.
    dispatchPending() = false;
    watcher() = std::make_unique<TThemeChangeWatcher>();
  }
}

void RemoveThemeChangeReceiver(HWND window) {
  auto& receivers = state().Receivers;
  receivers.erase(std::remove(receivers.begin(), receivers.end(), window), receivers.end());
  // The watcher goes away with the last receiver, even when the window removed was never
  // registered.
  if (receivers.empty()) watcher().reset();
}

TThemeCounters ThemeCounters() {
  const TThemeState& s = state();
  return TThemeCounters{s.Opened, s.Closed, static_cast<int32_t>(s.Themes.size()), s.LibraryLoads};
}

void HideThemeEntryPoint(const std::string& name, bool hidden) {
  if (hidden) state().Hidden.insert(name);
  else state().Hidden.erase(name);
}

}  // namespace px
