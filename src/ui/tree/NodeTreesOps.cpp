// Options, property setters, check states, expanding and collapsing, moving,
// reinitialising, editing entry points, repaint requests, sorting, ranges,
// scroll bars and scrolling.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/gui/Forms.h"
#include "ui/tree/NodeTrees.h"

namespace px {

// ---------------------------------------------------------------------------
// Option sets

void TCustomNodeTreeOptions::SetPaintOptions(TNTPaintOptions value) {
  // Turning fixed indent on also forces show-root on. The test runs before the equality check, so
  // the forced flag counts as a change even when the caller passed the old set plus only
  // poFixedIndent.
  if (value.Contains(poFixedIndent) && !paintOptions_.Contains(poFixedIndent)) value.Include(poShowRoot);
  if (value == paintOptions_) return;
  TNTPaintOptions old = paintOptions_;
  paintOptions_ = value;
  // The owner gets the old and new sets so it can react to single flags. While the owner is
  // loading, no notification goes out.
  if (owner_ && !owner_->IsLoading()) owner_->PaintOptionsChanged(old, value);
}

void TCustomNodeTreeOptions::SetAutoOptions(TNTAutoOptions value) {
  if (value == autoOptions_) return;
  TNTAutoOptions old = autoOptions_;
  autoOptions_ = value;
  if (owner_ && !owner_->IsLoading()) owner_->AutoOptionsChanged(old, value);
}

void TCustomNodeTreeOptions::SetSelectionOptions(TNTSelectionOptions value) {
  if (value == selectionOptions_) return;
  TNTSelectionOptions old = selectionOptions_;
  selectionOptions_ = value;
  // Unlike the other option setters, this one notifies the owner even while it is loading, so the
  // selection is cleared or the focus column reset during streaming too.
  if (owner_) owner_->SelectionOptionsChanged(old, value);
}

void TCustomNodeTreeOptions::SetMiscOptions(TNTMiscOptions value) {
  if (value == miscOptions_) return;
  TNTMiscOptions old = miscOptions_;
  miscOptions_ = value;
  if (owner_ && !owner_->IsLoading()) owner_->MiscOptionsChanged(old, value);
}

// Each set goes through its setter, so the owner's change handlers run for every set that differs.
// ExportFilter is copied directly. Any other source type falls back to the base Assign.
void TCustomNodeTreeOptions::Assign(const TPersistent* source) {
  if (auto* other = dynamic_cast<const TCustomNodeTreeOptions*>(source)) {
    SetPaintOptions(other->paintOptions_);
    SetAnimationOptions(other->animationOptions_);
    SetAutoOptions(other->autoOptions_);
    SetSelectionOptions(other->selectionOptions_);
    SetMiscOptions(other->miscOptions_);
    ExportFilter = other->ExportFilter;
    return;
  }
  TPersistent::Assign(source);
}

// Reacts only to the flags that changed. Filtered-node visibility changes heights and counts.
// Theme flags need a window handle. Child placement invalidates the row cache. A full repaint
// follows whenever a handle exists.
void TBaseNodeTree::PaintOptionsChanged(TNTPaintOptions oldOptions, TNTPaintOptions newOptions) {
  if (oldOptions.Contains(poShowFilteredNodes) != newOptions.Contains(poShowFilteredNodes)) {
    // Filtered nodes join or leave the display: their own heights and their
    // places in the visible count follow.
    InterruptValidation();
    bool show = newOptions.Contains(poShowFilteredNodes);
    BeginUpdate();
    try {
      // Every node is walked without initialising it. Only nodes flagged nsFilteredOut are
      // touched, and only fully visible ones change visibleCount_.
      for (PNTNode run = GetFirstNoInit(); run; run = GetNextNoInit(run)) {
        if (!run->Has(nsFilteredOut)) continue;
        if (FullyVisible(run)) {
          if (show)
            ++visibleCount_;
          else
            --visibleCount_;
        }
        // Only the node's own row height moves, not its subtree. Its children stay laid out either
        // way.
        AdjustTotalHeight(run, show ? run->NodeHeight : -static_cast<int64_t>(run->NodeHeight), true);
      }
      states_.Include(stVisibilityChanged);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  if (HandleAllocated() && (oldOptions.Contains(poUseThemes) != newOptions.Contains(poUseThemes) ||
                            oldOptions.Contains(poExplorerTheme) != newOptions.Contains(poExplorerTheme))) {
    applyThemeStates();
  }
  // Placing children above their parent changes the vertical order of rows, so the position cache
  // is rebuilt. While updating, the rebuild is left to the end of the update.
  if (oldOptions.Contains(poChildrenAbove) != newOptions.Contains(poChildrenAbove)) {
    InvalidateCache();
    if (!IsUpdating()) ValidateCache();
  }
  if (HandleAllocated()) Invalidate();
}

// The style draws buttons (and the explorer look) only while themes are asked
// for, or forced on; the button pictures follow.
void TBaseNodeTree::applyThemeStates() {
  // forceThemed_ turns on stThemed even without poUseThemes, but it always keeps stExplorerThemed
  // off. The button images are rebuilt after every call, whatever changed.
  const TNTPaintOptions po = options_->PaintOptions();
  if (po.Contains(poUseThemes) || forceThemed_) {
    ChangeTreeState({stThemed}, {});
    if (!forceThemed_ && po.Contains(poExplorerTheme))
      ChangeTreeState({stExplorerThemed}, {});
    else
      ChangeTreeState({}, {stExplorerThemed});
  } else {
    ChangeTreeState({}, {stThemed, stExplorerThemed});
  }
  buildButtonImages();
}

void TBaseNodeTree::AutoOptionsChanged(TNTAutoOptions oldOptions, TNTAutoOptions newOptions) {
  // Only auSpanColumns affects the display immediately. The other auto options are read when they
  // are used.
  if (oldOptions.Contains(auSpanColumns) != newOptions.Contains(auSpanColumns) && HandleAllocated()) Invalidate();
}

void TBaseNodeTree::SelectionOptionsChanged(TNTSelectionOptions oldOptions, TNTSelectionOptions newOptions) {
  // The selection is cleared when multiselect is switched either way, or when a level or sibling
  // constraint is newly switched on. Switching a constraint off keeps the selection.
  if (oldOptions.Contains(slMultiSelect) != newOptions.Contains(slMultiSelect) ||
      (newOptions.Contains(slLevelSelectConstraint) && !oldOptions.Contains(slLevelSelectConstraint)) ||
      (newOptions.Contains(slSiblingSelectConstraint) && !oldOptions.Contains(slSiblingSelectConstraint)))
    ClearSelection();
  // Without extended focus, the focused column is always the header's main column. A repaint is
  // needed only when extended focus was on before and the focus sat on a later column.
  if (!newOptions.Contains(slExtendedFocus)) {
    TColumnIndex main = header_->MainColumn();
    if (focusedColumn_ > 0 && oldOptions.Contains(slExtendedFocus)) {
      focusedColumn_ = main;
      Invalidate();
    }
    focusedColumn_ = main;
  }
}

void TBaseNodeTree::MiscOptionsChanged(TNTMiscOptions oldOptions, TNTMiscOptions newOptions) {
  if (oldOptions.Contains(moCheckSupport) != newOptions.Contains(moCheckSupport)) Invalidate();
  // OLE drop registration follows the option, so toggling it registers or unregisters the window
  // as a drop target.
  if (oldOptions.Contains(moAcceptOLEDrop) != newOptions.Contains(moAcceptOLEDrop)) UpdateOLEDropRegistration();
}

// ---------------------------------------------------------------------------
// Simple setters

void TBaseNodeTree::SetDefaultNodeHeight(Cardinal value) {
  // A zero height falls back to 18. Anything above 65535 is clamped, because the root's NodeHeight
  // field is a Word. For example, 70000 becomes 65535.
  if (value == 0) value = 18;
  value = std::min<Cardinal>(value, 65535);
  if (value == defaultNodeHeight_) return;
  // The root's own row height changes, so the total height moves by the difference. Going from 18
  // to 24 adds 6.
  int64_t diff = static_cast<int64_t>(value) - defaultNodeHeight_;
  defaultNodeHeight_ = value;
  root_->NodeHeight = static_cast<Word>(value);
  AdjustTotalHeight(root_, diff, true);
  InvalidateCache();
  // The focused node is kept in view after the change, centred when slCenterScrollIntoView is set.
  if (!IsUpdating() && HandleAllocated() && !IsLoading()) {
    ValidateCache();
    UpdateScrollBars(true);
    if (focusedNode_)
      ScrollIntoView(focusedNode_, options_->SelectionOptions().Contains(slCenterScrollIntoView), true);
    Invalidate();
  }
}

void TBaseNodeTree::SetIndent(Cardinal value) {
  if (value == indent_) return;
  indent_ = value;
  // The indent changes how wide every row is, so the horizontal range and the scroll bars are
  // recomputed.
  if (!IsLoading() && !IsUpdating() && HandleAllocated()) {
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseNodeTree::SetMargin(int32_t value) {
  if (value == margin_) return;
  margin_ = value;
  if (HandleAllocated() && !IsLoading()) Invalidate();
}

void TBaseNodeTree::SetNodeAlignment(Byte value) {
  if (value == nodeAlignment_) return;
  nodeAlignment_ = value;
  if (HandleAllocated() && !IsLoading()) Invalidate();
}

// The equality test runs on the raw value. A negative value is stored as 0, and the vertical range
// is recomputed at once.
void TBaseNodeTree::SetBottomSpace(int32_t value) {
  if (value == bottomSpace_) return;
  bottomSpace_ = std::max(value, 0);
  UpdateVerticalScrollBar(true);
}

// Values below -1 are clamped to -1. While loading or designing, the size is only stored.
void TBaseNodeTree::SetNodeDataSize(int32_t value) {
  if (value < -1) value = -1;
  if (value == nodeDataSize_) return;
  if (IsLoading() || ComponentState().Contains(csDesigning)) {
    nodeDataSize_ = value;
    return;
  }
  // Otherwise the tree is cleared before the new size is set, and the same number of root nodes is
  // created again. Their data and any deeper nodes are lost.
  Cardinal count = root_->ChildCount;
  Clear();
  nodeDataSize_ = value;
  SetRootNodeCount(count);
}

// Moves the change link from the old list to the new one. The OnChange handler is created once per
// link and reused; it repaints the client area unless the tree is being destroyed.
void TBaseNodeTree::attachImageList(TCustomImageList*& slot, TChangeLink& link, TCustomImageList* value) {
  TCustomImageList* old = slot;
  if (slot) slot->UnRegisterChanges(&link);
  slot = value;
  if (value) {
    if (!link.OnChange)
      link.OnChange = [this](TObject*) {
        if (!IsBeingDestroyed()) InvalidateRect(nullptr, false);
      };
    value->RegisterChanges(&link);
  }
  // This runs after the slot holds the new list, so watchComponent no longer finds the old list in
  // this slot.
  watchComponent(old, value);
}

void TBaseNodeTree::watchComponent(TComponent* old, TComponent* value) {
  // One list may fill several slots (the tree's images and the header's, say):
  // the notification goes only when no slot holds the old one any more.
  if (old && old != value) {
    // This checks every slot that can hold the component: the three image slots, the header's
    // images and popup menu, and the tree's popup menu. Dropping the free notification while any
    // of them still holds it would leave that slot dangling when it is freed.
    const bool held = old == static_cast<TComponent*>(images_) || old == static_cast<TComponent*>(stateImages_) ||
                      old == static_cast<TComponent*>(checkImages_) ||
                      (header_ && (old == static_cast<TComponent*>(header_->Images()) ||
                                   old == static_cast<TComponent*>(header_->PopupMenu())));
    if (!held && old != static_cast<TComponent*>(PopupMenu())) old->RemoveFreeNotification(this);
  }
  // The new component is watched so that Notification can clear the slot when it is freed.
  if (value) value->FreeNotification(this);
}

void TBaseNodeTree::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  // Only removals of a real component matter here. Insert notifications pass through to the base
  // class only.
  if (operation != opRemove || !component) return;
  // A list or menu going away leaves no dangling slot behind, the header's
  // included; without its own check images the tree falls back to the
  // standard set.
  bool lost = false;
  for (TCustomImageList** slot : {&images_, &stateImages_, &checkImages_})
    if (*slot && static_cast<TComponent*>(*slot) == component) {
      // A removed check image list also resets CheckImageKind to 8.
      if (slot == &checkImages_) CheckImageKind = 8;
      *slot = nullptr;
      lost = true;
    }
  if (header_) header_->ComponentRemoved(component);
  // A repaint is requested only when one of the tree's own slots was cleared.
  if (lost && !IsBeingDestroyed()) InvalidateRect(nullptr, false);
}

void TBaseNodeTree::SetImages(TCustomImageList* value) {
  if (value == images_) return;
  attachImageList(images_, imagesLink_, value);
  // Each image setter returns early for the same list, rewires the change link, and repaints
  // unless loading.
  if (!IsLoading()) Invalidate();
}

void TBaseNodeTree::SetStateImages(TCustomImageList* value) {
  if (value == stateImages_) return;
  attachImageList(stateImages_, stateImagesLink_, value);
  if (!IsLoading()) Invalidate();
}

void TBaseNodeTree::SetCheckImages(TCustomImageList* value) {
  if (value == checkImages_) return;
  attachImageList(checkImages_, checkImagesLink_, value);
  if (!IsLoading()) Invalidate();
}

// ---------------------------------------------------------------------------
// Node properties

bool TBaseNodeTree::HasChildren(PNTNode node) const { return (node ? node : root_)->Has(nsHasChildren); }

// The root and null are ignored. Setting the flag on a childless node also clears
// nsAllChildrenHidden, so the expand button shows.
void TBaseNodeTree::SetHasChildren(PNTNode node, bool value) {
  if (!node || node == root_) return;
  if (value) {
    node->Include(nsHasChildren);
    if (node->ChildCount == 0) node->Exclude(nsAllChildrenHidden);
  } else if (node->ChildCount == 0) {
    node->Exclude(nsHasChildren | nsAllChildrenHidden);
  } else {
    // Clearing the flag while children exist deletes those children instead of only clearing the
    // flag.
    DeleteChildren(node, true);
  }
  InvalidateNode(node);
}

void TBaseNodeTree::SetExpanded(PNTNode node, bool value) {
  // The change goes through ToggleNode, so the expanding and collapsing queries, the height
  // updates and the repaints all apply.
  if (node && node != root_ && node->Has(nsExpanded) != value) ToggleNode(node);
}

bool TBaseNodeTree::IsVisible(PNTNode node) {
  if (!node) node = root_;
  // The node is initialised first, so an init handler that hides it is reflected in the result.
  InitIfNeeded(node);
  return node->Has(nsVisible);
}

void TBaseNodeTree::SetVisible(PNTNode node, bool value) {
  Assert(node != nullptr && node != root_, "Invalid parameter.");
  if (node->Has(nsVisible) == value) return;
  PNTNode parent = node->Parent;
  // The node's rows count toward visibleCount_ only if its parent is the root, or is fully visible
  // and expanded.
  bool parentShows = parent == root_ || (FullyVisible(parent) && parent->Has(nsExpanded));
  InterruptValidation();
  if (value) {
    node->Include(nsVisible);
    // Heights change only under an expanded parent, since a collapsed parent's subtree height
    // holds just its own row.
    if (parent->Has(nsExpanded)) AdjustTotalHeight(parent, node->SubtreeHeight, true);
    // The count is the node's own row, unless the filter hides it, plus its visible descendants.
    // For example, an unfiltered node with 3 visible descendants adds 4.
    if (parentShows) visibleCount_ += CountVisibleDescendants(node) + (IsHiddenByFilter(node) ? 0 : 1);
  } else {
    // When hiding, counts and heights are removed while the node still carries nsVisible, the
    // reverse of the order used when showing.
    if (parentShows) visibleCount_ -= CountVisibleDescendants(node) + (IsHiddenByFilter(node) ? 0 : 1);
    if (parent->Has(nsExpanded)) AdjustTotalHeight(parent, -static_cast<int64_t>(node->SubtreeHeight), true);
    node->Exclude(nsVisible);
  }
  // While updating, the parent's all-children-hidden flag is recalculated later through
  // stVisibilityChanged.
  if (IsUpdating())
    states_.Include(stVisibilityChanged);
  else
    UpdateAllChildrenHidden(parent);
  InvalidateCache();
  if (!IsUpdating()) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseNodeTree::SetFiltered(PNTNode node, bool value) {
  Assert(node != nullptr && node != root_, "Invalid parameter.");
  if (node->Has(nsFilteredOut) == value) return;
  // Filtering changes layout only while filtered nodes are hidden. With poShowFilteredNodes set,
  // only the flag changes.
  bool hides = !options_->PaintOptions().Contains(poShowFilteredNodes);
  // This is read before the flag changes.
  bool fullyVisible = FullyVisible(node);
  InterruptValidation();
  if (value)
    node->Include(nsFilteredOut);
  else
    node->Exclude(nsFilteredOut);
  if (hides) {
    // Only the node's own row is added or removed. Its children keep their heights.
    AdjustTotalHeight(node, value ? -static_cast<int64_t>(node->NodeHeight) : node->NodeHeight, true);
    if (fullyVisible) {
      if (value)
        --visibleCount_;
      else
        ++visibleCount_;
    }
    if (IsUpdating())
      states_.Include(stVisibilityChanged);
    else
      UpdateAllChildrenHidden(node->Parent);
  }
  InvalidateCache();
  if (!IsUpdating()) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseNodeTree::SetDisabled(PNTNode node, bool value) {
  if (!node || node == root_ || node->Has(nsDisabled) == value) return;
  if (value)
    node->Include(nsDisabled);
  else
    node->Exclude(nsDisabled);
  InvalidateNode(node);
}

void TBaseNodeTree::SetMultiline(PNTNode node, bool value) {
  if (!node || node == root_ || node->Has(nsMultiline) == value) return;
  if (value)
    node->Include(nsMultiline);
  else
    node->Exclude(nsMultiline);
  // A multiline change alters the text layout, so the measured flag is cleared and the next
  // measure computes the height again.
  node->Exclude(nsHeightMeasured);
  InvalidateNode(node);
}

void TBaseNodeTree::SetNodeParent(PNTNode node, PNTNode value) {
  // The node becomes the last child of the given parent. A null parent ends up as the first child
  // of the root, because MoveTo maps a null target that way.
  if (node && node != root_) MoveTo(node, value, amAddChildLast, false);
}

// The root and null report 0. With variable heights, the node is initialised and measured first.
// Measuring runs once per node through nsHeightMeasured, and is skipped for nodes being deleted.
Cardinal TBaseNodeTree::NodeHeight(PNTNode node) {
  if (!node || node == root_) return 0;
  if (options_->MiscOptions().Contains(moVariableNodeHeight) && !node->Has(nsDeleting)) {
    InitIfNeeded(node);
    MeasureItemHeight(Canvas(), node);
  }
  return node->NodeHeight;
}

void TBaseNodeTree::SetNodeHeight(PNTNode node, int64_t value) {
  if (!node || node == root_ || options_->MiscOptions().Contains(moReadOnly)) return;
  // The block keeps 16 bits: clamp before the ancestors move by the difference.
  value = std::clamp<int64_t>(value, 0, 65535);
  if (value == node->NodeHeight) return;
  int64_t diff = value - node->NodeHeight;
  node->NodeHeight = static_cast<Word>(value);
  // A node hidden by the filter keeps its new height, but its ancestors' totals do not include it,
  // so they are not adjusted.
  if (IsHiddenByFilter(node)) return;
  AdjustTotalHeight(node, diff, true);
  InvalidateCache();
  // The cache is always invalidated. It is rebuilt and repainted only outside validation,
  // painting, sizing and updates, and only for a fully visible node.
  if (!states_.Contains(stValidating) && FullyVisible(node) && !IsUpdating() && !states_.Contains(stPainting) &&
      !states_.Contains(stSizing)) {
    ValidateCache();
    InvalidateToBottom(node);
    UpdateScrollBars(true);
  }
}

void TBaseNodeTree::MeasureItemHeight(TCanvas& canvas, PNTNode node) {
  if (!node || node == root_ || node->Has(nsHeightMeasured)) return;
  // The flag is set before the handler runs, so a nested call for the same node returns at once.
  node->Include(nsHeightMeasured);
  if (options_->MiscOptions().Contains(moVariableNodeHeight)) {
    int32_t height = node->NodeHeight;
    // The handler starts from the current height. Its result passes through SetNodeHeight, which
    // clamps it and adjusts the ancestors.
    NodeMeasure(canvas, node, height);
    SetNodeHeight(node, height);
  }
}

// ---------------------------------------------------------------------------
// Check states

void TBaseNodeTree::SetCheckType(PNTNode node, TCheckType value) {
  // Read-only trees, the root and an unchanged type are ignored.
  if (!node || node == root_ || node->CheckType == value || options_->MiscOptions().Contains(moReadOnly)) return;
  node->CheckType = value;
  // Only tri-state boxes may be mixed. Other types drop a mixed state to unchecked.
  if (value != ctTriStateCheckBox && (node->CheckState == csMixedNormal || node->CheckState == csMixedPressed))
    node->CheckState = csUncheckedNormal;
  // With tri-state tracking, a node that just got a check box takes its parent's state, when the
  // parent is a tri-state box that is fully checked or unchecked. This goes through DoCheckClick,
  // so the checking handler can refuse.
  if (options_->AutoOptions().Contains(auTristateTracking) && (value == ctTriStateCheckBox || value == ctCheckBox)) {
    PNTNode parent = node->Parent;
    if (parent != root_) {
      InitIfNeeded(parent);
      if (parent->CheckType == ctTriStateCheckBox &&
          (parent->CheckState == csUncheckedNormal || parent->CheckState == csCheckedNormal))
        DoCheckClick(node, static_cast<TCheckState>(parent->CheckState));
    }
  }
  InvalidateNode(node);
}

// Returns false when the checking handler vetoes or the state does not change. Only a real change
// is reported through NotifyChecked.
bool TBaseNodeTree::DoCheckClick(PNTNode node, TCheckState newCheckState) {
  if (!CheckingQuery(node, newCheckState)) return false;
  if (!DoSetCheckState(node, newCheckState)) return false;
  NotifyChecked(node);
  return true;
}

bool TBaseNodeTree::DoSetCheckState(PNTNode node, TCheckState value) {
  // nsChecking marks a node whose state is being set. A second call for the same node, from a
  // handler or from propagation, is refused.
  if (!node || node == root_ || node->Has(nsChecking)) return false;
  node->Include(nsChecking);
  struct ClearChecking {
    PNTNode node;
    ~ClearChecking() { node->Exclude(nsChecking); }
  } clearChecking{node};
  // An uninitialised node is initialised and always proceeds, even if init left it in the
  // requested state. An initialised node in that state returns false.
  if (!node->Has(nsInitialized))
    InitNode(node);
  else if (node->CheckState == value)
    return false;
  // checkChangeCount_ nests the calls: stCheckPropagation is set by the outermost call and cleared
  // when the last nested call ends.
  if (checkChangeCount_ == 0) ChangeTreeState({stCheckPropagation}, {});
  ++checkChangeCount_;
  struct Propagation {
    TBaseNodeTree* tree;
    ~Propagation() {
      if (--tree->checkChangeCount_ == 0) tree->ChangeTreeState({}, {stCheckPropagation});
    }
  } propagation{this};

  bool tracking = options_->AutoOptions().Contains(auTristateTracking);
  TCheckState newValue = value;
  // A tri-state parent pushes a plain checked or unchecked value to its enabled check box
  // children. Its own state is then taken from what the children ended up with, since their
  // handlers may refuse.
  if (node->CheckType == ctTriStateCheckBox && tracking &&
      (value == csUncheckedNormal || value == csCheckedNormal) && node->ChildCount > 0) {
    Cardinal unchecked = 0, checked = 0, mixed = 0;
    for (PNTNode child = node->FirstChild; child; child = child->NextSibling) {
      if (child->CheckType != ctTriStateCheckBox && child->CheckType != ctCheckBox) continue;
      // Disabled children and refused changes keep their old state. For example, checking a parent
      // with three children, one of them disabled and unchecked, counts 2 checked and 1 unchecked,
      // so the parent becomes mixed.
      if (child->CheckState != value && !child->Has(nsDisabled)) DoCheckClick(child, value);
      switch (child->CheckState) {
        case csUncheckedNormal:
        case csUncheckedPressed:
          ++unchecked;
          break;
        case csCheckedNormal:
        case csCheckedPressed:
          ++checked;
          break;
        default:
          ++mixed;
          break;
      }
    }
    if (mixed > 0 || (checked > 0 && unchecked > 0))
      newValue = csMixedNormal;
    else if (checked > 0)
      newValue = csCheckedNormal;
  }
  // Checking a radio button clears every radio sibling, this node included, before the node gets
  // its new state below.
  if (node->CheckType == ctRadioButton && value == csCheckedNormal) {
    for (PNTNode sibling = node->Parent->FirstChild; sibling; sibling = sibling->NextSibling)
      if (sibling->CheckType == ctRadioButton) sibling->CheckState = csUncheckedNormal;
    Invalidate();
  }
  node->CheckState = newValue;
  PNTNode parent = node->Parent;
  InitIfNeeded(parent);
  bool result = true;
  // The state climbs to the parent only for check boxes under an enabled tri-state parent. The
  // parent must not be mid-change: when the parent is pushing its state down, this stops the climb
  // from looping back up.
  if (tracking && parent != root_ && !parent->Has(nsChecking) && !parent->Has(nsDisabled) &&
      (node->CheckType == ctTriStateCheckBox || node->CheckType == ctCheckBox) &&
      parent->CheckType == ctTriStateCheckBox)
    result = CheckParentCheckState(node, newValue);
  InvalidateNode(node);
  return result;
}

// The parent's state is recounted from all its check box children, counting pressed states with
// their plain state. The passed state is not used.
bool TBaseNodeTree::CheckParentCheckState(PNTNode node, TCheckState newCheckState) {
  (void)newCheckState;
  PNTNode parent = node->Parent;
  Cardinal unchecked = 0, checked = 0, mixed = 0;
  for (PNTNode child = parent->FirstChild; child; child = child->NextSibling) {
    if (child->CheckType != ctTriStateCheckBox && child->CheckType != ctCheckBox) continue;
    switch (child->CheckState) {
      case csUncheckedNormal:
      case csUncheckedPressed:
        ++unchecked;
        break;
      case csCheckedNormal:
      case csCheckedPressed:
        ++checked;
        break;
      default:
        ++mixed;
        break;
    }
  }
  TCheckState state;
  // For example, children checked, checked and unchecked give mixed. All unchecked, or no check
  // box children at all, gives unchecked.
  if (mixed > 0 || (checked > 0 && unchecked > 0))
    state = csMixedNormal;
  else if (checked > 0)
    state = csCheckedNormal;
  else
    state = csUncheckedNormal;
  if (parent->CheckState == state) return true;
  if (!CheckingQuery(parent, state)) return false;
  // The parent's own state follows its children: no propagation downwards.
  parent->CheckState = state;
  NotifyChecked(parent);
  InvalidateNode(parent);
  PNTNode grand = parent->Parent;
  // The climb continues through enabled tri-state ancestors until one of them refuses or the root
  // is reached.
  if (grand != root_ && !grand->Has(nsChecking) && !grand->Has(nsDisabled) && grand->CheckType == ctTriStateCheckBox)
    return CheckParentCheckState(parent, state);
  return true;
}

// ---------------------------------------------------------------------------
// Expanding and collapsing

void TBaseNodeTree::ToggleNode(PNTNode node) {
  Assert(node != nullptr, "Node must not be nil.");
  // nsToggling blocks nested toggles of the same node from expand or collapse handlers. The root
  // and nodes being deleted never toggle.
  if (node == root_ || node->Has(nsToggling) || node->Has(nsDeleting)) return;
  node->Include(nsToggling);
  struct Done {
    PNTNode node;
    ~Done() { node->Exclude(nsToggling); }
  } done{node};
  // A node hidden by the filter has no row of its own in its subtree height. For example, own
  // height 20 and subtree 100 means 80 of child rows are removed on collapse.
  int64_t ownHeight = IsHiddenByFilter(node) ? 0 : node->NodeHeight;
  int64_t expandedBy = 0;
  if (node->Has(nsExpanded)) {
    if (!CollapsingQuery(node)) return;
    int64_t removed = static_cast<int64_t>(node->SubtreeHeight) - ownHeight;
    bool fullyVisible = FullyVisible(node);
    if (fullyVisible) animateToggle(node, removed, false);
    // When this node was the last one expanded and exactly one display change followed, its cached
    // count replaces a walk over the branch.
    if (fullyVisible)
      visibleCount_ -= node == expandedNode_ && displayChanges_ == expandedMark_ ? expandedShown_
                                                                                : CountVisibleDescendants(node);
    node->Exclude(nsExpanded);
    AdjustTotalHeight(node, -removed, true);
    if (fullyVisible && IsUpdating()) states_.Include(stVisibilityChanged);
    NodeCollapsed(node);
    // With auFreeOnCollapse, the children are freed but nsHasChildren is set again. The button
    // stays, and the next expand creates them anew.
    if (options_->AutoOptions().Contains(auFreeOnCollapse)) {
      DeleteChildren(node, false);
      node->Include(nsHasChildren);
    }
    InvalidateCache();
  } else {
    if (!ExpandingQuery(node)) return;
    if (!node->Has(nsInitialized)) InitNode(node);
    // Init handlers may expand the node themselves. The nsToggling guard keeps them from reaching
    // here through ToggleNode.
    if (node->Has(nsExpanded)) return;  // the init step expanded it
    // Children are created when the node claims some but has none yet.
    if (node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
    int64_t growth = 0;
    // The nodes shown by the expansion are counted in the same pass over the
    // children: a second pass over a large branch cost as much as this one.
    Cardinal shown = 0;
    TCanvas& canvas = Canvas();
    const uint64_t changesBefore = displayChanges_;
    for (PNTNode child = node->FirstChild; child; child = child->NextSibling) {
      InitIfNeeded(child);
      if (!child->Has(nsVisible)) continue;
      if (!child->Has(nsHeightMeasured)) MeasureItemHeight(canvas, child);
      growth += child->SubtreeHeight;
      // For example, two visible children, the first expanded with 3 visible descendants and the
      // second hidden by the filter, give shown = 4.
      shown += (child->Has(nsExpanded) ? CountVisibleDescendants(child) : 0) + (IsHiddenByFilter(child) ? 0 : 1);
    }
    // The count holds while nothing else changes the display: not the
    // children's init handlers, nor the expanded handler below. Sorting only
    // reorders the children.
    const bool counted = displayChanges_ == changesBefore;
    // Auto sort runs before nsExpanded is set and before the heights change. It only reorders, so
    // growth and shown stay valid.
    if (options_->AutoOptions().Contains(auSort) && header_->SortColumn() > InvalidColumn)
      Sort(node, header_->SortColumn(), header_->SortDirection(), false);
    if (FullyVisible(node)) animateToggle(node, growth, true);
    node->Include(nsExpanded);
    AdjustTotalHeight(node, growth, true);
    expandedBy = growth;
    if (FullyVisible(node)) {
      visibleCount_ += shown;
      if (IsUpdating()) states_.Include(stVisibilityChanged);
    }
    const uint64_t changesBeforeHandler = displayChanges_;
    NodeExpanded(node);
    InvalidateCache();
    expandedNode_ = nullptr;
    // The count is cached only if nothing changed the display during the child pass, and the
    // counter moved by exactly one across the handler and the cache invalidation.
    if (counted && displayChanges_ == changesBeforeHandler + 1) {
      expandedNode_ = node;
      expandedShown_ = shown;
      expandedMark_ = displayChanges_;
    }
  }
  // Inside an update, only the ranges are refreshed. The cache, the scroll bars and the painting
  // wait for the end of the update.
  if (IsUpdating()) {
    UpdateRanges();
    return;
  }
  ValidateCache();
  if (node->ChildCount > 0) {
    UpdateRanges();
    UpdateScrollBars(true);
    // Scroll on expand applies only to a single toggle, not inside FullExpand or FullCollapse,
    // which set stToggling.
    if (node->Has(nsExpanded) && options_->AutoOptions().Contains(auScrollOnExpand) &&
        !states_.Contains(stToggling) && HandleAllocated() && FullyVisible(node)) {
      if (options_->PaintOptions().Contains(poChildrenAbove)) {
        // The children open above the node: scrolling by what they take
        // keeps the node where it was, its children right above it.
        if (expandedBy > 0) SetOffsetY(offsetY_ - static_cast<int32_t>(std::min<int64_t>(expandedBy, INT32_MAX)));
      } else {
        // Bring the last child into view without moving the node off the top.
        int32_t nodeTop = static_cast<int32_t>(GetNodeTop(node)) + offsetY_;
        // For example, nodeTop 100, subtree 400 and client 300 give bottom 500 and delta min(200,
        // 100) = 100. The node moves up to the top edge.
        int32_t bottom = nodeTop + static_cast<int32_t>(node->SubtreeHeight);
        if (bottom > ClientHeight()) {
          int32_t delta = std::min(bottom - ClientHeight(), nodeTop);
          if (delta > 0) SetOffsetY(offsetY_ - delta);
        }
      }
    }
    InvalidateToBottom(node);
  } else {
    // A node without children changes only its own row, such as its button.
    InvalidateNode(node);
  }
}

void TBaseNodeTree::FullExpand(PNTNode node) {
  if (root_->ChildCount == 0) return;
  BeginUpdate();
  ChangeTreeState({stToggling}, {});
  try {
    // stop is the next sibling of the node, or of its nearest ancestor that has one. That is the
    // first node after the subtree in tree order. A null node expands the whole tree.
    PNTNode stop = nullptr;
    if (node) {
      for (PNTNode run = node; run != root_; run = run->Parent)
        if (run->NextSibling) {
          stop = run->NextSibling;
          break;
        }
    }
    PNTNode run = node ? node : GetFirst();
    while (run && run != stop) {
      InitIfNeeded(run);
      // Children created by this toggle are reached next by GetNext, so the whole subtree opens in
      // one pass.
      if (!run->Has(nsExpanded) && run->Has(nsHasChildren)) ToggleNode(run);
      run = GetNext(run);
    }
  } catch (...) {
    ChangeTreeState({}, {stToggling});
    EndUpdate();
    throw;
  }
  ChangeTreeState({}, {stToggling});
  EndUpdate();
}

void TBaseNodeTree::FullCollapse(PNTNode node) {
  if (root_->ChildCount == 0) return;
  BeginUpdate();
  ChangeTreeState({stToggling}, {});
  try {
    // The walk goes backwards from the last visible node of the subtree, so deeper nodes collapse
    // before their ancestors.
    PNTNode run = GetLastVisibleNoInit(node, false, true);
    while (run && run != node) {
      // The previous node is taken before the toggle, because collapsing, and freeing under
      // auFreeOnCollapse, changes what is visible.
      PNTNode previous = GetPreviousVisibleNoInit(run, false);
      if (run->Has(nsExpanded) && run->Has(nsHasChildren)) ToggleNode(run);
      run = previous;
      if (run && node && !HasAsParent(run, node)) break;
    }
    // The start node itself collapses last. With a null node, the root is never toggled.
    if (node && node != root_ && node->Has(nsExpanded) && node->Has(nsHasChildren)) ToggleNode(node);
  } catch (...) {
    ChangeTreeState({}, {stToggling});
    EndUpdate();
    throw;
  }
  ChangeTreeState({}, {stToggling});
  EndUpdate();
}

// ---------------------------------------------------------------------------
// Moving

void TBaseNodeTree::MoveTo(PNTNode source, PNTNode target, TNTNodeAttachMode mode, bool childrenOnly) {
  // Read-only trees, the root, null sources and amNoWhere are ignored.
  if (!source || source == root_ || mode == amNoWhere || options_->MiscOptions().Contains(moReadOnly)) return;
  PNTNode top = source;
  while (top->Parent && top->Parent != root_) top = top->Parent;
  Assert(top->Parent == root_, "The source tree must contain the source node.");
  // Moving a node onto itself makes sense only when its children go before or after it.
  if (target == source && !(childrenOnly && (mode == amInsertBefore || mode == amInsertAfter))) return;
  // A target that belongs to another tree hands the whole move to that path.
  if (TBaseNodeTree* targetTree = target ? TreeOfNode(target) : this; targetTree && targetTree != this) {
    moveIntoOtherTree(source, targetTree, target, mode, childrenOnly);
    return;
  }
  if (!target) {
    target = root_;
    mode = amAddChildFirst;
  }
  // The root has no siblings, so inserting before or after it means adding as its first or last
  // child.
  if (target == root_) {
    if (mode == amInsertBefore) mode = amAddChildFirst;
    if (mode == amInsertAfter) mode = amAddChildLast;
  }
  // The target is initialised and its children created first, so the links are made among the
  // final siblings.
  if (target != root_) {
    if (!target->Has(nsInitialized))
      InitNode(target);
    else if (target->Has(nsHasChildren) && target->ChildCount == 0)
      InitChildren(target);
  }
  // The moving handler can veto. It receives null for the root.
  if (!NodeMoving(source, target == root_ ? nullptr : target)) return;
  if (HasAsParent(target, source))
    ShowError("Target node cannot be a child node of the node to be moved.", hcTFWrongMoveError);
  InterruptValidation();
  if (!childrenOnly) {
    UnlinkNode(source, true, true);
    LinkNode(source, target, mode, this);
    NodeMoved(source);
  } else if (mode == amAddChildFirst) {
    // Adding each child first, from last to first, keeps their order. For children A, B, C, C goes
    // first, then B before it, then A.
    for (PNTNode child = source->LastChild; child;) {
      PNTNode previous = child->PrevSibling;
      UnlinkNode(child, true, false);
      LinkNode(child, target, mode, this);
      NodeMoved(child);
      child = previous;
    }
  } else {
    PNTNode destination = target;
    for (PNTNode child = source->FirstChild; child;) {
      PNTNode next = child->NextSibling;
      UnlinkNode(child, true, false);
      LinkNode(child, destination, mode, this);
      // Each following child goes behind the one moved before it.
      if (mode == amInsertAfter) destination = child;
      NodeMoved(child);
      child = next;
    }
  }
  InvalidateCache();
  if (!IsUpdating()) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
  // A single structure change is reported for the source, even when only its children moved.
  DoStructureChange(source, crNodeMoved);
}

// ---------------------------------------------------------------------------
// Reinitialising and validating

void TBaseNodeTree::ReinitNode(PNTNode node, bool recursive) {
  if (!node) return;
  if (node != root_) {
    // The flags of the last init are cleared so InitNode computes them again. The root is never
    // initialised.
    node->Exclude(nsChecking | nsCutCopyMarked | nsDeleting | nsHeightMeasured);
    InitNode(node);
  }
  if (recursive) ReinitChildren(node, true);
}

void TBaseNodeTree::ReinitChildren(PNTNode node, bool recursive) {
  if (!node) node = root_;
  // Even without recursion, each direct child is reinitialised. InitChildren may change the child
  // count first.
  if (node != root_) InitChildren(node);
  for (PNTNode child = node->FirstChild; child;) {
    // The next sibling is read first, in case the child's init handler changes the sibling list.
    PNTNode next = child->NextSibling;
    ReinitNode(child, recursive);
    child = next;
  }
}

void TBaseNodeTree::ResetNode(PNTNode node) {
  CancelEditNode();
  // A null node or the root clears the whole tree.
  if (!node || node == root_) {
    Clear();
    return;
  }
  NodeReset(node);
  ReleaseNodeText(node);
  DeleteChildren(node, false);
  // The node returns to an uninitialised, childless state, so its next access runs the init and
  // child-count handlers again.
  node->Exclude(nsInitialized | nsChecking | nsCutCopyMarked | nsDeleting | nsExpanded | nsHasChildren |
                nsHeightMeasured);
  InvalidateNode(node);
}

void TBaseNodeTree::ValidateNode(PNTNode node, bool recursive) {
  if (!node) node = root_;
  if (node != root_) InitIfNeeded(node);
  if (!recursive) return;
  // Recursive validation creates and initialises every descendant, so the whole branch exists
  // afterwards.
  if (node != root_ && node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
  for (PNTNode child = node->FirstChild; child; child = child->NextSibling) ValidateNode(child, true);
}

void TBaseNodeTree::ValidateChildren(PNTNode node, bool recursive) {
  if (!node) node = root_;
  if (node != root_) {
    InitIfNeeded(node);
    if (node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
  }
  // The node itself and its direct children are always initialised. The recursive flag decides
  // whether grandchildren follow.
  for (PNTNode child = node->FirstChild; child; child = child->NextSibling) ValidateNode(child, recursive);
}

// ---------------------------------------------------------------------------
// Cut and copy, editing

void TBaseNodeTree::CancelCutOrCopy() {
  if (!states_.Contains(stCutPending) && !states_.Contains(stCopyPending)) return;
  // Every node is walked without initialising, since marks exist only on nodes already created.
  for (PNTNode run = GetFirstNoInit(); run; run = GetNextNoInit(run)) run->Exclude(nsCutCopyMarked);
  ChangeTreeState({}, {stCutPending, stCopyPending});
  Invalidate();
}

void TBaseNodeTree::FinishCutOrCopy() {
  if (states_.Contains(stCutPending)) {
    TNodeArray marked = GetSortedCutCopySet(true);
    BeginUpdate();
    try {
      // The marked nodes are deleted from the end of the sorted set towards its start, inside one
      // update.
      for (size_t i = marked.size(); i-- > 0;) DeleteNode(marked[i], true);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    ChangeTreeState({}, {stCutPending});
  } else if (states_.Contains(stCopyPending)) {
    // Finishing a copy leaves the nodes in place and only drops the marks.
    CancelCutOrCopy();
  }
}

bool TBaseNodeTree::CanEdit(PNTNode node, TColumnIndex column) {
  TNodeTreeColumns& columns = header_->Columns();
  // NoColumn is always allowed. A real column must be valid and editable. The edit handler
  // receives this default and may override it.
  bool allowed = options_->MiscOptions().Contains(moEditable) && Enabled() &&
                 !options_->MiscOptions().Contains(moReadOnly) &&
                 (column == NoColumn ||
                  (columns.IsValidColumn(column) && columns.Items(column)->Options().Contains(coEditable)));
  return EditQuery(node, column, allowed);
}

bool TBaseNodeTree::EditNode(PNTNode node, TColumnIndex column) {
  Assert(node != nullptr, "Node must not be nil.");
  Assert(column >= NoColumn && column < header_->Columns().Count(),
         "Column must be a valid column index (-1 if no header is shown).");
  // An active editor counts as success. A read-only tree returns false unless an editor is already
  // open.
  if (IsEditing() || options_->MiscOptions().Contains(moReadOnly)) return IsEditing();
  // Only the focused node can be edited.
  if (node != focusedNode_ || !CanEdit(node, column)) return false;
  editColumn_ = column;
  InitIfNeeded(node);
  BeginCellEdit();
  return IsEditing();
}

bool TBaseNodeTree::EndEditNode() {
  // Returns true when there is no edit to end. Otherwise the result of ending it decides.
  if (!states_.Contains(stEditing) && !states_.Contains(stEditPending)) return true;
  return EndCellEdit();
}

bool TBaseNodeTree::CancelEditNode() {
  if (!states_.Contains(stEditing) && !states_.Contains(stEditPending)) return true;
  return CancelCellEdit();
}

bool TBaseNodeTree::Dragging() const {
  return states_.Contains(stOLEDragging) || states_.Contains(stOLEDragPending) || states_.Contains(stVCLDragging);
}

// ---------------------------------------------------------------------------
// Repaint requests

TRect TBaseNodeTree::InvalidateNode(PNTNode node) {
  // Returns the rectangle it invalidated. The rectangle is empty when nothing was done: during
  // updates, without a handle, or for nodes not shown.
  if (!node || node == root_ || IsUpdating() || !HandleAllocated()) return TRect{};
  if (!IsShownNode(node) || !FullyVisible(node)) return TRect{};
  TRect r = GetDisplayRect(node, NoColumn, false);
  if (!r.IsEmpty()) InvalidateRect(&r, true);
  return r;
}

// Unlike InvalidateNode, this ignores the update count and paints at once through UpdateWindow.
void TBaseNodeTree::RepaintNode(PNTNode node) {
  if (!node || node == root_ || !HandleAllocated()) return;
  if (!IsShownNode(node) || !FullyVisible(node)) return;
  TRect r = GetDisplayRect(node, NoColumn, false);
  if (r.IsEmpty()) return;
  host_->InvalidateRect(&r, true);
  host_->UpdateWindow();
}

void TBaseNodeTree::InvalidateToBottom(PNTNode node) {
  if (IsUpdating() || !HandleAllocated()) return;
  if (!node || node == root_) {
    InvalidateRect(nullptr, false);
    return;
  }
  if (!node->Has(nsInitialized) || !IsShownNode(node) || !FullyVisible(node)) return;
  TRect r = GetDisplayRect(node, NoColumn, false);
  // When children sit above their parent, an expanded node's child rows start higher. For example,
  // subtree 100 and own height 20 move the top up by 80.
  if (ChildrenAbove(true) && node->Has(nsExpanded))
    r.Top -= static_cast<int32_t>(node->SubtreeHeight) - node->NodeHeight;
  if (r.Top < ClientHeight()) {
    // The strip spans the full width, from the node's top (never above 0) to the client bottom.
    r = Rect(0, std::max(r.Top, 0), ClientWidth(), ClientHeight());
    InvalidateRect(&r, false);
  }
}

void TBaseNodeTree::InvalidateColumn(TColumnIndex column) {
  if (IsUpdating() || !HandleAllocated()) return;
  TNodeTreeColumns& columns = header_->Columns();
  // Hidden and invalid columns are skipped. The strip runs the full client height between the
  // column's edges.
  if (!columns.IsValidColumn(column) || !columns.Items(column)->Options().Contains(coVisible)) return;
  int32_t left = 0, right = 0;
  columns.ColumnEdges(column, left, right);
  TRect r = Rect(left, 0, right, ClientHeight());
  InvalidateRect(&r, false);
}

void TBaseNodeTree::InvalidateChildren(PNTNode node, bool recursive) {
  if (!node) node = root_;
  for (PNTNode child = node->FirstChild; child; child = child->NextSibling) {
    InvalidateNode(child);
    if (recursive) InvalidateChildren(child, true);
  }
}

void TBaseNodeTree::AutoScale() {
  if (!options_->AutoOptions().Contains(auChangeScale)) return;
  TSize extent = Canvas().TextExtent("Tg");
  // The height only grows to fit the font's text height. A smaller font never shrinks it.
  if (extent.cy > static_cast<int32_t>(defaultNodeHeight_)) SetDefaultNodeHeight(static_cast<Cardinal>(extent.cy));
}

void TBaseNodeTree::Assign(const TPersistent* source) {
  auto* other = dynamic_cast<const TBaseNodeTree*>(source);
  // A read-only tree, or a source of another type, goes to the control's base Assign.
  if (!other || options_->MiscOptions().Contains(moReadOnly)) {
    TCustomControl::Assign(source);
    return;
  }
  // The cast only lets the getters of Constraints, Font and ScrollBarOptions be called on the
  // source.
  auto* from = const_cast<TBaseNodeTree*>(other);
  // The control's settings.
  alignment_ = other->alignment_;
  SetAnchors(other->Anchors());
  SetBevelEdges(other->bevelEdges_);
  SetBevelInner(other->bevelInner_);
  SetBevelKind(other->bevelKind_);
  SetBevelOuter(other->bevelOuter_);
  SetBevelWidth(other->bevelWidth_);
  SetBiDiMode(other->BiDiMode());
  SetBorderStyle(other->borderStyle_);
  SetBorderWidth(other->borderWidth_);
  SetColor(other->Color());
  Constraints().SetMinWidth(from->Constraints().MinWidth());
  Constraints().SetMinHeight(from->Constraints().MinHeight());
  Constraints().SetMaxWidth(from->Constraints().MaxWidth());
  Constraints().SetMaxHeight(from->Constraints().MaxHeight());
  SetCtl3D(other->ctl3D_);
  DragType = other->DragType;
  DragImageKind = other->DragImageKind;
  DragOperations = other->DragOperations;
  DragWidth = other->DragWidth;
  DragHeight = other->DragHeight;
  SetEnabled(other->Enabled());
  Font().Assign(from->Font());
  SetPopupMenu(other->PopupMenu());
  Hint = other->Hint;
  ShowHint = other->ShowHint;
  TabStop = other->TabStop;
  TCustomControl::SetVisible(other->Visible());
  // The tree's own.
  ChangeDelay = other->ChangeDelay;
  EditDelay = other->EditDelay;
  AutoScrollDelay = other->AutoScrollDelay;
  AutoExpandDelay = other->AutoExpandDelay;
  AnimationDuration = other->AnimationDuration;
  background_.Assign(other->background_);
  BackgroundOffsetX = other->BackgroundOffsetX;
  BackgroundOffsetY = other->BackgroundOffsetY;
  Colors().Assign(&other->Colors());
  CheckImageKind = other->CheckImageKind;
  SetCheckImages(other->checkImages_);
  SetDefaultNodeHeight(other->defaultNodeHeight_);
  DefaultPasteMode = other->DefaultPasteMode;
  header_->Assign(*other->header_);
  HintMode = other->HintMode;
  HintAnimation = other->HintAnimation;
  IncrementalSearchMode = other->IncrementalSearchMode;
  IncrementalSearchStart = other->IncrementalSearchStart;
  IncrementalSearchDirection = other->IncrementalSearchDirection;
  IncrementalSearchTimeout = other->IncrementalSearchTimeout;
  SetImages(other->images_);
  SetStateImages(other->stateImages_);
  SetIndent(other->indent_);
  SetMargin(other->margin_);
  SetNodeAlignment(other->nodeAlignment_);
  // This comes before the options and the root count. A size change clears the tree, and the root
  // count is set again below.
  SetNodeDataSize(other->nodeDataSize_);
  options_->Assign(other->options_.get());
  // Only the number of root nodes is copied, not the source's nodes or data.
  SetRootNodeCount(other->RootNodeCount());
  ScrollBarOptions().Assign(&from->ScrollBarOptions());
  DrawSelectionMode = other->DrawSelectionMode;
  SelectionBlendFactor = other->SelectionBlendFactor;
  SelectionCurveRadius = other->SelectionCurveRadius;
  SetLineStyle(other->lineStyle_);
  EmptyListMessage = other->EmptyListMessage;
  InvalidateRect(nullptr, false);
}

// ---------------------------------------------------------------------------
// Sorting

namespace {

// Starts loading a node and its user data (at dataOffset) into the cache.
inline void fetchNode(PNTNode node, size_t dataOffset) {
  // Loads the node and its user data, which lies dataOffset bytes into the node's data area.
  __builtin_prefetch(node);
  __builtin_prefetch(node->Data() + dataOffset);
}

// Stable merge sort of sibling pointers; before(a, b): a goes strictly before
// b. Compare handlers read the nodes' data, which lie all over memory once a
// branch has been sorted or grown: with the library's sort nearly every
// compare of a large branch waited for memory. Merging reads both runs front
// to back, so the nodes a few places ahead in each run are fetched early and
// the handler finds them in the cache.
template <class Before>
void sortNodes(TNodeArray& nodes, Before before, size_t dataOffset) {
  // For example, n = 40: the insertion runs are 0–16, 16–32 and 32–40. The width 16 pass merges
  // 0–32 and copies 32–40. The width 32 pass merges everything.
  const size_t n = nodes.size();
  // Short runs by insertion: neighbours in sibling order lie close together.
  constexpr size_t kRun = 16;
  for (size_t lo = 0; lo < n; lo += kRun) {
    const size_t hi = std::min(n, lo + kRun);
    for (size_t i = lo + 1; i < hi; ++i) {
      PNTNode x = nodes[i];
      size_t j = i;
      // Insertion moves a node past its neighbour only while it is strictly before it, so equal
      // nodes keep their order.
      for (; j > lo && before(x, nodes[j - 1]); --j) nodes[j] = nodes[j - 1];
      nodes[j] = x;
    }
  }
  if (n <= kRun) return;
  TNodeArray buffer(n);
  PNTNode* from = nodes.data();
  PNTNode* to = buffer.data();
  constexpr size_t kAhead = 8;
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // The nodes kAhead places ahead in each run are fetched while the current pair is
        // compared.
        if (i + kAhead < mid) fetchNode(from[i + kAhead], dataOffset);
        if (j + kAhead < hi) fetchNode(from[j + kAhead], dataOffset);
        // The right run's node goes first only when strictly before: ties
        // keep their order.
        if (before(from[j], from[i]))
          to[k++] = from[j++];
        else
          to[k++] = from[i++];
      }
      // One run is used up. The rest of the other is already in order and is copied after the
      // merged part.
      k = std::copy(from + i, from + mid, to + k) - to;
      std::copy(from + j, from + hi, to + k);
    }
    // The passes alternate between the two arrays.
    std::swap(from, to);
  }
  // After an odd number of passes, the result sits in the buffer and is copied back. For example,
  // n = 20 needs one pass.
  if (from != nodes.data()) std::copy(from, from + n, nodes.data());
}

}  // namespace

void TBaseNodeTree::Sort(PNTNode node, TColumnIndex column, TSortDirection direction, bool doInit) {
  InterruptValidation();
  // A pending edit is cancelled, and an active one must end. If the editor refuses, nothing is
  // sorted.
  if (states_.Contains(stEditPending)) {
    StopTimer(EditTimer);
    ChangeTreeState({}, {stEditPending});
  }
  if (states_.Contains(stEditing) && !EndEditNode()) return;
  if (!node) node = root_;
  // A node without the children flag is not sorted, and with doInit it is not asked for its
  // children either.
  if (!node->Has(nsHasChildren)) return;
  if (doInit) {
    // With doInit, the children are created and initialised so compare handlers see initialised
    // nodes.
    if (node != root_ && node->ChildCount == 0) InitChildren(node);
    for (PNTNode child = node->FirstChild; child; child = child->NextSibling) InitIfNeeded(child);
  }
  if (node->ChildCount <= 1) return;
  // The children are sorted in an array and relinked only afterwards, so a
  // compare handler that raises leaves the sibling list as it was.
  TNodeArray children;
  children.reserve(node->ChildCount);
  for (PNTNode child = node->FirstChild; child; child = child->NextSibling) children.push_back(child);
  BeginOperation(okSortNode);
  try {
    // Merge sort: the later node goes first only when it compares strictly
    // before the earlier one, so ties keep their order in both directions.
    const size_t dataOffset = (internalDataOffset_ + NodeDataAlignment - 1) / NodeDataAlignment * NodeDataAlignment;
    sortNodes(
        children,
        [&](PNTNode later, PNTNode earlier) {
          // Once the operation is cancelled, every compare says no move. The partial order is
          // still relinked below.
          if (OperationCanceled()) return false;
          int r = CompareRows(earlier, later, column);
          // For example, ascending, with the earlier node "b" and the later node "a": r > 0, so
          // "a" moves first.
          return direction == sdAscending ? r > 0 : r < 0;
        },
        dataOffset);
  } catch (...) {
    EndOperation(okSortNode);
    // The order stayed as it was; the cache stopped at the start is built
    // again rather than left for every lookup to walk around.
    InvalidateCache();
    if (updateCount_ == 0) ValidateCache();
    throw;
  }
  EndOperation(okSortNode);
  PNTNode previous = nullptr;
  Cardinal index = 0;
  const size_t count = children.size();
  for (size_t i = 0; i < count; ++i) {
    PNTNode child = children[i];
    // Nodes eight places ahead are fetched for writing, since their links are rewritten.
    if (i + 8 < count) __builtin_prefetch(children[i + 8], 1);
    child->PrevSibling = previous;
    // Index is renumbered from 0 in the new order.
    child->Index = index++;
    if (previous)
      previous->NextSibling = child;
    else
      node->FirstChild = child;
    previous = child;
  }
  // ChildCount was at least 2, so previous is set here.
  previous->NextSibling = nullptr;
  node->LastChild = previous;
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    Invalidate();
  }
}

void TBaseNodeTree::SortTree(TColumnIndex column, TSortDirection direction, bool doInit) {
  // Returns when the root's subtree count is at most 2.
  if (root_->SubtreeCount <= 2) return;
  // Raising updateCount_ directly makes each Sort call skip its own cache rebuild and repaint. The
  // guard lowers it on any exit.
  ++updateCount_;
  struct Level {
    TBaseNodeTree* tree;
    ~Level() { --tree->updateCount_; }
  } level{this};
  bool bracket = column >= NoColumn;
  // The operation bracket is opened only when the column is NoColumn or a real column index.
  if (bracket) BeginOperation(okSortTree);
  struct Op {
    TBaseNodeTree* tree;
    bool on;
    ~Op() {
      if (on) tree->EndOperation(okSortTree);
    }
  } op{this, bracket};
  std::function<void(PNTNode)> sortLevel = [&](PNTNode node) {
    Sort(node, column, direction, doInit);
    for (PNTNode child = node->FirstChild; child && !OperationCanceled(); child = child->NextSibling) {
      if (doInit) InitIfNeeded(child);
      // Uninitialised children are skipped. With auSort, collapsed branches are skipped too, since
      // ToggleNode sorts them when they expand.
      if (!child->Has(nsInitialized)) continue;
      if (options_->AutoOptions().Contains(auSort) && !child->Has(nsExpanded)) continue;
      sortLevel(child);
    }
  };
  sortLevel(root_);
  InvalidateCache();
  // A value of 1 means only this call's own increment is left: no outer update is running.
  if (updateCount_ == 1) {
    ValidateCache();
    Invalidate();
  }
}

// ---------------------------------------------------------------------------
// Ranges, scroll bars and scrolling

void TBaseNodeTree::UpdateVerticalRange() {
  // The root's subtree height never falls below one default row.
  if (root_->SubtreeHeight < defaultNodeHeight_) root_->SubtreeHeight = defaultNodeHeight_;
  // The root's own row is not shown, so it is subtracted. For example, subtree 518 with root
  // height 18 and bottom space 0 gives 500.
  rangeY_ = static_cast<int32_t>(std::min<int64_t>(
      static_cast<int64_t>(root_->SubtreeHeight) + bottomSpace_ - root_->NodeHeight, INT32_MAX));
}

void TBaseNodeTree::UpdateHorizontalRange() {
  if (header_->UseColumns()) {
    rangeX_ = header_->Columns().TotalWidth();
    return;
  }
  // Without columns: the widest extent of the nodes in view.
  int32_t widest = 0;
  int32_t top = 0;
  // Without columns, only the rows from the top of the client area down to its bottom count. The
  // range changes as the tree scrolls vertically.
  PNTNode run = GetNodeAt(0, 0, true, top);
  int32_t rootIndent = options_->PaintOptions().Contains(poShowRoot) ? static_cast<int32_t>(indent_) : 0;
  while (run && top < ClientHeight()) {
    // For example, level 2, indent 18 and show-root give 36 + 18 + 2 × margin, plus the node's
    // width and extra width.
    int32_t extent = static_cast<int32_t>(GetNodeLevel(run) * indent_) + rootIndent + 2 * margin_ +
                     NodeWidth(run, NoColumn, nullptr) + NodeExtraWidth(run, NoColumn, nullptr);
    widest = std::max(widest, extent);
    top += run->NodeHeight;
    run = GetNextVisibleNoInit(run, true);
  }
  rangeX_ = widest;
}

void TBaseNodeTree::UpdateRanges() {
  UpdateVerticalRange();
  UpdateHorizontalRange();
}

int32_t TBaseNodeTree::UpdateScrollBar(TScrollBarKind bar, int32_t client, int32_t range, int32_t offset,
                                       bool doRepaint) {
  // A bar that is not enabled is hidden, and the offset stays as passed.
  if (!ScrollBars.Contains(bar)) {
    if (host_->GetScrollInfo(bar).Visible) ScrollBarShow(bar, false);
    return offset;
  }
  if (client < range || AlwaysVisibleScrollBars) {
    TNTScrollInfo info;
    info.Min = 0;
    info.Max = range;
    // For example, client 300, range 500 and offset -250: the offset is clamped to -200 and Pos
    // becomes 200.
    info.Page = static_cast<uint32_t>(std::max(client + 1, 0));
    offset = std::clamp(offset, std::min(0, client - range), 0);
    info.Pos = -offset;
    info.DisableNoScroll = AlwaysVisibleScrollBars;
    host_->SetScrollInfo(bar, info, doRepaint);
    if (!host_->GetScrollInfo(bar).Visible) ScrollBarShow(bar, true);
    return offset;
  }
  // The content fits and the bar is not forced: the bar is reset and hidden, and the offset
  // returns to 0.
  host_->SetScrollInfo(bar, TNTScrollInfo{}, doRepaint);
  if (host_->GetScrollInfo(bar).Visible) ScrollBarShow(bar, false);
  return 0;
}

void TBaseNodeTree::UpdateVerticalScrollBar(bool doRepaint) {
  UpdateVerticalRange();
  // The range is updated even when the bar itself is deferred, so later offset clamps use the
  // current height.
  if (states_.Contains(stUpdating) || states_.Contains(stDeferScrollBars) || !HandleAllocated()) return;
  int32_t newY = UpdateScrollBar(sbVertical, ClientHeight(), rangeY_, offsetY_, doRepaint);
  if (newY != offsetY_) {
    offsetY_ = newY;
    Invalidate();
  }
}

void TBaseNodeTree::UpdateHorizontalScrollBar(bool doRepaint) {
  UpdateHorizontalRange();
  // Right to left the position depends on the range: a new range keeps the
  // view where it stands against the right edge.
  effectiveOffsetX_ = EffectiveOffsetFor(offsetX_);
  if (states_.Contains(stUpdating) || states_.Contains(stDeferScrollBars) || !HandleAllocated()) return;
  // The bar takes the effective offset as its position; the offset follows
  // from where the bar settles.
  const int32_t position = -UpdateScrollBar(sbHorizontal, ClientWidth(), rangeX_, -effectiveOffsetX_, doRepaint);
  // The position is converted back to an offset, so clamping by the bar applies in either reading
  // order.
  const int32_t newX = OffsetForEffective(position);
  effectiveOffsetX_ = EffectiveOffsetFor(newX);
  if (newX != offsetX_) {
    offsetX_ = newX;
    Invalidate();
  }
}

int32_t TBaseNodeTree::EffectiveOffsetFor(int32_t offsetX) const {
  // Left to right, the effective offset is -offsetX: offset -50 gives 50. Right to left, range
  // 500, client 300 and offset 0 give 200, the bar at its right end. It is never below 0.
  return std::max(0, UseRightToLeftAlignment() ? rangeX_ + offsetX - ClientWidth() : -offsetX);
}

int32_t TBaseNodeTree::OffsetForEffective(int32_t effectiveOffset) const {
  // This is the inverse of EffectiveOffsetFor, clamped to the valid offsets. Right to left,
  // effective 200 with client 300 and range 500 gives offset 0.
  const int32_t x = UseRightToLeftAlignment() ? ClientWidth() + effectiveOffset - rangeX_ : -effectiveOffset;
  return std::clamp(x, std::min(0, ClientWidth() - rangeX_), 0);
}

int32_t TBaseNodeTree::ColumnsShift() const {
  // Only right-to-left column layouts are shifted, by the room left when the columns are narrower
  // than the client area.
  return header_->UseColumns() && UseRightToLeftAlignment() ? RightToLeftShift(false) : 0;
}

// For example, effective offset 50 and no shift: client x 10 is tree x 60.
int32_t TBaseNodeTree::ClientToTreeX(int32_t x) const { return x + effectiveOffsetX_ - ColumnsShift(); }
int32_t TBaseNodeTree::TreeToClientX(int32_t x) const { return x - effectiveOffsetX_ + ColumnsShift(); }

void TBaseNodeTree::UpdateScrollBars(bool doRepaint) {
  if (!HandleAllocated() || states_.Contains(stDeferScrollBars)) return;
  UpdateVerticalScrollBar(doRepaint);
  UpdateHorizontalScrollBar(doRepaint);
}

void TBaseNodeTree::SetOffsetX(int32_t value) { SetScrollOffset({value, offsetY_}); }
void TBaseNodeTree::SetOffsetY(int32_t value) { SetScrollOffset({offsetX_, value}); }
void TBaseNodeTree::SetOffsetXY(TPoint value) { SetScrollOffset(value); }

bool TBaseNodeTree::SetScrollOffset(TPoint value, TScrollUpdateOptions options, const TRect* clipRect) {
  int32_t x = std::clamp(value.X, std::min(0, ClientWidth() - rangeX_), 0);
  // Both axes are clamped so the content never leaves a gap. For example, client 300 and range 500
  // allow y from -200 to 0.
  int32_t y = std::clamp(value.Y, std::min(0, ClientHeight() - rangeY_), 0);
  // How far the picture moves: right to left a larger offset shows more of
  // the left, so the picture moves the other way.
  int32_t dx = UseRightToLeftAlignment() ? offsetX_ - x : x - offsetX_;
  int32_t dy = y - offsetY_;
  if (dx == 0 && dy == 0) return false;
  offsetX_ = x;
  offsetY_ = y;
  effectiveOffsetX_ = EffectiveOffsetFor(x);
  // Scrolling hides any shown hint.
  ChangeTreeState({}, {stHintShown});
  if (HandleAllocated()) {
    if ((options & suoScrollClientArea) && !states_.Contains(stSuspendScroll)) {
      int32_t fixed = header_->UseColumns() ? header_->Columns().FixedAreaWidth() : 0;
      // With fixed columns, horizontal scrolling leaves the fixed area out. Vertical scrolling
      // then moves the whole client area separately.
      if (dx != 0 && fixed > 0) {
        TRect r = ClientRect();
        r.Left = fixed;
        host_->ScrollContents(dx, 0, &r);
        if (dy != 0) host_->ScrollContents(0, dy, nullptr);
      } else {
        host_->ScrollContents(dx, dy, clipRect);
      }
    }
    if (options & suoUpdateNCArea) {
      bool repaint = (options & suoRepaintScrollBars) != 0;
      if (dx != 0) {
        if ((options & suoRepaintHeader) && header_->Options().Contains(hoVisible)) header_->Invalidate();
        if (!states_.Contains(stSizing) && ScrollBars.Contains(sbHorizontal)) UpdateHorizontalScrollBar(repaint);
      }
      // During thumb tracking, the vertical bar is being dragged and is not updated from here.
      if (dy != 0 && !states_.Contains(stSizing) && !states_.Contains(stThumbTracking)) {
        UpdateVerticalScrollBar(repaint);
        // Without columns, the horizontal range depends on the rows in view, so vertical scrolling
        // refreshes the horizontal bar, except while drawing a selection.
        if (!header_->UseColumns() && !states_.Contains(stDrawSelecting)) UpdateHorizontalScrollBar(repaint);
      }
    }
    TPoint mouse;
    // The hot node is refreshed, because a different node may now sit under a still cursor.
    if (host_->CursorPos(mouse) && ClientRect().Contains(mouse)) {
      PNTNode hot = GetNodeAt(mouse.X, mouse.Y);
      if (hot != hotNode_) {
        PNTNode old = hotNode_;
        hotNode_ = hot;
        HotNodeChanged(old, hot);
      }
    }
    // The editor moves with its cell.
    UpdateCellEditBounds();
  }
  // Scrolled runs whether or not a handle exists. The result tells whether anything moved.
  Scrolled(dx, dy);
  return true;
}

bool TBaseNodeTree::ScrollIntoView(PNTNode node, bool center, bool horizontally) {
  if (!node || node == root_) return false;
  std::vector<PNTNode> collapsed;
  // Collapsed ancestors are collected from the node upwards and expanded from the outermost down.
  for (PNTNode run = node->Parent; run != root_; run = run->Parent)
    if (!run->Has(nsExpanded)) collapsed.push_back(run);
  for (size_t i = collapsed.size(); i-- > 0;) ToggleNode(collapsed[i]);
  // The rectangle is taken in the focused column when that column is valid, and for the whole row
  // otherwise.
  TColumnIndex column = header_->Columns().IsValidColumn(focusedColumn_) ? focusedColumn_ : NoColumn;
  TRect r = GetDisplayRect(node, column, false);
  if (r.IsEmpty()) return false;
  bool scrolled = false;
  int32_t client = ClientHeight();
  // A node above the view is brought to the top, or to the middle when centring.
  if (r.Top < 0) {
    int32_t target = center ? client / 2 : 0;
    scrolled = SetScrollOffset({offsetX_, offsetY_ - r.Top + target});
  } else if (r.Bottom > client || center) {
    int32_t target = center ? client / 2 : client;
    int32_t extra = 0;
    // Without columns, a horizontal bar that is needed but not yet shown will take room at the
    // bottom, so its size is scrolled in too.
    if (!header_->UseColumns() && rangeX_ > ClientWidth() && !host_->GetScrollInfo(sbHorizontal).Visible)
      extra = host_->ScrollBarSize(sbHorizontal);
    // For example, r.Bottom 350 with client 300, not centring, lowers offsetY_ by 50.
    scrolled = SetScrollOffset({offsetX_, offsetY_ - (r.Bottom - target) - extra});
  }
  // The horizontal step uses the focused column, not the column passed for the rectangle.
  if (horizontally) scrolled = ScrollIntoView(focusedColumn_, center) || scrolled;
  return scrolled;
}

bool TBaseNodeTree::ScrollIntoView(TColumnIndex column, bool center) {
  TNodeTreeColumns& columns = header_->Columns();
  // Returns false without columns or for an invalid index. Unlike the node overload, it returns
  // true when no scroll was needed.
  if (!header_->UseColumns() || !columns.IsValidColumn(column)) return false;
  // A fixed column does not scroll: it is always in view.
  if (columns.Items(column)->IsFixed()) return true;
  // Where the column is shown, and the scroll bar position that brings it
  // in; the offset follows from that position in either reading order.
  int32_t left = 0, right = 0;
  columns.ColumnEdges(column, left, right);
  const int32_t fixed = columns.FixedAreaWidth();
  int32_t position = effectiveOffsetX_;
  // Centring puts the column's middle at the middle of the area right of the fixed columns. The
  // other cases scroll just enough. For example, edges 350–450 with client 400 add 50.
  if (center)
    position = effectiveOffsetX_ + left + (right - left) / 2 - fixed / 2 - ClientWidth() / 2;
  else if (right > ClientWidth())
    position = effectiveOffsetX_ + (right - ClientWidth());
  else if (left < fixed)
    position = effectiveOffsetX_ - (fixed - left);
  if (position == effectiveOffsetX_) return true;
  const int32_t newOffset = OffsetForEffective(std::max(0, position));
  if (newOffset == offsetX_) return true;
  return SetScrollOffset({newOffset, offsetY_});
}

void TBaseNodeTree::SendStateChangeMessage(Byte enter, Byte leave) {
  // The message is posted, so the state change takes effect later, from the message queue. Without
  // a handle, nothing is sent.
  if (HandleAllocated()) PostMessage(Handle(), WM_CHANGESTATE, enter, leave);
}

void TBaseNodeTree::ChainExportCallback(TNTExportCallback& target) {
  // Chained twice, the tree would keep (and call) its own callback.
  if (exportChained_) return;
  // The caller's callback is kept and replaced with one that goes through the tree.
  chainedExport_ = std::move(target);
  exportChained_ = true;
  target = [this](NativeInt value1, NativeInt value2) { ChainedExportCallback(value1, value2); };
}

void TBaseNodeTree::UnchainExportCallback(TNTExportCallback& target) {
  if (!exportChained_) return;
  // The caller gets back the callback it had before chaining.
  target = std::move(chainedExport_);
  chainedExport_ = nullptr;
  exportChained_ = false;
}

void TBaseNodeTree::ChainedExportCallback(NativeInt value1, NativeInt value2) {
  // ExportOutput is set on every call, before the kept callback runs.
  ExportOutput = true;
  if (chainedExport_) chainedExport_(value1, value2);
}

void TBaseNodeTree::Animate(Cardinal steps, Cardinal duration, const TAnimateCallback& callback, void* data) {
  // Only one animation runs at a time, and a zero duration does nothing. The guard clears both
  // animation states on any exit.
  if (states_.Contains(stAnimating) || duration == 0) return;
  ChangeTreeState({stAnimating}, {});
  struct Done {
    TBaseNodeTree* tree;
    ~Done() { tree->ChangeTreeState({}, {stAnimating, stCancelAnimation}); }
  } done{this};
  using Clock = std::chrono::steady_clock;
  // The duration is in milliseconds. Step size is steps per millisecond, at least 1, rounded: 100
  // steps in 50 ms give 3, so 33 callbacks follow.
  Cardinal stepSize = static_cast<Cardinal>(std::max(1.0, static_cast<double>(steps) / duration) + 0.5);
  if (stepSize == 0) stepSize = 1;
  Cardinal remaining = steps / stepSize;
  Cardinal step = 0;
  auto terminating = [] { return Application && Application->Terminated(); };
  while (remaining > 0 && duration > 0 && !terminating() && !states_.Contains(stCancelAnimation)) {
    auto t0 = Clock::now();
    if (!callback(data, step, stepSize)) break;
    // Each step waits out an equal share of the remaining time.
    Cardinal slice = duration / remaining;
    while (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() < slice)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto elapsed = static_cast<Cardinal>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    // An overrun past the whole remaining time ends the animation.
    if (elapsed > duration) {
      duration = 0;
      remaining = 0;
    } else {
      duration -= elapsed;
      --remaining;
    }
    // When too little time is left for the remaining steps, the step size grows until each step
    // gets at least a millisecond.
    while (remaining > 0 && duration / remaining == 0) {
      ++stepSize;
      remaining = duration / stepSize;
    }
    step = steps - remaining;
  }
  // A final callback with zero step values follows, unless the application is terminating.
  if (!terminating()) callback(data, 0, 0);
}

bool TBaseNodeTree::HasImage(PNTNode node, TNTImageKind kind, TColumnIndex column) {
  // The node is initialised first. An image exists when the handler returns an index of 0 or more.
  InitIfNeeded(node);
  bool ghosted = false;
  int32_t index = -1;
  CellImageIndex(node, kind, column, ghosted, index);
  return index >= 0;
}

bool TBaseNodeTree::HasPopupMenu(PNTNode node, TColumnIndex column, TPoint pos) {
  // The tree's own menu counts as a popup for every node. Otherwise the popup query handler
  // decides.
  return PopupMenu() != nullptr || PopupMenuQuery(node, column, pos) != nullptr;
}

int32_t TBaseNodeTree::RightToLeftShift(bool) const {
  // The vertical bar stands at the right edge in both reading orders and the
  // header strip above the client area starts where the client area starts,
  // so no room is made for a bar on the left: columns narrower than the
  // client area end at its right edge, wider ones scroll from its left edge.
  return std::max(0, ClientWidth() - rangeX_);
}

// The query handler fills the list of clipboard format names.
void TBaseNodeTree::GetClipboardFormatsList(std::vector<std::string>& formats) { ClipboardFormatsQuery(formats); }

}  // namespace px
