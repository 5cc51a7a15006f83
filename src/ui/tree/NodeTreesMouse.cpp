// Mouse input of the tree: where inside a node a point lies, what presses,
// releases, double clicks and moves do (focus, selection, expand buttons,
// check boxes, the rubber band, node-height tracking, starting an edit), the
// hot node, automatic scrolling near the edges and wheel panning.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRegion>
#include <QWidget>

#include "platform/gui/Forms.h"
#include "ui/tree/NodeTrees.h"

namespace px {

namespace {

// Pixels the mouse moves before a press counts as a drag (the system's
// threshold).
constexpr int32_t SystemDragThreshold = 4;
// Pixels of the scroll steps of the automatic scrolling.
constexpr int32_t AutoScrollIncrement = 20;
// Width of the expand button bitmaps.
constexpr int32_t ButtonWidth = 9;

// Returns milliseconds of the steady clock. Only differences between two calls are used (the
// auto-scroll delay), so the clock's epoch does not matter and time never runs backwards.
uint64_t nowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Swaps corners so that Left <= Right and Top <= Bottom. The selection rectangle keeps the press
// point as Left/Top and the mouse as Right/Bottom, so dragging up or left inverts it; for example
// (50, 40, 10, 20) becomes (10, 20, 50, 40).
TRect normalized(const TRect& r) {
  return Rect(std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
              std::max(r.Top, r.Bottom));
}

// Uses strict comparisons, so two rectangles that only share an edge do not count as overlapping.
bool overlaps(const TRect& a, const TRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// The panning artwork, drawn once: arrow heads around a centre on a
// clFuchsia (transparent) ground.
constexpr int32_t PanSize = 32;

// Draws a filled triangle pointing along (dx, dy) from the centre (16, 16). The tip is 14 steps
// out and the base 8 steps out. For dx = 0, dy = -1 the tip is (16, 2), the base centre is (16, 8)
// and the base corners are (21, 8) and (11, 8).
void drawArrowHead(TCanvas& c, int32_t dx, int32_t dy) {
  const int32_t m = PanSize / 2;
  const TPoint tip{m + dx * 14, m + dy * 14};
  const TPoint base{m + dx * 8, m + dy * 8};
  // Perpendicular to the direction, 5 pixels to each side.
  const int32_t px = -dy, py = dx;
  // For diagonals the perpendicular vector (-dy, dx) has length √2, so 4 steps reach about 5.7
  // pixels, close to the 5 of the straight arrows.
  const int32_t side = (dx != 0 && dy != 0) ? 4 : 5;
  c.Polygon({tip, {base.X + px * side, base.Y + py * side}, {base.X - px * side, base.Y - py * side}});
}

// Returns a new bitmap that the caller owns and must delete. It leaves a black pen and a white
// brush set, so the caller's next Ellipse draws a white disc with a black outline on the fuchsia
// ground.
TBitmap* newPanBitmap() {
  auto* b = new TBitmap(PanSize, PanSize, TPixelFormat::pf32bit);
  TCanvas& c = b->Canvas();
  c.Brush().SetColor(clFuchsia);
  c.FillRect(TRect(0, 0, PanSize, PanSize));
  c.Pen().SetColor(clBlack);
  c.Brush().SetColor(clWhite);
  return b;
}

// The window image: a disc with the directions that can be scrolled.
TBitmap* newPanWindowImage(bool horizontal, bool vertical) {
  TBitmap* b = newPanBitmap();
  TCanvas& c = b->Canvas();
  // The white disc fills the whole 32×32 bitmap.
  c.Ellipse(0, 0, PanSize, PanSize);
  c.Brush().SetColor(clBlack);
  // A small black dot marks the centre. The brush stays black, so the arrow heads drawn next are
  // filled black too.
  c.Ellipse(PanSize / 2 - 2, PanSize / 2 - 2, PanSize / 2 + 3, PanSize / 2 + 3);
  if (vertical) {
    drawArrowHead(c, 0, -1);
    drawArrowHead(c, 0, 1);
  }
  if (horizontal) {
    drawArrowHead(c, -1, 0);
    drawArrowHead(c, 1, 0);
  }
  return b;
}

// Registers the panning cursors in the cursor slots (once).
void registerPanningCursors() {
  // Registration runs once per process; the cursor slots keep these images afterwards.
  static bool done = false;
  if (done) return;
  done = true;
  // Each shape pairs a cursor slot with the unit directions of its arrow heads; diagonal cursors
  // have a single diagonal arrow.
  struct Shape {
    TCursor id;
    std::vector<TPoint> arrows;
  } shapes[] = {
      {crNTMoveAll, {{0, -1}, {0, 1}, {-1, 0}, {1, 0}}},
      {crNTMoveEW, {{-1, 0}, {1, 0}}},
      {crNTMoveNS, {{0, -1}, {0, 1}}},
      {crNTMoveN, {{0, -1}}},
      {crNTMoveS, {{0, 1}}},
      {crNTMoveE, {{1, 0}}},
      {crNTMoveW, {{-1, 0}}},
      {crNTMoveNE, {{1, -1}}},
      {crNTMoveNW, {{-1, -1}}},
      {crNTMoveSE, {{1, 1}}},
      {crNTMoveSW, {{-1, 1}}},
  };
  // Each cursor is a black centre dot plus its arrows, with no disc because the brush is switched
  // to black first. The hot spot is the centre.
  for (const Shape& s : shapes) {
    std::unique_ptr<TBitmap> b(newPanBitmap());
    TCanvas& c = b->Canvas();
    c.Brush().SetColor(clBlack);
    c.Ellipse(PanSize / 2 - 3, PanSize / 2 - 3, PanSize / 2 + 4, PanSize / 2 + 4);
    for (TPoint d : s.arrows) drawArrowHead(c, d.X, d.Y);
    SetCursorImage(s.id, *b, {PanSize / 2, PanSize / 2});
  }
}

}  // namespace

// Maps a check state to how it looks while the mouse button is held on the box. PressCheckBox uses
// it, and ReleasedCheckState undoes it in MouseButtonUp.
TCheckState PressedCheckState(TCheckState state);
TCheckState ReleasedCheckState(TCheckState state);

// ---------------------------------------------------------------------------
// Hit positions

int32_t TBaseNodeTree::CheckImageWidth() const { return CheckImageList()->Width(); }

// Adds to hitInfo.HitPositions the part of the node that x lies in, walking left to right through
// the indent (button or plain indent), the check box, the state image, the normal image, and then
// the label or the space left or right of it. x and right are measured from the cell's left edge.
// The first part that contains x ends the search. A null node adds nothing.
void TBaseNodeTree::LocateHitInNodeLTR(THitInfo& hitInfo, int32_t x, int32_t right, TAlignment alignment) {
  PNTNode node = hitInfo.HitNode;
  if (!node) return;
  const TNTPaintOptions paint = options_->PaintOptions();
  const TNTMiscOptions misc = options_->MiscOptions();
  // Only the main column, or the tree without columns, has an indent, a button and a check box.
  const bool main = !header_->UseColumns() || hitInfo.HitColumn == header_->MainColumn();
  int32_t indent = 0;
  if (main) {
    // With poFixedIndent every level gets one indent. Otherwise the indent is level × indent_,
    // plus one more with poShowRoot; for example level 2, indent_ 18 and show root give 54.
    if (paint.Contains(poFixedIndent))
      indent = static_cast<int32_t>(indent_);
    else
      indent = static_cast<int32_t>(GetNodeLevel(node) * indent_ + (paint.Contains(poShowRoot) ? indent_ : 0));
  }
  if (main && x < indent + margin_) {
    // The button sits in the indent column of the node's own level; the
    // glyph is centred in it, where the painting puts it.
    const int32_t levelLeft = indent - static_cast<int32_t>(indent_);
    if (paint.Contains(poShowButtons) && node->Has(nsHasChildren) && levelLeft >= 0 && x >= levelLeft) {
      hitInfo.HitPositions.Include(hiOnItemButton);
      // Centre of the indent column. An odd indent whose half is also odd rounds up: indent_ 19
      // gives 10, while 18 gives 9. With indent_ 18 and levelLeft 36, the 9-pixel glyph spans x 41
      // to 49.
      int32_t half = static_cast<int32_t>(indent_) / 2;
      if (indent_ % 2 != 0 && half % 2 != 0) ++half;
      const int32_t glyph = levelLeft + half - ButtonWidth / 2;
      if (x >= glyph && x < glyph + ButtonWidth) hitInfo.HitPositions.Include(hiOnItemButtonExact);
    } else {
      hitInfo.HitPositions.Include(hiOnItemIndent);
    }
    return;
  }
  // Without this early return, cells other than the main one would report icons and labels even
  // under moNodeOnMainColumnOnly; with it they report no position at all.
  if (!main && misc.Contains(moNodeOnMainColumnOnly)) return;
  // c is the running right edge of the parts passed so far. Each part counts its width plus a
  // 2-pixel gap.
  int32_t c = indent + margin_;
  if (main && misc.Contains(moCheckSupport) && node->CheckType != ctNone) {
    c += CheckImageWidth() + 2;
    if (x < c) {
      hitInfo.HitPositions.Include(hiOnItemCheckbox);
      return;
    }
  }
  if (stateImages_ && HasImage(node, ikState, hitInfo.HitColumn)) {
    c += stateImages_->Width() + 2;
    if (x < c) {
      hitInfo.HitPositions.Include(hiOnStateIcon);
      return;
    }
  }
  if (images_ && HasImage(node, ikNormal, hitInfo.HitColumn)) {
    c += images_->Width() + 2;
    if (x < c) {
      hitInfo.HitPositions.Include(hiOnNormalIcon);
      return;
    }
  }
  const int32_t width = NodeWidth(node, hitInfo.HitColumn, nullptr);
  // When the label does not fit in what remains of the cell, every x beyond the images counts as
  // the label, whatever the alignment.
  if (right - c < width) {
    hitInfo.HitPositions.Include(hiOnItemLabel);
    return;
  }
  switch (alignment) {
    case taRightJustify:
      // A right-aligned label occupies [right - width, right); anything before it is left of the
      // label.
      hitInfo.HitPositions.Include(x >= right - width ? hiOnItemLabel : hiOnItemLeft);
      break;
    case taCenter: {
      // g is the centred label's left edge. For example c 40, right 200 and width 60 give g 90, so
      // the label spans 90 to 149.
      int32_t g = (c + right - width) / 2;
      hitInfo.HitPositions.Include(x < g ? hiOnItemLeft : x >= g + width ? hiOnItemRight : hiOnItemLabel);
      break;
    }
    default:
      // A left-aligned label occupies [c, c + width).
      hitInfo.HitPositions.Include(x < c + width ? hiOnItemLabel : hiOnItemRight);
      break;
  }
}

void TBaseNodeTree::LocateHitInNodeRTL(THitInfo& hitInfo, int32_t x, int32_t right, TAlignment alignment) {
  // The mirror image: everything measured from the cell's right edge, where
  // a left-aligned text of right-to-left reading starts.
  LocateHitInNodeLTR(hitInfo, right - 1 - x, right, alignment);
  // Both flags are read before either is excluded. Otherwise setting one side would be lost when
  // the other side is cleared.
  const bool left = hitInfo.HitPositions.Contains(hiOnItemLeft);
  const bool rightOf = hitInfo.HitPositions.Contains(hiOnItemRight);
  hitInfo.HitPositions.Exclude(hiOnItemLeft);
  hitInfo.HitPositions.Exclude(hiOnItemRight);
  if (left) hitInfo.HitPositions.Include(hiOnItemRight);
  if (rightOf) hitInfo.HitPositions.Include(hiOnItemLeft);
}

// ---------------------------------------------------------------------------
// Check states

TCheckState TBaseNodeTree::NextCheckStateOf(TCheckType checkType, TCheckState checkState) {
  // Check boxes and tri-state boxes toggle: checked goes to unchecked, and any other state, mixed
  // included, goes to checked. A radio button always becomes checked, so a click never unchecks
  // it. A button always goes back to unchecked. Any other type yields mixed.
  switch (checkType) {
    case ctTriStateCheckBox:
    case ctCheckBox: return checkState == csCheckedNormal ? csUncheckedNormal : csCheckedNormal;
    case ctRadioButton: return csCheckedNormal;
    case ctButton: return csUncheckedNormal;
    default: return csMixedNormal;
  }
}

bool TBaseNodeTree::ParentCheckStateFor(PNTNode node, TCheckState newCheckState) {
  // Forwards the question, unchanged, to CheckParentCheckState.
  return CheckParentCheckState(node, newCheckState);
}

// ---------------------------------------------------------------------------
// Messages

TShiftState TBaseNodeTree::MouseShift(const TMessage& message) { return ShiftStateOfFlags(message.WParam); }

namespace {
// LParam packs the client x and y as signed 16-bit words. Points left of or above the window,
// which arrive while the mouse is captured, therefore come out negative.
TPoint messagePoint(const TMessage& m) { return {LoWordSigned(m.LParam), HiWordSigned(m.LParam)}; }
}  // namespace

// Each of the three message handlers below hit-tests the message point first and passes the result
// to the matching MouseButton method.
void TBaseNodeTree::HandleMouseDownMessage(TMessage& message) {
  THitInfo hit;
  TPoint p = messagePoint(message);
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  MouseButtonDown(message, hit);
}

void TBaseNodeTree::HandleMouseUpMessage(TMessage& message) {
  THitInfo hit;
  TPoint p = messagePoint(message);
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  MouseButtonUp(message, hit);
}

void TBaseNodeTree::HandleMouseDblClkMessage(TMessage& message) {
  THitInfo hit;
  TPoint p = messagePoint(message);
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  MouseButtonDblClick(message, hit);
}

// Moves go straight to the base window procedure without a hit test here.
void TBaseNodeTree::WMMouseMove(TMessage& message) { TCustomControl::WndProc(message); }

void TBaseNodeTree::WMLButtonDown(TMessage& message) {
  // The button state is set before dispatch, so handlers run by the base already see the button as
  // down.
  ChangeTreeState({stLeftButtonDown}, {});
  // If the token has expired after DispatchMouse, the object that owns it went away during the
  // dispatch. The method then returns without touching any member.
  std::weak_ptr<char> alive = LifeToken();
  // Past the automatic drag of the base: the tree starts drags only where
  // the press hit a node that may be dragged.
  DispatchMouse(message);
  if (alive.expired()) return;
  HandleMouseDownMessage(message);
}

void TBaseNodeTree::WMLButtonUp(TMessage& message) {
  // Height tracking and the button state end before the release is handled. The tree handles the
  // release before the base window procedure sees it.
  ChangeTreeState({}, {stNodeHeightTracking, stNodeHeightTrackPending, stLeftButtonDown});
  HandleMouseUpMessage(message);
  TCustomControl::WndProc(message);
}

void TBaseNodeTree::WMLButtonDblClk(TMessage& message) {
  // stLeftDblClick is set only for the duration of handling this double click.
  ChangeTreeState({stLeftDblClick}, {});
  std::weak_ptr<char> alive = LifeToken();
  DispatchMouse(message);
  if (alive.expired()) return;
  HandleMouseDblClkMessage(message);
  ChangeTreeState({}, {stLeftDblClick});
}

void TBaseNodeTree::WMRButtonDown(TMessage& message) {
  ChangeTreeState({stRightButtonDown}, {});
  // While the header is in any state (for example tracking a width), the right press is dropped
  // entirely; not even the base sees it.
  if (!header_->States().Empty()) return;
  TCustomControl::WndProc(message);
  // A right press changes the selection only with slRightClickSelect.
  if (options_->SelectionOptions().Contains(slRightClickSelect)) HandleMouseDownMessage(message);
}

void TBaseNodeTree::WMRButtonUp(TMessage& message) {
  ChangeTreeState({}, {stRightButtonDown, stPopupShown});
  if (!header_->States().Empty()) return;
  if (Application) Application->CancelHint();
  // With a popup menu assigned, a rubber band that is pending or in progress is dropped and the
  // whole tree repainted.
  if (PopupMenu() && (states_.Contains(stDrawSelPending) || states_.Contains(stDrawSelecting))) {
    ChangeTreeState({}, {stDrawSelPending, stDrawSelecting});
    InvalidateRect(nullptr, false);
  }
  TCustomControl::WndProc(message);
  THitInfo hit;
  TPoint p = messagePoint(message);
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  if (options_->SelectionOptions().Contains(slRightClickSelect)) MouseButtonUp(message, hit);
  // Without a popup menu, ShowNodePopupMenu is called for the node and column under the point; the
  // node may be null.
  if (!PopupMenu()) ShowNodePopupMenu(hit.HitNode, hit.HitColumn, p);
}

void TBaseNodeTree::WMRButtonDblClk(TMessage& message) {
  ChangeTreeState({stRightDblClick}, {});
  TCustomControl::WndProc(message);
  if (options_->SelectionOptions().Contains(slRightClickSelect)) HandleMouseDblClkMessage(message);
  ChangeTreeState({}, {stRightDblClick});
}

void TBaseNodeTree::WMMButtonDown(TMessage& message) {
  ChangeTreeState({stMiddleButtonDown}, {});
  if (!header_->States().Empty()) return;
  TCustomControl::WndProc(message);
  const bool wheel = states_.Contains(stWheelPanning) || states_.Contains(stWheelScrolling);
  // A middle press starts wheel panning only with moWheelPanning, when no panning is running and
  // the content is wider or taller than the client area. Otherwise any panning ends and
  // middle-click selection may run.
  if (options_->MiscOptions().Contains(moWheelPanning) && !wheel &&
      (rangeX_ > ClientWidth() || rangeY_ > ClientHeight())) {
    BeginPanning(messagePoint(message));
    return;
  }
  EndPanning();
  if (options_->SelectionOptions().Contains(slMiddleClickSelect)) HandleMouseDownMessage(message);
}

void TBaseNodeTree::WMMButtonUp(TMessage& message) {
  ChangeTreeState({}, {stMiddleButtonDown});
  // BeginPanning sets both states. The first release after the press clears only stWheelPanning,
  // so panning keeps running. A release with only stWheelPanning left ends it.
  if (states_.Contains(stWheelPanning) || states_.Contains(stWheelScrolling)) {
    // A click and release keeps panning until the next click.
    if (states_.Contains(stWheelScrolling))
      ChangeTreeState({}, {stWheelPanning});
    else
      EndPanning();
    return;
  }
  if (!header_->States().Empty()) return;
  TCustomControl::WndProc(message);
  if (options_->SelectionOptions().Contains(slMiddleClickSelect)) HandleMouseUpMessage(message);
}

void TBaseNodeTree::WMMButtonDblClk(TMessage& message) {
  ChangeTreeState({stMiddleDblClick}, {});
  TCustomControl::WndProc(message);
  if (options_->SelectionOptions().Contains(slMiddleClickSelect)) HandleMouseDblClkMessage(message);
  ChangeTreeState({}, {stMiddleDblClick});
}

// ---------------------------------------------------------------------------
// Press, release, double click

void TBaseNodeTree::PressCheckBox(PNTNode node) {
  // The new state is applied at the release over the same node.
  if (states_.Contains(stCheckPropagation) || node->Has(nsDisabled)) return;
  // The new state is computed now, so that CheckingQuery can veto it before anything visible
  // changes.
  TCheckState next =
      NextCheckStateOf(static_cast<TCheckType>(node->CheckType), static_cast<TCheckState>(node->CheckState));
  if (!CheckingQuery(node, next)) return;
  ChangeTreeState({stMouseCheckPending}, {});
  // checkNode_ and pendingCheckState_ carry the press to MouseButtonUp, which applies the state
  // only if the release is over the same node.
  checkNode_ = node;
  pendingCheckState_ = next;
  // The node shows its pressed look until the release.
  node->CheckState = PressedCheckState(static_cast<TCheckState>(node->CheckState));
  InvalidateNode(node);
}

bool TBaseNodeTree::NodeEdgeResizable(TPoint p, PNTNode node, TColumnIndex column) {
  // Resizing needs moNodeHeightResize and a real node other than the root. A valid column must
  // also be fixed (coFixed), while NoColumn passes. NodeEdgeResizeQuery has the last word.
  if (!options_->MiscOptions().Contains(moNodeHeightResize) || !node || node == root_) return false;
  TNodeTreeColumns& columns = header_->Columns();
  if (columns.IsValidColumn(column) && !columns.Items(column)->Options().Contains(coFixed)) return false;
  return NodeEdgeResizeQuery(p, node, column);
}

bool TBaseNodeTree::DragAllowed(const THitInfo& hitInfo) {
  // In automatic drag mode any hit node may be dragged; otherwise DragQuery decides per node and
  // column. Without a node there is no drag.
  return hitInfo.HitNode && (DragMode == dmAutomatic || DragQuery(hitInfo.HitNode, hitInfo.HitColumn));
}

void TBaseNodeTree::MouseButtonDown(TMessage& message, THitInfo& hitInfo) {
  // While panning, a press does nothing but end the panning.
  if (states_.Contains(stWheelPanning) || states_.Contains(stWheelScrolling)) {
    EndPanning();
    return;
  }
  // A pending edit is cancelled and a running edit ended before the click is handled.
  if (states_.Contains(stEditPending)) {
    StopTimer(EditTimer);
    ChangeTreeState({}, {stEditPending});
  }
  if (states_.Contains(stEditing)) EndEditNode();
  const TPoint p = messagePoint(message);
  if (!Focused() && CanFocus()) {
    SetFocus();
    // The hit test is taken again after SetFocus, so it describes the tree as it is after
    // focusing.
    GetHitTestInfoAt(p.X, p.Y, true, hitInfo);
  }
  TNodeTreeColumns& columns = header_->Columns();
  // The pressed column is remembered, so a release or double click fires a column event only in
  // the same column.
  columns.ClickedIndex = hitInfo.HitColumn;
  const TNTSelectionOptions selection = options_->SelectionOptions();
  const TNTMiscOptions misc = options_->MiscOptions();
  const THitPositions& at = hitInfo.HitPositions;
  PNTNode node = hitInfo.HitNode;
  const bool onLabelOrImage = at.Contains(hiOnItemLabel) || at.Contains(hiOnNormalIcon);

  TColumnIndex newColumn = focusedColumn_;
  bool columnChange = false;
  // The focused column moves only on a label or image hit, or in full-row or grid mode.
  // slExtendedFocus takes the hit column, otherwise the main column is used. ColumnTakesFocus may
  // refuse, and then the old column stays.
  if (onLabelOrImage || selection.Contains(slFullRowSelect) || misc.Contains(moGridExtensions)) {
    newColumn = selection.Contains(slExtendedFocus) ? hitInfo.HitColumn : header_->MainColumn();
    if (!header_->UseColumns()) newColumn = NoColumn;
    columnChange = newColumn != focusedColumn_;
    if (columnChange && header_->UseColumns() && !ColumnTakesFocus(newColumn)) {
      newColumn = focusedColumn_;
      columnChange = false;
    }
  }
  TShiftState shift = MouseShift(message);
  const bool alt = shift.Contains(ssAlt);
  // Alt is removed, so noModifier looks only at Shift and Ctrl. Alt itself turns both cell and row
  // hits off.
  shift.Exclude(ssAlt);
  const bool noModifier = !shift.Contains(ssShift) && !shift.Contains(ssCtrl);
  const bool multi = selection.Contains(slMultiSelect);
  // cellHit covers the label or normal icon. rowHit covers the rest of a node's row, except its
  // button and check box, in full-row select or in a real column with grid extensions.
  const bool cellHit = !alt && !selection.Contains(slSelectionOverNodes) && onLabelOrImage;
  const bool rowHit = !alt && !cellHit && node && !at.Contains(hiOnItemButton) && !at.Contains(hiOnItemCheckbox) &&
                      (selection.Contains(slFullRowSelect) ||
                       (misc.Contains(moGridExtensions) && hitInfo.HitColumn > NoColumn));
  // Only the left button may start node-height tracking or press a check box.
  const bool leftButton = message.Msg == WM_LBUTTONDOWN || message.Msg == WM_LBUTTONDBLCLK;

  // Node height tracking from the edge of a row.
  if (leftButton && node && (at.Contains(hiUpperSplitter) || at.Contains(hiLowerSplitter))) {
    // The upper splitter is the bottom edge of the previous visible node, so that node's height is
    // tracked.
    PNTNode edgeNode = at.Contains(hiUpperSplitter) ? GetPreviousVisible(node, true) : node;
    if (NodeEdgeResizable(p, edgeNode, hitInfo.HitColumn)) {
      heightTrackNode_ = edgeNode;
      heightTrackColumn_ = hitInfo.HitColumn;
      TRect r = GetDisplayRect(edgeNode, NoColumn, false);
      // heightTrackPoint_ is the row's top-left corner. Tracking stays pending until the first
      // move, where MouseMove turns it into real tracking.
      heightTrackPoint_ = {r.Left, r.Top};
      ChangeTreeState({stNodeHeightTrackPending}, {});
      return;
    }
  }
  // A button hit toggles the node and ends the handling, with no focus or selection change.
  if (node && at.Contains(hiOnItemButton) && HasChildren(node)) {
    ToggleNode(node);
    return;
  }
  // A check box hit is consumed; only the left button presses the box.
  if (node && at.Contains(hiOnItemCheckbox)) {
    if (leftButton) PressCheckBox(node);
    return;
  }
  // lastSelectionLevel_ comes from the clicked node, or from the first visible node on empty
  // space. It is -1 when the tree shows no node.
  if ((root_->ChildCount > 0 && noModifier) || selectionCount_ == 0) {
    PNTNode levelNode = node ? node : GetFirstVisible(nullptr, true);
    lastSelectionLevel_ = levelNode ? static_cast<int32_t>(GetNodeLevel(levelNode)) : -1;
  }
  const bool dragPossible = DragAllowed(hitInfo);
  const bool nodeSelected = node && node->Has(nsSelected);
  // Clicking an already selected node of a multi-selection that may be dragged defers the
  // clearing. A drag that starts now keeps the whole selection; MouseButtonUp clears it unless a
  // move of 4 pixels cancels the deferral.
  if (multi && noModifier && nodeSelected && dragPossible) ChangeTreeState({stClearPending}, {});

  const bool mayRubberBand = !selection.Contains(slDisableDrawSelection) && !cellHit && multi;
  // The rubber band is armed on presses away from a row hit. The mouse is captured, and both
  // corners start at the press point in tree coordinates: x through ClientToTreeX and y minus
  // offsetY_.
  if (mayRubberBand && !rowHit) {
    host_->SetCapture();
    ChangeTreeState({stDrawSelPending}, {});
    drawSelShiftState_ = shift;
    SelectionRect = Rect(ClientToTreeX(p.X), p.Y - offsetY_, ClientToTreeX(p.X), p.Y - offsetY_);
    OldSelectionRect = SelectionRect;
  }

  if (!SelectionLocked) {
    // freeClick is a plain multi-select click on empty space, which clears the selection.
    // nodeClick is a click on a node whose clearing was not deferred, made without modifiers or in
    // single selection.
    const bool freeClick = !cellHit && !rowHit && multi && noModifier;
    const bool nodeClick = (cellHit || rowHit) && (!nodeSelected || !dragPossible) && (noModifier || !multi);
    if (freeClick || nodeClick) {
      // stClearPending is set only for selected, draggable nodes, and nodeClick excludes exactly
      // those.
      Assert(!states_.Contains(stClearPending), "Pending and direct clearance are mutual exclusive!");
      const bool altOnMainLabel = alt && at.Contains(hiOnItemLabel) &&
                                  (!header_->UseColumns() || hitInfo.HitColumn == header_->MainColumn());
      // For a node that is already selected (or Alt on the main label), the selection shrinks to
      // this node directly. A repaint and DoChange follow only when more than one node was
      // selected before.
      if (node && (nodeSelected || altOnMainLabel)) {
        const bool many = selectionCount_ > 1;
        InternalClearSelection();
        InternalAddNodeToSelection(node, false);
        if (many) {
          InvalidateRect(nullptr, false);
          DoChange(nullptr);
        }
      } else {
        ClearSelection();
      }
    }
  }
  // A second plain click on the focused, selected node's label (or anywhere in grid mode), in the
  // same column, arms an edit. MouseButtonUp then starts the edit timer.
  if (node && node == focusedNode_ && (at.Contains(hiOnItemLabel) || (misc.Contains(moGridExtensions))) &&
      node->Has(nsSelected) && !columnChange && noModifier)
    ChangeTreeState({stEditPending}, {});

  // A press that armed the rubber band ends here without focusing or starting a drag.
  if (mayRubberBand && (!rowHit || at.Contains(hiNowhere))) return;
  // lastClickPos_ is the origin of the drag and clear thresholds that MouseMove measures.
  lastClickPos_ = p;

  // RememberFocusingRecord may veto the focus change, and then nothing below happens.
  if ((cellHit || rowHit) && node && RememberFocusingRecord(focusedNode_, node, focusedColumn_, newColumn)) {
    PNTNode lastFocused = focusedNode_;
    if (columnChange) {
      InvalidateColumn(focusedColumn_);
      InvalidateColumn(newColumn);
      focusedColumn_ = newColumn;
    }
    const bool nodeChange = node != focusedNode_;
    if (nodeChange) FocusNode(node, false);
    // In single selection or on a plain click, the node is selected, and a plain click also makes
    // it the range anchor. Shift and Ctrl clicks in multi-select go to HandleClickSelection with
    // the previously focused node.
    if (!multi || noModifier) {
      if (noModifier) rangeAnchor_ = node;
      if (!node->Has(nsSelected)) AddToSelection(node);
    } else {
      HandleClickSelection(lastFocused, node, shift, dragPossible);
    }
    if (nodeChange || columnChange) {
      // Scrolls only when the focus moved. Horizontal scrolling is suppressed by auNoScrollOnFocus
      // and by full-row select.
      ScrollIntoView(node, selection.Contains(slCenterScrollIntoView),
                     !options_->AutoOptions().Contains(auNoScrollOnFocus) && !selection.Contains(slFullRowSelect));
      FocusMoved(focusedNode_, focusedColumn_);
    }
  }
  // A drag may start only from a node cell or row, and not while editing or with a band pending.
  if (dragPossible && (cellHit || rowHit) && !states_.Contains(stEditing) && !states_.Contains(stDrawSelPending))
    BeginDragOperation(p);
}

void TBaseNodeTree::MouseButtonUp(TMessage& message, const THitInfo& hitInfo) {
  // The capture is released on every release, even one that is otherwise ignored.
  host_->ReleaseCapture();
  if (states_.Contains(stVCLDragPending)) return;
  if (states_.Contains(stDrawSelecting) || states_.Contains(stDrawSelPending)) {
    ChangeTreeState({}, {stDrawSelecting, stDrawSelPending});
    InvalidateRect(nullptr, false);
  }
  // The deferred clear: the selection shrinks to the focused node if that node was selected.
  if (states_.Contains(stClearPending)) {
    PNTNode keep = focusedNode_ && focusedNode_->Has(nsSelected) ? focusedNode_ : nullptr;
    ClearSelection();
    if (keep) AddToSelection(keep);
  }
  if (states_.Contains(stToggleOnRelease) && focusedNode_) {
    if (focusedNode_->Has(nsSelected))
      RemoveFromSelection(focusedNode_);
    else
      AddToSelection(focusedNode_);
    InvalidateNode(focusedNode_);
  }
  // All press-time states are cleared in one call, whether or not they were set.
  ChangeTreeState({}, {stToggleOnRelease, stClearPending, stDrawSelPending, stOLEDragPending, stOLEDragging,
                       stScrolling, stScrollPending});
  StopTimer(ScrollTimer);
  // The pressed look is undone first. The new state is applied only if the release is over the
  // pressed node, so releasing elsewhere cancels the check.
  if (states_.Contains(stMouseCheckPending)) {
    ChangeTreeState({}, {stMouseCheckPending});
    if (PNTNode node = checkNode_) {
      checkNode_ = nullptr;
      node->CheckState = ReleasedCheckState(static_cast<TCheckState>(node->CheckState));
      if (hitInfo.HitNode == node) DoCheckClick(node, pendingCheckState_);
      InvalidateNode(node);
    }
  }
  TNodeTreeColumns& columns = header_->Columns();
  // A column click fires only when the press and the release are in the same column.
  if (header_->UseColumns() && columns.ClickedIndex != NoColumn && columns.ClickedIndex == hitInfo.HitColumn)
    ColumnClicked(hitInfo.HitColumn, MouseShift(message));
  if (hitInfo.HitNode) NodeClicked(hitInfo);
  // The armed edit becomes a timer only when the release is on the focused cell, moEditOnClick is
  // set and CanEdit agrees; otherwise it is dropped. The timer needs a window handle.
  if (states_.Contains(stEditPending)) {
    if (hitInfo.HitNode && hitInfo.HitNode == focusedNode_ && hitInfo.HitColumn == focusedColumn_ &&
        options_->MiscOptions().Contains(moEditOnClick) && CanEdit(focusedNode_, focusedColumn_)) {
      editColumn_ = focusedColumn_;
      if (HandleAllocated()) host_->StartTimer(EditTimer, EditDelay);
    } else {
      ChangeTreeState({}, {stEditPending});
    }
  }
}

void TBaseNodeTree::MouseButtonDblClick(TMessage& message, const THitInfo& hitInfo) {
  const TNTMiscOptions misc = options_->MiscOptions();
  // Read before EndEditNode, so a double click that ends a running edit does not start a new one.
  const bool editOnDblClick = misc.Contains(moEditOnDblClick) && !states_.Contains(stEditing);
  StopTimer(EditTimer);
  ChangeTreeState({}, {stEditPending});
  // If the running edit refuses to end, nothing else is done.
  if (states_.Contains(stEditing) && !EndEditNode()) return;
  const THitPositions& at = hitInfo.HitPositions;
  PNTNode node = hitInfo.HitNode;
  TNodeTreeColumns& columns = header_->Columns();
  const TShiftState shift = MouseShift(message);
  if (header_->UseColumns() && columns.ClickedIndex != NoColumn && columns.ClickedIndex == hitInfo.HitColumn)
    ColumnFocused(hitInfo.HitColumn, shift);
  if (node) NodeDblClicked(hitInfo);
  const TPoint p = messagePoint(message);
  if (node && (at.Contains(hiUpperSplitter) || at.Contains(hiLowerSplitter))) {
    PNTNode edgeNode = at.Contains(hiUpperSplitter) ? GetPreviousVisible(node, true) : node;
    const bool fixedColumn = !columns.IsValidColumn(hitInfo.HitColumn) ||
                             columns.Items(hitInfo.HitColumn)->Options().Contains(coFixed);
    // A double click on a row edge resets that node to defaultNodeHeight_. This needs
    // moNodeHeightDblClickReset, a fixed column or no valid column, and NodeHeightResetQuery's
    // consent.
    if (edgeNode && fixedColumn && misc.Contains(moNodeHeightDblClickReset) &&
        NodeHeightResetQuery(edgeNode, hitInfo.HitColumn, shift, p)) {
      SetNodeHeight(edgeNode, defaultNodeHeight_);
      host_->UpdateWindow();
      return;
    }
  }
  if (node && at.Contains(hiOnItemCheckbox)) {
    // The second press of a double click on a check box counts as another press, so a quick double
    // click toggles twice.
    if (message.Msg == WM_LBUTTONDBLCLK) PressCheckBox(node);
    return;
  }
  // A button always toggles. With moToggleOnDblClick the label and images toggle too, and so does
  // anywhere on the item under full-row select.
  const bool toggleHit =
      at.Contains(hiOnItemButton) ||
      (misc.Contains(moToggleOnDblClick) &&
       (at.Contains(hiOnItemLabel) || at.Contains(hiOnNormalIcon) || at.Contains(hiOnStateIcon) ||
        (options_->SelectionOptions().Contains(slFullRowSelect) && at.Contains(hiOnItem))));
  if (node && toggleHit) {
    ToggleNode(node);
    return;
  }
  // Edit on double click needs the focused cell and CanEdit; the edit starts after EditDelay
  // through the timer.
  if (editOnDblClick && node && node == focusedNode_ && hitInfo.HitColumn == focusedColumn_ &&
      CanEdit(node, focusedColumn_)) {
    ChangeTreeState({stEditPending}, {});
    editColumn_ = focusedColumn_;
    if (HandleAllocated()) host_->StartTimer(EditTimer, EditDelay);
  }
}

// ---------------------------------------------------------------------------
// Moves

void TBaseNodeTree::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  // The first move after pressing a row edge turns pending into real tracking. Hints, panning, the
  // timers and incremental search stop first, so none of them runs during the resize.
  if (states_.Contains(stNodeHeightTrackPending)) {
    if (Application) Application->CancelHint();
    EndPanning();
    for (int id : {ExpandTimer, EditTimer, HeaderTimer, ScrollTimer, SearchTimer}) StopTimer(id);
    StopIncrementalSearch();
    ChangeTreeState({stNodeHeightTracking}, {stEditPending, stNodeHeightTrackPending, stIncrementalSearching,
                                             stOLEDragPending, stScrolling, stScrollPending});
  }
  if (!states_.Contains(stDrawSelPending)) {
    if (states_.Contains(stNodeHeightTracking)) {
      if (PNTNode node = heightTrackNode_) {
        TPoint track = heightTrackPoint_;
        // NodeHeightTrack may veto. The new height is y minus the row's top, at least 1: top 100
        // with y 130 gives 30, and y 90 gives 1.
        if (NodeHeightTrack(node, heightTrackColumn_, shift, track, {x, y})) {
          int32_t top = GetDisplayRect(node, NoColumn, false).Top;
          SetNodeHeight(node, std::max(y, top + 1) - top);
        }
      }
      return;
    }
    // A move of 4 pixels on either axis cancels the deferred clear. The separate DragThreshold
    // starts the pending drag from the press point.
    if (std::abs(x - lastClickPos_.X) >= SystemDragThreshold || std::abs(y - lastClickPos_.Y) >= SystemDragThreshold)
      ChangeTreeState({}, {stClearPending});
    if (states_.Contains(stOLEDragPending) &&
        (std::abs(x - lastClickPos_.X) >= DragThreshold || std::abs(y - lastClickPos_.Y) >= DragThreshold)) {
      BeginDragOperation(lastClickPos_);
      return;
    }
    if (AutoScrollApplies()) CheckAutoScroll(x, y);
    if (states_.Contains(stWheelPanning) || states_.Contains(stWheelScrolling)) UpdatePanningCursor(x, y);
    // Outside a band, moves drive hot tracking and the base handler. During a band the repaint is
    // the whole tree if the selection changed, otherwise the union of the old and new bands, one
    // pixel wider and taller, moved into client coordinates.
    if (!states_.Contains(stDrawSelecting)) {
      UpdateHotTrack(x, y);
      TCustomControl::MouseMove(shift, x, y);
    } else if (UpdateSelectionRect(x, y)) {
      if (HandleDrawSelection(OldSelectionRect, SelectionRect)) {
        InvalidateRect(nullptr, false);
      } else {
        TRect r = normalized(OldSelectionRect);
        TRect n = normalized(SelectionRect);
        TRect u = Rect(std::min(r.Left, n.Left), std::min(r.Top, n.Top), std::max(r.Right, n.Right) + 1,
                       std::max(r.Bottom, n.Bottom) + 1);
        u.Offset(TreeToClientX(0), offsetY_);
        InvalidateRect(&u, false);
      }
      host_->UpdateWindow();
    }
    return;
  }
  // With the band still pending, only the tentative band is repainted.
  if (UpdateSelectionRect(x, y)) {
    TRect n = normalized(SelectionRect);
    n.Offset(TreeToClientX(0), offsetY_);
    n.Right += 1;
    n.Bottom += 1;
    InvalidateRect(&n, false);
    host_->UpdateWindow();
  }
  TRect band = normalized(SelectionRect);
  // The band becomes real once it is more than 4 pixels wide or tall. The deferred clear happens
  // then, the focused column returns to the main one, and a zero-size start rectangle makes every
  // node in the band count as newly entered.
  if (band.Width() > SystemDragThreshold || band.Height() > SystemDragThreshold) {
    if (states_.Contains(stClearPending)) {
      ChangeTreeState({}, {stClearPending});
      ClearSelection();
    }
    ChangeTreeState({stDrawSelecting}, {stDrawSelPending});
    if (header_->UseColumns()) focusedColumn_ = header_->MainColumn();
    TRect start = Rect(SelectionRect.Left, SelectionRect.Top, SelectionRect.Left, SelectionRect.Top);
    if (HandleDrawSelection(start, SelectionRect)) InvalidateRect(nullptr, false);
    OldSelectionRect = SelectionRect;
  }
}

bool TBaseNodeTree::UpdateSelectionRect(int32_t x, int32_t y) {
  // While selecting, the current rectangle becomes the old one first, so HandleDrawSelection
  // compares successive bands.
  if (states_.Contains(stDrawSelecting)) OldSelectionRect = SelectionRect;
  const TRect before = SelectionRect;
  // Only the Right/Bottom corner follows the mouse, clamped to 0 up to the larger of the client
  // size and the range. With range 1000 and client 400, a tree x of 1200 becomes 1000.
  int32_t right = std::clamp(ClientToTreeX(x), 0, std::max(ClientWidth(), rangeX_));
  int32_t bottom = std::clamp(y - offsetY_, 0, std::max(ClientHeight(), rangeY_));
  SelectionRect.Right = right;
  SelectionRect.Bottom = bottom;
  // True when this call moved the corner or the old and new bands still differ.
  return !(before == SelectionRect) || !(OldSelectionRect == SelectionRect);
}

// Visits each visible node in the vertical span of both bands. Only nodes whose overlap differs
// between the old and new band are touched. Without Ctrl, entering selects and leaving deselects;
// with Ctrl, every such node flips. Additions go through the temporary buffer in one
// InternalAddToSelection, and DoChange runs once.
bool TBaseNodeTree::HandleDrawSelection(const TRect& oldRect, const TRect& newRect) {
  // An empty tree selects nothing and reports no change.
  if (root_->ChildCount == 0) return false;
  const TRect oldBand = normalized(oldRect);
  const TRect newBand = normalized(newRect);
  const int32_t top = std::min(oldBand.Top, newBand.Top);
  const int32_t bottom = std::max(oldBand.Bottom, newBand.Bottom);
  TNodeTreeColumns& columns = header_->Columns();
  const TColumnIndex main = header_->UseColumns() ? header_->MainColumn() : NoColumn;
  int32_t cellLeft = 0, cellRight = std::max(ClientWidth(), rangeX_);
  TAlignment alignment = alignment_;
  bool rtl = UseRightToLeftAlignment();
  // A valid main column supplies the cell bounds, the alignment and the reading direction.
  // Otherwise the whole width and the tree's alignment are used.
  if (columns.IsValidColumn(main)) {
    columns.GetColumnBounds(main, cellLeft, cellRight);
    alignment = columns.Items(main)->Alignment();
    rtl = columns.Items(main)->BiDiMode() != bdLeftToRight;
  }
  const TNTPaintOptions paint = options_->PaintOptions();
  const bool fullRow = options_->SelectionOptions().Contains(slFullRowSelect) ||
                       options_->MiscOptions().Contains(moGridExtensions);
  const bool invert = drawSelShiftState_.Contains(ssCtrl);
  bool changed = false;
  ClearTempBuffer();
  int32_t nodeTop = 0;
  PNTNode run = GetNodeAt(0, top, false, nodeTop);
  while (run && nodeTop < bottom) {
    const int32_t height = static_cast<int32_t>(run->NodeHeight);
    TRect box = Rect(cellLeft, nodeTop, cellRight, nodeTop + height);
    // Outside full-row or grid mode, a node counts only where its label lies: past the same
    // indent, check box and images that LocateHitInNodeLTR measures, placed by alignment.
    if (!fullRow) {
      int32_t shift = margin_ + static_cast<int32_t>(paint.Contains(poFixedIndent)
                                                         ? indent_
                                                         : GetNodeLevel(run) * indent_ +
                                                               (paint.Contains(poShowRoot) ? indent_ : 0));
      if (options_->MiscOptions().Contains(moCheckSupport) && run->CheckType != ctNone) shift += CheckImageWidth() + 2;
      if (stateImages_ && HasImage(run, ikState, main)) shift += stateImages_->Width() + 2;
      if (images_ && HasImage(run, ikNormal, main)) shift += images_->Width() + 2;
      const int32_t width = NodeWidth(run, main, nullptr);
      TAlignment a = alignment;
      // In right-to-left reading the alignment is flipped, and the shift is taken off the cell's
      // right edge instead of the left.
      if (rtl) ChangeBiDiModeAlignment(a);
      int32_t left = rtl ? cellLeft : cellLeft + shift;
      int32_t right = rtl ? cellRight - shift : cellRight;
      switch (a) {
        case taRightJustify: box.Left = std::max(left, right - width); box.Right = right; break;
        case taCenter:
          // Centred example: left 40, right 200 and width 60 give a box from 90 to 150.
          box.Left = left + std::max(0, (right - left - width) / 2);
          box.Right = std::min(right, box.Left + width);
          break;
        default: box.Left = left; box.Right = std::min(right, left + width); break;
      }
    }
    const bool inNew = overlaps(box, newBand);
    if (inNew != overlaps(box, oldBand)) {
      // With Ctrl, a selected node is deselected and an unselected one selected. Without Ctrl, a
      // node that left the band is deselected and one that entered is selected.
      if (invert ? run->Has(nsSelected) : !inNew) {
        if (run->Has(nsSelected)) {
          InternalRemoveFromSelection(run);
          changed = true;
        }
      } else if (!run->Has(nsSelected)) {
        AddToTempBuffer(run);
      }
    }
    nodeTop += height;
    run = GetNextVisibleNoInit(run, true);
  }
  PackSelection();
  if (InternalAddToSelection(tempNodeCache_.data(), static_cast<int32_t>(tempNodeCache_.size()), false))
    changed = true;
  ClearTempBuffer();
  if (changed) DoChange(nullptr);
  return changed;
}

void TBaseNodeTree::UpdateHotTrack(int32_t x, int32_t y) {
  THitInfo hit;
  GetHitTestInfoAt(x, y, true, hit);
  const THitPositions& at = hit.HitPositions;
  const TNTPaintOptions paint = options_->PaintOptions();
  PNTNode node = nullptr;
  // The hot node is the hit node only over its label or check box, over the exact button with
  // explorer theming, or anywhere on the row under full-row select.
  if (hit.HitNode &&
      (at.Contains(hiOnItemLabel) || at.Contains(hiOnItemCheckbox) ||
       (at.Contains(hiOnItemButtonExact) && states_.Contains(stExplorerThemed)) ||
       (options_->SelectionOptions().Contains(slFullRowSelect) && !at.Contains(hiNowhere))))
    node = hit.HitNode;
  // Repaints of old and new hot nodes happen with poHotTrack or with check support, so check boxes
  // can show their hot look. HotNodeChanged receives both nodes before hotNode_ changes.
  const bool tracks = paint.Contains(poHotTrack) || options_->MiscOptions().Contains(moCheckSupport);
  if (node != hotNode_ || hit.HitColumn != hotColumn_) {
    PNTNode old = hotNode_;
    HotNodeChanged(old, node);
    if (tracks && old) InvalidateNode(old);
    hotNode_ = node;
    hotColumn_ = hit.HitColumn;
    if (tracks && node) InvalidateNode(node);
  }
  // hotButton_ follows the exact button area only with poHotTrack, and the hot node is repainted
  // when it flips.
  const bool button = at.Contains(hiOnItemButtonExact) && paint.Contains(poHotTrack);
  if (button != hotButton_) {
    hotButton_ = button;
    if (hotNode_) InvalidateNode(hotNode_);
  }
}

// ---------------------------------------------------------------------------
// Automatic scrolling and wheel panning

bool TBaseNodeTree::AutoScrollApplies() {
  const bool wheel = states_.Contains(stWheelPanning) || states_.Contains(stWheelScrolling);
  // Automatic scrolling never applies while the header tracks a width or height or drags a column.
  // Otherwise it applies when panning, or with auScroll during a drag over, a band or a VCL drag.
  const THeaderStates tracking = header_->States() * THeaderStates{hsColumnWidthTracking, hsHeightTracking,
                                                                   hsDragging};
  return (wheel || options_->AutoOptions().Contains(auScroll)) && tracking.Empty() &&
         (DragManagerReportsDragOver() || states_.Contains(stDrawSelPending) || states_.Contains(stDrawSelecting) ||
          states_.Contains(stVCLDragging) || wheel);
}

TNTScrollDirections TBaseNodeTree::ComputeScrollDirections(int32_t x, int32_t y) {
  TNTScrollDirections result;
  if (!AutoScrollApplies()) return result;
  // When panning, directions come from the press point with an 8-pixel dead zone on each side.
  if (states_.Contains(stWheelPanning) || states_.Contains(stWheelScrolling)) {
    if (x < lastClickPos_.X - 8) result.Include(sdLeft);
    if (x > lastClickPos_.X + 8) result.Include(sdRight);
    if (y < lastClickPos_.Y - 8) result.Include(sdUp);
    if (y > lastClickPos_.Y + 8) result.Include(sdDown);
  } else {
    // At the edges the zone is defaultNodeHeight_ wide, and a direction counts only while content
    // remains that way. With height 18 and client height 400, y above 382 scrolls down until the
    // bottom is reached.
    const int32_t zone = static_cast<int32_t>(defaultNodeHeight_);
    if (x < zone && effectiveOffsetX_ > 0) result.Include(sdLeft);
    if (x > ClientWidth() - zone && ClientWidth() + effectiveOffsetX_ < rangeX_) result.Include(sdRight);
    if (y < zone && offsetY_ < 0) result.Include(sdUp);
    if (y > ClientHeight() - zone && ClientHeight() - offsetY_ < rangeY_) result.Include(sdDown);
  }
  if (result.Empty()) return result;
  // Over another control (a drag on its way elsewhere) the tree scrolls at
  // once; over itself only after the delay.
  bool overSelf = true;
  if (QWidget* w = Widget(); w && w->isVisible()) {
    QWidget* under = QApplication::widgetAt(w->mapToGlobal(QPoint(x, y)));
    overSelf = under == w || (under && w->isAncestorOf(under));
  }
  if (!overSelf) return result;
  const uint64_t now = nowMs();
  // The first time directions appear over the tree itself, the start is recorded. Directions stay
  // empty until AutoScrollDelay milliseconds have passed since then.
  if (!autoScrollStarted_) {
    autoScrollStarted_ = true;
    autoScrollStart_ = now;
  }
  if (now - autoScrollStart_ < AutoScrollDelay) result = {};
  return result;
}

void TBaseNodeTree::CheckAutoScroll(int32_t x, int32_t y) {
  // The directions are stored for AutoScrollStep, and the timer starts only once per scroll.
  scrollDirections_ = ComputeScrollDirections(x, y);
  if (!scrollDirections_.Empty()) {
    if (!states_.Contains(stScrollPending) && !states_.Contains(stScrolling)) {
      ChangeTreeState({stScrollPending}, {});
      if (HandleAllocated()) host_->StartTimer(ScrollTimer, AutoScrollDelay);
    }
  } else {
    // The delay start is reset only outside bands and panning, so those keep scrolling without a
    // new delay.
    if (!states_.Contains(stDrawSelPending) && !states_.Contains(stDrawSelecting) &&
        !states_.Contains(stWheelPanning) && !states_.Contains(stWheelScrolling))
      autoScrollStarted_ = false;
    if (states_.Contains(stScrolling) || states_.Contains(stScrollPending)) {
      StopTimer(ScrollTimer);
      ChangeTreeState({}, {stScrollPending, stScrolling});
    }
  }
}

void TBaseNodeTree::AutoScrollStep() {
  TPoint p;
  // Falls back to the press point when the cursor position is unavailable.
  if (!host_->CursorPos(p)) p = lastClickPos_;
  const bool wheel = states_.Contains(stWheelPanning) || states_.Contains(stWheelScrolling);
  // Panning recomputes the directions on each tick; edge scrolling uses those that CheckAutoScroll
  // stored.
  TNTScrollDirections dirs = wheel ? ComputeScrollDirections(p.X, p.Y) : scrollDirections_;
  const bool inside = ClientRect().Contains(p);
  const int32_t vStep = std::min(AutoScrollIncrement, ClientHeight());
  int32_t dx = 0, dy = 0;
  if (dirs.Contains(sdUp)) {
    // Panning speed is the distance beyond the dead zone: 40 pixels above the press point scroll
    // 32. At the edges, scrolling inside the window moves a fixed step, and outside it the step
    // multiplies by the distance beyond the edge, so 5 pixels above scroll 100.
    dy = wheel ? lastClickPos_.Y - p.Y - 8 : inside ? vStep : vStep * std::max(1, -p.Y);
    // Each direction is dropped once its limit is reached.
    if (offsetY_ == 0) dirs.Exclude(sdUp), dy = 0;
  }
  if (dirs.Contains(sdDown)) {
    dy = wheel ? lastClickPos_.Y - p.Y + 8 : inside ? -vStep : -vStep * std::max(1, p.Y - ClientHeight());
    if (ClientHeight() - offsetY_ >= rangeY_) dirs.Exclude(sdDown), dy = 0;
  }
  if (dirs.Contains(sdLeft)) {
    dx = wheel ? lastClickPos_.X - p.X - 8 : inside ? AutoScrollIncrement : AutoScrollIncrement * std::max(1, -p.X);
    if (effectiveOffsetX_ == 0) dirs.Exclude(sdLeft), dx = 0;
  }
  if (dirs.Contains(sdRight)) {
    dx = wheel ? lastClickPos_.X - p.X + 8
               : inside ? -AutoScrollIncrement : -AutoScrollIncrement * std::max(1, p.X - ClientWidth());
    if (ClientWidth() + effectiveOffsetX_ >= rangeX_) dirs.Exclude(sdRight), dx = 0;
  }
  // Right-to-left trees scroll horizontally the other way.
  if (UseRightToLeftAlignment()) dx = -dx;
  if (dx != 0 || dy != 0) {
    // During a band, the band follows the scroll to the cursor point and the tree is repainted.
    if (states_.Contains(stDrawSelecting) || states_.Contains(stDrawSelPending)) {
      SetScrollOffset({offsetX_ + dx, offsetY_ + dy}, DefaultScrollUpdateFlags);
      if (UpdateSelectionRect(p.X, p.Y) && states_.Contains(stDrawSelecting) &&
          HandleDrawSelection(OldSelectionRect, SelectionRect))
        InvalidateRect(nullptr, false);
      else
        InvalidateRect(nullptr, false);
    } else if (!DragManagerReportsDragOver() || wheel || states_.Contains(stVCLDragging)) {
      SetScrollOffset({offsetX_ + dx, offsetY_ + dy}, DefaultScrollUpdateFlags);
    }
  }
  host_->UpdateWindow();
  // The timer stops once no direction is left. Panning keeps ticking until EndPanning.
  if (dirs.Empty() && !wheel) {
    StopTimer(ScrollTimer);
    ChangeTreeState({}, {stScrollPending, stScrolling});
  }
}

void TBaseNodeTree::BeginPanning(TPoint position) {
  StopTimer(ScrollTimer);
  // Both panning states are set; WMMButtonUp relies on that pair to tell a click from a held
  // press.
  ChangeTreeState({stWheelPanning, stWheelScrolling}, {});
  lastClickPos_ = position;
  registerPanningCursors();
  // A frameless tool window at the centre, shaped by the image, shown
  // without taking the focus.
  delete panningWindow_;
  panningWindow_ = nullptr;
  const bool horizontal = rangeX_ > ClientWidth();
  const bool vertical = rangeY_ > ClientHeight();
  // A tree that scrolls in neither direction still gets the vertical arrows, so the image always
  // shows a pair.
  std::unique_ptr<TBitmap> image(newPanWindowImage(horizontal, vertical || !horizontal));
  Assert(!image->Empty(), "Invalid wheel panning image.");
  QImage picture = image->ToQImage();
  auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setObjectName("NTPanningWindow");
  auto* face = new QLabel(window);
  face->setPixmap(QPixmap::fromImage(picture));
  face->setGeometry(0, 0, PanSize, PanSize);
  window->resize(PanSize, PanSize);
  // The shape: the runs of pixels that are not clFuchsia, row by row.
  QRegion shape;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width();) {
      // The alpha byte is masked off before the pixel is compared with fuchsia.
      if ((picture.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) {
        ++x;
        continue;
      }
      int run = x;
      while (run < picture.width() && (picture.pixel(run, y) & 0xFFFFFF) != 0xFF00FF) ++run;
      shape += QRect(x, y, run - x, 1);
      x = run;
    }
  }
  window->setMask(shape);
  // The window is centred on the press point in screen coordinates.
  const TPoint screen = ClientToScreen(position);
  window->move(screen.X - PanSize / 2, screen.Y - PanSize / 2);
  window->show();
  panningWindow_ = window;
  // Resetting these makes the delay count afresh and forces UpdatePanningCursor to set a cursor.
  autoScrollStarted_ = false;
  panningCursor_ = crDefault;
  UpdatePanningCursor(position.X, position.Y);
  host_->UpdateWindow();
  // The capture keeps moves arriving outside the tree. The scroll timer then ticks every 20
  // milliseconds.
  host_->SetCapture();
  if (HandleAllocated()) host_->StartTimer(ScrollTimer, 20);
}

void TBaseNodeTree::EndPanning() {
  // Does nothing unless panning is running, so callers may call it freely.
  if (!states_.Contains(stWheelPanning) && !states_.Contains(stWheelScrolling)) return;
  StopTimer(ScrollTimer);
  host_->ReleaseCapture();
  ChangeTreeState({}, {stWheelPanning, stWheelScrolling});
  delete panningWindow_;
  panningWindow_ = nullptr;
  panningCursor_ = crDefault;
  // The tree's own cursor comes back in place of the panning cursor.
  host_->SetCursor(Cursor());
}

void TBaseNodeTree::UpdatePanningCursor(int32_t x, int32_t y) {
  const bool horizontal = rangeX_ > ClientWidth();
  const bool vertical = rangeY_ > ClientHeight();
  const int32_t dx = x - lastClickPos_.X, dy = y - lastClickPos_.Y;
  TCursor cursor;
  // Within 7 pixels of the press point, the resting cursor shows the scrollable axes; a tree that
  // scrolls in neither direction gets the north-south one.
  if (std::abs(dx) <= 7 && std::abs(dy) <= 7) {
    cursor = horizontal && vertical ? crNTMoveAll : horizontal ? crNTMoveEW : crNTMoveNS;
  } else if (horizontal && vertical) {
    // With both axes, the dead band from -8 to 8 splits eight directions: dx 20 with dy -3 gives
    // east, and dx 0 with dy 20 gives south.
    if (dx < -8)
      cursor = dy < -8 ? crNTMoveNW : dy < 9 ? crNTMoveW : crNTMoveSW;
    else if (dx < 9)
      cursor = dy < 0 ? crNTMoveN : crNTMoveS;
    else
      cursor = dy < -8 ? crNTMoveNE : dy < 9 ? crNTMoveE : crNTMoveSE;
  } else if (horizontal) {
    cursor = dx < 0 ? crNTMoveW : crNTMoveE;
  } else {
    cursor = dy < 0 ? crNTMoveN : crNTMoveS;
  }
  // The cursor is set only when it changes.
  if (cursor == panningCursor_) return;
  panningCursor_ = cursor;
  host_->SetCursor(cursor);
}

}  // namespace px
