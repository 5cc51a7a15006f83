/*
 * Gives the header and its columns everything they use from the tree, through free functions that
 * take a TBaseNodeTree pointer. These cover reads of component and tree states, geometry and
 * looks, window calls routed to the tree's host, and events passed either to the tree's own
 * handlers or to the header's event members. InvalidateWindowRect, InvalidateTree, UpdateWindow
 * and FrameChanged do nothing while the tree has no window handle; RecreateWindow, RedrawFrame and
 * UpdateHeaderRect all end in FrameChanged. Header events go through raise, which skips an unset
 * handler, or ask, which adds a preset true answer that the handler may clear.
 */
#include "ui/tree/NodeTreesHeaderTree.h"

#include <algorithm>
#include <utility>

#include "ui/tree/NodeTrees.h"

namespace px {

// Repaints the whole window without erasing it first (the false argument), and only once a handle
// exists; before that there is nothing to invalidate.
void TBaseNodeTree::MainColumnChanged() {
  if (HandleAllocated()) host_->InvalidateRect(nullptr, false);
}

// The color set is created on the first call, const or not, with the tree as its owner. Later
// calls return the same object, so callers may keep the reference as long as the tree keeps
// colors_.
TNTColors& TBaseNodeTree::Colors() const {
  if (!colors_) colors_ = std::make_unique<TNTColors>(const_cast<TBaseNodeTree*>(this));
  return *colors_;
}

}  // namespace px

namespace px::headertree {

namespace {

// The tree's focused column is set directly when columns go away: the
// setter would ask the focus hooks, which refuse "no column".
struct FocusAccess : TBaseNodeTree {
  // Forming a pointer to a protected member is allowed inside a derived class. Because the member
  // is declared in the base, the pointer's type is TColumnIndex TBaseNodeTree::*, so
  // SetFocusedColumn can apply it to any tree, not only to a FocusAccess.
  static constexpr TColumnIndex TBaseNodeTree::*Focused = &FocusAccess::focusedColumn_;
};

// Returns the header as mutable even for a const tree; raise and ColumnSizingQuery need this to
// call its handlers with &h as sender.
TNTHeader& headerOf(const TBaseNodeTree* tree) { return tree->Header(); }

}  // namespace

bool Loading(const TBaseNodeTree* tree) { return tree->ComponentState().Contains(csLoading); }
bool Designing(const TBaseNodeTree* tree) { return tree->ComponentState().Contains(csDesigning); }
bool Destroying(const TBaseNodeTree* tree) { return tree->ComponentState().Contains(csDestroying); }
// True while the component streams in either direction.
bool ReadingOrWriting(const TBaseNodeTree* tree) {
  return tree->ComponentState().Contains(csReading) || tree->ComponentState().Contains(csWriting);
}
bool Updating(const TBaseNodeTree* tree) { return tree->UpdateCount() > 0; }
bool WindowCreating(const TBaseNodeTree* tree) { return tree->TreeStates().Contains(stWindowCreating); }
bool Themed(const TBaseNodeTree* tree) { return tree->TreeStates().Contains(stThemed); }
bool ExplorerThemed(const TBaseNodeTree* tree) { return tree->TreeStates().Contains(stExplorerThemed); }

bool HandleAllocated(const TBaseNodeTree* tree) { return tree->HandleAllocated(); }
int32_t ClientWidth(const TBaseNodeTree* tree) { return tree->ClientWidth(); }
int32_t ClientHeight(const TBaseNodeTree* tree) { return tree->ClientHeight(); }
int32_t ControlWidth(const TBaseNodeTree* tree) { return tree->Width(); }
int32_t EffectiveOffsetX(const TBaseNodeTree* tree) { return tree->EffectiveOffsetX(); }
int32_t RangeX(const TBaseNodeTree* tree) { return tree->RangeX(); }
int32_t RangeY(const TBaseNodeTree* tree) { return tree->RangeY(); }
int32_t Indent(const TBaseNodeTree* tree) { return static_cast<int32_t>(tree->Indent()); }
bool UseRightToLeftAlignment(const TBaseNodeTree* tree) { return tree->UseRightToLeftAlignment(); }
int32_t RightToLeftShift(const TBaseNodeTree* tree) { return tree->RightToLeftShift(false); }
// The width comes from the host's scroll bar metrics, not from whether the tree currently shows a
// vertical bar.
int32_t VerticalScrollBarWidth(const TBaseNodeTree* tree) { return tree->Host().ScrollBarSize(sbVertical); }
// Fixed answer: the tree never reports a bevel, whatever its settings.
bool HasBevel(const TBaseNodeTree*) { return false; }
TPoint ClientToScreen(const TBaseNodeTree* tree, TPoint p) { return tree->ClientToScreen(p); }

// Only two modes come out, chosen by UseRightToLeftAlignment, so the header sees the mode the tree
// actually applies.
TBiDiMode BiDiMode(const TBaseNodeTree* tree) {
  return tree->UseRightToLeftAlignment() ? bdRightToLeft : bdLeftToRight;
}
TColor Color(const TBaseNodeTree* tree) { return tree->Color(); }
bool Enabled(const TBaseNodeTree* tree) { return tree->Enabled(); }
// The tree's Font() is non-const, hence the cast; the caller gets read-only access.
const TFont& Font(const TBaseNodeTree* tree) { return const_cast<TBaseNodeTree*>(tree)->Font(); }
const TFont& HeaderFont(const TBaseNodeTree* tree) { return headerOf(tree).Font(); }
// May create the tree's color set on first use, through Colors().
TColor HeaderHotColor(const TBaseNodeTree* tree) { return tree->Colors().Get(TNTColors::HeaderHotColor); }
bool AutoSort(const TBaseNodeTree* tree) { return tree->Options().AutoOptions().Contains(auSort); }
bool BidiColumnOrdering(const TBaseNodeTree* tree) {
  return tree->Options().AutoOptions().Contains(auBidiColumnOrdering);
}
bool HeaderHeightFromFont(const TBaseNodeTree* tree) {
  return tree->Options().AutoOptions().Contains(auHeaderHeightFromFont);
}
bool ExtendedFocus(const TBaseNodeTree* tree) {
  return tree->Options().SelectionOptions().Contains(slExtendedFocus);
}

// Without a check image list the answer is 16 by 16, the same fixed size PaintCheckImage draws in.
TSize CheckImageSize(const TBaseNodeTree* tree) {
  if (const TCustomImageList* images = tree->CheckImages()) return {images->Width(), images->Height()};
  return {16, 16};
}

// Draws inside a 16 by 16 cell inset by 2 pixels, whatever the check images are. For example, pos
// (10,20) gives box (12,22)-(24,34); a tick runs (14,28) to (17,31) to (22,24), and a radio dot or
// mixed square covers (15,25)-(21,31).
void PaintCheckImage(TBaseNodeTree* tree, TCanvas& canvas, TPoint pos, TCheckType type, TCheckState state,
                     bool enabled) {
  (void)tree;
  // A plain box (round for radio buttons) with a tick, a dot or a mixed mark.
  const TSize size{16, 16};
  TRect box(pos.X + 2, pos.Y + 2, pos.X + size.cx - 2, pos.Y + size.cy - 2);
  // Brush color and style and pen color are put back from these copies at the end, so the caller's
  // canvas settings survive the drawing.
  const TBrushData brush = canvas.Brush().Data();
  const TPenData pen = canvas.Pen().Data();
  canvas.Pen().SetColor(enabled ? clWindowText : clGrayText);
  canvas.Brush().SetStyle(bsSolid);
  canvas.Brush().SetColor(enabled ? clWindow : clBtnFace);
  if (type == ctRadioButton)
    canvas.Ellipse(box);
  else
    canvas.Rectangle(box);
  // Pressed and normal variants are drawn alike; only checked and mixed differ from an empty box.
  const bool checked = state == csCheckedNormal || state == csCheckedPressed;
  const bool mixed = state == csMixedNormal || state == csMixedPressed;
  // The brush takes the text color so the radio dot and the mixed square are filled with it; the
  // tick uses the pen set above.
  canvas.Brush().SetColor(enabled ? clWindowText : clGrayText);
  if (checked && type == ctRadioButton) {
    canvas.Ellipse(TRect(box.Left + 3, box.Top + 3, box.Right - 3, box.Bottom - 3));
  } else if (checked) {
    canvas.MoveTo(box.Left + 2, box.Top + 6);
    canvas.LineTo(box.Left + 5, box.Bottom - 3);
    canvas.LineTo(box.Right - 2, box.Top + 2);
  } else if (mixed) {
    canvas.FillRect(TRect(box.Left + 3, box.Top + 3, box.Right - 3, box.Bottom - 3));
  }
  canvas.Brush().SetColor(brush.Color);
  canvas.Brush().SetStyle(brush.Style);
  canvas.Pen().SetColor(pen.Color);
}

// Invalidates without erasing and only with a handle. r is in window coordinates, where the header
// lies above y 0.
void InvalidateWindowRect(TBaseNodeTree* tree, const TRect& r) {
  if (tree->HandleAllocated()) tree->Host().InvalidateRect(&r, false);
}
void InvalidateTree(TBaseNodeTree* tree) {
  if (tree->HandleAllocated()) tree->Host().InvalidateRect(nullptr, false);
}
void UpdateWindow(TBaseNodeTree* tree) {
  if (tree->HandleAllocated()) tree->Host().UpdateWindow();
}
// Timers, capture and cursor go straight to the host with no handle check.
void StartTimer(TBaseNodeTree* tree, int id, Cardinal ms) { tree->Host().StartTimer(id, ms); }
void StopTimer(TBaseNodeTree* tree, int id) { tree->Host().StopTimer(id); }
void SetCapture(TBaseNodeTree* tree) { tree->Host().SetCapture(); }
void ReleaseCapture(TBaseNodeTree* tree) { tree->Host().ReleaseCapture(); }
void SetCursor(TBaseNodeTree* tree, TCursor cursor) { tree->Host().SetCursor(cursor); }
TCursor TreeCursor(const TBaseNodeTree* tree) { return tree->Cursor(); }
bool CursorPos(const TBaseNodeTree* tree, TPoint& p) { return tree->Host().CursorPos(p); }
// Scrolls only horizontally: the vertical delta is always 0, and only the strip r moves.
void ScrollWindowStrip(TBaseNodeTree* tree, int32_t dx, const TRect& r) { tree->Host().ScrollContents(dx, 0, &r); }
// Invalidates r without erasing, so the strip is filled by the next normal paint.
void FillWindowStrip(TBaseNodeTree* tree, const TRect& r, TColor) { tree->Host().InvalidateRect(&r, false); }
// The frame, the header strip or the scroll bars changed: the client area is
// measured again, and the scroll bars follow its new size at once.
void FrameChanged(TBaseNodeTree* tree) {
  // With no handle there is no client area to measure; otherwise the tree remeasures, then the
  // whole window is invalidated.
  if (!tree->HandleAllocated()) return;
  tree->FrameChanged();
  InvalidateTree(tree);
}
// RecreateWindow, RedrawFrame and UpdateHeaderRect do the same work as FrameChanged.
void RecreateWindow(TBaseNodeTree* tree) { FrameChanged(tree); }
// The references point into the tree's own members, so writes through them change the tree's
// settings directly. The cast lets the header change them through a const tree; they stay valid as
// long as the tree does.
TScrollSettingsRef ScrollSettings(const TBaseNodeTree* tree) {
  auto* t = const_cast<TBaseNodeTree*>(tree);
  return {t->ScrollBars, t->AlwaysVisibleScrollBars, t->HorizontalIncrement, t->VerticalIncrement};
}
void RedrawFrame(TBaseNodeTree* tree) { FrameChanged(tree); }
void RebuildLineImages(TBaseNodeTree* tree) { tree->RebuildLineImages(); }

void CancelEdit(TBaseNodeTree* tree) { tree->CancelEditNode(); }
TColumnIndex FocusedColumn(const TBaseNodeTree* tree) { return tree->FocusedColumn(); }
// A negative column such as -1 is written straight into the member, bypassing SetFocusedColumn and
// its hooks. Any column of 0 or above goes through the setter and may be refused there.
void SetFocusedColumn(TBaseNodeTree* tree, TColumnIndex column) {
  if (column < 0)
    tree->*FocusAccess::Focused = column;
  else
    tree->SetFocusedColumn(column);
}
void MainColumnChanged(TBaseNodeTree* tree) { tree->MainColumnChanged(); }
void RefreshHorzScrollBar(TBaseNodeTree* tree) { tree->UpdateHorizontalScrollBar(false); }
void ColumnResized(TBaseNodeTree* tree, TColumnIndex column) { tree->ColumnResized(column); }
// The tree upcast, which serves as the header's owner when names are built.
TPersistent* AsPersistent(TBaseNodeTree* tree) { return tree; }
void ColumnResizedWhileUpdating(TBaseNodeTree* tree, TColumnIndex column) {
  // entered records whether this call switched the updating state on, so only that call switches
  // it off again. That happens on normal return and on an exception, which is rethrown. A nested
  // call, made while csUpdating is already set, leaves the state to its caller.
  const bool entered = !tree->ComponentState().Contains(csUpdating);
  if (entered) tree->Updating();
  try {
    tree->ColumnResized(column);
  } catch (...) {
    if (entered) tree->Updated();
    throw;
  }
  if (entered) tree->Updated();
}
void WatchComponent(TBaseNodeTree* tree, TComponent* old, TComponent* value) { tree->watchComponent(old, value); }
void NotifyDesigner(TBaseNodeTree* tree) { tree->NotifyDesigner(); }
void Sort(TBaseNodeTree* tree, TColumnIndex column, TSortDirection direction) {
  tree->SortTree(column, direction, true);
}
void UpdateHeaderRect(TBaseNodeTree* tree) { FrameChanged(tree); }

void ToggleColumnCheckState(TBaseNodeTree*, TNodeTreeColumn* column) {
  // Boxes flip between checked and unchecked (a mixed box becomes checked),
  // a radio button becomes checked, a button stays as it is.
  const TCheckState s = column->CheckState();
  const bool checked = s == csCheckedNormal || s == csCheckedPressed;
  switch (column->CheckType()) {
    case ctCheckBox:
    case ctTriStateCheckBox:
      column->SetCheckState(checked ? csUncheckedNormal : csCheckedNormal);
      break;
    case ctRadioButton:
      column->SetCheckState(csCheckedNormal);
      break;
    default:
      break;
  }
}

int32_t GetMaxColumnWidth(TBaseNodeTree* tree, TColumnIndex column, bool smart) {
  return tree->GetMaxColumnWidth(column, smart);
}
// The operation kind is always okAutoFitColumns; each BeginOperation needs a matching
// EndOperation.
void BeginOperation(TBaseNodeTree* tree) { tree->BeginOperation(okAutoFitColumns); }
void EndOperation(TBaseNodeTree* tree) { tree->EndOperation(okAutoFitColumns); }
bool OperationCanceled(const TBaseNodeTree* tree) { return tree->OperationCanceled(); }
// Only the application's current hint is canceled; without an Application nothing happens.
void CancelHints(TBaseNodeTree*) {
  if (Application) Application->CancelHint();
}
void StopScrollAndEditTimers(TBaseNodeTree* tree) {
  // Both timers are stopped and their pending or running states cleared in one step, so afterwards
  // the tree shows no pending scroll, scroll in progress or pending edit.
  tree->Host().StopTimer(ScrollTimer);
  tree->Host().StopTimer(EditTimer);
  tree->ChangeTreeState({}, {stScrollPending, stScrolling, stEditPending});
}
// The application's hint cycle takes over, as over any control: the tree
// answers its hint questions for the header's columns.
void ShowHint(TBaseNodeTree* tree, TPoint p) {
  if (Application) Application->HintMouseMessage(tree, p);
}
void ShowPopupMenu(TBaseNodeTree* tree, TPopupMenu* menu, TPoint screenPoint) {
  // The popup component is set before Popup so the menu reports the tree as its source.
  menu->SetPopupComponent(tree);
  menu->Popup(screenPoint.X, screenPoint.Y);
}
// A fixed 4-pixel threshold, independent of system settings.
int32_t DragThreshold(const TBaseNodeTree*) { return 4; }

void HeaderClicked(TBaseNodeTree* tree, const TColumnHitInfo& info) { tree->HeaderClicked(info); }
void HeaderDblClicked(TBaseNodeTree* tree, const TColumnHitInfo& info) { tree->HeaderDblClicked(info); }
bool ColumnSizingQuery(TBaseNodeTree* tree, TPoint p, TColumnIndex column, bool allowed) {
  TNTHeader& h = headerOf(tree);
  // allowed is a local copy. The handler can change it only if it takes it by reference, and the
  // final value is returned; with no handler the input comes back.
  if (h.OnColumnSizingQuery) h.OnColumnSizingQuery(&h, p, column, allowed);
  return allowed;
}
// Tests only that a handler is assigned; it draws nothing.
bool HasHeaderCellDraw(const TBaseNodeTree* tree) { return static_cast<bool>(tree->OnHeaderCellDraw); }
bool HasAdvancedHeaderDraw(const TBaseNodeTree* tree) {
  // Advanced drawing needs both handlers: one to query the elements, one to draw them.
  return tree->OnHeaderElementsQuery && tree->OnHeaderDrawElements;
}
void HeaderCellDraw(TBaseNodeTree* tree, TCanvas& canvas, TNodeTreeColumn* column, const TRect& r, bool hover,
                    bool pressed, TNTDropMarkMode dropMark) {
  tree->HeaderCellDraw(canvas, column->Index(), r, hover, pressed, dropMark);
}
void HeaderElementsQuery(TBaseNodeTree* tree, THeaderPaintInfo& info, TColumnPaintParts& parts) {
  tree->HeaderElementsQuery(info, parts);
}
void HeaderDrawElements(TBaseNodeTree* tree, THeaderPaintInfo& info, TColumnPaintParts parts) {
  tree->HeaderDrawElements(info, parts);
}
void HeaderColumnMoved(TBaseNodeTree* tree, TColumnIndex column, TColumnPosition oldPosition) {
  // The position is narrowed to int32_t for the tree's handler.
  tree->HeaderColumnMoved(column, static_cast<int32_t>(oldPosition));
}
void HeaderColumnDroppedOutside(TBaseNodeTree* tree, TColumnIndex column, TPoint screenPoint) {
  tree->HeaderColumnDroppedOutside(column, screenPoint);
}
bool HeaderColumnMoveQuery(TBaseNodeTree* tree, TColumnIndex column) { return tree->HeaderColumnMoveQuery(column); }
void HeaderButtonDown(TBaseNodeTree* tree, TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  tree->HeaderButtonDown(button, shift, x, y);
}
void HeaderButtonUp(TBaseNodeTree* tree, TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  tree->HeaderButtonUp(button, shift, x, y);
}
void HeaderPointerMove(TBaseNodeTree* tree, TShiftState shift, int32_t x, int32_t y) {
  tree->HeaderPointerMove(shift, x, y);
}
void HeaderCursorQuery(TBaseNodeTree* tree, TCursor& cursor) { tree->HeaderCursorQuery(cursor); }

// The header hooks' events live on the header.
namespace {

template <class Event, class... Args>
void raise(TBaseNodeTree* tree, Event TNTHeader::*event, Args&&... args) {
  TNTHeader& h = headerOf(tree);
  if (h.*event) (h.*event)(&h, std::forward<Args>(args)...);
}

// Events whose last parameter is the answer, preset to "allowed".
template <class Event, class... Args>
bool ask(TBaseNodeTree* tree, Event TNTHeader::*event, Args&&... args) {
  // allowed is passed last as an lvalue, so the handler gets a bool reference it may set to false.
  // Without a handler the answer stays true.
  bool allowed = true;
  raise(tree, event, std::forward<Args>(args)..., allowed);
  return allowed;
}

}  // namespace

void AfterAutoFitColumn(TBaseNodeTree* tree, TColumnIndex column) {
  raise(tree, &TNTHeader::OnAfterAutoFitColumn, column);
}
void AfterAutoFitColumns(TBaseNodeTree* tree) { raise(tree, &TNTHeader::OnAfterAutoFitColumns); }
void AfterColumnWidthTracking(TBaseNodeTree* tree, TColumnIndex column) {
  raise(tree, &TNTHeader::OnAfterColumnWidthTracking, column);
}
void AfterHeightTracking(TBaseNodeTree* tree) { raise(tree, &TNTHeader::OnAfterHeightTracking); }
bool BeforeAutoFitColumn(TBaseNodeTree* tree, TColumnIndex column, int& smartType) {
  // Besides vetoing, the handler may change smartType through the reference.
  return ask(tree, &TNTHeader::OnBeforeAutoFitColumn, column, smartType);
}
void BeforeAutoFitColumns(TBaseNodeTree* tree, int& smartType) {
  raise(tree, &TNTHeader::OnBeforeAutoFitColumns, smartType);
}
void BeforeColumnWidthTracking(TBaseNodeTree* tree, TColumnIndex column, TShiftState shift) {
  raise(tree, &TNTHeader::OnBeforeColumnWidthTracking, column, shift);
}
void BeforeHeightTracking(TBaseNodeTree* tree, TShiftState shift) {
  raise(tree, &TNTHeader::OnBeforeHeightTracking, shift);
}
void CanSplitterResize(TBaseNodeTree* tree, TPoint p, bool& allowed) {
  // Uses the caller's allowed directly instead of ask, so the caller's preset is the default
  // answer.
  raise(tree, &TNTHeader::OnCanSplitterResize, p, allowed);
}
bool ColumnWidthDblClickResize(TBaseNodeTree* tree, TColumnIndex column, TShiftState shift, TPoint p) {
  return ask(tree, &TNTHeader::OnColumnWidthDblClickResize, column, shift, p);
}
bool ColumnWidthTracking(TBaseNodeTree* tree, TColumnIndex column, TShiftState shift, TPoint& trackPoint,
                         TPoint p) {
  return ask(tree, &TNTHeader::OnColumnWidthTracking, column, shift, trackPoint, p);
}
TPopupMenu* GetPopupMenu(TBaseNodeTree* tree, TColumnIndex column, TPoint p) {
  // Stays nullptr unless a handler supplies a menu; callers must test the result.
  TPopupMenu* menu = nullptr;
  raise(tree, &TNTHeader::OnGetPopupMenu, column, p, menu);
  return menu;
}
bool HeightTracking(TBaseNodeTree* tree, TPoint& p, TShiftState shift) {
  // p is passed by reference, so the handler may adjust it as well as veto.
  return ask(tree, &TNTHeader::OnHeightTracking, p, shift);
}
bool HeightDblClickResize(TBaseNodeTree* tree, TPoint& p, TShiftState shift) {
  return ask(tree, &TNTHeader::OnHeightDblClickResize, p, shift);
}

}  // namespace px::headertree
