#pragma once
// Whether the display server that Qt's platform will connect to answers.
// Qt ends the process with an abort when its desktop platform cannot reach
// its display, and that cannot be caught: a program asks first, before its
// QApplication exists, and says what is wrong in its own words.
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
};

// Looks at QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY the way Qt does and
// opens (and closes again) a connection to each display Qt would try: the X
// server through libxcb, a Wayland compositor's socket by connecting to it.
TDisplayCheck CheckDisplay();

}  // namespace px
