/*
 * Keeps one caret for the whole program in a function-local static that holds the owning control
 * and a guarded pointer to a small black child widget of that control's widget, which stands for
 * the caret. CreateCaret drops any earlier caret and makes a new hidden block. The other calls
 * first check that the caret still exists; ShowCaret and HideCaret also require the caller to be
 * its owner.
 */
#include "platform/gui/Caret.h"

#include <algorithm>

#include <QPalette>
#include <QPointer>
#include <QWidget>

#include "platform/gui/Controls.h"

namespace px {

namespace {

struct TCaretState {
  TWinControl* owner = nullptr;
  // Child of the owner's widget: gone with it, which also ends the caret.
  QPointer<QWidget> block;
};

TCaretState& caret() {
  static TCaretState state;
  return state;
}

// The QPointer turns null once the owner's widget deletes its children, so from then on every call
// answers false even though owner is still set.
bool alive(const TCaretState& c) { return c.owner != nullptr && !c.block.isNull(); }

}  // namespace

bool CreateCaret(TWinControl* control, int32_t width, int32_t height) {
  if (control == nullptr || control->Widget() == nullptr) return false;
  DestroyCaret();
  auto* block = new QWidget(control->Widget());
  block->setAttribute(Qt::WA_TransparentForMouseEvents);
  block->setFocusPolicy(Qt::NoFocus);
  block->setAutoFillBackground(true);
  QPalette palette = block->palette();
  palette.setColor(QPalette::Window, Qt::black);
  block->setPalette(palette);
  // Sizes below one pixel become one, so a zero width still gives a block one pixel wide.
  block->setGeometry(0, 0, std::max(width, 1), std::max(height, 1));
  block->hide();
  caret() = {control, block};
  return true;
}

bool SetCaretPos(int32_t x, int32_t y) {
  TCaretState& c = caret();
  if (!alive(c)) return false;
  c.block->move(x, y);
  return true;
}

bool ShowCaret(TWinControl* control) {
  TCaretState& c = caret();
  if (!alive(c) || c.owner != control) return false;
  c.block->raise();
  c.block->show();
  return true;
}

bool HideCaret(TWinControl* control) {
  TCaretState& c = caret();
  if (!alive(c) || c.owner != control) return false;
  c.block->hide();
  return true;
}

bool DestroyCaret() {
  TCaretState& c = caret();
  const bool had = alive(c);
  // The block is deleted only while it still exists; the state is then cleared, so a second call
  // answers false.
  if (!c.block.isNull()) delete c.block.data();
  c = {};
  return had;
}

TCaretInfo GetCaretInfo() {
  const TCaretState& c = caret();
  if (!alive(c)) return {};
  const QRect g = c.block->geometry();
  return {c.owner, TRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height()), c.block->isVisible()};
}

}  // namespace px
