// The framework's panels, title buttons, action buttons, image lists, panel
// adjust and border control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <sstream>

#include "platform/core/Resources.h"
#include "platform/gui/Caret.h"
#include "platform/gui/Forms.h"
#include "support/TempDir.h"
#include "ui/framework/QVRControls.h"
#include "ui/framework/UnitImage.h"
#include "ui/framework/UnitQVRControls.h"

namespace px {
namespace {

// A global gtest environment, so the application exists for every test in this binary: SetUp runs
// once before the first test and TearDown once after the last.
class GuiEnv : public ::testing::Environment {
 public:
  void SetUp() override { InitializeApplication(); }
  void TearDown() override { FinalizeApplication(); }
};
// Registration happens during static initialisation, before the tests run; gtest owns the
// environment, and the pointer is kept only to give the call a target.
[[maybe_unused]] const auto* env = ::testing::AddGlobalTestEnvironment(new GuiEnv);

// Resolves system colours through ColorToRGB and keeps only the low 24 bits, giving values in the
// form the pixel checks compare against.
TColor rgb(TColor c) { return ColorToRGB(c) & 0xFFFFFF; }

// Paints into a fresh bitmap on every call, so each probe sees the control's current state; the
// cost is a full repaint for each pixel read.
TColor pixelOf(TWinControl& c, int32_t x, int32_t y) {
  TBitmap bmp;
  PaintControlTo(c, bmp);
  return bmp.GetPixel(x, y);
}

// Sends a synthetic mouse event straight to the control's widget, with local and global positions
// filled in. Move and release report no held buttons, press and double-click report the given
// button as held, and a move names no triggering button.
void mouse(TWinControl* c, QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
  Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton : button;
  QMouseEvent e(type, QPointF(x, y), c->Widget()->mapToGlobal(QPointF(x, y)),
                type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
  QApplication::sendEvent(c->Widget(), &e);
}
// The move comes first so hover tracking sees the position before the press.
void click(TWinControl* c, int x, int y) {
  mouse(c, QEvent::MouseMove, x, y);
  mouse(c, QEvent::MouseButtonPress, x, y);
  mouse(c, QEvent::MouseButtonRelease, x, y);
}

// A windowed child that fills itself with its colour.
class Block : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // Fills the whole client area with Color(), so any pixel of it shows where the block ended up
  // after alignment.
  void Paint() override {
    Canvas().Brush().SetColor(Color());
    Canvas().FillRect(ClientRect());
  }
};

// An image list of solid squares: image i in colours[i].
TImageList* solidImages(TComponent* owner, std::initializer_list<TColor> colours, int size = 16) {
  // Each image is one size x size 24-bit bitmap of a single colour, added in order, so image i is
  // colours[i].
  auto* list = CreateComponent<TImageList>(owner, size, size);
  for (TColor c : colours) {
    TBitmap b(size, size, pf24bit);
    b.Canvas().Brush().SetColor(c);
    b.Canvas().FillRect(Rect(0, 0, size, size));
    list->Add(b);
  }
  return list;
}

// ---------------------------------------------------------------------------

TEST(ScaleColor, EveryChannelValueMatchesPythonsRounding) {
  // The expected table comes from Python: for each exponent, round(255*(c/255)**e), with 0 kept at
  // 0, so ScaleColor must match Python's rounding on all 256 values. If python3 at that path
  // fails, the ASSERT stops the test before any comparison.
  std::string expected;
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"print(' '.join(str(0 if c == 0 else round(255*(c/255)**e)) "
                             "for e in (0.25, 0.5, 2) for c in range(256)))\"",
                             &expected),
            0);
  std::istringstream in(expected);
  for (double e : {0.25, 0.5, 2.0})
    for (uint32_t c = 0; c < 256; ++c) {
      // Each value is read in the same exponent-then-channel order the Python script printed them,
      // so the stream pairs each value with its (e, c).
      uint32_t want = 0;
      in >> want;
      // Each channel alone and all three together.
      EXPECT_EQ(ScaleColor(static_cast<TColor>(c), e), static_cast<TColor>(want | 0x02000000)) << c << " ^ " << e;
      // With c in bits 16-23, the third channel must be scaled by the same table, on its own.
      EXPECT_EQ(ScaleColor(static_cast<TColor>(c << 16), e), static_cast<TColor>((want << 16) | 0x02000000));
      EXPECT_EQ(ScaleColor(static_cast<TColor>(c | c << 8 | c << 16), e),
                static_cast<TColor>(want | want << 8 | want << 16 | 0x02000000));
    }
  // clRed has a full low channel: 255*(255/255)^2 = 255, so squaring leaves it at 0xFF.
  EXPECT_EQ(ScaleColor(clRed, 2), static_cast<TColor>(0x020000FF));
  // Worked value: 128/255 is about 0.502, its square root about 0.7085, times 255 about 180.7,
  // which rounds to 181 = 0xB5 in each channel.
  EXPECT_EQ(ScaleColor(0x808080, 0.5), static_cast<TColor>(0x02B5B5B5));
  // System colours are resolved first.
  EXPECT_EQ(ScaleColor(clBtnFace, 1), static_cast<TColor>(rgb(clBtnFace) | 0x02000000));
}

TEST(DrawEditButton, GlyphsAndFramesByState) {
  // A 17x20 button; the glyph and frame pixels probed below are the positions expected at this
  // size.
  TBitmap b(17, 20, pf32bit);
  const TColor face = 0xC0C0C0;
  // Normal state: the arrow is drawn in clBtnText on the face colour, with no frame.
  DrawEditButton(b.Canvas(), Rect(0, 0, 17, 20), face, egArrow, bsNormal);
  // Triangle (5,9)-(11,9)-(8,12): centre (8, 10).
  EXPECT_EQ(b.GetPixel(8, 10), rgb(clBtnText));
  EXPECT_EQ(b.GetPixel(8, 9), rgb(clBtnText));
  // Pixels just left of and below the triangle keep the face colour, bounding its extent.
  EXPECT_EQ(b.GetPixel(3, 9), face);
  EXPECT_EQ(b.GetPixel(8, 14), face);
  EXPECT_EQ(b.GetPixel(0, 0), face);  // no frame in the normal state

  // Hot state with the ellipsis: a raised frame whose top-left edge takes ScaleColor(face, 0.5),
  // the lighter shade, and whose bottom-right edge takes ScaleColor(face, 2), the darker one.
  DrawEditButton(b.Canvas(), Rect(0, 0, 17, 20), face, egEllipsis, bsHot);
  // Squares at x = 4, 8, 12 and y = 15.
  for (int x : {4, 8, 12}) {
    EXPECT_EQ(b.GetPixel(x, 15), rgb(clBtnText)) << x;
    // The pixel up and left of each dot is inked too, so every dot is at least 2x2.
    EXPECT_EQ(b.GetPixel(x - 1, 14), rgb(clBtnText)) << x;
  }
  // The gap between the first and second dot keeps the face colour, so the dots are separate
  // squares.
  EXPECT_EQ(b.GetPixel(6, 15), face);
  EXPECT_EQ(b.GetPixel(8, 10), face);  // no arrow
  EXPECT_EQ(b.GetPixel(0, 0), rgb(ScaleColor(face, 0.5)));
  EXPECT_EQ(b.GetPixel(16, 19), rgb(ScaleColor(face, 2)));

  // clDefault falls back to clBtnFace; glyph 7 puts no ink at the centre; the down state swaps the
  // shades to a sunken frame, dark top-left and light bottom-right.
  DrawEditButton(b.Canvas(), Rect(0, 0, 17, 20), clDefault, 7, bsDown);
  EXPECT_EQ(b.GetPixel(8, 10), rgb(clBtnFace));
  EXPECT_EQ(b.GetPixel(0, 0), rgb(ScaleColor(clBtnFace, 2)));
  EXPECT_EQ(b.GetPixel(16, 19), rgb(ScaleColor(clBtnFace, 0.5)));
}

// ---------------------------------------------------------------------------
// Panel layout

struct PanelForm {
  // Members are built in declaration order, so the form exists before the creations below use it
  // as owner.
  TForm form{nullptr};
  TQVRPanel* panel = CreateComponent<TQVRPanel>(&form);
  Block* rest = CreateComponent<Block>(&form);
  Block* child = CreateComponent<Block>(&form);
  // The panel is set square, but alignment keeps only the size across its side; for alLeft it is
  // 100 wide and as tall as the form's 200-pixel client area, as the expected rectangles show.
  explicit PanelForm(TAlign align, int size = 100) {
    form.SetBounds(0, 0, 300, 200);
    panel->SetParent(&form);
    panel->SetBounds(0, 0, size, size);
    panel->SetAlign(align);
    panel->SetSplitter(true);
    panel->SetColor(0x808080);
    rest->SetParent(&form);
    rest->SetAlign(alClient);
    child->SetParent(panel);
    child->SetAlign(alClient);
    // The red child against the grey panel lets pixel probes tell the client area from the frame.
    child->SetColor(clRed);
  }
};

TEST(QVRPanel, LayoutPerAlignmentWithSplitter) {
  // Expected splitter strip, title rectangle and child bounds, in panel coordinates, for a
  // 100-pixel panel on each side.
  struct Case {
    TAlign align;
    TRect strip, title, client;
  } cases[] = {
      {alLeft, Rect(93, 0, 100, 200), Rect(2, 2, 91, 24), Rect(2, 26, 91, 198)},
      {alRight, Rect(0, 0, 7, 200), Rect(9, 2, 98, 24), Rect(9, 26, 98, 198)},
      {alTop, Rect(0, 93, 300, 100), Rect(2, 2, 298, 24), Rect(2, 26, 298, 91)},
      {alBottom, Rect(0, 0, 300, 7), Rect(2, 9, 298, 31), Rect(2, 33, 298, 98)},
  };
  // For alLeft the 7-pixel strip lies on the far edge (93..100), a 2-pixel frame surrounds the
  // 22-pixel title (2..24), and the client starts 2 pixels under the title at 26 and stops 2
  // pixels before the strip at 91; the other sides mirror this.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.align);
    PanelForm f(c.align);
    TQVRPanel& p = *f.panel;
    EXPECT_EQ(p.SplitterRect(), c.strip);
    EXPECT_EQ(p.TitleRect(), c.title);
    EXPECT_EQ(f.child->BoundsRect(), c.client);
    TBitmap bmp;
    PaintControlTo(p, bmp);
    // The groove: Color at the edge, then the outer light and inner dark edge.
    const TColor light = rgb(ScaleColor(0x808080, 0.5)), dark = rgb(ScaleColor(0x808080, 2));
    // The strip's midpoint; the groove is probed across the strip at this position.
    const int mx = (c.strip.Left + c.strip.Right) / 2, my = (c.strip.Top + c.strip.Bottom) / 2;
    EXPECT_EQ(bmp.GetPixel(c.strip.Left, my), 0x808080u);
    // A vertical strip (alLeft, alRight) is 7 wide and is probed from both edges; a horizontal
    // strip is probed from its top edge only.
    if (c.strip.Width() == 7) {
      EXPECT_EQ(bmp.GetPixel(c.strip.Left + 1, my), light);
      EXPECT_EQ(bmp.GetPixel(c.strip.Left + 2, my), dark);
      EXPECT_EQ(bmp.GetPixel(c.strip.Right - 2, my), dark);
      EXPECT_EQ(bmp.GetPixel(c.strip.Right - 3, my), light);
    } else {
      EXPECT_EQ(bmp.GetPixel(mx, c.strip.Top + 1), light);
      EXPECT_EQ(bmp.GetPixel(mx, c.strip.Top + 2), dark);
    }
    // Title bar, border around it, and the child in the client area.
    EXPECT_EQ(bmp.GetPixel(c.title.Left, c.title.Top), 0xA4A0A0u);
    EXPECT_EQ(bmp.GetPixel(c.title.Right - 1, c.title.Bottom - 1), 0xA4A0A0u);
    // One pixel left of and above the title show the panel's own Color, i.e. the frame.
    EXPECT_EQ(bmp.GetPixel(c.title.Left - 1, c.title.Top), 0x808080u);
    EXPECT_EQ(bmp.GetPixel(c.title.Left, c.title.Top - 1), 0x808080u);
    EXPECT_EQ(bmp.GetPixel(c.client.Left, c.client.Top), rgb(clRed));
    EXPECT_EQ(bmp.GetPixel(c.client.Left, c.client.Top - 1), 0x808080u);
  }

  // Hiding the title moves the client area up; the height set meanwhile
  // takes effect when the title shows again.
  PanelForm f(alLeft);
  f.panel->SetTitleVisible(false);
  EXPECT_EQ(f.child->BoundsRect(), Rect(2, 2, 91, 198));
  EXPECT_EQ(pixelOf(*f.panel, 2, 2), rgb(clRed));
  // A height set while the title is hidden does not move the child, which stays at top 2.
  f.panel->SetTitleHeight(30);
  EXPECT_EQ(f.child->Top(), 2);
  f.panel->SetTitleVisible(true);
  EXPECT_EQ(f.panel->TitleHeight(), 30);
  // Worked: 2 frame + 30 title + 2 gap = 34 for the child's top.
  EXPECT_EQ(f.child->BoundsRect(), Rect(2, 34, 91, 198));
}

TEST(QVRPanel, CaptionAfterTheIcon) {
  TForm form(nullptr);
  auto* p = CreateComponent<TQVRPanel>(&form);
  p->SetParent(&form);
  p->SetBounds(0, 0, 200, 41);
  p->SetTitleColor(clWhite);
  p->TitleFont().SetColor(clBlack);
  p->SetImages(solidImages(&form, {clBlue}));
  p->SetImageIndex(0);
  p->SetCaption("Wide");
  TBitmap probe(1, 1);
  probe.Canvas().Font().Assign(p->TitleFont());
  // m centres the text in the 22-pixel title; the same margin sits before the icon and between
  // icon and caption.
  const int m = (22 - probe.Canvas().TextHeight("Wide")) / 2;
  TBitmap bmp;
  PaintControlTo(*p, bmp);
  const TRect t = p->TitleRect();
  // The icon at x = m, centred vertically.
  EXPECT_EQ(bmp.GetPixel(t.Left + m, t.Top + 3), rgb(clBlue));
  EXPECT_EQ(bmp.GetPixel(t.Left + m + 15, t.Top + 18), rgb(clBlue));
  // One column left of the icon shows the white title colour.
  EXPECT_EQ(bmp.GetPixel(t.Left + m - 1, t.Top + 11), rgb(clWhite));
  // The caption's ink starts at or after m + 16 + m.
  int firstInk = -1;
  // Scans columns from just after the icon for the first non-white pixel in any row of the title.
  for (int x = t.Left + m + 16; x < t.Right && firstInk < 0; ++x)
    for (int y = t.Top; y < t.Bottom; ++y)
      if (bmp.GetPixel(x, y) != rgb(clWhite)) {
        firstInk = x - t.Left;
        break;
      }
  EXPECT_GE(firstInk, m + 16 + m);
  // A few pixels of slack allow for blank space before the first glyph's ink.
  EXPECT_LE(firstInk, m + 16 + m + 3);
}

// Three actions with images, a separator between the second and the third.
struct ButtonPanel {
  TForm form{nullptr};
  TActionList* actions = CreateComponent<TActionList>(&form);
  TQVRPanel* panel = CreateComponent<TQVRPanel>(&form);
  TAction* a[3];
  TQVRButtonItem* item[3];
  TQVRButtonItem* separator;
  // Executions are recorded in order; the action lambdas capture this, so a ButtonPanel must stay
  // at its address and never be copied.
  std::vector<std::string> ran;
  explicit ButtonPanel(int width = 185) {
    // Images 0, 1 and 2 are red, lime and blue, one per action below.
    actions->SetImages(solidImages(&form, {clRed, clLime, clBlue}));
    panel->SetParent(&form);
    panel->SetBounds(0, 0, width, 41);
    panel->ShowHint = true;
    panel->Hint = "panel";
    for (int i = 0; i < 3; ++i) {
      a[i] = CreateComponent<TAction>(&form);
      a[i]->SetActionList(actions);
      a[i]->SetImageIndex(i);
      a[i]->SetHint("hint " + std::to_string(i));
      a[i]->OnExecute = [this, i](TObject*) { ran.push_back("action " + std::to_string(i)); };
    }
    // Items are added as 0, 1, separator, 2, so the separator falls between items 1 and 2.
    item[0] = panel->Buttons().Add();
    item[1] = panel->Buttons().Add();
    separator = panel->Buttons().Add();
    separator->SetIsSeparator(true);
    item[2] = panel->Buttons().Add();
    for (int i = 0; i < 3; ++i) item[i]->SetAction(a[i]);
    form.Show();
    TBitmap bmp;
    PaintControlTo(*panel, bmp);  // lays the buttons out
  }
  // The centre of a button in the panel's client coordinates.
  TPoint centre(int i) const {
    // ButtonRect is relative to the title rectangle, so the title's origin is added.
    TRect r = item[i]->ButtonRect;
    TRect t = panel->TitleRect();
    return {t.Left + (r.Left + r.Right) / 2, t.Top + (r.Top + r.Bottom) / 2};
  }
};

TEST(QVRPanel, ButtonsFromTheRightWithSeparatorAndFrames) {
  ButtonPanel b;
  const TRect t = b.panel->TitleRect();
  const int w = t.Width();
  // Laid out from the right with a 1-pixel margin: item 2 at w-21..w-1, the separator taking 4
  // pixels (w-25..w-21), then items 1 and 0 side by side with no gap, each 20 wide on rows 1..21.
  EXPECT_EQ(b.item[2]->ButtonRect, Rect(w - 21, 1, w - 1, 21));
  EXPECT_EQ(b.item[1]->ButtonRect, Rect(w - 45, 1, w - 25, 21));
  EXPECT_EQ(b.item[0]->ButtonRect, Rect(w - 65, 1, w - 45, 21));
  TBitmap bmp;
  PaintControlTo(*b.panel, bmp);
  const TColor bar = 0xA4A0A0, light = rgb(ScaleColor(bar, 0.5)), dark = rgb(ScaleColor(bar, 2));
  // The etched line left of the third button, and the images centred.
  EXPECT_EQ(bmp.GetPixel(t.Left + w - 24, t.Top + 10), dark);
  EXPECT_EQ(bmp.GetPixel(t.Left + w - 23, t.Top + 10), light);
  EXPECT_EQ(bmp.GetPixel(t.Left + w - 22, t.Top + 10), bar);
  EXPECT_EQ(bmp.GetPixel(b.centre(2).X, b.centre(2).Y), rgb(clBlue));
  EXPECT_EQ(bmp.GetPixel(b.centre(0).X, b.centre(0).Y), rgb(clRed));

  // Frames per state: hot raised, down sunken, checked sunken, disabled none.
  auto corners = [&](int i) {
    TBitmap shot;
    PaintControlTo(*b.panel, shot);
    TRect r = b.item[i]->ButtonRect;
    return std::pair{shot.GetPixel(t.Left + r.Left, t.Top + r.Top), shot.GetPixel(t.Left + r.Right - 1, t.Top + r.Bottom - 1)};
  };
  // An idle button has no frame, so both corners show the bar colour.
  EXPECT_EQ(corners(2), std::pair(bar, bar));
  mouse(b.panel, QEvent::MouseMove, b.centre(2).X, b.centre(2).Y);
  EXPECT_EQ(b.item[2]->State, bsHot);
  // Hot is raised: light top-left, dark bottom-right.
  EXPECT_EQ(corners(2), std::pair(light, dark));
  mouse(b.panel, QEvent::MouseButtonPress, b.centre(2).X, b.centre(2).Y);
  EXPECT_EQ(b.item[2]->State, bsDown);
  EXPECT_EQ(corners(2), std::pair(dark, light));
  // A checked action makes item 1 down with no mouse involved.
  b.a[1]->SetChecked(true);
  EXPECT_EQ(b.item[1]->State, bsDown);
  EXPECT_EQ(corners(1), std::pair(dark, light));
  // A disabled action makes the item disabled, and it loses its frame.
  b.a[0]->SetEnabled(false);
  EXPECT_EQ(b.item[0]->State, bsDisabled);
  EXPECT_EQ(corners(0), std::pair(bar, bar));
}

TEST(QVRPanel, NarrowPanelLeavesTheLeftmostButtonsOut) {
  // At 120 pixels there is no room for all three buttons beside the caption.
  ButtonPanel b(120);
  b.panel->SetCaption("Caption");
  TBitmap bmp;
  PaintControlTo(*b.panel, bmp);
  TBitmap probe(1, 1);
  probe.Canvas().Font().Assign(b.panel->TitleFont());
  // The caption ends at its left margin m plus the text width; no laid-out button may start before
  // that.
  const int m = (22 - probe.Canvas().TextHeight("Caption")) / 2;
  const int captionRight = m + probe.Canvas().TextWidth("Caption");
  // Buttons are placed from the right, so the leftmost, item 0, is the one dropped and gets an
  // empty rectangle.
  EXPECT_TRUE(b.item[0]->ButtonRect.Width() == 0) << b.item[0]->ButtonRect.Left;
  EXPECT_GT(b.item[2]->ButtonRect.Width(), 0);
  for (int i = 0; i < 3; ++i) {
    if (b.item[i]->ButtonRect.Width() > 0) {
      EXPECT_GE(b.item[i]->ButtonRect.Left, captionRight) << i;
    }
  }
  // An invisible button takes no room.
  b.a[2]->SetVisible(false);
  PaintControlTo(*b.panel, bmp);
  EXPECT_EQ(b.item[2]->ButtonRect.Width(), 0);
}

// ---------------------------------------------------------------------------
// Panel mouse

TEST(QVRPanel, ClicksRunTheActionOnlyOnTheSameEnabledButton) {
  ButtonPanel b;
  // A full click on item 0 runs action 0 exactly once.
  click(b.panel, b.centre(0).X, b.centre(0).Y);
  EXPECT_EQ(b.ran, std::vector<std::string>{"action 0"});
  // Pressed on one button, released over another: nothing.
  mouse(b.panel, QEvent::MouseButtonPress, b.centre(0).X, b.centre(0).Y);
  mouse(b.panel, QEvent::MouseMove, b.centre(1).X, b.centre(1).Y);
  EXPECT_EQ(b.item[1]->State, bsHot);
  mouse(b.panel, QEvent::MouseButtonRelease, b.centre(1).X, b.centre(1).Y);
  EXPECT_EQ(b.ran.size(), 1u);
  // OnExecute first; Handled keeps the action from running.
  b.item[1]->OnExecute = [&](TQVRButtonItem* s, bool& handled) {
    b.ran.push_back("onexecute " + std::to_string(s->Index()));
    handled = true;
  };
  click(b.panel, b.centre(1).X, b.centre(1).Y);
  EXPECT_EQ(b.ran.back(), "onexecute 1");
  EXPECT_EQ(b.ran.size(), 2u);
  // A handler that leaves handled false runs first, then the action runs too.
  b.item[1]->OnExecute = [&](TQVRButtonItem*, bool&) { b.ran.push_back("not handled"); };
  click(b.panel, b.centre(1).X, b.centre(1).Y);
  EXPECT_EQ(b.ran, (std::vector<std::string>{"action 0", "onexecute 1", "not handled", "action 1"}));
  // OnGetEnabled false: state 0, clicks ignored.
  b.item[2]->OnGetEnabled = [](TQVRButtonItem*, bool& e) { e = false; };
  mouse(b.panel, QEvent::MouseMove, b.centre(2).X, b.centre(2).Y);
  EXPECT_EQ(b.item[2]->State, bsDisabled);
  click(b.panel, b.centre(2).X, b.centre(2).Y);
  EXPECT_EQ(b.ran.size(), 4u);
}

TEST(QVRPanel, HintPerButtonRectangle) {
  ButtonPanel b;
  // Builds a hint request for point p, starting from the panel's whole client area and its own
  // hint; Perform returns 0 when a hint is to show and 1 when it is suppressed.
  auto hintAt = [&](TPoint p, THintInfo& info) {
    info = THintInfo{};
    info.HintControl = b.panel;
    info.CursorPos = p;
    info.CursorRect = b.panel->ClientRect();
    info.HintStr = b.panel->Hint;
    return b.panel->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
  };
  THintInfo info;
  const TRect t = b.panel->TitleRect();
  EXPECT_EQ(hintAt(b.centre(1), info), 0);
  EXPECT_EQ(info.HintStr, "hint 1");
  TRect r1 = b.item[1]->ButtonRect;
  // The cursor rectangle is narrowed to the button, in panel coordinates, so leaving the button
  // asks for a new hint.
  EXPECT_EQ(info.CursorRect, Rect(r1.Left + t.Left, r1.Top + t.Top, r1.Right + t.Left, r1.Bottom + t.Top));
  // The action's own hint processing and OnGetHint.
  b.a[1]->OnHint = [](std::string& h, bool&) { h += "!"; };
  b.item[1]->OnGetHint = [](TQVRButtonItem*, std::string& h) { h = "<" + h + ">"; };
  hintAt(b.centre(1), info);
  // Order of processing: the action's OnHint appends first, then the item's OnGetHint wraps: "hint
  // 1" to "hint 1!" to "<hint 1!>".
  EXPECT_EQ(info.HintStr, "<hint 1!>");
  // Disabled or empty: none, for the button's rectangle.
  b.a[0]->SetEnabled(false);
  // A disabled button, or one with an empty hint, suppresses the hint instead of falling back to
  // the panel's.
  EXPECT_EQ(hintAt(b.centre(0), info), 1);
  b.a[2]->SetHint("");
  EXPECT_EQ(hintAt(b.centre(2), info), 1);
  // Elsewhere the panel's own hint, for a rectangle without buttons.
  EXPECT_EQ(hintAt({10, 30}, info), 0);
  EXPECT_EQ(info.HintStr, "panel");
  EXPECT_FALSE(info.CursorRect.Contains(b.centre(0)));
  EXPECT_TRUE(info.CursorRect.Contains({10, 30}));
  // A point in the title left of the buttons also gets the panel's hint, with the rectangle ending
  // before the leftmost button.
  EXPECT_EQ(hintAt({t.Left + 5, t.Top + 10}, info), 0);
  EXPECT_EQ(info.HintStr, "panel");
  EXPECT_LE(info.CursorRect.Right, t.Left + b.item[0]->ButtonRect.Left);
}

// Each case runs in its own scope, so its form, panel and actions are destroyed before the next.
TEST(QVRPanel, ButtonsThatFreeThePanel) {
  // The action frees the panel.
  {
    ButtonPanel b;
    TQVRPanel* p = b.panel;
    // Freeing the panel from inside its own click removes it from the form while the mouse
    // handling is still under way.
    b.a[0]->OnExecute = [&](TObject*) { FreeObject(p); };
    click(p, b.centre(0).X, b.centre(0).Y);
    EXPECT_EQ(b.form.ControlCount(), 0);
  }
  // OnExecute frees the panel (and so the item); the action still runs.
  {
    ButtonPanel b;
    TQVRPanel* p = b.panel;
    TPoint c = b.centre(1);
    // The item's OnExecute frees the panel and with it the item; the test expects the action to
    // run afterwards all the same.
    b.item[1]->OnExecute = [&](TQVRButtonItem*, bool&) { FreeObject(p); };
    click(p, c.X, c.Y);
    EXPECT_EQ(b.ran, std::vector<std::string>{"action 1"});
  }
  // OnExecute frees the panel and the action list with the action.
  {
    ButtonPanel b;
    TQVRPanel* p = b.panel;
    TPoint c = b.centre(1);
    // When the action is freed too, nothing runs and the list stays empty.
    b.item[1]->OnExecute = [&](TQVRButtonItem*, bool&) {
      FreeObject(p);
      for (TAction* a : b.a) FreeObject(a);
    };
    click(p, c.X, c.Y);
    EXPECT_TRUE(b.ran.empty());
  }
}

TEST(QVRPanel, SplitterDragDoubleClickAndHotGroove) {
  // A 200-wide left panel on a 300-wide form: the rest starts 100 wide, and the strip spans x
  // 193..200.
  PanelForm f(alLeft, 200);
  f.form.Show();
  TQVRPanel& p = *f.panel;
  int moved = 0;
  p.OnSplitterMoved = [&](TObject*) { ++moved; };
  const int sx = 196, sy = 50;  // on the strip
  // Hot groove while the mouse is over the strip.
  mouse(&p, QEvent::MouseMove, sx, sy);
  EXPECT_TRUE(p.SplitterHot());
  // The cursor stays crDefault over the strip.
  EXPECT_EQ(p.Cursor(), crDefault);
  TBitmap bmp;
  PaintControlTo(p, bmp);
  // The hot groove: 194 dark, 195 light, and 196 lighter still with exponent 0.25.
  EXPECT_EQ(bmp.GetPixel(194, sy), rgb(ScaleColor(0x808080, 2)));
  EXPECT_EQ(bmp.GetPixel(195, sy), rgb(ScaleColor(0x808080, 0.5)));
  EXPECT_EQ(bmp.GetPixel(196, sy), rgb(ScaleColor(0x808080, 0.25)));

  // The rest (alClient, 100 wide) can give up all but its minimum of 40.
  f.rest->Constraints().SetMinWidth(40);
  // Worked drag: from 196, +30 gives width 230; +200 would give 400, but the rest can only shrink
  // from 100 to 40, so the width stops at 200 + 60 = 260.
  mouse(&p, QEvent::MouseButtonPress, sx, sy);
  mouse(&p, QEvent::MouseMove, sx + 30, sy);
  EXPECT_EQ(p.Width(), 230);
  mouse(&p, QEvent::MouseMove, sx + 200, sy);
  EXPECT_EQ(p.Width(), 260);
  EXPECT_EQ(f.rest->Width(), 40);
  // Down to the panel's own minimum constraint.
  p.Constraints().SetMinWidth(50);
  // A drag far to the left stops at the panel's own minimum of 50.
  mouse(&p, QEvent::MouseMove, sx - 300, sy);
  EXPECT_EQ(p.Width(), 50);
  // OnSplitterMoved fires once, on release, not during the moves.
  EXPECT_EQ(moved, 0);
  mouse(&p, QEvent::MouseButtonRelease, sx - 300, sy);
  EXPECT_EQ(moved, 1);
  // The minimum is cleared so the collapse to 7 below is not held at 50.
  p.Constraints().SetMinWidth(0);

  // Double click: 200 -> 7 -> 200, OnSplitterMoved untouched.
  p.SetWidth(200);
  // A double-click on the strip collapses the panel to the strip alone (7 wide) and the next
  // restores 200; x = Width() - 3 hits the strip wherever it lies, and the events mirror a real
  // double-click.
  for (int expected : {7, 200}) {
    const int x = p.Width() - 3;
    mouse(&p, QEvent::MouseMove, x, sy);
    mouse(&p, QEvent::MouseButtonPress, x, sy);
    mouse(&p, QEvent::MouseButtonRelease, x, sy);
    mouse(&p, QEvent::MouseButtonDblClick, x, sy);
    mouse(&p, QEvent::MouseButtonRelease, x, sy);
    EXPECT_EQ(p.Width(), expected);
  }
}

// With no alClient sibling, only the form's client height bounds an alTop panel's drag.
TEST(QVRPanel, WithoutSiblingsTheParentBoundsTheDrag) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* p = CreateComponent<TQVRPanel>(&form);
  p->SetParent(&form);
  p->SetAlign(alTop);
  p->SetHeight(50);
  p->SetSplitter(true);
  // y = 47 lies in the 7-pixel strip at the bottom of the 50-tall panel (43..50).
  mouse(p, QEvent::MouseButtonPress, 10, 47);
  mouse(p, QEvent::MouseMove, 10, 500);
  EXPECT_EQ(p->Height(), form.ClientHeight());
  mouse(p, QEvent::MouseButtonRelease, 10, 500);
}

// ---------------------------------------------------------------------------

TEST(QVRActionButton, FollowsItsActionAndMouse) {
  TForm form(nullptr);
  auto* list = CreateComponent<TActionList>(&form);
  list->SetImages(solidImages(&form, {clBlue}));
  auto* action = CreateComponent<TAction>(&form);
  action->SetActionList(list);
  action->SetImageIndex(0);
  action->SetHint("go");
  auto* b = CreateComponent<TQVRActionButton>(&form);
  b->SetParent(&form);
  // Default width 22; disabled until an action is assigned.
  EXPECT_EQ(b->Width(), 22);
  EXPECT_FALSE(b->Enabled());
  // Assigning the action brings its enabled state and hint to the button.
  b->SetAction(action);
  EXPECT_TRUE(b->Enabled());
  EXPECT_EQ(b->Hint, "go");
  int runs = 0;
  action->OnExecute = [&](TObject*) { ++runs; };
  // Events go to the form's widget at (10, 10), which lies inside the button at its default
  // position.
  mouse(&form, QEvent::MouseMove, 10, 10);
  EXPECT_TRUE(b->MouseInControl());
  EXPECT_EQ(b->State(), bsHot);
  mouse(&form, QEvent::MouseButtonPress, 10, 10);
  EXPECT_TRUE(b->ButtonDown());
  EXPECT_EQ(b->State(), bsDown);
  EXPECT_EQ(pixelOf(form, 11, 11), rgb(clBlue));
  // Pixel (0, 0) of the form is the button's top-left frame, dark while down.
  EXPECT_EQ(pixelOf(form, 0, 0), rgb(ScaleColor(b->Color(), 2)));
  mouse(&form, QEvent::MouseButtonRelease, 10, 10);
  EXPECT_EQ(runs, 1);
  action->SetEnabled(false);
  EXPECT_EQ(b->State(), bsDisabled);
  // Freeing the action clears the link: the button disables and its hint empties.
  FreeObject(action);
  EXPECT_FALSE(b->Enabled());
  EXPECT_EQ(b->Hint, "");
}

TEST(QVRBackgroundImage, SizedToTheListAndPaintsTheIndex) {
  TForm form(nullptr);
  auto* img = CreateComponent<TQVRBackgroundImage>(&form);
  img->SetParent(&form);
  // The 3x3 bounds give way to the list's 12x12 image size once a list is set.
  img->SetBounds(5, 5, 3, 3);
  auto* list = solidImages(&form, {clRed, clLime}, 12);
  img->SetImageList(list);
  EXPECT_EQ(img->Width(), 12);
  EXPECT_EQ(img->Height(), 12);
  img->SetImageIndex(1);
  // Form point (10, 10) lies inside the image at 5..17.
  EXPECT_EQ(pixelOf(form, 10, 10), rgb(clLime));
  img->SetImageIndex(2);
  // Index 2 is past the two images, so nothing is drawn and the form's background shows.
  EXPECT_EQ(pixelOf(form, 10, 10), rgb(form.Color()));
  // Freeing the list clears the control's reference to it.
  FreeObject(list);
  EXPECT_EQ(img->ImageList(), nullptr);
}

// ---------------------------------------------------------------------------
// Image lists

// Writes a PNG strip made by Python: square i in colour (i*40, 255-i*40, 7)
// opaque, or, with grey, every pixel grey 128 with alpha 128.
TBytes pythonStrip(int w, int h, bool grey = false) {
  test::TempDir dir;
  const std::string path = dir.File("strip.png");
  // The script writes an RGBA PNG by hand: signature, IHDR, one zlib-compressed IDAT, IEND, each
  // row led by filter byte 0. Square index is y // w, so squares of w x w are stacked vertically.
  std::string script =
      "import zlib,struct,sys\n"
      "w,h,grey,path=int(sys.argv[1]),int(sys.argv[2]),sys.argv[3]=='1',sys.argv[4]\n"
      "def px(x,y):\n"
      "  if grey: return bytes([128,128,128,128])\n"
      "  i=y//w\n"
      "  return bytes([(i*40)%256,(255-i*40)%256,7,255])\n"
      "raw=b''.join(b'\\x00'+b''.join(px(x,y) for x in range(w)) for y in range(h))\n"
      "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
      "png=b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))"
      "+chunk(b'IDAT',zlib.compress(raw))+chunk(b'IEND',b'')\n"
      "open(path,'wb').write(png)\n";
  test::WriteFileBytes(dir.File("make.py"), script);
  EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + dir.File("make.py") + " " + std::to_string(w) + " " +
                             std::to_string(h) + (grey ? " 1 " : " 0 ") + path),
            0);
  std::string bytes = test::ReadFileBytes(path);
  return TBytes(bytes.begin(), bytes.end());
}

TEST(ImageLists, StripsOfWholeSquares) {
  // 480 / 80 = 6 whole squares (0..5); 500 / 80 = 6, with 20 rows left over that make no square.
  RegisterResource("STRIP480", "PNG", pythonStrip(80, 480));
  RegisterResource("STRIP500", "PNG", pythonStrip(80, 500));
  TImageLists lists;
  // The lower-case name finds the upper-case resource, so lookup ignores case.
  for (const char* name : {"STRIP480", "strip500"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lists.GetImageSize(name).cx, 80);
    EXPECT_EQ(lists.GetImageSize(name).cy, 80);
    TBitmap target(80, 80, pf32bit);
    auto fill = [&] {
      target.Canvas().Brush().SetColor(clWhite);
      target.Canvas().FillRect(Rect(0, 0, 80, 80));
    };
    fill();
    lists.Draw(&target.Canvas(), 0, 0, 5, name);
    // Square 5: (5*40, 255-5*40, 7) = (200, 55, 7), with red in the low byte.
    EXPECT_EQ(target.GetPixel(0, 0), static_cast<TColor>(200 | 55 << 8 | 7 << 16));
    EXPECT_EQ(target.GetPixel(79, 79), static_cast<TColor>(200 | 55 << 8 | 7 << 16));
    fill();
    // Index 6 would need rows 480..559; the 500 strip has only 20 of them, so nothing is drawn.
    lists.Draw(&target.Canvas(), 0, 0, 6, name);  // beyond the whole squares
    EXPECT_EQ(target.GetPixel(40, 40), 0xFFFFFFu);
    lists.Draw(&target.Canvas(), 0, 0, -1, name);
    EXPECT_EQ(target.GetPixel(40, 40), 0xFFFFFFu);
  }
  // Two names, each sized and drawn several times, are loaded once each.
  EXPECT_EQ(lists.LoadCount(), 2);  // each loaded once
}

TEST(ImageLists, HalfTransparentPixelsBlendStraightAlpha) {
  RegisterResource("GREYSTRIP", "PNG", pythonStrip(4, 4, true));
  TImageLists lists;
  TBitmap target(4, 4, pf32bit);
  target.Canvas().Brush().SetColor(clWhite);
  target.Canvas().FillRect(Rect(0, 0, 4, 4));
  // Worked: 128*(128/255) + 255*(1 - 128/255) is about 64.3 + 127.0 = 191 with straight alpha.
  lists.Draw(&target.Canvas(), 0, 0, 0, "GreyStrip");
  const int v = static_cast<int>(target.GetPixel(1, 1) & 0xFF);
  EXPECT_NEAR(v, 191, 1);
}

TEST(ImageLists, MissingAndDamagedStripsRaiseEveryTime) {
  TImageLists lists;
  TBitmap target(4, 4, pf32bit);
  // The missing resource raises on both calls, not only the first.
  for (int i = 0; i < 2; ++i) {
    try {
      lists.Draw(&target.Canvas(), 0, 0, 0, "NOSUCHSTRIP");
      FAIL();
    } catch (const EResNotFound& e) {
      EXPECT_STREQ(e.what(), "Resource NOSUCHSTRIP not found");
    }
  }
  TBytes damaged = pythonStrip(8, 8);
  // Changing byte 1 breaks the signature.
  damaged[1] = 'X';  // no PNG signature
  RegisterResource("DAMAGED", "PNG", damaged);
  std::string first;
  for (int i = 0; i < 2; ++i) {
    try {
      lists.GetImageSize("DAMAGED");
      FAIL();
    } catch (const EPNGException& e) {
      // The same message both times: a failed load is reported again, not remembered.
      if (i == 0) first = e.what();
      EXPECT_EQ(first, e.what());
    }
  }
  EXPECT_FALSE(first.empty());
  // A strip cut short before its header: the reader stops quietly, with no
  // image. That is no strip either, never one of size 0.
  const TBytes whole = pythonStrip(8, 8);
  // 8 bytes is the signature alone; the IHDR chunk (4 length + 4 type + 13 data + 4 CRC) ends at
  // byte 33, so 20 stops inside it.
  for (size_t length : {size_t{8}, size_t{20}}) {
    RegisterResource("CUTSHORT", "PNG", TBytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length)));
    EXPECT_THROW(lists.GetImageSize("CUTSHORT"), EPNGException) << length;
    EXPECT_THROW(lists.Draw(&target.Canvas(), 0, 0, 0, "CUTSHORT"), EPNGException) << length;
  }
  // None of the failures counts as a load.
  EXPECT_EQ(lists.LoadCount(), 0);
  // A repaired resource loads at the next call.
  RegisterResource("DAMAGED", "PNG", pythonStrip(8, 8));
  EXPECT_EQ(lists.GetImageSize("DAMAGED").cx, 8);
}

TEST(PanelAdjust, HouseStyleAndInvalidCast) {
  TForm form(nullptr);
  auto* p = CreateComponent<TQVRPanel>(&form);
  TQVRPanelAdjust adjust;
  adjust.Adjust(p);
  EXPECT_EQ(p->BorderWidth(), 6);
  EXPECT_EQ(p->TitleFont().Color(), clWindowText);
  EXPECT_EQ(p->TitleFont().Height(), -13);
  EXPECT_EQ(p->TitleFont().Name(), "Tahoma");
  EXPECT_TRUE(p->TitleFont().Style().Empty());
  EXPECT_EQ(p->TitleColor(), clInactiveCaption);
  EXPECT_EQ(p->TitleHeight(), 24);
  // Anything that is not a TQVRPanel, null included, raises EInvalidCast.
  EXPECT_THROW(adjust.Adjust(&form), EInvalidCast);
  EXPECT_THROW(adjust.Adjust(nullptr), EInvalidCast);
}

TEST(ImageServices, RegisteredAfterTheRegistryAndRemovedAgain) {
  // The registry is created first, so InitializeImages has somewhere to register its services.
  InitializeQVRSystem();
  InitializeImages();
  EXPECT_NE(QVRSystem->GetService<IImageLists>(), nullptr);
  EXPECT_NE(QVRSystem->GetService<IPanelAdjust>(), nullptr);
  // Only the image list service is checked for removal; the registry itself is finalised last.
  FinalizeImages();
  EXPECT_EQ(QVRSystem->GetService<IImageLists>(), nullptr);
  FinalizeQVRSystem();
}

// ---------------------------------------------------------------------------
// Border

// A form with a focusable block to tab from, and bordered controls after it
// in the tab order.
struct TabForm {
  TForm form{nullptr};
  Block* first = nullptr;
  TabForm() {
    form.SetBounds(0, 0, 300, 100);
    first = CreateComponent<Block>(&form);
    first->SetParent(&form);
    first->SetBounds(0, 50, 20, 20);
    first->TabStop = true;
  }
  template <typename T>
  T* add(TRect bounds) {
    // Each added control is a white tab stop, so its frame pixels stand out.
    auto* c = CreateComponent<T>(&form);
    c->SetParent(&form);
    c->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    c->SetColor(clWhite);
    c->TabStop = true;
    return c;
  }
  // Shows the form with the focus on the block.
  void show() {
    form.Show();
    // The form is made the active window before the block takes focus, so Tab moves focus within
    // this form.
    QApplication::setActiveWindow(form.Widget());
    first->SetFocus();
  }
  static void tabFrom(TWinControl* c) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(c->Widget(), &tab);
  }
};

TEST(QVRBorder, ChildInsideTheFrameFocusAndHoverColours) {
  TabForm f;
  auto* border = f.add<TQVRBorder>(Rect(10, 10, 215, 31));
  auto* child = CreateComponent<Block>(&f.form);
  child->SetParent(border);
  child->SetAlign(alClient);
  // A 2-pixel frame: the child fills 2..203 by 2..19 of the 205x21 border.
  EXPECT_EQ(child->BoundsRect(), Rect(2, 2, 203, 19));
  std::vector<bool> changes;
  border->OnFocusChanged = [&](TObject*, bool focused) { changes.push_back(focused); };
  f.show();

  // (0, 10) is on the left frame edge at mid-height.
  auto frame = [&] { return pixelOf(*border, 0, 10); };
  EXPECT_EQ(frame(), rgb(clGrayText));
  TabForm::tabFrom(f.first);
  EXPECT_TRUE(border->IsFocused());
  // OnFocusChanged receives true on entry and false on exit.
  EXPECT_EQ(changes, std::vector<bool>{true});
  EXPECT_EQ(frame(), rgb(clBtnText));
  TabForm::tabFrom(border);
  EXPECT_FALSE(border->IsFocused());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(frame(), rgb(clGrayText));

  // Hover; a disabled control keeps CoolColor under the mouse.
  border->Perform(CM_MOUSEENTER);
  // Hover turns the frame clHighlight; disabling returns it to clGrayText while the mouse is still
  // inside.
  EXPECT_EQ(frame(), rgb(clHighlight));
  border->SetEnabled(false);
  EXPECT_EQ(frame(), rgb(clGrayText));
  border->SetEnabled(true);
  border->Perform(CM_MOUSELEAVE);
  EXPECT_EQ(frame(), rgb(clGrayText));
}

// A bordered control that wants a caret shows a thin one near its corner while
// it holds the focus; the border itself wants none.
class CaretBorder : public TQVRBorder {
 public:
  using TQVRBorder::TQVRBorder;

 protected:
  bool WantsCaret() override { return true; }
};

TEST(QVRBorder, FocusCaretOnlyWhenWanted) {
  TabForm f;
  auto* plain = f.add<TQVRBorder>(Rect(10, 10, 110, 40));
  auto* wanting = f.add<CaretBorder>(Rect(120, 10, 220, 40));
  f.show();
  TabForm::tabFrom(f.first);
  ASSERT_TRUE(plain->IsFocused());
  // The plain border is focused but owns no caret.
  EXPECT_EQ(GetCaretInfo().Owner, nullptr);
  TabForm::tabFrom(plain);
  ASSERT_TRUE(wanting->IsFocused());
  TCaretInfo caret = GetCaretInfo();
  EXPECT_EQ(caret.Owner, wanting);
  // A 1x10 caret at (10, 10) in the control's coordinates, painted black over the white
  // background.
  EXPECT_EQ(caret.Bounds, Rect(10, 10, 11, 20));
  EXPECT_TRUE(caret.Visible);
  EXPECT_EQ(pixelOf(*wanting, 10, 15), rgb(clBlack));
  EXPECT_EQ(pixelOf(*wanting, 11, 15), rgb(clWhite));
  TabForm::tabFrom(wanting);
  EXPECT_FALSE(wanting->IsFocused());
  // Losing focus hides the caret.
  EXPECT_FALSE(GetCaretInfo().Visible);
}

TEST(QVRBorder, CaptionLabelAboveLeftAndGone) {
  TForm form(nullptr);
  auto* border = CreateComponent<TQVRBorder>(&form);
  border->SetParent(&form);
  border->SetBounds(100, 50, 100, 21);
  border->SetLabelCaption("Name");
  // A caption alone creates no label until a position is set.
  EXPECT_EQ(border->CaptionLabel(), nullptr);
  border->SetLabelPosition(UnitQVRControls::lpAbove);
  ASSERT_NE(border->CaptionLabel(), nullptr);
  TLabel* l = border->CaptionLabel();
  EXPECT_EQ(l->Caption(), "Name");
  EXPECT_EQ(l->Parent(), &form);
  EXPECT_EQ(l->Left(), 100);
  // Above: left aligned with the border at 100, top 35, i.e. 15 above the border's top at 50.
  EXPECT_EQ(l->Top(), 35);
  border->SetLabelPosition(UnitQVRControls::lpLeft);
  border->SetLabelDistance(40);
  // Left with distance 40: left = 100 - 40 = 60, centred vertically on the border.
  EXPECT_EQ(l->Left(), 60);
  EXPECT_EQ(l->Top(), 50 + (21 - l->Height()) / 2);
  // Taller than the control: centred on it.
  border->SetHeight(4);
  EXPECT_EQ(l->Top(), 50 + (4 - l->Height()) / 2);
  // A 4-pixel border is shorter than the label, so centring puts the label's top above 50.
  EXPECT_LT(l->Top(), 50);
  border->SetLeft(120);
  // The label follows the border: 120 - 40 = 80.
  EXPECT_EQ(l->Left(), 80);
  border->SetEnabled(false);
  // The border's enabled state carries over to the label.
  EXPECT_FALSE(l->Enabled());
  border->SetLabelPosition(UnitQVRControls::lpNone);
  // lpNone removes the label.
  EXPECT_EQ(border->CaptionLabel(), nullptr);
}

}  // namespace
}  // namespace px
