// The drag between controls, driven by Qt mouse and key events on the
// offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/gui/Controls.h"
#include "platform/gui/Forms.h"

namespace px {
namespace {

using Log = std::vector<std::string>;

// Notes every drag step it sees as source or target in the log.
template <typename Base>
class Noting : public Base {
 public:
  Noting(TComponent* owner, std::string name, Log& log) : Base(owner), name_(std::move(name)), log_(log) {
    this->OnDragOver = [this](TObject*, TObject* source, int32_t x, int32_t y, TDragState state, bool& accept) {
      static const char* names[] = {"enter", "leave", "move"};
      log_.push_back(name_ + " " + names[state] + " " + std::to_string(x) + "," + std::to_string(y));
      LastSource = source;
      accept = Accepts;
    };
    this->OnDragDrop = [this](TObject*, TObject* source, int32_t x, int32_t y) {
      log_.push_back(name_ + " drop " + std::to_string(x) + "," + std::to_string(y));
      LastSource = source;
    };
    this->OnEndDrag = [this](TObject*, TObject* target, int32_t x, int32_t y) {
      const auto* control = dynamic_cast<TControl*>(target);
      log_.push_back(name_ + " end " + (control ? control->Name() : std::string("none")) + " " + std::to_string(x) +
                     "," + std::to_string(y));
    };
  }
  bool Accepts = true;
  TObject* LastSource = nullptr;

 protected:
  void DragCanceled() override {
    log_.push_back(name_ + " canceled");
    Base::DragCanceled();
  }

 private:
  std::string name_;
  Log& log_;
};

// A form with a source (0..100), a control without window that refuses
// drops (110..150) and a windowed target (200..300), all 100 high.
struct Stage {
  Log log;
  TForm form{nullptr};
  Noting<TCustomControl>* source;
  Noting<TGraphicControl>* spot;
  Noting<TCustomControl>* target;
  Stage() {
    form.SetBounds(0, 0, 300, 100);
    source = new Noting<TCustomControl>(&form, "source", log);
    spot = new Noting<TGraphicControl>(&form, "spot", log);
    target = new Noting<TCustomControl>(&form, "target", log);
    source->SetName("source");
    target->SetName("target");
    source->SetBounds(0, 0, 100, 100);
    spot->SetBounds(110, 0, 40, 100);
    target->SetBounds(200, 0, 100, 100);
    for (TControl* c : {static_cast<TControl*>(source), static_cast<TControl*>(spot), static_cast<TControl*>(target)})
      c->SetParent(&form);
    spot->Accepts = false;
    source->DragMode = dmAutomatic;
    form.Show();
  }
  QWidget* w() { return form.Widget(); }
};

TEST(ControlDrag, FollowsThePointerAndDropsOnTheControlThatAccepts) {
  Stage s;
  QTest::mousePress(s.source->Widget(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(s.source->DraggingControl());
  // Inside the drag distance nothing moves yet.
  QTest::mouseMove(s.source->Widget(), QPoint(12, 12));
  EXPECT_TRUE(s.log.empty());
  QTest::mouseMove(s.w(), QPoint(130, 50));
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ForbiddenCursor);
  QTest::mouseMove(s.target->Widget(), QPoint(50, 50));
  QTest::mouseMove(s.target->Widget(), QPoint(51, 50));
  EXPECT_NE(QGuiApplication::overrideCursor()->shape(), Qt::ForbiddenCursor);
  QTest::mouseRelease(s.target->Widget(), Qt::LeftButton, {}, QPoint(51, 50));
  EXPECT_EQ(s.log, (Log{"spot enter 20,50", "spot leave 140,50", "target enter 50,50", "target move 51,50",
                        "target leave 51,50", "target drop 51,50", "source end target 51,50"}));
  // Handlers see the dragged control itself.
  EXPECT_EQ(s.target->LastSource, s.source);
  EXPECT_FALSE(s.source->DraggingControl());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Escape cancels: the target is left, the source hears of the cancel and of
// the end without target. A release over a refusing control drops nothing.
// A drag object the start handler gives reaches the handlers as it is.
TEST(ControlDrag, EscapeAndARefusingTargetDropNothing) {
  Stage s;
  TDragObject given;
  s.source->OnStartDrag = [&](TObject*, TDragObject*& object) { object = &given; };
  QTest::mousePress(s.source->Widget(), Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(s.target->Widget(), QPoint(50, 50));
  EXPECT_EQ(s.target->LastSource, &given);
  EXPECT_EQ(given.DragTarget, s.target);
  QTest::keyClick(s.target->Widget(), Qt::Key_Escape);
  EXPECT_EQ(s.log, (Log{"target enter 50,50", "target leave 50,50", "source canceled", "source end none 250,50"}));
  EXPECT_TRUE(given.Cancelling);
  EXPECT_FALSE(given.Dropped);
  EXPECT_FALSE(s.source->DraggingControl());

  s.log.clear();
  s.source->OnStartDrag = nullptr;
  QTest::mousePress(s.source->Widget(), Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(s.w(), QPoint(130, 50));
  QTest::mouseRelease(s.w(), Qt::LeftButton, {}, QPoint(130, 50));
  EXPECT_EQ(s.log, (Log{"spot enter 20,50", "spot leave 20,50", "source end none 130,50"}));
}

}  // namespace
}  // namespace px
