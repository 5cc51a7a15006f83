#pragma once
// Whether the display server that Qt's platform will connect to answers.
// Qt ends the process with an abort when its desktop platform cannot reach
// its display, and that cannot be caught: a program asks first, before its
// QApplication exists, and says what is wrong in its own words.
#include <memory>
#include <string>

namespace px {

struct TDisplayCheck {
  enum TKind {
    dcReachable,    // a display answered, or the platform needs no display server
    dcNoDisplay,    // no display is named (DISPLAY, WAYLAND_DISPLAY unset)
    dcUnreachable,  // a display is named, but nothing answers there
  };
  TKind Kind = dcReachable;
  // For dcUnreachable: which displays were tried, as
  // `cannot connect to the X display ":77" (DISPLAY)`.
  std::string Detail;
  // For dcReachable: the platforms Qt tries and the displays they use, for
  // the line that says Qt could not start after all, as
  // `Qt could not start its platform "xcb" on the X display ":77" (DISPLAY)`.
  std::string NotStarted;
  // The connection to the X server that answered, held until Close. An X
  // server resets, or ends, when its last client leaves (Xvfb as xvfb-run
  // starts it, a kiosk's server started by xinit): where the check is its
  // only client, closing the check's connection before Qt has connected
  // would leave Qt nothing to connect to.
  std::shared_ptr<void> Connection;
  // Closes the connection the check holds, once Qt holds its own.
  void Close() { Connection.reset(); }
};

// Looks at QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY the way Qt does and
// opens a connection to each display Qt would try: the X server through
// libxcb (the one that answers stays open, see Connection), a Wayland
// compositor's socket by connecting to it (and closing it again).
TDisplayCheck CheckDisplay();

}  // namespace px
