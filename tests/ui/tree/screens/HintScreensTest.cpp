// The tree's hint on a desktop of two screens side by side (see
// CMakeLists.txt): it stays on the screen that holds the mouse.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "CaptionTreeSupport.h"
#include "ui/tree/NodeTreesHint.h"

namespace px::test {
namespace {

TEST(TreeHintScreens, TheHintStaysOnTheScreenOfTheMouse) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2) << "needs the two-screen configuration of the offscreen platform";
  // A window on the right screen with a node whose text is cut off.
  TForm form(nullptr);
  form.SetBounds(1300, 300, 220, 150);
  auto* tree = new CaptionTree(&form);
  tree->SetBounds(0, 0, 120, 100);
  tree->SetBorderStyle(bsNone);
  tree->Font().SetName("DejaVu Sans");
  tree->Font().SetHeight(-12);
  tree->SetParent(&form);
  tree->UseWindowHost();
  tree->HintMode = 3;
  tree->ShowHint = true;
  tree->Add(nullptr, "short");
  tree->Add(nullptr, "a caption much too long for the window");
  form.Show();
  THintInfo info;
  info.HintControl = tree;
  info.CursorPos = {60, 27};
  info.CursorRect = tree->ClientRect();
  ASSERT_EQ(tree->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info)), 0);
  const TPoint mouse = tree->ClientToScreen(TPoint{60, 27});
  QCursor::setPos(mouse.X, mouse.Y);
  ASSERT_EQ(QGuiApplication::screenAt(QCursor::pos()), QGuiApplication::screens()[1]);

  struct Case {
    const char* name;
    TPoint at;      // where the hint is asked for
    TPoint placed;  // where it shows (top left)
  };
  TNodeTreeHintWindow window(nullptr);
  const TRect size = window.CalcHintRect(400, info.HintStr, info.HintData);
  ASSERT_FALSE(size.IsEmpty());
  const int32_t w = size.Width(), h = size.Height();
  const Case cases[] = {
      // Past the right screen's bottom right: up and left onto it, not onto
      // the left screen.
      {"bottom right", {1590 - w / 2, 595}, {1600 - w, 600 - h}},
      // Starting on the left screen: left as it is, not moved right.
      {"over the edge", {790, 100}, {790, 100}},
      {"inside", {1000, 200}, {1000, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.CalcHintRect(400, info.HintStr, info.HintData);
    TRect r = size;
    r.Offset(c.at.X - r.Left, c.at.Y - r.Top);
    window.ActivateHintData(r, info.HintStr, nullptr);
    ASSERT_TRUE(window.Widget() && window.Widget()->isVisible());
    const QRect g = window.Widget()->geometry();
    EXPECT_EQ(g.x(), c.placed.X);
    EXPECT_EQ(g.y(), c.placed.Y);
    EXPECT_EQ(g.width(), w);
  }
  window.ReleaseHandle();
}

}  // namespace
}  // namespace px::test
