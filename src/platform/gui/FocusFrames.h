#pragma once
// Focus that came by the keyboard is seen at a glance: buttons and the
// controls that draw a focus rectangle (check boxes, radio buttons, lists)
// show a frame two pixels wide in the palette's highlight colour, where the
// desktop style draws a faint thin line.

namespace px {

// Puts the application's style behind one that draws those frames; once is
// enough, and a second call changes nothing. Needs the QApplication.
void UseFocusFrames();

}  // namespace px
