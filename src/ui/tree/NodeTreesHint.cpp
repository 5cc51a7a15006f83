// The tree's hint window and the tree's side of the hint cycle.
#include "ui/tree/NodeTreesHint.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/core/CodePages.h"
#include "ui/tree/NodeTreesString.h"
#include "ui/tree/NodeTreesSupport.h"
#include "ui/tree/NodeTreesTransfer.h"

namespace px {

// Set false when a hint window is built or hidden and true when one is destroyed. The animation
// callback tests it because ProcessMessages inside a step may destroy the window.
bool HintWindowDestroyed = false;

// Factory given to the hint cycle as HintWindowClass in CMHintShow.
THintWindow* NewNodeTreeHintWindow(TComponent* owner) { return new TNodeTreeHintWindow(owner); }

Byte TBaseNodeTree::EffectiveHintAnimation() const {
  // Any setting other than 3 is returned unchanged; 3 follows the desktop's tooltip effects.
  // ActivateHintData casts the result to the animation type.
  if (HintAnimation != 3) return HintAnimation;
  // The desktop's tooltip effects, as Qt knows them: none, fading or
  // sliding in. The fade is blended in our own buffers, so it is always
  // available.
  if (!QApplication::isEffectEnabled(Qt::UI_AnimateTooltip)) return 0;
  return QApplication::isEffectEnabled(Qt::UI_FadeTooltip) ? 1 : 2;
}

// Resets the flag, since an earlier window's destruction may have set it.
TNodeTreeHintWindow::TNodeTreeHintWindow(TComponent* owner) : THintWindow(owner) { HintWindowDestroyed = false; }

TNodeTreeHintWindow::~TNodeTreeHintWindow() { HintWindowDestroyed = true; }

// The tree is looked up again from the stored id on every use rather than through data_.Tree;
// every caller tests the result for null.
TBaseNodeTree* TNodeTreeHintWindow::tree() const { return FindNodeTree(treeId_); }

TRect TNodeTreeHintWindow::CalcHintRect(int32_t maxWidth, const std::string&, void* data) {
  // An empty rect means no hint. The data is copied, so the caller's hint data need not outlive
  // this call.
  if (!data) return {};
  data_ = *static_cast<const TNTHintData*>(data);
  treeId_ = NodeTreeId(data_.Tree);
  TBaseNodeTree* t = data_.Tree;
  if (!t) return {};
  // A preset HintRect, set by CMHintShow when the tree sizes the hint itself, is used as it is.
  if (data_.Node && !data_.HintRect.IsEmpty()) return data_.HintRect;

  // Counts as a tooltip only with HintMode 3 and a node; header and control hints take the other
  // branches.
  const bool tooltip = t->HintMode == 3 && data_.Node;
  TNodeTreeColumns& columns = t->Header().Columns();
  data_.Alignment = columns.IsValidColumn(data_.Column) ? columns.Items(data_.Column)->Alignment()
                                                         : t->GetControlsAlignment();
  // Measured on a bitmap of its own: the window's canvas has no surface
  // before the window shows.
  TBitmap scratch(1, 1);
  TCanvas& measure = scratch.Canvas();
  if (tooltip)
    measure.Font().Assign(t->Font());
  else
    measure.Font().Assign(Font());
  // The height of "Tg" covers both ascent and descent; it sets the line height for the plain hint
  // and the single-line centering in drawHint.
  textHeight_ = measure.TextExtent(UnicodeString(u"Tg")).cy;
  data_.LineBreakStyle = hlbDefault;
  Byte style = hlbDefault;
  // A default hint (a column's or the control's) wins over node text. The node callbacks may set
  // style through its reference, and that becomes the line break style.
  if (!data_.DefaultHint.empty())
    data_.HintText = data_.DefaultHint;
  else if (tooltip)
    data_.HintText = t->NodeTooltip(data_.Node, data_.Column, style);
  else
    data_.HintText = t->NodeHint(data_.Node, data_.Column, style);
  data_.LineBreakStyle = static_cast<TNTHintLineBreakStyle>(style);
  if (data_.HintText.empty()) return {};

  TRect r;
  if (tooltip) {
    if (data_.LineBreakStyle == hlbDefault)
      data_.LineBreakStyle = t->MultiLine(data_.Node) ? hlbForceMultiLine : hlbForceSingleLine;
    if (data_.LineBreakStyle == hlbForceMultiLine) {
      const TRect cell = t->GetDisplayRect(data_.Node, data_.Column, true, false);
      // At least 1 pixel wide, so word breaking has a width to measure against.
      r = Rect(0, 0, std::max(1, cell.Width()), 0);
      measure.DrawText(data_.HintText, r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      r.Right += t->TextMargin() + 1;
      // A multi-line tooltip whose text fits its cell within 2 pixels, in a cell fully visible
      // within 3 pixels of the client edges, needs no hint, so an empty rect is returned.
      if (r.Height() <= cell.Height() + 2 && r.Width() <= cell.Width() + 2 && cell.Top >= 0 &&
          cell.Bottom <= t->ClientHeight() + 3 && cell.Right <= t->ClientWidth() + 3)
        return {};
    } else {
      r = t->LastHintRect();
      r = Rect(0, 0, r.Width(), r.Height());
      // Without this, the hint would also cover the grid line below the row.
      if (t->Options().PaintOptions().Contains(poShowHorzGridLines)) r.Bottom -= 1;
    }
    // One pixel of frame on each side: a 100 by 18 text rect becomes (-1,-1,101,19).
    r = Rect(-1, -1, r.Width() + 1, r.Height() + 1);
  } else {
    r = Rect(0, 0, std::max(1, maxWidth), textHeight_);
    measure.DrawText(data_.HintText, r, DT_NOPREFIX | DT_CALCRECT | DT_WORDBREAK);
    // Plain hint: 6 extra pixels of height, and margin plus one line height of width. For example,
    // text measured at 120 by 16 with a margin of 4 gives a rect of 140 by 22.
    r.Bottom += 6;
    r.Right += t->TextMargin() + textHeight_;
  }
  return r;
}

void TNodeTreeHintWindow::ActivateHint(const TRect& rect, const std::string& hint) {
  ActivateHintData(rect, hint, nullptr);
}

void TNodeTreeHintWindow::ActivateHintData(const TRect& rect, const std::string& hint, void*) {
  TBaseNodeTree* t = tree();
  // The mouse may have left the cell the hint belongs to meanwhile.
  const QPoint mouse = QCursor::pos();
  // Canceled when the rect is empty, the tree is gone, or the mouse has left the tree's last hint
  // rect.
  if (rect.IsEmpty() || !t || !t->HintRectHolds(TPoint{mouse.x(), mouse.y()})) {
    if (Application) Application->CancelHint();
    return;
  }
  const bool wasAnimating = t->TreeStates().Contains(stAnimating);
  // The tree's own animation flag is cleared while the hint animates. If it was set,
  // stCancelAnimation is set afterwards so that animation stops.
  if (wasAnimating) t->ChangeTreeState({}, {stAnimating});
  // Kept on the screen that holds the mouse: moved up where it would reach
  // past its bottom, left where it would reach past its right edge.
  QScreen* screen = QGuiApplication::screenAt(mouse);
  if (!screen) screen = QGuiApplication::primaryScreen();
  TRect r = rect;
  QRect area;
  if (screen) {
    area = screen->geometry();
    const int32_t bottom = area.y() + area.height(), right = area.x() + area.width();
    // For example, a screen bottom of 1080 and r.Bottom of 1100 move the rect up by 20.
    if (r.Bottom > bottom) r.Offset(0, bottom - r.Bottom);
    if (r.Right > right) r.Offset(right - r.Right, 0);
  }
  const int32_t w = std::max(1, r.Width()), h = std::max(1, r.Height());
  // All three buffers share one size and 32-bit pixels, because Paint copies Width()*4 bytes per
  // row from background_ into target_.
  for (TBitmap* b : {&background_, &drawBuffer_, &target_}) {
    b->SetPixelFormat(pf32bit);
    b->SetSize(w, h);
  }
  // Lets the tree finish pending painting before the screen under the hint is grabbed.
  t->Update();
  // What lies under the window, for the fade and slide steps, from that
  // screen in its own coordinates.
  if (screen) {
    const QPixmap under = screen->grabWindow(0, r.Left - area.x(), r.Top - area.y(), w, h);
    // A grab is accepted only at the exact size; SetSize afterwards keeps the buffer at w by h
    // either way.
    if (!under.isNull() && under.width() == w && under.height() == h) background_.FromQImage(under.toImage());
    background_.SetSize(w, h);
  }
  // An empty hint becomes a single space, as CMHintShow also passes.
  THintWindow::ActivateHintData(r, hint.empty() ? std::string(" ") : hint, nullptr);
  runningAnimation_ = static_cast<TNTHintAnimationType>(t->EffectiveHintAnimation());
  lastStep_ = 0;
  if (runningAnimation_ == hatFade || runningAnimation_ == hatSlide) {
    // A fade runs 255 steps over twice AnimationDuration; a slide runs one step per pixel row of
    // the height.
    const Cardinal steps = runningAnimation_ == hatFade ? 255 : static_cast<Cardinal>(h);
    const Cardinal duration = runningAnimation_ == hatFade ? 2 * t->AnimationDuration : t->AnimationDuration;
    AnimationStep(0, 0);
    t->Animate(steps, duration,
               [this](void*, Cardinal step, Cardinal stepSize) {
                 TBaseNodeTree* owner = tree();
                 // The callback returns false, ending the animation, once the window is destroyed
                 // or hidden, the tree is gone, or the tree asks to cancel.
                 if (HintWindowDestroyed || !Widget() || !Widget()->isVisible() || !owner ||
                     owner->TreeStates().Contains(stCancelAnimation))
                   return false;
                 AnimationStep(step, std::max<Cardinal>(1, stepSize));
                 if (Application) Application->ProcessMessages();
                 return true;
               },
               nullptr);
    // Reset before the final draw so Paint shows the full buffer unblended.
    runningAnimation_ = hatNone;
    if (TBaseNodeTree* owner = tree(); owner && wasAnimating && !HintWindowDestroyed)
      owner->ChangeTreeState({stCancelAnimation}, {});
  }
  drawHint();
  Invalidate();
}

void TNodeTreeHintWindow::drawHint() {
  TBaseNodeTree* t = tree();
  TCanvas& c = drawBuffer_.Canvas();
  const TRect all = Rect(0, 0, drawBuffer_.Width(), drawBuffer_.Height());
  const bool tooltip = t && t->HintMode == 3 && data_.Node;
  const bool multiLine = data_.LineBreakStyle == hlbForceMultiLine;
  // A single-line tooltip is centered vertically: height 20 with a text height of 16 gives offset
  // 2. A multi-line tooltip starts at 1, and a plain hint at 2.
  const int32_t vOffset = tooltip ? (multiLine ? 1 : std::max(0, (all.Height() - textHeight_) / 2)) : 2;
  if (tooltip)
    c.Font().Assign(t->Font());
  else
    c.Font().Assign(Font());
  // For kind 1 the tree draws the whole hint itself through HintDraw, without the frame and colors
  // below.
  if (t && t->HintKindQuery(data_.Node, data_.Column) == 1) {
    t->HintDraw(c, data_.Node, all, data_.Column);
    return;
  }
  c.Font().SetColor(clInfoText);
  c.Pen().SetColor(clBlack);
  c.Brush().SetColor(clInfoBk);
  c.Brush().SetStyle(bsSolid);
  c.Rectangle(all);
  TRect r = all;
  r.Inflate(-1, -1);
  r.Left += 3;
  r.Top = vOffset;
  c.Brush().SetStyle(bsClear);
  uint32_t format = DT_NOPREFIX;
  // Only a single-line tooltip stays unwrapped.
  if (multiLine || !tooltip) format |= DT_WORDBREAK;
  c.DrawText(data_.HintText, r, format);
}

void TNodeTreeHintWindow::AnimationStep(Cardinal step, Cardinal stepSize) {
  // The hint is drawn once at step 0; later steps only repaint.
  if (step == 0) drawHint();
  lastStep_ = step;
  Invalidate();
  // repaint paints at once, so each step shows before the next one starts.
  if (Widget()) Widget()->repaint();
  (void)stepSize;
}

void TNodeTreeHintWindow::Paint() {
  TCanvas& c = Canvas();
  if (drawBuffer_.Empty()) drawHint();
  if (runningAnimation_ == hatFade) {
    // The hint blended over what lay under the window, by the step.
    for (int32_t y = 0; y < target_.Height(); ++y)
      std::copy_n(background_.ScanLine(y), target_.Width() * 4, target_.ScanLine(y));
    BlendDIBPixels(&drawBuffer_, target_, Rect(0, 0, target_.Width(), target_.Height()), {0, 0}, 0,
                   static_cast<int>(lastStep_ * 256 / 255), 0);
    c.Draw(0, 0, target_);
  } else if (runningAnimation_ == hatSlide) {
    // The lowest rows of the hint slide in from the top.
    const int32_t rows = std::min<int32_t>(static_cast<int32_t>(lastStep_), drawBuffer_.Height());
    c.CopyRect(Rect(0, 0, drawBuffer_.Width(), rows), drawBuffer_,
               Rect(0, drawBuffer_.Height() - rows, drawBuffer_.Width(), drawBuffer_.Height()));
    c.CopyRect(Rect(0, rows, background_.Width(), background_.Height()), background_,
               Rect(0, rows, background_.Width(), background_.Height()));
  } else {
    c.Draw(0, 0, drawBuffer_);
  }
}

bool TNodeTreeHintWindow::IsHintMsg(const TMessage& msg) const {
  const bool visible = Widget() && Widget()->isVisible();
  const bool key = msg.Msg >= 0x0100 && msg.Msg <= 0x0109;
  const bool mouse = (msg.Msg >= WM_MOUSEMOVE && msg.Msg <= WM_MOUSEWHEEL) || msg.Msg == 0x00A0 ||
                     (msg.Msg >= 0x00A1 && msg.Msg <= 0x00A9);
  // Keys typed while the hint shows (also during its animation) go on to
  // the tree, whose incremental search wants them, and leave the hint up.
  if (visible && (msg.Msg == 0x00A0 || key)) return false;
  return key || mouse;
}

void TNodeTreeHintWindow::WndProc(TMessage& m) {
  switch (m.Msg) {
    // Erasing is reported as done, because Paint covers the window from its buffers. Text changes
    // are ignored, because the text comes from data_.
    case WM_ERASEBKGND: m.Result = 1; return;
    case CM_TEXTCHANGED: return;
    default: THintWindow::WndProc(m);
  }
}

bool TNodeTreeHintWindow::bridgeOtherEvent(QEvent* event) {
  if (event->type() == QEvent::Hide) {
    // On hiding, the copied data and the tree id are cleared and the destroyed flag reset for the
    // next hint.
    data_ = TNTHintData{};
    treeId_ = 0;
    HintWindowDestroyed = false;
  }
  return THintWindow::bridgeOtherEvent(event);
}

// ---------------------------------------------------------------------------
// The tree's side

UnicodeString TBaseNodeTree::NodeHint(PNTNode, TColumnIndex, Byte&) {
  UnicodeString text;
  int kind = 0;
  // The base tree's hint text comes from CellText and does not depend on the node or column; the
  // string tree overrides this.
  CellText(text, kind);
  return text;
}

UnicodeString TBaseNodeTree::NodeTooltip(PNTNode node, TColumnIndex column, Byte&) { return NodeText(node, column); }

UnicodeString TCustomNodeStringTree::NodeHint(PNTNode node, TColumnIndex column, Byte&) {
  return NodeHintText(node, column, UnicodeString());
}

UnicodeString TCustomNodeStringTree::NodeTooltip(PNTNode node, TColumnIndex column, Byte&) {
  return NodeTooltipText(node, column);
}

bool TBaseNodeTree::HintRectHolds(TPoint screenPoint) const {
  // lastHintRect_ is in tree client coordinates, where the header lies above y 0, so the screen
  // point is converted first.
  return lastHintRect_.Contains(ScreenToTreeClient(screenPoint));
}

void TBaseNodeTree::CMHintShow(TMessage& m) {
  // Result 1 stands until the end of the method sets 0, so every early return leaves it at 1.
  m.Result = 1;
  auto* info = reinterpret_cast<THintInfo*>(m.LParam);
  if (!info) return;
  const TPoint widgetPos = info->CursorPos;
  // p is client-relative, so a negative y means the mouse is over the header.
  const TPoint p = widgetPos - clientOffsetForChildren();
  if (lastHintRect_.Contains(p)) return;
  THitInfo hit;
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  // While editing, no hint shows over the node being edited; capture, drags, selection drawing,
  // scrolling or any header state also block it.
  bool allowed = states_.Contains(stEditing) ? hit.HitNode != focusedNode_ : true;
  allowed = allowed && ShowHint && !host_->HasCapture() && !states_.Contains(stOLEDragging) &&
            !states_.Contains(stOLEDragPending) && !states_.Contains(stVCLDragging) &&
            !states_.Contains(stDrawSelPending) && !states_.Contains(stDrawSelecting) &&
            !states_.Contains(stScrolling) && header_->States().Empty();
  auto hide = [&] {
    lastHintRect_ = {};
    ChangeTreeState({}, {stHintShown});
  };
  if (!allowed) return hide();
  if (!hintData_) hintData_ = std::make_shared<TNTHintData>();
  *hintData_ = TNTHintData{};
  hintData_->Tree = this;
  TRect shown;
  if (p.Y < 0) {
    // Over the header: the column's hint below the header cell.
    TNodeTreeColumns& columns = header_->Columns();
    // The column is found at y 0; its hint strip runs from the top of the header down to 0.
    const TColumnIndex column = columns.ColumnAt(TPoint{p.X, 0});
    if (!columns.IsValidColumn(column) || columns.Items(column)->Hint().empty()) return hide();
    hintData_->Column = column;
    hintData_->DefaultHint = columns.Items(column)->Hint();
    const TRect cell = columns.Items(column)->HeaderCellRect();
    shown = Rect(cell.Left, -HeaderStripHeight(), cell.Right, 0);
    info->HintPos = ClientToScreen(TPoint{cell.Left, 0} + clientOffsetForChildren());
  } else if (HintMode != 0 && hit.HitNode && hit.HitColumn >= NoColumn) {
    PNTNode node = hit.HitNode;
    const TColumnIndex column = hit.HitColumn;
    hintData_->Node = node;
    hintData_->Column = column;
    TRect span = GetDisplayRect(node, column, false);
    if (!header_->UseColumns()) {
      span.Right = std::max(span.Right, ClientWidth());
    } else if (header_->Columns().IsValidColumn(column)) {
      // Over the following empty columns the cell's text may run on, as
      // painted: the hint's span reaches as far.
      const TNodeTreeColumn* c = header_->Columns().Items(column);
      const int32_t ownRight = c->Left() + c->Width();
      int32_t right = ownRight;
      // SpanCell may move right past following empty columns. For example, a column from 100 to
      // 180 spanned to 260 widens span by 80.
      SpanCell(node, column, right, UseRightToLeftAlignment());
      span.Right += right - ownRight;
    }
    if (HintKindQuery(node, column) == 1) {
      TRect r;
      HintSizeQuery(node, column, r);
      // For kind 1 an empty size from the tree means no hint.
      if (r.IsEmpty()) return hide();
      hintData_->HintRect = r;
    }
    if (HintMode == 3) {
      const TRect text = GetDisplayRect(node, column, true, true);
          if (!MultiLine(node)) {
        // Single line: a tooltip shows only when the mouse is over the text and the text is cut
        // off at the span, the client width or the client height.
        const bool cutOff = text.Right + textMargin_ > std::min(span.Right - 1, ClientWidth()) ||
                            text.Left < span.Left || text.Bottom > ClientHeight() || text.Top < 0;
        if (!text.Contains(p) || !cutOff) return hide();
      } else if (!hit.HitPositions.Contains(hiOnItemLabel)) {
        return hide();
      }
      shown = text;
      // The hint's frame lies one pixel outside the text.
      info->HintPos = ClientToScreen(TPoint{text.Left - 1, text.Top - 1} + clientOffsetForChildren());
    } else {
      shown = span;
      info->HintPos = ClientToScreen(TPoint{span.Left, span.Bottom + 2} + clientOffsetForChildren());
    }
  } else {
    if (Hint.empty()) return hide();
    // Only the text before the first '|' is used: "Short|Long" shows "Short".
    hintData_->DefaultHint = Utf8ToUnicode(Hint.substr(0, Hint.find('|')));
    shown = ClientRect();
  }
  info->HintWindowClass = NewNodeTreeHintWindow;
  info->HintData = hintData_.get();
  info->HintStr = " ";
  lastHintRect_ = shown;
  // The cursor rect is moved back into widget coordinates, the reverse of the offset taken when p
  // was computed.
  info->CursorRect = Rect(shown.Left, shown.Top, shown.Right, shown.Bottom);
  info->CursorRect.Offset(clientOffsetForChildren().X, clientOffsetForChildren().Y);
  ChangeTreeState({stHintShown}, {});
  m.Result = 0;
}

}  // namespace px
