// The tree as drop target and drag source: where a drop goes, which effect
// to suggest, the drag manager that receives the platform's drag calls,
// starting a drag of the selection, and the class library's own drag.
#include <QPixmap>
#include <algorithm>

#include "platform/gui/ClipboardFormats.h"
#include "platform/gui/Forms.h"
#include "ui/tree/NodeTrees.h"
#include "ui/tree/NodeTreesTransfer.h"

namespace px {

namespace {

// Builds the shift state for drag handlers. Modifier keys come from the platform key-state bits,
// but mouse buttons come from the tree's own button states and not from the MK_ button bits in
// keyState.
TShiftState shiftOfKeyState(int32_t keyState, const TNTTreeStates& states) {
  TShiftState shift;
  if (keyState & MK_SHIFT) shift.Include(ssShift);
  if (keyState & MK_CONTROL) shift.Include(ssCtrl);
  if (keyState & MK_ALT) shift.Include(ssAlt);
  if (states.Contains(stLeftButtonDown)) shift.Include(ssLeft);
  if (states.Contains(stMiddleButtonDown)) shift.Include(ssMiddle);
  if (states.Contains(stRightButtonDown)) shift.Include(ssRight);
  return shift;
}

}  // namespace

// ---------------------------------------------------------------------------
// TNTDragManager

TNTDragManager::TNTDragManager(TBaseNodeTree* tree) : ownerId_(NodeTreeId(tree)) {}

TNTDragManager::~TNTDragManager() = default;

// Keeps the incoming data object so GetDataObject returns it while the drag is over this tree. It
// also records which node tree, if any, the data object came from, so later drag-over and drop
// calls can pass that tree as the source.
HRESULT TNTDragManager::DragEnter(const IDataObjectRef& dataObject, int32_t keyState, TPoint pt, int32_t& effect) {
  dataObject_ = dataObject;
  isDropTarget_ = true;
  TBaseNodeTree* tree = Owner();
  if (!tree) {
    effect = DROPEFFECT_NONE;
    return E_UNEXPECTED;
  }
  dragSourceId_ = NodeTreeId(tree->SourceTreeOfDataObject(dataObject));
  return tree->OLEDragEnter(keyState, pt, effect);
}

// Always reports dsDragMove; the enter state was already reported through OLEDragEnter.
HRESULT TNTDragManager::DragOver(int32_t keyState, TPoint pt, int32_t& effect) {
  TBaseNodeTree* tree = Owner();
  if (!tree) {
    effect = DROPEFFECT_NONE;
    return E_UNEXPECTED;
  }
  return tree->OLEDragOver(GetDragSource(), keyState, dsDragMove, pt, effect);
}

// Clears the drop-target flag, source id and data object, so a later GetDataObject builds a fresh
// object instead of returning the foreign one.
HRESULT TNTDragManager::DragLeave() {
  if (TBaseNodeTree* tree = Owner()) tree->OLEDragLeave();
  isDropTarget_ = false;
  dragSourceId_ = 0;
  dataObject_ = nullptr;
  return S_OK;
}

// Returns E_UNEXPECTED when the owning tree is gone; the drop-target flag and data object are
// cleared either way.
HRESULT TNTDragManager::Drop(const IDataObjectRef& dataObject, int32_t keyState, TPoint pt, int32_t& effect) {
  TBaseNodeTree* tree = Owner();
  HRESULT result = E_UNEXPECTED;
  if (tree) result = tree->OLEDrop(dataObject, keyState, pt, effect);
  isDropTarget_ = false;
  dataObject_ = nullptr;
  return result;
}

// Escape, or both buttons held together, cancels the drag. Releasing both buttons drops. For
// example, with only the left button still down the drag continues (S_OK).
HRESULT TNTDragManager::QueryContinueDrag(bool escapePressed, int32_t keyState) {
  const bool left = keyState & MK_LBUTTON, right = keyState & MK_RBUTTON;
  if (escapePressed || (left && right)) return DRAGDROP_S_CANCEL;
  if (!left && !right) return DRAGDROP_S_DROP;
  return S_OK;
}

// Leaves the cursor choice to the platform's default drag cursors.
HRESULT TNTDragManager::GiveFeedback(int32_t) { return DRAGDROP_S_USEDEFAULTCURSORS; }

// While this tree is a drop target it returns the incoming object. Otherwise it uses the tree's
// DataObjectCreate result, and only when that is null does it fall back to a TNTDataObject for the
// tree.
IDataObjectRef TNTDragManager::GetDataObject() {
  if (dataObject_) return dataObject_;
  TBaseNodeTree* tree = Owner();
  if (!tree) return nullptr;
  if (IDataObjectRef custom = tree->DataObjectCreate()) return custom;
  return std::make_shared<TNTDataObject>(tree, false);
}

// ---------------------------------------------------------------------------
// The tree

INTDragManager* TBaseNodeTree::DragManager() {
  // Created lazily. DragManagerCreate may return null, in which case the stock TNTDragManager is
  // used.
  if (!dragManager_) {
    dragManager_ = DragManagerCreate();
    if (!dragManager_) dragManager_ = std::make_shared<TNTDragManager>(this);
  }
  return dragManager_.get();
}

TNTDragImage& TBaseNodeTree::DragImage() {
  // Fade and a transparency of 200 are set only when the image is first created; later changes
  // made by callers are kept.
  if (!dragImage_) {
    dragImage_ = std::make_unique<TNTDragImage>(this);
    dragImage_->Fade = true;
    dragImage_->Transparency = 200;
  }
  return *dragImage_;
}

// True only between a platform drag entering this tree and its leave or drop.
bool TBaseNodeTree::DragManagerReportsDragOver() {
  return dragManager_ && dragManager_->GetIsDropTarget();
}

// Registers or revokes the tree as a platform drop target according to moAcceptOLEDrop.
void TBaseNodeTree::UpdateOLEDropRegistration() {
  QWidget* w = Widget();
  // While loading the options are not final: Loaded registers.
  if (!w || !windowHost_ || IsLoading()) return;
  if (options_->MiscOptions().Contains(moAcceptOLEDrop)) {
    // Makes sure the manager exists before the cast. A manager that does not implement IDropTarget
    // is not registered, and no error is raised.
    DragManager();
    if (auto target = std::dynamic_pointer_cast<IDropTarget>(dragManager_))
      RegisterDragDrop(w, target);
  } else {
    RevokeDragDrop(w);
  }
}

// Subtracts the children's client offset so the point matches the space used by hit tests and
// display rects.
TPoint TBaseNodeTree::ScreenToTreeClient(TPoint p) const { return ScreenToClient(p) - clientOffsetForChildren(); }

// Mutates hitInfo: with moNodeOnMainColumnOnly, a hit counts only on a full-row drop, or on the
// label or an icon in the main column; any other hit has its node cleared and yields dmNowhere.
TNTDropMode TBaseNodeTree::DetermineDropPosition(TPoint p, THitInfo& hitInfo, TRect& nodeRect) {
  const TNTMiscOptions misc = options_->MiscOptions();
  const THitPositions& at = hitInfo.HitPositions;
  const bool rowHit = at.Contains(hiOnItem) &&
                      (misc.Contains(moFullRowDrop) || options_->SelectionOptions().Contains(slFullRowSelect));
  const bool labelOrImage = at.Contains(hiOnItemLabel) || at.Contains(hiOnNormalIcon) || at.Contains(hiOnStateIcon);
  if (misc.Contains(moNodeOnMainColumnOnly) && !rowHit &&
      (!labelOrImage || hitInfo.HitColumn != header_->MainColumn()))
    hitInfo.HitNode = nullptr;
  if (!hitInfo.HitNode) return dmNowhere;
  // Off the label and images, with drop marks shown, the node's vertical midpoint decides. For
  // example, Top 40 and Bottom 58 give 49: y 45 is dmAbove and y 52 is dmBelow.
  if (!labelOrImage && options_->PaintOptions().Contains(poShowDropmark))
    return p.Y < (nodeRect.Top + nodeRect.Bottom) / 2 ? dmAbove : dmBelow;
  return dmOnNode;
}

// The default effect is move for a drag from this same tree and copy for any other source, when
// allowed; otherwise the whole allowed mask is kept. Modifier keys then override it: Ctrl+Shift
// links, Ctrl copies, Shift moves and Alt links. Each override applies only if allowed, so from
// another tree with only copy allowed, Shift still yields copy.
int32_t TBaseNodeTree::ProposeDropEffect(TObject* source, TShiftState shift, TPoint, int32_t allowedEffects) {
  int32_t d = allowedEffects;
  if (source == this) {
    if (allowedEffects & DROPEFFECT_MOVE) d = DROPEFFECT_MOVE;
  } else if (allowedEffects & DROPEFFECT_COPY) {
    d = DROPEFFECT_COPY;
  }
  auto pick = [&](int32_t wanted) { return (allowedEffects & wanted) ? wanted : d; };
  const bool ctrl = shift.Contains(ssCtrl), sh = shift.Contains(ssShift), alt = shift.Contains(ssAlt);
  if (ctrl && sh) return pick(DROPEFFECT_LINK);
  if (ctrl) return pick(DROPEFFECT_COPY);
  if (sh) return pick(DROPEFFECT_MOVE);
  if (alt) return pick(DROPEFFECT_LINK);
  return d;
}

HRESULT TBaseNodeTree::OLEDragEnter(int32_t keyState, TPoint pt, int32_t& effect) {
  try {
    // Resets auto-scroll bookkeeping so a new drag starts without a pending scroll.
    autoScrollStarted_ = false;
    autoScrollStart_ = 0;
    const TShiftState shift = shiftOfKeyState(keyState, states_);
    const TPoint p = ScreenToTreeClient(pt);
    TBaseNodeTree* source = DragManager()->GetDragSource();
    // On entry, effect holds the platform's allowed effects; it is replaced by the proposal before
    // handlers see it.
    effect = ProposeDropEffect(source, shift, p, effect);
    // Handlers get the previous DropMode here, because the new one is only computed after they
    // accept.
    if (DragOverQuery(source, shift, dsDragEnter, p, DropMode, effect)) {
      THitInfo hit;
      GetHitTestInfoAt(p.X, p.Y, true, hit);
      if (hit.HitNode) {
        dropTargetNode_ = hit.HitNode;
        const TRect r = GetDisplayRect(hit.HitNode, header_->MainColumn(), false);
        // Unlike DetermineDropPosition, entry uses the main column's rect and ignores
        // poShowDropmark. Anything not on the label or a full-row hit becomes above or below by
        // the midpoint.
        const bool onNode = hit.HitPositions.Contains(hiOnItemLabel) ||
                            (hit.HitPositions.Contains(hiOnItem) &&
                             (options_->MiscOptions().Contains(moFullRowDrop) ||
                              options_->SelectionOptions().Contains(slFullRowSelect)));
        DropMode = onNode ? dmOnNode : p.Y < (r.Top + r.Bottom) / 2 ? dmAbove : dmBelow;
      } else {
        DropMode = dmNowhere;
      }
    } else {
      effect = DROPEFFECT_NONE;
    }
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TBaseNodeTree::OLEDragOver(TObject* source, int32_t keyState, TDragState state, TPoint pt,
                                   int32_t& effect) {
  try {
    const TPoint p = ScreenToTreeClient(pt);
    // The drag picture travels with the drag (the drag manager's helper), so
    // scrolling may update the whole window.
    const TNTScrollDirections directions = ComputeScrollDirections(p.X, p.Y);
    int32_t dx = 0, dy = 0;
    // Scrolls up only while content lies above the view, meaning offsetY_ is negative. The step is
    // VerticalIncrement capped at the client height; for example, an increment of 20 with a height
    // of 300 gives dy 20.
    if (directions.Contains(sdUp) && offsetY_ < 0) dy = std::min<int32_t>(VerticalIncrement, ClientHeight());
    // ClientHeight - offsetY_ is the visible bottom in tree space. For example, a height of 300,
    // offsetY_ -100 and rangeY_ 500 give 400 < 500, so the view scrolls down.
    if (directions.Contains(sdDown) && ClientHeight() - offsetY_ < rangeY_)
      dy = -std::min<int32_t>(VerticalIncrement, ClientHeight());
    if (directions.Contains(sdLeft) && effectiveOffsetX_ > 0) dx = HorizontalIncrement;
    if (directions.Contains(sdRight) && ClientWidth() + effectiveOffsetX_ < rangeX_) dx = -HorizontalIncrement;
    // A larger offset shows more of the left right to left.
    if (UseRightToLeftAlignment()) dx = -dx;
    bool scrolled = false;
    // SetScrollOffset reports whether the view actually moved; that result decides
    // DROPEFFECT_SCROLL below.
    if (dx != 0 || dy != 0) scrolled = SetScrollOffset({offsetX_ + dx, offsetY_ + dy}, DefaultScrollUpdateFlags);

    const TShiftState shift = shiftOfKeyState(keyState, states_);
    THitInfo hit;
    GetHitTestInfoAt(p.X, p.Y, true, hit);
    // The whole-node rect (NoColumn) supplies the midpoint for the above or below decision.
    TRect r = hit.HitNode ? GetDisplayRect(hit.HitNode, NoColumn, false) : TRect{};
    const TNTDropMode newMode = DetermineDropPosition(p, hit, r);
    // Repaints and timer work happen only when the target node or drop mode changes.
    if (hit.HitNode != dropTargetNode_ || newMode != DropMode) {
      DropMode = newMode;
      // Same node but a new mode: only that node is repainted, so its drop mark moves.
      if (hit.HitNode == dropTargetNode_) {
        if (hit.HitNode) InvalidateNode(hit.HitNode);
      } else {
        // A new target restarts the auto-expand delay. It is started only for nodes that have
        // children when auDropExpand is on.
        StopTimer(ExpandTimer);
        PNTNode old = dropTargetNode_;
        dropTargetNode_ = hit.HitNode;
        if (focusedColumn_ < 0) focusedColumn_ = header_->MainColumn();
        if (old) InvalidateNode(old);
        if (dropTargetNode_) InvalidateNode(dropTargetNode_);
        if (dropTargetNode_ && options_->AutoOptions().Contains(auDropExpand) &&
            dropTargetNode_->Has(nsHasChildren) && HandleAllocated())
          host_->StartTimer(ExpandTimer, AutoExpandDelay);
      }
    }
    // Flushes pending paints so drop marks show while the drag is running.
    if (HandleAllocated()) host_->UpdateWindow();
    effect = ProposeDropEffect(source, shift, p, effect);
    // Handlers see the freshly computed mode. A refusal yields DROPEFFECT_NONE, yet the scroll bit
    // is still added afterwards.
    if (!DragOverQuery(source, shift, state, p, newMode, effect)) effect = DROPEFFECT_NONE;
    if (scrolled) effect |= DROPEFFECT_SCROLL;
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

void TBaseNodeTree::OLEDragLeave() {
  StopTimer(ExpandTimer);
  if (dropTargetNode_) InvalidateNode(dropTargetNode_);
  dropTargetNode_ = nullptr;
  if (HandleAllocated()) host_->UpdateWindow();
  int32_t effect = DROPEFFECT_NONE;
  // Handlers are told of the leave with no source, no shift state and the origin as point.
  DragOverQuery(nullptr, {}, dsDragLeave, {0, 0}, DropMode, effect);
}

HRESULT TBaseNodeTree::OLEDrop(const IDataObjectRef& dataObject, int32_t keyState, TPoint pt, int32_t& effect) {
  HRESULT result = S_OK;
  StopTimer(ExpandTimer);
  StopTimer(ScrollTimer);
  // Auto-scroll must not continue after the drop.
  ChangeTreeState({}, {stScrollPending, stScrolling});
  TBaseNodeTree* source = DragManager()->GetDragSource();
  // Runs the drag-over logic once more at the drop point to refresh the target node, DropMode and
  // the final effect.
  if (Failed(OLEDragOver(source, keyState, dsDragMove, pt, effect))) {
    result = E_FAIL;
  } else {
    // The scroll bit only describes feedback; it is removed before deciding whether anything was
    // dropped.
    effect &= ~DROPEFFECT_SCROLL;
    if (effect != DROPEFFECT_NONE) {
      try {
        const TShiftState shift = shiftOfKeyState(keyState, states_);
        const TPoint p = ScreenToTreeClient(pt);
        std::vector<std::string> formats;
        IEnumFORMATETCRef e;
        // Collects the data object's format names in enumeration order for the Dropped handler; a
        // missing object or enumerator leaves the list empty.
        if (dataObject && dataObject->EnumFormatEtc(DATADIR_GET, e) == S_OK && e) {
          e->Reset();
          TFormatEtc etc;
          uint32_t fetched = 0;
          while (e->Next(1, &etc, &fetched) == S_OK && fetched == 1)
            formats.push_back(GetClipboardFormatName(etc.cfFormat));
        }
        Dropped(source, dataObject.get(), formats, shift, p, effect, DropMode);
      } catch (const std::exception& ex) {
        // The exception is reported to the application and not rethrown; the drop then returns
        // E_UNEXPECTED.
        if (Application) Application->HandleException(ex);
        result = E_UNEXPECTED;
      }
    }
    // A drop that handlers refused, or left at no effect, reports E_FAIL to the platform.
    if (result == S_OK && effect == DROPEFFECT_NONE) result = E_FAIL;
  }
  // The target highlight is cleared on every path, including failures.
  if (dropTargetNode_) InvalidateNode(dropTargetNode_);
  dropTargetNode_ = nullptr;
  return result;
}

void TBaseNodeTree::ExpandDropTarget() {
  // Stopping the timer makes each wait expand at most once. Only collapsed nodes with children are
  // toggled.
  StopTimer(ExpandTimer);
  if (dropTargetNode_ && HasChildren(dropTargetNode_) && !dropTargetNode_->Has(nsExpanded)) {
    ToggleNode(dropTargetNode_);
    if (HandleAllocated()) host_->UpdateWindow();
  }
}

void TBaseNodeTree::PrepareDragImage(TPoint hotSpot, const IDataObjectRef& dataObject) {
  if (!DragImageEnabled()) return;
  // Clamped to at least one pixel so the bitmap is never empty.
  const int32_t w = std::max(1, DragWidth), h = std::max(1, DragHeight);
  // The drag size centred on the hot spot, in tree coordinates; what lies
  // before the tree's origin stays empty in the image.
  TRect source = Rect(ClientToTreeX(hotSpot.X) - w / 2, hotSpot.Y - offsetY_ - h / 2, 0, 0);
  // Right and Bottom are set before clipping. For example, Left -20 with w 200 gives Right 180,
  // clipped.X 20 and Left 0, so columns 0..180 are painted 20 pixels into the image.
  source.Right = source.Left + w;
  source.Bottom = source.Top + h;
  TPoint clipped{0, 0};
  if (source.Left < 0) clipped.X = -source.Left, source.Left = 0;
  if (source.Top < 0) clipped.Y = -source.Top, source.Top = 0;
  TBitmap image(w, h, pf32bit);
  // The tree colour fills the background and is also used as the colour key below, so unpainted
  // areas drop out of the drag picture.
  image.Canvas().Brush().SetColor(Color());
  image.Canvas().FillRect(Rect(0, 0, w, h));
  // Only selected nodes are painted, with selection drawn.
  TNTPaintElements options{peSelectedOnly, peSelection};
  if (DragImageKind == diMainColumnOnly) options.Include(peMainColumnOnly);
  PaintTree(image.Canvas(), source, clipped, options, pf32bit);
  TNTDragImage& dragImage = DragImage();
  dragImage.ColorKey = Color();
  const TPoint imageHot{w / 2, h / 2};
  // The image's centre (w/2, h/2) is placed on the hot spot's screen position.
  dragImage.PrepareDrag(image, ClientToScreen(hotSpot + clientOffsetForChildren()) - imageHot, imageHot, dataObject);
}

void TBaseNodeTree::StartOLEDrag(TPoint p) {
  // Ends editing and hot tracking so neither interferes with the drag.
  CancelCellEdit();
  if (hotNode_) {
    InvalidateNode(hotNode_);
    hotNode_ = nullptr;
  }
  // A focused but unselected node is added to the selection so it is part of what is dragged.
  if (focusedNode_ && !focusedNode_->Has(nsSelected)) {
    InternalAddNodeToSelection(focusedNode_, false);
    InvalidateNode(focusedNode_);
  }
  if (HandleAllocated()) host_->UpdateWindow();
  // The sorted selection snapshot lasts for the whole drag and is cleared in finish.
  dragSelection_ = GetSortedSelection(true);
  ChangeTreeState({stOLEDragging}, {stClearPending, stOLEDragPending});
  {
    // The drag between controls gets its start notice too; a drag object
    // its handler makes has no use in this drag.
    TDragObject* given = nullptr;
    DoStartDrag(given);
    // Any drag object the handler gave is deleted here. stDragObjectGiven is cleared later through
    // DoEndDrag, because stOLEDragging is still set at that point.
    delete given;
  }
  int32_t effect = DROPEFFECT_NONE;
  // Runs on both normal and exceptional exits. DoEndDrag must come before clearing stOLEDragging,
  // or FinishVCLDrag would do nothing.
  auto finish = [&] {
    TPoint cursor{0, 0};
    host_->CursorPos(cursor);
    DoEndDrag(nullptr, cursor.X, cursor.Y);
    if (dragImage_) dragImage_->EndDrag();
    // Moved nodes are deleted only for an actual move result when auDeleteMovedNodes is set.
    if (effect == DROPEFFECT_MOVE && options_->AutoOptions().Contains(auDeleteMovedNodes)) DeleteSelectedNodes();
    ChangeTreeState({}, {stOLEDragging});
    dragSelection_.clear();
  };
  try {
    IDataObjectRef dataObject = DragManager()->GetDataObject();
    PrepareDragImage(p, dataObject);
    DropMode = dmOnNode;
    int32_t allowed = 0;
    if (DragOperations.Contains(doCopy)) allowed |= DROPEFFECT_COPY;
    if (DragOperations.Contains(doMove)) allowed |= DROPEFFECT_MOVE;
    if (DragOperations.Contains(doLink)) allowed |= DROPEFFECT_LINK;
    // An empty DragOperations set offers copy, move and link.
    if (allowed == 0) allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    RunOLEDragLoop(allowed, dataObject, effect);
    DragManager()->ForceHelperLeave();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TBaseNodeTree::RunOLEDragLoop(int32_t allowedEffects, const IDataObjectRef& dataObject, int32_t& effect) {
  effect = DROPEFFECT_NONE;
  QWidget* w = Widget();
  // Without a widget or host the drag does not run, and the effect stays DROPEFFECT_NONE.
  if (!w || !windowHost_) return;
  DragManager();
  // Null when the manager does not implement IDropSource.
  auto dropSource = std::dynamic_pointer_cast<IDropSource>(dragManager_);
  QPixmap picture;
  TPoint hotSpot{0, 0};
  // A picture is passed only once PrepareDragImage has prepared one; otherwise null is passed.
  if (dragImage_ && dragImage_->States() & disPrepared) {
    picture = QPixmap::fromImage(dragImage_->ComposedImage());
    hotSpot = dragImage_->HotSpot();
  }
  DoDragDrop(w, dataObject, dropSource.get(), allowedEffects, effect, picture.isNull() ? nullptr : &picture, hotSpot);
}

void TBaseNodeTree::BeginDrag(bool immediate, int32_t threshold) {
  // With dtVCL the pending or active state is set before the base class begins its own drag.
  if (DragType == dtVCL) {
    if (threshold >= 0) DragThreshold = threshold;
    ChangeTreeState({immediate ? stVCLDragging : stVCLDragPending}, {});
    TCustomControl::BeginDrag(immediate, threshold);
    return;
  }
  // Repeated calls while an OLE drag is pending or running are ignored.
  if (states_.Contains(stOLEDragPending) || states_.Contains(stOLEDragging)) return;
  if (threshold >= 0) DragThreshold = threshold;
  if (immediate) {
    TPoint p = lastClickPos_;
    // Starts from lastClickPos_, which the host's cursor position then overwrites.
    host_->CursorPos(p);
    StartOLEDrag(p);
  } else {
    // A deferred drag waits until BeginDragOperation starts it.
    ChangeTreeState({stOLEDragPending}, {});
  }
}

void TBaseNodeTree::BeginDragOperation(TPoint p) {
  // Starts a pending OLE drag. Otherwise it requests a deferred one, which for dtVCL goes through
  // the base class drag.
  if (states_.Contains(stOLEDragPending))
    StartOLEDrag(p);
  else
    BeginDrag(false);
}

// ---------------------------------------------------------------------------
// The drag between controls

void TBaseNodeTree::DoStartDrag(TDragObject*& dragObject) {
  TCustomControl::DoStartDrag(dragObject);
  // Records that a handler supplied its own drag object; CMDrag then passes that object rather
  // than the dragged control.
  if (dragObject) ChangeTreeState({stDragObjectGiven}, {});
}

void TBaseNodeTree::DoEndDrag(TObject* target, int32_t x, int32_t y) {
  TCustomControl::DoEndDrag(target, x, y);
  FinishVCLDrag();
}

void TBaseNodeTree::DragCanceled() {
  TCustomControl::DragCanceled();
  FinishVCLDrag();
}

void TBaseNodeTree::FinishVCLDrag() {
  // Acts only while some drag state is set, so a second call after the states are cleared does
  // nothing.
  if (!states_.Contains(stOLEDragging) && !states_.Contains(stVCLDragging) && !states_.Contains(stVCLDragPending) &&
      !states_.Contains(stVCLDragFinished))
    return;
  const bool right = states_.Contains(stRightButtonDown), middle = states_.Contains(stMiddleButtonDown);
  ChangeTreeState({}, {stDragObjectGiven, stVCLDragging, stVCLDragPending, stVCLDragFinished});
  TPoint p{0, 0};
  host_->CursorPos(p);
  // Sends a button-up for the held button (right first, then middle, else left) so the tree's
  // button-up handling runs. Cursor coordinates are packed X low and Y high; for example, (10, 20)
  // becomes 0x0014000A.
  TMessage up{right ? WM_RBUTTONUP : middle ? WM_MBUTTONUP : WM_LBUTTONUP, 0,
              static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(p.Y)) << 16) |
                                  static_cast<uint16_t>(p.X)),
              0};
  Perform(up.Msg, up.WParam, up.LParam);
}

void TBaseNodeTree::CMDrag(TMessage& m) {
  auto* rec = reinterpret_cast<TDragRec*>(m.LParam);
  // Docking drags and a missing record go to the base handling.
  if (!rec || rec->Docking) {
    TCustomControl::WndProc(m);
    return;
  }
  // Handlers see the dragged control, unless this tree's own start-drag
  // handler gave a drag object of its own.
  TObject* source = rec->Source;
  if (auto* control = dynamic_cast<TDragControlObject*>(source); control && !states_.Contains(stDragObjectGiven))
    source = control->Control();
  const TPoint p = ScreenToTreeClient(rec->Pos);
  TShiftState shift;
  // Modifier keys are read directly because the drag record carries no key state; a negative value
  // means the key is down.
  if (GetKeyState(VK_SHIFT) < 0) shift.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) shift.Include(ssCtrl);
  if (GetKeyState(VK_MENU) < 0) shift.Include(ssAlt);
  switch (static_cast<TDragMessage>(m.WParam)) {
    case dmDragEnter:
    case dmDragLeave:
    case dmDragMove: {
      const auto message = static_cast<TDragMessage>(m.WParam);
      TDragState state = dsDragMove;
      if (message == dmDragEnter) {
        ChangeTreeState({stVCLDragging}, {});
        state = dsDragEnter;
      } else if (message == dmDragLeave) {
        ChangeTreeState({stVCLDragFinished}, {stVCLDragging});
        state = dsDragLeave;
      } else {
        // Only move messages auto-scroll.
        CheckAutoScroll(p.X, p.Y);
      }
      // Every drag between controls is offered copy and move.
      int32_t effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
      THitInfo hit;
      GetHitTestInfoAt(p.X, p.Y, true, hit);
      TRect r = hit.HitNode ? GetDisplayRect(hit.HitNode, NoColumn, false) : TRect{};
      // The leave that comes before a drop passes here too: it keeps the
      // node and position under the pointer for the drop.
      const TNTDropMode mode = DetermineDropPosition(p, hit, r);
      const bool accepted = DragOverQuery(source, shift, state, p, mode, effect);
      if (hit.HitNode != dropTargetNode_) {
        if (dropTargetNode_) InvalidateNode(dropTargetNode_);
        dropTargetNode_ = hit.HitNode;
        if (dropTargetNode_) InvalidateNode(dropTargetNode_);
      }
      DropMode = mode;
      // Kept for dmDragDrop, since the leave clears the visible target first.
      lastVCLDropTarget_ = dropTargetNode_;
      lastDropEffect_ = accepted ? effect : DROPEFFECT_NONE;
      if (state == dsDragLeave) {
        if (dropTargetNode_) InvalidateNode(dropTargetNode_);
        dropTargetNode_ = nullptr;
      }
      // A non-zero result tells the drag that this tree accepts.
      m.Result = lastDropEffect_ != DROPEFFECT_NONE ? 1 : 0;
      break;
    }
    case dmDragDrop: {
      if (dropTargetNode_) InvalidateNode(dropTargetNode_);
      // Restores the node remembered from the last enter, move or leave.
      dropTargetNode_ = lastVCLDropTarget_;
      auto clear = [&] {
        if (dropTargetNode_) InvalidateNode(dropTargetNode_);
        dropTargetNode_ = nullptr;
        lastVCLDropTarget_ = nullptr;
      };
      try {
        int32_t effect = lastDropEffect_;
        // Drops between controls pass no data object and no formats, together with the last
        // accepted effect.
        Dropped(source, nullptr, {}, shift, p, effect, DropMode);
      } catch (...) {
        clear();
        throw;
      }
      clear();
      break;
    }
    case dmFindTarget:
      // Claims this tree as the target; a pending drag becomes active and cancels pending clear
      // and edit actions.
      m.Result = reinterpret_cast<LRESULT>(static_cast<TControl*>(this));
      if (states_.Contains(stVCLDragPending))
        ChangeTreeState({stVCLDragging}, {stClearPending, stEditPending, stVCLDragPending});
      break;
    default:
      TCustomControl::WndProc(m);
      break;
  }
}

}  // namespace px
