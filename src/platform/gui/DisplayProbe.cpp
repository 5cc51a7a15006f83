#include "platform/gui/DisplayProbe.h"

#include <QLibraryInfo>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace px {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The platforms Qt tries, in its order: those QT_QPA_PLATFORM lists
// (separated by ';', each maybe followed by ':' and its options), else
// wayland and then xcb in a Wayland session or beside a Wayland display,
// xcb alone otherwise.
std::vector<std::string> platformsToTry() {
  std::vector<std::string> names;
  const std::string list = env("QT_QPA_PLATFORM");
  if (list.empty()) {
    if (!env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland") names.push_back("wayland");
    names.push_back("xcb");
    return names;
  }
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    const std::string name = item.substr(0, item.find(':'));
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A connection to the X server under that display name, its authority
// included, or none when nothing answers there. libxcb is the library Qt's
// xcb platform loads; it is opened here by name so that the program needs
// it no more than Qt does. Without it, Qt's xcb platform cannot start
// either. The library stays open as long as the connection: it holds the
// code that closes it.
std::shared_ptr<void> xServerConnection(const std::string& display) {
  void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
  if (connect && hasError && disconnect) {
    void* c = connect(display.c_str(), nullptr);
    if (c && hasError(c) == 0)
      return std::shared_ptr<void>(c, [lib, disconnect](void* open) {
        disconnect(open);
        dlclose(lib);
      });
    // A failed connection is an error object of its own, freed the same way.
    if (c) disconnect(c);
  }
  dlclose(lib);
  return nullptr;
}

// Whether a Wayland compositor listens on that display's socket: a name
// is looked up in XDG_RUNTIME_DIR, a path is taken as it is.
bool waylandAnswers(const std::string& display) {
  std::string path = display;
  if (!startsWith(display, "/")) {
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + display;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

bool holdsWaylandPlugin(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir))
    if (startsWith(e->d_name, "libqwayland")) {
      found = true;
      break;
    }
  ::closedir(dir);
  return found;
}

// Whether Qt's wayland platform plugin is installed where Qt looks for it.
bool waylandPlatformInstalled() {
  std::vector<std::string> folders;
  if (const std::string own = env("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.empty()) folders.push_back(own);
  const std::string paths = env("QT_PLUGIN_PATH");
  for (size_t start = 0; start < paths.size();) {
    size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    if (end > start) folders.push_back(paths.substr(start, end - start) + "/platforms");
    start = end + 1;
  }
  folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
  for (const auto& f : folders)
    if (holdsWaylandPlugin(f)) return true;
  return false;
}

// What Qt tried, in the check's words, for the line that says it could
// not start after all: each platform it tries, with the display it uses.
std::string notStarted(const std::vector<std::string>& platforms, const std::string& x, const std::string& wayland) {
  const bool listed = !env("QT_QPA_PLATFORM").empty();
  std::string tried;
  for (const auto& platform : platforms) {
    std::string one = "\"" + platform + "\"" + (listed ? " (QT_QPA_PLATFORM)" : "");
    if (startsWith(platform, "xcb"))
      one += x.empty() ? " without a display (DISPLAY is not set)" : " on the X display \"" + x + "\" (DISPLAY)";
    else if (startsWith(platform, "wayland"))
      one += wayland.empty() ? " without a display (WAYLAND_DISPLAY is not set)"
                             : " on the Wayland display \"" + wayland + "\" (WAYLAND_DISPLAY)";
    tried += (tried.empty() ? "" : "; ") + one;
  }
  return (platforms.size() == 1 ? "Qt could not start its platform " : "Qt could not start any of its platforms: ") +
         tried;
}

}  // namespace

TDisplayCheck CheckDisplay() {
  const std::string x = env("DISPLAY"), wayland = env("WAYLAND_DISPLAY");
  const std::vector<std::string> platforms = platformsToTry();
  TDisplayCheck reachable;
  reachable.NotStarted = notStarted(platforms, x, wayland);
  std::vector<std::string> problems;
  for (const auto& platform : platforms) {
    if (startsWith(platform, "xcb")) {
      if (x.empty()) {
        problems.push_back("DISPLAY is not set");
        continue;
      }
      if ((reachable.Connection = xServerConnection(x))) return reachable;
      problems.push_back("cannot connect to the X display \"" + x + "\" (DISPLAY)");
    } else if (startsWith(platform, "wayland")) {
      if (!waylandPlatformInstalled()) {
        if (!wayland.empty())
          problems.push_back("the Wayland display \"" + wayland +
                             "\" (WAYLAND_DISPLAY) needs Qt's wayland platform, which is not installed");
        continue;
      }
      // A compositor may hand its socket over as an open descriptor.
      if (!env("WAYLAND_SOCKET").empty()) return reachable;
      // The client library's default name when none is set.
      if (waylandAnswers(wayland.empty() ? "wayland-0" : wayland)) return reachable;
      if (wayland.empty()) problems.push_back("WAYLAND_DISPLAY is not set");
      else problems.push_back("cannot connect to the Wayland display \"" + wayland + "\" (WAYLAND_DISPLAY)");
    } else {
      // The offscreen, framebuffer and other platforms need no display
      // server; what they need is theirs to say.
      return reachable;
    }
  }
  if (x.empty() && wayland.empty()) return {TDisplayCheck::dcNoDisplay, "", "", nullptr};
  std::string detail;
  for (const auto& p : problems) detail += (detail.empty() ? "" : "; ") + p;
  return {TDisplayCheck::dcUnreachable, detail, "", nullptr};
}

}  // namespace px
