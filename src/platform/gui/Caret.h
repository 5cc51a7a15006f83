#pragma once
// The text caret: one for the whole application, as the desktop keeps one per
// input thread. The window that makes it owns it; only that window shows,
// hides or moves it. It is drawn as a solid block over the owner's client area.
#include <cstdint>

#include "platform/core/Geometry.h"

namespace px {

class TWinControl;

// Makes the caret for Control (replacing any caret of another window),
// Width x Height pixels at (0, 0), hidden. False without a window.
bool CreateCaret(TWinControl* control, int32_t width, int32_t height);
// Moves the caret (client coordinates of its owner). False without a caret.
bool SetCaretPos(int32_t x, int32_t y);
// Shows or hides the caret; false when Control does not own it.
bool ShowCaret(TWinControl* control);
bool HideCaret(TWinControl* control);
// Removes the caret. False when there is none.
bool DestroyCaret();

struct TCaretInfo {
  TWinControl* Owner = nullptr;  // nullptr: no caret
  TRect Bounds;                  // in the owner's client coordinates
  bool Visible = false;
};
TCaretInfo GetCaretInfo();

}  // namespace px
