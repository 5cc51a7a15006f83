// The scrolling base control: layout of bars and margins, the back buffer
// moved on scrolling with only the uncovered strips painted, and the view
// after keys, wheel and hand drag held against the document it shows.
#include <gtest/gtest.h>

#include <vector>

#include "pdf/gui/UnitViewer.h"
#include "platform/gui/Forms.h"

namespace px {
namespace {

// Every document pixel has a colour made from its coordinates, so a grab of
// the control tells which document point each client pixel shows.
TColor docColor(int32_t x, int32_t y) {
  // Red is the low byte of x and green the low byte of y; blue holds the next four bits of x in
  // its high nibble and of y in its low nibble. For x=300, y=5 that gives red 44, green 5, blue
  // 16. Colours are distinct for 0..4095 on both axes.
  return RGB(static_cast<Byte>(x), static_cast<Byte>(y), static_cast<Byte>(((x >> 8) << 4) | ((y >> 8) & 15)));
}

// The viewer fills each area it is asked to paint with the colour of the document point that
// buffer pixel holds, and records each area in strips.
class CoordViewer : public TBaseViewer {
 public:
  using TBaseViewer::TBaseViewer;
  using TBaseViewer::SetExtent;
  // Buffer-coordinate rectangles in the order they were painted; tests clear the list before each
  // action they check.
  std::vector<TRect> strips;

 protected:
  void PaintBackground(const TRect& rect) override {
    // The base painting runs first, and every pixel of rect is then overwritten below.
    TBaseViewer::PaintBackground(rect);
    strips.push_back(rect);
    TCanvas* c = BufferCanvas();
    ASSERT_NE(c, nullptr);
    // The document area the buffer holds: buffer pixel (x, y) shows document point (held.Left + x,
    // held.Top + y).
    const TRect held = BufferRect();
    for (int32_t y = rect.Top; y < rect.Bottom; ++y)
      for (int32_t x = rect.Left; x < rect.Right; ++x) c->SetPixel(x, y, docColor(held.Left + x, held.Top + y));
  }
};

struct Fixture {
  TObjectPtr<TForm> form = MakeObject<TForm>(nullptr);
  CoordViewer* viewer;
  Fixture(int32_t w, int32_t h, int32_t extentW, int32_t extentH) {
    // The form is 50 pixels larger each way than the viewer, so the viewer fits inside it.
    form->SetBounds(0, 0, w + 50, h + 50);
    viewer = CreateComponent<CoordViewer>(form.get());
    viewer->SetParent(form.get());
    viewer->SetBounds(0, 0, w, h);
    viewer->SetExtent(extentW, extentH);
    form->Show();
  }
};

// Grabs the control and checks every pixel: the view shows the document
// from the scroll position, the margins and the corner square the control
// colour.
void expectShowsDocument(CoordViewer& v) {
  TBitmap grab;
  PaintControlTo(v, grab);
  const TRect m = v.Margins();
  // The client area without any visible bar; pixels under the bars are not checked.
  const int32_t w = v.Width() - (v.VertScrollBar()->Visible() ? v.VertScrollBar()->Width() : 0);
  const int32_t h = v.Height() - (v.HorzScrollBar()->Visible() ? v.HorzScrollBar()->Height() : 0);
  int wrong = 0;
  // Scanning stops after five wrong pixels to keep the failure output short.
  for (int32_t y = 0; y < h && wrong < 5; ++y)
    for (int32_t x = 0; x < w && wrong < 5; ++x) {
      // The view rectangle starts at the left and top margins and spans ViewWidth by ViewHeight;
      // everything else in the client area must be the gray control colour.
      const bool inView = x >= m.Left && x < m.Left + v.ViewWidth() && y >= m.Top && y < m.Top + v.ViewHeight();
      const TPoint d = v.ClientToDocument({x, y});
      const TColor expected = inView ? docColor(d.X, d.Y) : clGray;
      // The top byte of the grabbed colour is masked off before comparing.
      if ((grab.GetPixel(x, y) & 0xFFFFFF) != expected) {
        ADD_FAILURE() << "pixel " << x << "," << y << " scroll " << v.ScrollX() << "," << v.ScrollY();
        ++wrong;
      }
    }
  if (v.VertScrollBar()->Visible() && v.HorzScrollBar()->Visible()) {
    // When both bars show, the bottom-right pixel lies in the square between them.
    EXPECT_EQ(grab.GetPixel(v.Width() - 1, v.Height() - 1) & 0xFFFFFF, clGray) << "corner square";
  }
}

TEST(BaseViewer, Defaults) {
  auto v = MakeObject<CoordViewer>(nullptr);
  EXPECT_EQ(v->Width(), 100);
  EXPECT_EQ(v->Height(), 75);
  EXPECT_EQ(v->ExtentWidth(), 100);
  EXPECT_EQ(v->ExtentHeight(), 75);
  EXPECT_EQ(v->Color(), clGray);
  EXPECT_EQ(v->Mode(), vmUserDefined);
  EXPECT_FALSE(v->Dragging());
  // A return of 1 reports the background as erased.
  EXPECT_EQ(v->Perform(WM_ERASEBKGND), 1);
  // Arrow keys reach the control instead of being used for dialog navigation.
  EXPECT_EQ(v->Perform(WM_GETDLGCODE), DLGC_WANTARROWS);
}

TEST(BaseViewer, ResizeTable) {
  const int32_t bar = MakeObject<CoordViewer>(nullptr)->VertScrollBar()->Width();
  const int32_t barH = MakeObject<CoordViewer>(nullptr)->HorzScrollBar()->Height();
  struct Case {
    const char* what;
    int32_t w, h, extentW, extentH;
    bool hbar, vbar;
    TRect margins;
    int32_t viewW, viewH;
  };
  // The margins split the leftover space, with any odd pixel going right and below. For 301 by 201
  // with a 100 by 50 extent, 201 gives 100 left and 101 right, and 151 gives 75 top and 76 bottom.
  // An extent height of 200 - barH/2 fits without bars, but the horizontal bar leaves 200 - barH,
  // so the vertical bar is needed too.
  const Case cases[] = {
      {"centred, even", 300, 200, 100, 50, false, false, {100, 75, 100, 75}, 100, 50},
      {"centred, odd: the extra pixel right and below", 301, 201, 100, 50, false, false, {100, 75, 101, 76}, 100, 50},
      {"exact fit", 300, 200, 300, 200, false, false, {0, 0, 0, 0}, 300, 200},
      {"tall: vertical bar, centred across", 300, 200, 100, 1000, false, true,
       {(300 - bar - 100) / 2, 0, 300 - bar - 100 - (300 - bar - 100) / 2, 0}, 100, 200},
      {"wide: horizontal bar", 300, 200, 1000, 50, true, false,
       {0, (200 - barH - 50) / 2, 0, 200 - barH - 50 - (200 - barH - 50) / 2}, 300, 50},
      {"wide, and the horizontal bar makes the vertical one needed", 300, 200, 1000, 200 - barH / 2, true, true,
       {0, 0, 0, 0}, 300 - bar, 200 - barH},
      {"both", 300, 200, 1000, 1000, true, true, {0, 0, 0, 0}, 300 - bar, 200 - barH},
      {"too small for the bars: one pixel left", 5, 5, 1000, 1000, true, true, {0, 0, 0, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.w, c.h, c.extentW, c.extentH);
    CoordViewer& v = *f.viewer;
    EXPECT_EQ(v.HorzScrollBar()->Visible(), c.hbar);
    EXPECT_EQ(v.VertScrollBar()->Visible(), c.vbar);
    EXPECT_EQ(v.Margins(), c.margins);
    EXPECT_EQ(v.ViewWidth(), c.viewW);
    EXPECT_EQ(v.ViewHeight(), c.viewH);
    // Only the 5 by 5 case is skipped here; its bars do not fit, so bar bounds and pixels are not
    // checked.
    if (c.w < 50) continue;
    const int32_t clientW = c.w - (c.vbar ? bar : 0), clientH = c.h - (c.hbar ? barH : 0);
    if (c.vbar) {
      EXPECT_EQ(v.VertScrollBar()->BoundsRect(), Bounds(clientW, 0, bar, clientH));
      // The range is 0 to extent-1 with a page of the visible height, so the thumb reaches the end
      // at extent minus view height.
      EXPECT_EQ(v.VertScrollBar()->Max(), c.extentH - 1);
      EXPECT_EQ(v.VertScrollBar()->PageSize(), clientH);
    }
    if (c.hbar) {
      EXPECT_EQ(v.HorzScrollBar()->BoundsRect(), Bounds(0, clientH, clientW, barH));
    }
    expectShowsDocument(v);
  }
}

TEST(BaseViewer, ScrollMovesTheBufferAndPaintsOnlyUncoveredStrips) {
  Fixture f(500, 400, 2000, 3000);
  CoordViewer& v = *f.viewer;
  const int32_t vw = v.ViewWidth(), vh = v.ViewHeight();
  // Both extents exceed the control, so both bars show and the view height loses the bar height.
  ASSERT_EQ(vh, 400 - v.HorzScrollBar()->Height());
  expectShowsDocument(v);
  v.strips.clear();

  struct Step {
    const char* what;
    int32_t dx, dy;
    std::vector<TRect> strips;
  };
  // Content moves opposite to the scroll, and only the uncovered strips are painted. With both
  // directions, the vertical strip spans the full width and the horizontal strip covers only the
  // remaining rows. For left 5 and up 3, that is (0,0,vw,3) and then (0,3,5,vh). A move larger
  // than the view repaints it as one strip.
  const std::vector<Step> steps = {
      {"down 30: one strip at the bottom", 0, 30, {Rect(0, vh - 30, vw, vh)}},
      {"up 7: one strip at the top", 0, -7, {Rect(0, 0, vw, 7)}},
      {"right 11: one strip at the right", 11, 0, {Rect(vw - 11, 0, vw, vh)}},
      {"left 5 and up 3: top, then left", -5, -3, {Rect(0, 0, vw, 3), Rect(0, 3, 5, vh)}},
      {"right 4 and down 9: bottom, then right", 4, 9, {Rect(0, vh - 9, vw, vh), Rect(vw - 4, 0, vw, vh - 9)}},
      {"more than the view: everything", 0, vh + 1, {Rect(0, 0, vw, vh)}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    v.strips.clear();
    v.ScrollBy(s.dx, s.dy);
    // Comparing vectors also checks the order of the strips.
    EXPECT_EQ(v.strips, s.strips);
    v.strips.clear();
    expectShowsDocument(v);
    // The grab triggers a paint, which must come from the buffer alone.
    EXPECT_TRUE(v.strips.empty()) << "a paint without scrolling repaints nothing";
  }
  // Scrolling to where the view already is paints nothing.
  v.strips.clear();
  // Scrolling to the current position must paint nothing.
  v.ScrollTo(v.ScrollX(), v.ScrollY());
  EXPECT_TRUE(v.strips.empty());
}

TEST(BaseViewer, ScrollToClampsAndKeepsTheLargestInteger) {
  Fixture f(300, 200, 1000, 900);
  CoordViewer& v = *f.viewer;
  int scrolls = 0;
  v.OnScroll = [&](TObject*) { ++scrolls; };
  v.ScrollTo(40, 50);
  EXPECT_EQ(TPoint(v.ScrollX(), v.ScrollY()), TPoint(40, 50));
  // KeepPosition leaves X where it is and moves only Y.
  v.ScrollTo(TBaseViewer::KeepPosition, 60);
  EXPECT_EQ(TPoint(v.ScrollX(), v.ScrollY()), TPoint(40, 60));
  v.ScrollTo(-5, -5);
  EXPECT_EQ(TPoint(v.ScrollX(), v.ScrollY()), TPoint(0, 0));
  v.ScrollTo(5000, 5000);
  // The position is clamped to 0 through extent minus view size on each axis.
  EXPECT_EQ(TPoint(v.ScrollX(), v.ScrollY()), TPoint(1000 - v.ViewWidth(), 900 - v.ViewHeight()));
  EXPECT_EQ(v.HorzScrollBar()->Position(), v.ScrollX());
  EXPECT_EQ(v.VertScrollBar()->Position(), v.ScrollY());
  // Each of the four calls above changes the position, so OnScroll fires four times.
  EXPECT_EQ(scrolls, 4);
  expectShowsDocument(v);
  // Growing the control clamps the position again and keeps showing the
  // document correctly.
  v.SetBounds(0, 0, 320, 230);
  // A taller view lowers the largest Y, so the position is clamped again.
  EXPECT_EQ(v.ScrollY(), 900 - v.ViewHeight());
  expectShowsDocument(v);
}

TEST(BaseViewer, KeysWheelAndHandDrag) {
  Fixture f(300, 200, 1000, 5000);
  CoordViewer& v = *f.viewer;
  const int32_t vh = v.ViewHeight();
  auto key = [&](Word k) { v.Perform(WM_KEYDOWN, k, 0); };
  // The wheel delta goes in the high word of wParam; passing it through uint16_t keeps a negative
  // delta from sign-extending.
  auto wheel = [&](int16_t delta) { return v.Perform(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16, 0); };
  struct Step {
    const char* what;
    std::function<void()> act;
    TPoint scroll;
  };
  // Page keys move by the view height and arrow keys by 10 pixels. One wheel notch of 120 moves
  // 30, and half notches add up. Space pages down only in hand-drag mode, so from 30 it reaches 30
  // + vh.
  const std::vector<Step> steps = {
      {"Page Down", [&] { key(VK_NEXT); }, {0, vh}},
      {"Down", [&] { key(VK_DOWN); }, {0, vh + 10}},
      {"Right", [&] { key(VK_RIGHT); }, {10, vh + 10}},
      {"Left", [&] { key(VK_LEFT); }, {0, vh + 10}},
      {"Up", [&] { key(VK_UP); }, {0, vh}},
      {"Page Up", [&] { key(VK_PRIOR); }, {0, 0}},
      {"space outside hand drag does nothing", [&] { key(VK_SPACE); }, {0, 0}},
      {"End", [&] { key(VK_END); }, {0, 5000 - vh}},
      {"Home", [&] { key(VK_HOME); }, {0, 0}},
      {"wheel down a notch", [&] { EXPECT_EQ(wheel(-120), 1); }, {0, 30}},
      {"wheel up a notch", [&] { wheel(120); }, {0, 0}},
      {"two half notches make one", [&] { wheel(-60), wheel(-60); }, {0, 30}},
      {"space in hand drag", [&] { v.SetMode(vmHandDrag), key(VK_SPACE); }, {0, 30 + vh}},
      {"drag up-left by (20, 35)",
       [&] {
         // From press (100,100) to release (80,65) the hand moves by (-20,-35), so the scroll
         // grows by (20,35) and Y goes from 30 + vh to 65 + vh; the release point counts as well.
         v.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(100, 100));
         v.Perform(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(90, 80));
         v.Perform(WM_LBUTTONUP, 0, MakeLParam(80, 65));
       },
       {20, 65 + vh}},
      {"a move after the release does nothing", [&] { v.Perform(WM_MOUSEMOVE, 0, MakeLParam(0, 0)); }, {20, 65 + vh}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(TPoint(v.ScrollX(), v.ScrollY()), s.scroll);
    expectShowsDocument(v);
  }
  // A right-button press starts no drag; changing the mode ends one.
  v.Perform(WM_RBUTTONDOWN, MK_RBUTTON, MakeLParam(10, 10));
  EXPECT_FALSE(v.Dragging());
  v.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(10, 10));
  EXPECT_TRUE(v.Dragging());
  // The mode is already hand drag, yet setting it again still ends the drag.
  v.SetMode(vmHandDrag);
  EXPECT_FALSE(v.Dragging());
}

}  // namespace
}  // namespace px
