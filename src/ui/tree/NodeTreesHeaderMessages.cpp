// Mouse and keyboard input of the header: splitter and divider hits, the
// header's message handling, the animated column resize steps and the drag
// image of a column drag.
#include <QLabel>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>

#include "ui/tree/NodeTreesHeader.h"
#include "ui/tree/NodeTreesHeaderTree.h"
#include "ui/tree/NodeTreesTransfer.h"

namespace px {

namespace ht = headertree;

// ---------------------------------------------------------------------------
// Drag image stand-in: a frameless window showing the cell's picture.

struct TNTHeaderDragImage::Window {
  QLabel label;
  // The label has no parent, and the ToolTip flag makes it a top-level floating window; it ignores
  // the mouse and never takes activation, so the header keeps its capture and focus while the
  // image follows the pointer.
  Window() : label(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
    label.setAttribute(Qt::WA_TransparentForMouseEvents);
    label.setAttribute(Qt::WA_ShowWithoutActivating);
  }
};

TNTHeaderDragImage::TNTHeaderDragImage() = default;
TNTHeaderDragImage::~TNTHeaderDragImage() = default;

// Stores an owned copy of the picture and the hot spot, and resets started_ so that the next
// DragTo records a fresh start point. The window and its composed picture are built by DragTo only
// when none exists.
void TNTHeaderDragImage::Prepare(const TBitmap& picture, TPoint hotSpot) {
  picture_ = std::make_unique<TBitmap>();
  picture_->Assign(picture);
  hotSpot_ = hotSpot;
  started_ = false;
}

// The first call after Prepare or Hide fixes the start point. Each call places the window so the
// hot spot sits under the pointer: with hot spot (30,10) and screen point (500,200), the window
// goes to (470,190).
void TNTHeaderDragImage::DragTo(TPoint screenPoint) {
  if (!started_) {
    start_ = screenPoint;
    started_ = true;
  }
  // A restricted drag keeps the start's Y, so the image only slides sideways.
  if (RestrictHorizontal) screenPoint.Y = start_.Y;
  position_ = {screenPoint.X - hotSpot_.X, screenPoint.Y - hotSpot_.Y};
  // The position is updated even without a picture; only the window work is skipped.
  if (picture_ == nullptr) return;
  if (window_ == nullptr) {
    window_ = std::make_unique<Window>();
    // The column's picture as the tree's drag pictures are made: blended by
    // a constant transparency.
    TNTDragImage image(nullptr);
    image.Transparency = 140;
    image.PrepareDrag(*picture_, position_, hotSpot_, nullptr);
    window_->label.setAttribute(Qt::WA_TranslucentBackground);
    window_->label.setPixmap(QPixmap::fromImage(image.ComposedImage()));
    // The label takes the source picture's size, not the composed image's.
    window_->label.resize(picture_->Width(), picture_->Height());
  }
  window_->label.move(position_.X, position_.Y);
  // visible_ keeps show() to the first placement; later calls only move the window.
  if (!visible_) window_->label.show();
  visible_ = true;
}

// The window is destroyed, not just hidden, so the next drag builds its pixmap from the newly
// prepared picture.
void TNTHeaderDragImage::Hide() {
  if (window_ != nullptr) window_->label.hide();
  window_.reset();
  visible_ = false;
  started_ = false;
}

// ---------------------------------------------------------------------------
// Hits

bool TNTHeader::InHeader(TPoint p) const { return HeaderRect().Contains(p); }

// A hidden header has no splitter. A point counts when |Y| ≤ 2 and it lies inside the header
// rectangle grown by 2 pixels at the bottom, so points just below the rectangle still hit.
bool TNTHeader::InHeaderSplitterArea(TPoint p) const {
  if (std::abs(p.Y) > 2 || !options_.Contains(hoVisible)) return false;
  TRect r = HeaderRect();
  r.Bottom += 2;
  return r.Contains(p);
}

// SizingIndex is cleared first, so a miss leaves NoColumn. Left to right, the walk goes from the
// last position to the first, starting at the total width minus the scroll offset. Each visible
// column's right edge is tested, then the column's width is subtracted.
bool TNTHeader::DetermineSplitterIndex(TPoint p) {
  columns_->SizingIndex = NoColumn;
  if (columns_->Count() == 0) return false;
  const int32_t offset = ht::EffectiveOffsetX(owner_);
  const int32_t fixedWidth = columns_->FixedShownWidth();
  const int32_t total = columns_->TotalWidth();
  const auto& map = columns_->PositionMap();
  if (!ht::UseRightToLeftAlignment(owner_)) {
    int32_t x = total - offset;
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
      if (!columns_->IndexInRange(*it)) continue;
      const TNodeTreeColumn* c = columns_->Items(*it);
      if (!c->Options().Contains(coVisible)) continue;
      const bool fixed = c->IsFixed();
      // Fixed columns do not scroll, so the offset is added back to their edge.
      const int32_t edge = fixed ? x + offset : x;
      // The hit window is edge-3 < X < edge+5; for edge 200 that is X 198..204. A scrolled divider
      // only counts right of the fixed columns' width.
      if (edge - 3 < p.X && p.X < edge + 5 && (fixed || p.X > fixedWidth) && columns_->AllowsSizingAt(p, *it)) {
        columns_->SizingIndex = *it;
        // trackPos_ is the column's left edge, so the tracked width is pointer X minus it: edge
        // 200 and width 80 give 120, and a pointer at 230 means width 110.
        trackPos_ = Point(edge - c->Width(), p.Y);
        return true;
      }
      x -= c->Width();
    }
  } else {
    // Right to left, the walk goes in position order from the left, and each column's divider is
    // its left edge.
    int32_t x = -offset;
    const int32_t cw = ht::ClientWidth(owner_);
    // Columns narrower than the client are pushed to its right side: client 500 and total 300
    // start x at 200 minus the offset.
    if (total < cw) x += cw - total;
    for (int32_t index : map) {
      if (!columns_->IndexInRange(index)) continue;
      const TNodeTreeColumn* c = columns_->Items(index);
      if (!c->Options().Contains(coVisible)) continue;
      // As left to right: fixed columns do not scroll, and what scrolled
      // under them has no divider to take.
      const bool fixed = c->IsFixed();
      const int32_t edge = fixed ? x + offset : x;
      // This is the mirrored hit window, edge-5 < X < edge+3.
      if (edge - 5 < p.X && p.X < edge + 3 && (fixed || p.X > fixedWidth) && columns_->AllowsSizingAt(p, index)) {
        columns_->SizingIndex = index;
        // Here trackPos_ is the column's right edge, so the width is trackPos_.X minus pointer X.
        trackPos_ = Point(edge + c->Width(), p.Y);
        return true;
      }
      x += c->Width();
    }
  }
  return false;
}

// Needs hoColumnResize. It leaves SizingIndex set by DetermineSplitterIndex even when the final
// test fails.
bool TNTHeader::overDivider(TPoint p) {
  if (!options_.Contains(hoColumnResize) || !DetermineSplitterIndex(p)) return false;
  if (InHeader(p)) return true;
  // Below the header only the divider between the fixed and the scrolled
  // columns reaches into the tree body.
  const TColumnIndex tracked = columns_->SizingIndex;
  // A negative result means no shown column follows.
  const TColumnIndex next = columns_->NextShownColumn(tracked);
  return columns_->Items(tracked)->IsFixed() && next >= 0 && !columns_->Items(next)->IsFixed() &&
         p.Y <= ht::RangeY(owner_);
}

// ---------------------------------------------------------------------------
// Animated resize steps

void TNTHeader::finishSlide() {
  // The slide is copied and cleared before the timer stops and the width is set, so code run by
  // SetWidth finds no active slide. The range check covers a column removed meanwhile.
  if (!slide_.Active) return;
  const TSlide s = slide_;
  slide_ = {};
  ht::StopTimer(owner_, HeaderSlideTimer);
  if (columns_->IndexInRange(s.Column)) columns_->Items(s.Column)->SetWidth(s.Target);
}

// A tick arriving with no active slide only stops the timer.
void TNTHeader::slideStep() {
  if (!slide_.Active) {
    ht::StopTimer(owner_, HeaderSlideTimer);
    return;
  }
  const int32_t step = slide_.Step;
  // The current edge is the start edge plus the steps done: edge 100, step 4 and 3 steps done give
  // 112.
  const int32_t edge = slide_.Edge + slide_.Done * step;
  const int32_t cw = ht::ClientWidth(owner_);
  // Growing: the strip at the old edge is filled first; shrinking: the
  // strips start a step further left.
  const int32_t left = step > 0 ? edge : edge + step;
  // There are two strips, the header band above y=0 and the client body, both reaching the
  // client's right side; an empty one, such as a zero-height header, is skipped.
  const TRect strips[2] = {TRect(left, -height_, cw, 0), TRect(left, 0, cw, ht::ClientHeight(owner_))};
  for (const TRect& r : strips) {
    if (r.IsEmpty()) continue;
    // When growing, the step-wide gap at the edge (112..116 in the example) is painted in the
    // tree's colour before the content scrolls right.
    if (step > 0) ht::FillWindowStrip(owner_, TRect(edge, r.Top, edge + step, r.Bottom), ht::Color(owner_));
    ht::ScrollWindowStrip(owner_, step, r);
  }
  // The slide ends after 32 steps, a total movement of 32 times the step, and finishSlide then
  // sets the exact target width.
  if (++slide_.Done >= 32) finishSlide();
}

// ---------------------------------------------------------------------------
// Messages

void TNTHeader::cancelTracking() {
  // Clears both width and height tracking, pending or active.
  states_ -= THeaderStates{hsColumnWidthTracking, hsColumnWidthTrackPending, hsHeightTracking,
                           hsHeightTrackPending};
}

// Returns true when the header consumed the message. WM_SETCURSOR returns early with Result 1;
// every other handled message ends with Result 0, and unhandled ones keep their Result.
bool TNTHeader::HandleHeaderMessage(TMessage& m) {
  TBaseNodeTree* tree = owner_;
  const bool designing = ht::Designing(tree);
  const THeaderStates tracking{hsColumnWidthTracking, hsColumnWidthTrackPending, hsHeightTracking,
                               hsHeightTrackPending};
  const THeaderStates input = tracking + THeaderStates{hsDragging, hsDragPending};
  // The coordinates are signed because the header lies at negative client Y and drags run past the
  // client edges.
  const TPoint p(LoWordSigned(m.LParam), HiWordSigned(m.LParam));
  const TPoint ph(p.X, p.Y + height_);  // header coordinates of the columns
  bool handled = false;
  switch (m.Msg) {
    case WM_SIZE:
      // With auto-resize off, or during auto-sizing, the header rescales, but not while
      // hsRecalculating is set. Otherwise the auto-size column absorbs the width change.
      if (!ht::WindowCreating(tree)) {
        if (!options_.Contains(hoAutoResize) || states_.Contains(hsAutoSizing)) {
          if (!states_.Contains(hsRecalculating)) RescaleHeader();
        } else {
          columns_->FitAutoSizeColumn(false);
        }
        Invalidate();
      }
      break;

    case WM_KEYDOWN:
    case WM_KILLFOCUS:
      // Only Escape or loss of focus cancels; other keys fall through untouched.
      if (m.Msg == WM_KEYDOWN && m.WParam != VK_ESCAPE) break;
      if (states_.Contains(hsDragging)) {
        ht::ReleaseCapture(tree);
        dragImage_->Hide();
        states_.Exclude(hsDragging);
        columns_->DropTargetIndex = NoColumn;
        columns_->DraggedIndex = NoColumn;
        Invalidate();
        handled = true;
      } else if (!(states_ * tracking).Empty()) {
        ht::ReleaseCapture(tree);
        // A cancelled resize still runs the after-tracking handlers, so listeners see every
        // tracking end.
        if (states_.Contains(hsColumnWidthTracking) || states_.Contains(hsColumnWidthTrackPending))
          DoAfterColumnWidthTracking(columns_->SizingIndex);
        if (states_.Contains(hsHeightTracking) || states_.Contains(hsHeightTrackPending)) DoAfterHeightTracking();
        handled = true;
      }
      cancelTracking();
      // A pending drag that never started is simply dropped.
      states_.Exclude(hsDragPending);
      break;

    case WM_SETCURSOR: {
      // During a drag or tracking the current cursor is kept and default handling is suppressed.
      if (!(states_ * input).Empty()) {
        m.Result = 1;
        return true;
      }
      TPoint cp;
      if (!ht::CursorPos(tree, cp)) break;
      TCursor cursor = crDefault;
      // The height splitter takes priority over a column divider, and a divider over the header
      // body. Points outside the header fall through to default handling.
      if ((options_.Contains(hoHeightResize) || designing) && InHeaderSplitterArea(cp))
        cursor = crNTVertSplit;
      else if (overDivider(cp))
        cursor = crNTHeaderSplit;
      else if (InHeader(cp))
        cursor = ht::TreeCursor(tree);
      else
        break;
      if (!designing) ht::HeaderCursorQuery(tree, cursor);
      // Only a cursor other than crDefault, after the query, is set and reported as handled.
      if (cursor != crDefault) {
        ht::SetCursor(tree, cursor);
        m.Result = 1;
        return true;
      }
      break;
    }

    case WM_NCMOUSEMOVE:
      ht::HeaderPointerMove(tree, GetShiftState(), ph.X, ph.Y);
      if (InHeader(p)) {
        const bool hotChanged = columns_->UpdateHotColumn(ph);
        // The hover timer restarts whenever the hot column changes or a pressed column is no
        // longer hot; stopping first resets its 50 ms interval.
        if (hotChanged || (columns_->PressedIndex >= 0 && columns_->PressedIndex != columns_->HotIndex)) {
          ht::StopTimer(tree, HeaderHoverTimer);
          ht::StartTimer(tree, HeaderHoverTimer, 50);
          if (options_.Contains(hoShowHint)) ht::ShowHint(tree, ph);
        }
      }
      break;

    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN: {
      ht::CancelHints(tree);
      if (!designing) ht::StopScrollAndEditTimers(tree);
      const TShiftState shift = GetShiftState();
      // Priority is the height splitter, then a divider, then a column. Each starts only a pending
      // state, which the first mouse move turns into tracking. Capture keeps moves outside the
      // window arriving.
      if ((options_.Contains(hoHeightResize) || designing) && InHeaderSplitterArea(p)) {
        trackStart_ = p;
        columns_->HotIndex = NoColumn;
        if (!designing) DoBeforeHeightTracking(shift);
        states_.Include(hsHeightTrackPending);
        ht::SetCapture(tree);
        handled = true;
      } else if (overDivider(p)) {
        trackStart_ = p;
        columns_->HotIndex = NoColumn;
        if (!designing) DoBeforeColumnWidthTracking(columns_->SizingIndex, shift);
        states_.Include(hsColumnWidthTrackPending);
        ht::SetCapture(tree);
        handled = true;
      } else if (InHeader(p)) {
        const TColumnIndex column = columns_->PressColumnAt(ph);
        const bool draggable =
            columns_->IndexInRange(column) &&
            (designing || (options_.Contains(hoDrag) && columns_->Items(column)->Options().Contains(coDraggable)));
        if (draggable) {
          // The start is kept in screen coordinates for the threshold test and the drag image.
          dragStart_ = ht::ClientToScreen(tree, p);
          columns_->DraggedIndex = column;
          states_.Include(hsDragPending);
          ht::SetCapture(tree);
          handled = true;
        }
        // The button-down event fires for any header press outside design mode, draggable or not.
        if (!designing) ht::HeaderButtonDown(tree, mbLeft, shift, ph.X, ph.Y);
      }
      break;
    }

    case WM_MOUSEMOVE: {
      if (states_.Contains(hsColumnWidthTrackPending)) {
        ht::StopTimer(tree, HeaderHoverTimer);
        states_.Exclude(hsColumnWidthTrackPending);
        states_.Include(hsColumnWidthTracking);
      }
      if (states_.Contains(hsHeightTrackPending)) {
        ht::StopTimer(tree, HeaderHoverTimer);
        states_.Exclude(hsHeightTrackPending);
        states_.Include(hsHeightTracking);
      }
      const TShiftState shift = GetShiftState();
      if (states_.Contains(hsColumnWidthTracking)) {
        const TColumnIndex index = columns_->SizingIndex;
        if (columns_->IndexInRange(index) && DoColumnWidthTracking(index, shift, trackPos_, p)) {
          TNodeTreeColumn* c = columns_->Items(index);
          const int32_t w = ht::UseRightToLeftAlignment(tree) ? trackPos_.X - p.X : p.X - trackPos_.X;
          const TColumnIndex next = columns_->NextShownColumn(index);
          // The auto-size column's own width is not set. For width 200 and a requested 180, its
          // right neighbour grows by 20, provided 180 lies strictly between the column's minimum
          // and maximum and the neighbour is resizable.
          if (options_.Contains(hoAutoResize) && index == autoSizeIndex_) {
            // The auto-size column fills the client: moving its edge moves
            // the width into its right neighbour.
            if (next >= 0 && columns_->Items(next)->Options().Contains(coResizable) && w > c->MinWidth() &&
                w < c->MaxWidth()) {
              TNodeTreeColumn* n = columns_->Items(next);
              n->SetWidth(n->Width() + c->Width() - w);
            }
          } else {
            c->SetWidth(w);
          }
        }
        handled = true;
      } else if (states_.Contains(hsHeightTracking)) {
        TPoint q = p;
        // The height changes by q.Y as left by the handler: height 20 and a pointer at Y 5 give
        // 25.
        if (DoHeightTracking(q, shift)) SetHeight(height_ + q.Y);
        handled = true;
      } else if (states_.Contains(hsDragPending)) {
        const TColumnIndex column = columns_->DraggedIndex;
        const TPoint screen = ht::ClientToScreen(tree, p);
        const int32_t threshold = ht::DragThreshold(tree);
        // The drag starts only after the pointer moves beyond the tree's drag threshold on either
        // axis from the press, with hoDrag set and the move query allowing it.
        if (options_.Contains(hoDrag) && columns_->IndexInRange(column) &&
            ht::HeaderColumnMoveQuery(tree, column) &&
            (std::abs(screen.X - dragStart_.X) > threshold || std::abs(screen.Y - dragStart_.Y) > threshold)) {
          ht::StopTimer(tree, HeaderHoverTimer);
          columns_->PressedIndex = NoColumn;
          columns_->HotIndex = NoColumn;
          Invalidate(column);
          // The picture of the cell on a button-face background.
          const TNodeTreeColumn* c = columns_->Items(column);
          // The picture is at least 1×1, so a zero-width column or header still yields a bitmap.
          TBitmap picture(std::max(c->Width(), 1), std::max(height_, 1), pf32bit);
          picture.Canvas().Brush().SetColor(clBtnFace);
          picture.Canvas().FillRect(TRect(0, 0, picture.Width(), picture.Height()));
          columns_->PaintCells(picture.Canvas(), TRect(c->Left(), 0, c->Left() + c->Width(), height_), Point(0, 0), 0);
          const TPoint start = dragStart_;
          const TPoint cellScreen = ht::ClientToScreen(tree, Point(c->ScrolledLeft(), -height_));
          dragImage_->RestrictHorizontal = options_.Contains(hoRestrictDrag);
          // The hot spot is the press point relative to the cell's screen top-left: a press at
          // (520,110) on a cell at (480,100) gives (40,10), keeping the image under the pointer at
          // the same offset.
          dragImage_->Prepare(picture, Point(start.X - cellScreen.X, start.Y - cellScreen.Y));
          // The press point is passed first so a restricted drag pins Y to the press, not the
          // current point.
          dragImage_->DragTo(start);
          dragImage_->DragTo(screen);
          states_.Exclude(hsDragPending);
          states_.Include(hsDragging);
        }
        handled = true;
      } else if (states_.Contains(hsDragging)) {
        dragImage_->DragTo(ht::ClientToScreen(tree, p));
        int32_t left = 0, right = 0;
        const TColumnIndex target = columns_->ColumnAndEdgesAt(Point(p.X, 0), left, right, true);
        const TColumnIndex newTarget = target >= 0 ? target : NoColumn;
        // The drop goes left of the target when the pointer is left of the target's middle: edges
        // 100..180 and X 130 mean the left side.
        const bool onLeft = newTarget >= 0 && p.X < (left + right) / 2;
        if (newTarget != columns_->DropTargetIndex || onLeft != columns_->DropOnLeftSide) {
          const TColumnIndex old = columns_->DropTargetIndex;
          columns_->DropTargetIndex = newTarget;
          columns_->DropOnLeftSide = onLeft;
          // Both the old and the new target are repainted, and only on a change.
          Invalidate(old);
          Invalidate(newTarget);
        }
        handled = true;
      }
      break;
    }

    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP: {
      ht::CancelHints(tree);
      const bool inState = !(states_ * input).Empty();
      if (inState) {
        ht::ReleaseCapture(tree);
        if (states_.Contains(hsDragging)) {
          dragImage_->Hide();
          const TColumnIndex dragged = columns_->DraggedIndex;
          const TColumnIndex target = columns_->DropTargetIndex;
          const TRect window(0, -height_, ht::ClientWidth(tree), ht::ClientHeight(tree));
          const bool inside = window.Contains(p);
          // A drop onto the dragged column itself, or onto no column inside the window, changes
          // nothing.
          if (columns_->IndexInRange(dragged)) {
            TNodeTreeColumn* c = columns_->Items(dragged);
            const TColumnPosition oldPosition = c->Position();
            if (inside && target >= 0 && target != dragged) {
              const TColumnPosition targetPosition = columns_->Items(target)->Position();
              // Coming from the left, the target's position drops by one once the dragged column
              // leaves. From 1 onto 4: the left side gives 3, the right side 4. From 5 onto 2: the
              // left side gives 2, the right side 3.
              const bool fromLeft = oldPosition < targetPosition;
              TColumnPosition newPosition;
              if (columns_->DropOnLeftSide)
                newPosition = fromLeft ? targetPosition - 1 : targetPosition;
              else
                newPosition = fromLeft ? targetPosition : targetPosition + 1;
              c->SetPosition(newPosition);
              ht::HeaderColumnMoved(tree, dragged, oldPosition);
            } else if (!inside) {
              ht::HeaderColumnDroppedOutside(tree, dragged, ht::ClientToScreen(tree, p));
            }
          }
          columns_->DropTargetIndex = NoColumn;
          Invalidate();
          handled = true;
        }
        if (states_.Contains(hsColumnWidthTracking) || states_.Contains(hsColumnWidthTrackPending)) {
          DoAfterColumnWidthTracking(columns_->SizingIndex);
          Invalidate(columns_->SizingIndex);
          handled = true;
        }
        if (states_.Contains(hsHeightTracking) || states_.Contains(hsHeightTrackPending)) {
          DoAfterHeightTracking();
          handled = true;
        }
      }
      // This is read before the input states are cleared below, so a finished drag is not also
      // reported as a click.
      const bool wasDragging = states_.Contains(hsDragging);
      if (m.Msg == WM_NCLBUTTONUP) {
        if (!wasDragging) columns_->ProcessHeaderClick(ph, mbLeft, false, false);
      } else {
        // A client-area release counts as a click only if a column was pressed.
        if (columns_->PressedIndex >= 0 && !wasDragging) columns_->ProcessHeaderClick(ph, mbLeft, false, false);
      }
      if (inState || m.Msg == WM_NCLBUTTONUP) ht::HeaderButtonUp(tree, mbLeft, GetShiftState(), ph.X, ph.Y);
      if (columns_->PressedIndex >= 0) {
        const TColumnIndex pressed = columns_->PressedIndex;
        columns_->PressedIndex = NoColumn;
        Invalidate(pressed);
      }
      columns_->PressedOnCheckBox = false;
      columns_->DraggedIndex = NoColumn;
      // All drag and tracking states end here, whatever branch ran.
      states_ -= input;
      break;
    }

    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDBLCLK:
    case WM_LBUTTONDBLCLK: {
      const TShiftState shift = GetShiftState() + TShiftState{ssDouble};
      const bool left = m.Msg == WM_NCLBUTTONDBLCLK || m.Msg == WM_LBUTTONDBLCLK;
      // The height double-click needs defaultHeight_ above zero and sets the height to minHeight_.
      if (options_.Contains(hoHeightDblClickResize) && InHeaderSplitterArea(p) && defaultHeight_ > 0) {
        TPoint q = p;
        if (DoHeightDblClickResize(q, shift)) SetHeight(minHeight_);
        handled = true;
      } else if (left && options_.Contains(hoDblClickResize) && overDivider(p) && columns_->SizingIndex >= 0) {
        const TColumnIndex index = columns_->SizingIndex;
        if (DoColumnWidthDblClickResize(index, p, shift)) {
          const TColumnIndex position = static_cast<TColumnIndex>(columns_->Items(index)->Position());
          // The fit covers exactly the one position of the divider's column.
          AutoFitColumns(true, 2, position, position);
        }
        handled = true;
      } else if (InHeader(p) && m.Msg != WM_LBUTTONDBLCLK) {
        const TMouseButton button =
            m.Msg == WM_NCRBUTTONDBLCLK ? mbRight : (m.Msg == WM_NCMBUTTONDBLCLK ? mbMiddle : mbLeft);
        columns_->ProcessHeaderClick(ph, button, true, true);
        handled = true;
      }
      break;
    }

    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
      // Marks the pressed column so the matching button-up can report it.
      if (InHeader(p)) columns_->PressColumnAt(ph);
      break;

    case WM_NCRBUTTONUP:
      if (designing) break;
      ht::CancelHints(tree);
      if (InHeader(p)) {
        columns_->ProcessHeaderClick(ph, mbRight, false, false);
        columns_->PressedIndex = NoColumn;
        columns_->SizingIndex = NoColumn;
        columns_->PressedOnCheckBox = false;
        TPopupMenu* menu = popupMenu_;
        // The header's own popupMenu_ wins; only without it is the handler asked for a menu for
        // the column under the point.
        if (menu == nullptr) menu = DoGetPopupMenu(columns_->ColumnAt(ph, true), p);
        if (menu != nullptr) {
          // Hover and other timers stop and hot state is cleared before the menu runs.
          ht::StopTimer(tree, 4);
          ht::StopTimer(tree, HeaderHoverTimer);
          columns_->HotIndex = NoColumn;
          ht::StopScrollAndEditTimers(tree);
          ht::ShowPopupMenu(tree, menu, ht::ClientToScreen(tree, p));
          handled = true;
        }
      }
      break;

    case WM_NCMBUTTONUP:
      if (InHeader(p)) {
        columns_->ProcessHeaderClick(ph, mbMiddle, false, false);
        columns_->PressedIndex = NoColumn;
        columns_->PressedOnCheckBox = false;
      }
      break;

    case WM_TIMER:
      if (m.WParam == static_cast<WPARAM>(HeaderSlideTimer)) {
        slideStep();
        handled = true;
      } else if (m.WParam == static_cast<WPARAM>(HeaderHoverTimer)) {
        // The hover timer keeps running while the pointer stays in the header. It ends, clearing
        // hot, clicked and pressed state, when the position is unknown, the pointer has left, or
        // the pressed column is no longer the hot one.
        TPoint cp;
        const bool known = ht::CursorPos(tree, cp);
        if (!known || !InHeader(cp) ||
            (columns_->PressedIndex >= 0 && columns_->PressedIndex != columns_->HotIndex)) {
          ht::StopTimer(tree, HeaderHoverTimer);
          columns_->HotIndex = NoColumn;
          columns_->ClickedIndex = NoColumn;
          columns_->PressedIndex = NoColumn;
          columns_->PressedOnCheckBox = false;
          Invalidate();
          handled = true;
        }
      }
      break;

    case CM_FONTCHANGED:
      ParentFontChanged();
      break;

    case CM_BIDIMODECHANGED:
      BiDiModeChanged();
      break;

    default:
      break;
  }
  // Result is only overwritten for handled messages; unhandled ones keep what the caller set.
  if (handled) m.Result = 0;
  return handled;
}

}  // namespace px
