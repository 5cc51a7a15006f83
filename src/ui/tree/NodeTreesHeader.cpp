/*
 * Implements a tree's header strip and the small persisted settings objects around it: percentage
 * constraints, scroll bar options and a colour table. Each of these copies itself from another of
 * its kind in Assign and asks the owning tree to repaint, redraw its frame or recreate its window
 * as a change needs. The header keeps its height between pixel and percentage limits, spreads
 * width changes over columns, checks the main and sort columns and triggers sorting, and reads and
 * writes its own stream block. Header state flags tie these together. hsLoading holds back
 * sorting, rescaling and option repaints while a stream is read, and hsNeedsRecalc records a
 * rescale deferred until the tree has a window. hsRecalculating lets RescaleHeader re-apply limits
 * without SetHeight recalculating the header each time, and Loaded must run after loading so that
 * values stored raw are checked against the real columns.
 */
#include "ui/tree/NodeTreesHeader.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ui/tree/NodeTreesHeaderTree.h"

namespace px {

namespace ht = headertree;

namespace {
// Scales v by m/d in double and rounds to the nearest integer; a zero divisor gives -1. Example:
// 19 * 144 / 96 = 28.5, rounded to 29.
int32_t mulDiv(int32_t v, int32_t m, int32_t d) {
  if (d == 0) return -1;
  return static_cast<int32_t>(std::lround(static_cast<double>(v) * m / d));
}
}  // namespace

// ---------------------------------------------------------------------------
// TNTFixedAreaConstraints

void TNTFixedAreaConstraints::setConstraints(int index, TNTConstraintPercent value) {
  // An unchanged value returns before any partner value is adjusted or anyone is notified.
  if (values_[index] == value) return;
  values_[index] = value;
  // Maxima are 0 and 1, minima 2 and 3; a maximum below its minimum pulls
  // the minimum down, a minimum above a set maximum pushes it up.
  if (index < 2) {
    // Example: setting the maximum height to 20 while the minimum height is 30 lowers the minimum
    // to 20.
    if (values_[index + 2] > value) values_[index + 2] = value;
  } else if (values_[index - 2] != 0 && values_[index - 2] < value) {
    // Example: a minimum height of 40 with a maximum height of 25 raises the maximum to 40; a
    // maximum of 0 is left at 0.
    values_[index - 2] = value;
  }
  // The handler is told first, then the header, which rescales at once or, without a window, marks
  // itself for a later rescale.
  change();
}

void TNTFixedAreaConstraints::change() {
  if (OnChange) OnChange(this);
  if (owner_ != nullptr) owner_->constraintsChanged();
}

void TNTFixedAreaConstraints::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TNTFixedAreaConstraints*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // All four percentages are copied raw, without the pull and push of setConstraints, and the
  // owner is notified once.
  std::copy(std::begin(other->values_), std::end(other->values_), std::begin(values_));
  change();
}

// ---------------------------------------------------------------------------
// TScrollBarOptions

void TScrollBarOptions::recreate() {
  // A change of bar visibility takes effect only by recreating the tree's window, which is skipped
  // while the tree loads or before it has a window.
  if (!ht::Loading(owner_) && ht::HandleAllocated(owner_)) ht::RecreateWindow(owner_);
}

bool TScrollBarOptions::AlwaysVisible() const {
  return owner_ ? ht::ScrollSettings(owner_).AlwaysVisible : alwaysVisible_;
}

void TScrollBarOptions::SetAlwaysVisible(bool value) {
  if (AlwaysVisible() == value) return;
  if (owner_)
    ht::ScrollSettings(owner_).AlwaysVisible = value;
  else
    alwaysVisible_ = value;
  recreate();
}

TScrollStyle TScrollBarOptions::ScrollBars() const {
  if (!owner_) return scrollBars_;
  const TSet<TScrollBarKind> bars = ht::ScrollSettings(owner_).Bars;
  const bool h = bars.Contains(sbHorizontal), v = bars.Contains(sbVertical);
  // Example: both kinds give ssBoth, only the vertical kind gives ssVertical, an empty set gives
  // ssNone.
  return h && v ? ssBoth : h ? ssHorizontal : v ? ssVertical : ssNone;
}

void TScrollBarOptions::SetScrollBars(TScrollStyle value) {
  if (ScrollBars() == value) return;
  if (owner_) {
    TSet<TScrollBarKind> bars;
    // ssNone includes neither kind, so the tree's set becomes empty.
    if (value == ssBoth || value == ssHorizontal) bars.Include(sbHorizontal);
    if (value == ssBoth || value == ssVertical) bars.Include(sbVertical);
    ht::ScrollSettings(owner_).Bars = bars;
  } else {
    scrollBars_ = value;
  }
  recreate();
}

TNTScrollIncrement TScrollBarOptions::HorizontalIncrement() const {
  return owner_ ? ht::ScrollSettings(owner_).HorizontalIncrement : horizontalIncrement_;
}

// Increments only change the stored step and never recreate the window.
void TScrollBarOptions::SetHorizontalIncrement(TNTScrollIncrement value) {
  (owner_ ? ht::ScrollSettings(owner_).HorizontalIncrement : horizontalIncrement_) = value;
}

TNTScrollIncrement TScrollBarOptions::VerticalIncrement() const {
  return owner_ ? ht::ScrollSettings(owner_).VerticalIncrement : verticalIncrement_;
}

void TScrollBarOptions::SetVerticalIncrement(TNTScrollIncrement value) {
  (owner_ ? ht::ScrollSettings(owner_).VerticalIncrement : verticalIncrement_) = value;
}

void TScrollBarOptions::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TScrollBarOptions*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Each value goes through its setter, so with an owner the tree's settings change and the window
  // may be recreated once for visibility and once for the bars.
  SetAlwaysVisible(other->AlwaysVisible());
  SetHorizontalIncrement(other->HorizontalIncrement());
  SetScrollBars(other->ScrollBars());
  ScrollBarStyle = other->ScrollBarStyle;
  SetVerticalIncrement(other->VerticalIncrement());
}

// ---------------------------------------------------------------------------
// TNTColors

TNTColors::TNTColors(TBaseNodeTree* owner)
    : owner_(owner),
      colors_{clBtnShadow, clHighlight, clHighlight, clHighlight, clBtnFace,   clBtnShadow,
              clBtnFace,   clBtnFace,   clWindowText, clHighlight, clBtnFace, clHighlight,
              clHighlight, clHighlight, clBtnShadow, clHighlightText} {}

void TNTColors::Set(TIndex index, TColor value) {
  // Out-of-range indexes and unchanged colours are ignored; any other change is stored even when
  // no repaint follows.
  if (index < 0 || index > SelectionTextColor || colors_[index] == value) return;
  colors_[index] = value;
  // Without an owner, while loading or before the tree has a window, only the value is kept.
  if (owner_ == nullptr || ht::Loading(owner_) || !ht::HandleAllocated(owner_)) return;
  if (index == TreeLineColor) {
    // The line images are rebuilt before the tree is invalidated so that the repaint uses the new
    // colour.
    ht::RebuildLineImages(owner_);
    ht::InvalidateTree(owner_);
  } else if (index == BorderColor) {
    // The border colour only needs the window frame redrawn, not the tree.
    ht::RedrawFrame(owner_);
  } else {
    ht::InvalidateTree(owner_);
  }
}

void TNTColors::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TNTColors*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  std::copy(std::begin(other->colors_), std::end(other->colors_), std::begin(colors_));
  // Unlike Set, the bulk copy checks Updating rather than Loading and invalidates the whole tree
  // once, whichever colours changed.
  if (owner_ != nullptr && !ht::Updating(owner_) && ht::HandleAllocated(owner_)) ht::InvalidateTree(owner_);
}

// These read the tree's own colour and fonts rather than the table, so they need an owner.
TColor TNTColors::BackgroundColor() const { return ht::Color(owner_); }
TColor TNTColors::NodeFontColor() const { return ht::Font(owner_).Color(); }

// ---------------------------------------------------------------------------
// TNTHeader

TNTHeader::TNTHeader(TBaseNodeTree* owner)
    : owner_(owner), constraints_(this), dragImage_(std::make_unique<TNTHeaderDragImage>()) {
  columns_ = std::make_unique<TNodeTreeColumns>(this);
  // Any change to the header font runs FontChanged, which may grow the height and always repaints.
  font_.OnChange = [this](TGraphicsObject*) { FontChanged(); };
  // A change in the image list repaints the header unless the tree is being destroyed.
  imageLink_.OnChange = [this](TObject*) {
    if (!ht::Destroying(owner_)) Invalidate();
  };
}

TNTHeader::~TNTHeader() {
  // Unregistering stops the image list from calling into a header being destroyed; clearing
  // OnChange keeps FontChanged from running during teardown.
  if (images_ != nullptr) images_->UnRegisterChanges(&imageLink_);
  font_.OnChange = nullptr;
  columns_->Clear();
}

TColor TNTColors::HeaderFontColor() const { return ht::HeaderFont(owner_).Color(); }

TPersistent* TNTHeader::GetOwner() const { return ht::AsPersistent(owner_); }

void TNTHeader::SetDragImage(std::unique_ptr<TNTHeaderDragImage> image) {
  // A null image is ignored, so the header keeps the drag image it has.
  if (image) dragImage_ = std::move(image);
}

TShiftState TNTHeader::GetShiftState() {
  TShiftState s;
  // Without a running application the set is empty; otherwise the modifiers are queried at this
  // moment rather than taken from an event.
  if (QGuiApplication::instance() == nullptr) return s;
  Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
  if (m & Qt::ShiftModifier) s.Include(ssShift);
  if (m & Qt::ControlModifier) s.Include(ssCtrl);
  if (m & Qt::AltModifier) s.Include(ssAlt);
  return s;
}

// Example: with the default height of 19 the strip spans y from -19 to 0 and the full client
// width.
TRect TNTHeader::HeaderRect() const { return TRect(0, -height_, ht::ClientWidth(owner_), 0); }

void TNTHeader::Invalidate(TColumnIndex column, bool expandToBorder) {
  // A hidden header or a tree without a window has nothing to repaint.
  if (!options_.Contains(hoVisible) || !ht::HandleAllocated(owner_)) return;
  TRect r = HeaderRect();
  // An out-of-range column, NoColumn included, repaints the whole header rectangle.
  if (columns_->IndexInRange(column)) {
    const TRect whole = r;
    // The cell where the strip shows it: scrolled unless fixed and, right
    // to left, shifted against the right edge as the columns are.
    int32_t left = 0, right = 0;
    columns_->ColumnEdges(column, left, right);
    r.Left = left;
    r.Right = right;
    // Expanding reaches to the trailing side: leftwards in right-to-left layout, rightwards
    // otherwise, and both ways with hoFullRepaintOnResize.
    if (expandToBorder) {
      if (options_.Contains(hoFullRepaintOnResize)) {
        r.Left = whole.Left;
        r.Right = whole.Right;
      } else if (ht::UseRightToLeftAlignment(owner_)) {
        r.Left = whole.Left;
      } else {
        r.Right = whole.Right;
      }
    }
  }
  ht::InvalidateWindowRect(owner_, r);
}

void TNTHeader::RecalculateHeader() {
  if (ht::HandleAllocated(owner_)) ht::UpdateHeaderRect(owner_);
}

// With no columns the main column reads as NoColumn, whatever is stored.
TColumnIndex TNTHeader::MainColumn() const { return columns_->Count() > 0 ? mainColumn_ : NoColumn; }

void TNTHeader::SetMainColumn(TColumnIndex value) {
  // While loading the raw value is kept; Loaded calls this again to clamp it.
  if (ht::Loading(owner_)) {
    mainColumn_ = value;
    return;
  }
  // Example: with 3 columns, 7 becomes 2 and a negative value becomes 0.
  if (columns_->Count() == 0)
    value = NoColumn;
  else
    value = std::clamp(value, 0, columns_->Count() - 1);
  if (value == mainColumn_) return;
  mainColumn_ = value;
  if (ht::Destroying(owner_)) return;
  ht::MainColumnChanged(owner_);
  // Without extended focus the focused column follows the main column.
  if (!ht::ExtendedFocus(owner_)) ht::SetFocusedColumn(owner_, value);
  ht::InvalidateTree(owner_);
}

void TNTHeader::SetAutoSizeIndex(TColumnIndex value) {
  if (autoSizeIndex_ == value) return;
  autoSizeIndex_ = value;
  // A new auto-size column is only fitted when auto resize is on.
  if (options_.Contains(hoAutoResize)) columns_->FitAutoSizeColumn(false);
}

void TNTHeader::SetBackground(TColor value) {
  if (background_ == value) return;
  background_ = value;
  Invalidate();
}

void TNTHeader::SetStyle(TNTHeaderStyle value) {
  if (style_ == value) return;
  style_ = value;
  if (!ht::Loading(owner_)) Invalidate();
}

void TNTHeader::SetFont(const TFont& value) {
  font_.Assign(value);
  // Assigning a font directly stops the header following the tree's font; the font's change
  // handler sees to height and repaint.
  parentFont_ = false;
}

void TNTHeader::SetParentFont(bool value) {
  if (parentFont_ == value) return;
  parentFont_ = value;
  // Turning it on copies the tree's font at once; turning it off keeps the current font.
  if (value) ParentFontChanged();
}

void TNTHeader::ParentFontChanged() {
  if (!parentFont_) return;
  // Copying the tree's font must not clear ParentFont again.
  font_.Assign(ht::Font(owner_));
}

void TNTHeader::BiDiModeChanged() {
  // Only columns with coParentBidiMode take over the tree's bidi mode.
  for (TColumnIndex i = 0; i < columns_->Count(); ++i)
    if (columns_->Items(i)->Options().Contains(coParentBidiMode)) columns_->Items(i)->SyncBiDiModeFromTree();
}

void TNTHeader::FontChanged() {
  // Re-entry while the height is being adjusted, or a tree that does not size the header from its
  // font, only repaints.
  if (fontChanging_ || !ht::HeaderHeightFromFont(owner_)) {
    Invalidate();
    return;
  }
  fontChanging_ = true;
  int32_t spacing = 0;
  // The largest spacing of all columns feeds the height.
  for (TColumnIndex i = 0; i < columns_->Count(); ++i) spacing = std::max(spacing, columns_->Items(i)->Spacing());
  // A 1x1 bitmap supplies a canvas for measuring the text height in the header font.
  TBitmap scratch(1, 1, pf32bit);
  scratch.Canvas().Font().Assign(font_);
  const int64_t textHeight = scratch.Canvas().TextHeight("Q");
  // Spacing set from code is not bounded: the sum is taken wide and pinned.
  const int64_t wanted = std::clamp<int64_t>(textHeight + spacing + spacing / 2, INT32_MIN, INT32_MAX);
  // Example: text height 13 and spacing 4 give 13 + 4 + 2 = 19; the height only grows, so a header
  // already 25 high keeps 25.
  SetHeight(std::max(height_, static_cast<int32_t>(wanted)));
  fontChanging_ = false;
  Invalidate();
}

void TNTHeader::SetImages(TCustomImageList* value) {
  if (images_ == value) return;
  TCustomImageList* old = images_;
  // The change link moves from the old list to the new one, so only the current list's changes
  // repaint the header.
  if (images_ != nullptr) images_->UnRegisterChanges(&imageLink_);
  images_ = value;
  if (images_ != nullptr) images_->RegisterChanges(&imageLink_);
  // The tree is told of both the old and the new component, so that ComponentRemoved can clear the
  // pointer if the new one is freed.
  ht::WatchComponent(owner_, old, value);
  if (!ht::Loading(owner_)) Invalidate();
}

void TNTHeader::SetPopupMenu(TPopupMenu* value) {
  if (popupMenu_ == value) return;
  TPopupMenu* old = popupMenu_;
  popupMenu_ = value;
  ht::WatchComponent(owner_, old, value);
}

void TNTHeader::ComponentRemoved(TComponent* component) {
  if (component == nullptr) return;
  // The list is half destroyed already: drop it without talking to it.
  if (static_cast<TComponent*>(images_) == component) {
    images_ = nullptr;
    if (!ht::Destroying(owner_)) Invalidate();
  }
  if (static_cast<TComponent*>(popupMenu_) == component) popupMenu_ = nullptr;
}

void TNTHeader::SetOptions(THeaderOptions value) {
  // Keeps only the 17 bits of the declared options; any higher bits are dropped.
  value = THeaderOptions::FromMask(value.Mask() & 0x1FFFF);
  if (options_ == value) return;
  const THeaderOptions old = options_;
  options_ = value;
  const bool autoResizeChanged = old.Contains(hoAutoResize) != value.Contains(hoAutoResize);
  // Turning auto resize on or off refits the auto-size column and refreshes the horizontal scroll
  // bar; the tree is repainted only when it is turned on.
  if (autoResizeChanged && columns_->Count() > 0) {
    columns_->FitAutoSizeColumn(false);
    if (ht::HandleAllocated(owner_)) {
      ht::RefreshHorzScrollBar(owner_);
      if (value.Contains(hoAutoResize)) ht::InvalidateTree(owner_);
    }
  }
  if (!ht::Loading(owner_) && !states_.Contains(hsLoading) && ht::HandleAllocated(owner_)) {
    // Showing or hiding the header changes the area above the client rectangle, so the header
    // rectangle is recalculated.
    if (old.Contains(hoVisible) != value.Contains(hoVisible)) RecalculateHeader();
    Invalidate();
    ht::InvalidateTree(owner_);
  }
}

void TNTHeader::SetHeight(int32_t value) {
  // Without a window the tree height is unknown, so the raw value is stored and hsNeedsRecalc has
  // a later rescale apply the limits.
  if (!ht::HandleAllocated(owner_)) {
    height_ = value;
    states_.Include(hsNeedsRecalc);
    return;
  }
  // Percentages are taken of the client height plus the header height, that is, of the whole tree
  // height.
  const int32_t whole = ht::ClientHeight(owner_) + height_;
  const int32_t maxPct = constraints_.MaxHeightPercent();
  const int32_t minPct = constraints_.MinHeightPercent();
  const int32_t maxPix = whole * maxPct / 100;
  const int32_t minPix = whole * minPct / 100;
  const int32_t low = maxPct > 0 ? std::min(maxPix, minHeight_) : minHeight_;
  const int32_t high = minPct > 0 ? std::max(minPix, maxHeight_) : maxHeight_;
  // Example: client height 200 and header 20 give 220; a 50% maximum is 110 pixels, so a requested
  // 150 becomes 110. Percentage limits are applied last and win over pixel limits.
  int32_t n = std::min(std::max(low, value), high);
  if (minPct > 0) n = std::max(n, minPix);
  if (maxPct > 0) n = std::min(n, maxPix);
  if (n == height_) return;
  height_ = n;
  // During RescaleHeader hsRecalculating is set and RescaleHeader recalculates the header itself
  // once afterwards.
  if (!ht::Loading(owner_) && !states_.Contains(hsRecalculating)) RecalculateHeader();
  ht::InvalidateTree(owner_);
  ht::UpdateWindow(owner_);
}

void TNTHeader::SetMaxHeight(int32_t value) {
  // The maximum never drops below the minimum; the current height is reapplied under the new
  // limit.
  maxHeight_ = std::max(value, minHeight_);
  SetHeight(height_);
}

void TNTHeader::SetMinHeight(int32_t value) {
  if (value < 0) value = 0;
  // A negative minimum counts as 0, and the minimum never exceeds the maximum.
  minHeight_ = std::min(value, maxHeight_);
  SetHeight(height_);
}

void TNTHeader::SetDefaultHeight(int32_t value) {
  value = std::clamp(value, minHeight_, maxHeight_);
  const int32_t old = defaultHeight_;
  defaultHeight_ = value;
  // Example: with default and height both 19, a new default of 25 moves the height to 25; a header
  // resized to 30 stays at 30.
  if (height_ == old) SetHeight(value);
}

void TNTHeader::SetSortColumn(TColumnIndex value) {
  if (ht::Loading(owner_)) {
    sortColumn_ = value;
    return;
  }
  DoSetSortColumn(value);
}

void TNTHeader::DoSetSortColumn(TColumnIndex value) {
  // A value above the last column becomes the last column.
  value = std::clamp(value, NoColumn, columns_->Count() - 1);
  if (value == sortColumn_) return;
  // Invalidating before storing the new value marks both the old and the new sort cell for
  // repaint.
  Invalidate(sortColumn_);
  Invalidate(value);
  sortColumn_ = value;
  sortTree();
}

void TNTHeader::SetSortDirection(TSortDirection value) {
  if (value == sortDirection_) return;
  sortDirection_ = value;
  Invalidate();
  sortTree();
}

void TNTHeader::sortTree() {
  // Sorting needs a sort column and is held back while a stream is read; it runs only if the tree
  // sorts automatically or header clicks sort, and not inside an update.
  if (sortColumn_ < 0 || states_.Contains(hsLoading)) return;
  if ((ht::AutoSort(owner_) || options_.Contains(hoHeaderClickAutoSort)) && !ht::Updating(owner_))
    ht::Sort(owner_, sortColumn_, sortDirection_);
}

void TNTHeader::Loaded() {
  // The position map is rebuilt from the positions read before bidi ordering may rearrange it.
  columns_->RebuildPositionMap();
  if (ht::BidiColumnOrdering(owner_)) columns_->SetPositionOrder(ht::UseRightToLeftAlignment(owner_));
  // Stored as read while loading; now they must name existing columns.
  SetMainColumn(mainColumn_);
  // DoSetSortColumn clamps without the Loading check of SetSortColumn, and it may sort the tree.
  DoSetSortColumn(sortColumn_);
  if (states_.Contains(hsNeedsRecalc)) RescaleHeader();
}

void TNTHeader::constraintsChanged() {
  // Without a window the rescale is deferred; Loaded carries it out.
  if (ht::HandleAllocated(owner_))
    RescaleHeader();
  else
    states_.Include(hsNeedsRecalc);
}

void TNTHeader::fixedAreaChanged() {
  if (!ht::Loading(owner_) && !states_.Contains(hsLoading)) RescaleHeader();
}

void TNTHeader::RescaleHeader() {
  // Rescaling needs a window and a settled tree; otherwise it does nothing and leaves
  // hsNeedsRecalc as it is.
  if (ht::Loading(owner_) || ht::ReadingOrWriting(owner_) || ht::Destroying(owner_) ||
      states_.Contains(hsLoading) || !ht::HandleAllocated(owner_))
    return;
  states_.Include(hsRecalculating);
  try {
    // Re-apply the height under the current limits.
    const int32_t h = height_;
    // SetHeight returns early when the clamped value equals height_, so height_ is nudged by one
    // to make it reapply the limits to h. If the clamp lands on h+1 itself, nothing changed and
    // the old height is put back.
    height_ = h + 1;
    SetHeight(h);
    if (height_ == h + 1) height_ = h;
    RecalculateHeader();
    // Fixed columns are fitted only when a height or width percentage is set: each is raised to
    // its minimum width, then their total is brought within the width percentages of the client
    // width.
    if (constraints_.MinHeightPercent() > 0 || constraints_.MaxHeightPercent() > 0) {
      int32_t fixed = 0;
      for (TColumnIndex i = 0; i < columns_->Count(); ++i) {
        TNodeTreeColumn* c = columns_->Items(i);
        if (!c->IsFixed()) continue;
        if (c->Width() < c->MinWidth()) c->applyWidth(c->MinWidth());
        fixed += c->Width();
      }
      const int32_t cw = ht::ClientWidth(owner_);
      const TNTColumnOptions both{coVisible, coFixed};
      // Example: client width 400 with a 25% maximum allows 100; fixed columns totalling 150 are
      // shrunk by 50, shared among visible fixed columns.
      if (constraints_.MaxWidthPercent() > 0 && fixed > cw * constraints_.MaxWidthPercent() / 100)
        ResizeColumns(cw * constraints_.MaxWidthPercent() / 100 - fixed, 0, columns_->Count() - 1, both);
      else if (constraints_.MinWidthPercent() > 0 && fixed < cw * constraints_.MinWidthPercent() / 100)
        ResizeColumns(cw * constraints_.MinWidthPercent() / 100 - fixed, 0, columns_->Count() - 1, both);
      columns_->RecomputeLefts(true);
    }
  } catch (...) {
    // Both flags are cleared on failure too, so an exception leaves no recalculation marked as
    // running or pending.
    states_ -= THeaderStates{hsRecalculating, hsNeedsRecalc};
    throw;
  }
  states_ -= THeaderStates{hsRecalculating, hsNeedsRecalc};
}

int32_t TNTHeader::ResizeColumns(int32_t changeBy, TColumnIndex rangeStart, TColumnIndex rangeEnd,
                                 TNTColumnOptions options) {
  if (changeBy == 0 || columns_->Count() == 0) return 0;
  rangeStart = std::max(rangeStart, 0);
  rangeEnd = std::min(rangeEnd, columns_->Count() - 1);
  if (rangeStart > rangeEnd) return 0;
  const bool growing = changeBy > 0;
  const int32_t step = growing ? 1 : -1;
  const TColumnIndex walkStart = growing ? rangeStart : rangeEnd;
  // The work is done on copies of widths and limits; columns are only changed at the end.
  int64_t remaining = std::abs(static_cast<int64_t>(changeBy));
  const size_t n = static_cast<size_t>(rangeEnd - rangeStart + 1);
  std::vector<int32_t> widths(n), limits(n);
  std::vector<bool> matching(n);
  for (size_t k = 0; k < n; ++k) {
    const TNodeTreeColumn* c = columns_->Items(rangeStart + static_cast<TColumnIndex>(k));
    widths[k] = c->Width();
    // Growing moves columns toward their maximum width, shrinking toward their minimum.
    limits[k] = growing ? c->MaxWidth() : c->MinWidth();
    matching[k] = c->Options().ContainsAll(options);
  }
  // Room is how far a column can still move toward its limit, never negative.
  auto room = [&](size_t k) -> int64_t {
    return growing ? std::max<int64_t>(0, limits[k] - widths[k]) : std::max<int64_t>(0, widths[k] - limits[k]);
  };
  const bool recalculating = states_.Contains(hsRecalculating);
  while (remaining >= 1) {
    int64_t count = 0, total = 0;
    for (;;) {
      count = total = 0;
      for (size_t k = 0; k < n; ++k)
        if (matching[k] && room(k) > 0) {
          ++count;
          total += room(k);
        }
      // Enough room, no recalculation in progress or a growing change ends the search, so only a
      // shrink during RescaleHeader may lower minimum widths.
      if (total >= remaining || !recalculating || growing) break;
      // Not enough room while the header recalculates: lower the limit of
      // the widest column by a tenth. When no limit can go lower, take the
      // room there is.
      size_t widest = n;
      for (size_t k = 0; k < n; ++k)
        if (matching[k] && (widest == n || widths[k] > widths[widest])) widest = k;
      if (widest == n || limits[widest] <= 10) break;
      // Example: a minimum width of 50 drops to 45; limits of 10 or less stay as they are.
      limits[widest] -= limits[widest] / 10;
    }
    if (count == 0) break;
    // The change is capped at the room there is.
    remaining = std::min(remaining, total);
    // Example: 10 pixels over 3 columns with room to spare give each 3 and leave 1 for the pixel
    // pass.
    const int64_t share = remaining / count;
    for (size_t k = 0; k < n; ++k) {
      if (!matching[k] || room(k) == 0) continue;
      const int64_t take = std::min(share, room(k));
      widths[k] += static_cast<int32_t>(step * take);
      remaining -= take;
    }
    // The rest pixel by pixel, to the columns that did not get the last
    // extra pixel in this direction, so repeated changes spread evenly.
    int idlePasses = 0;
    while (remaining >= 1 && idlePasses < 2) {
      bool took = false;
      // The pass walks from the first column when growing and from the last when shrinking.
      for (TColumnIndex i = walkStart; i >= rangeStart && i <= rangeEnd && remaining >= 1; i += step) {
        const size_t k = static_cast<size_t>(i - rangeStart);
        TNodeTreeColumn* c = columns_->Items(i);
        // DistributionToggle holds the direction of the column's last extra pixel; a column that
        // took the last one in this direction is skipped.
        if (!matching[k] || room(k) == 0 || c->DistributionToggle == growing) continue;
        widths[k] += step;
        c->DistributionToggle = growing;
        --remaining;
        took = true;
      }
      // When pixels remain, the toggles of all matching columns flip so the skipped ones qualify
      // again; two passes in a row that take nothing end the loop.
      if (remaining >= 1) {
        for (size_t k = 0; k < n; ++k)
          if (matching[k]) {
            TNodeTreeColumn* c = columns_->Items(rangeStart + static_cast<TColumnIndex>(k));
            c->DistributionToggle = !c->DistributionToggle;
          }
        idlePasses = took ? 0 : idlePasses + 1;
      }
    }
    if (idlePasses >= 2) break;
  }
  // hsResizing is set while widths are applied and cleared again on failure.
  states_.Include(hsResizing);
  int32_t result = 0;
  try {
    for (size_t k = 0; k < n; ++k) {
      if (!matching[k]) continue;
      TNodeTreeColumn* c = columns_->Items(rangeStart + static_cast<TColumnIndex>(k));
      // The result sums old width minus new width, so growing by 10 returns -10 when each SetWidth
      // keeps the width it is given.
      result += c->Width() - widths[k];
      c->SetWidth(widths[k]);
    }
  } catch (...) {
    states_.Exclude(hsResizing);
    throw;
  }
  states_.Exclude(hsResizing);
  return result;
}

void TNTHeader::SpringResize(int32_t headerWidth) {
  // A call with no earlier width recorded only records this one.
  if (options_.Contains(hoAutoSpring) && lastWidth_ != 0) {
    const int32_t d = headerWidth - lastWidth_;
    if (d != 0) {
      std::vector<TNodeTreeColumn*> springs;
      for (TColumnIndex i = 0; i < columns_->Count(); ++i) {
        TNodeTreeColumn* c = columns_->Items(i);
        if (c->Options().ContainsAll({coVisible, coAutoSpring})) springs.push_back(c);
      }
      if (!springs.empty()) {
        // Example: widening by 7 with 2 spring columns gives each 3.5; 3 is applied and 0.5
        // carried, so the next widening by 7 gives 4.
        const float share = static_cast<float>(std::abs(d)) / static_cast<float>(springs.size());
        float left = static_cast<float>(std::abs(d));
        for (TNodeTreeColumn* c : springs) {
          c->SpringRemainder += share;
          if (c->SpringRemainder >= 1) {
            const int32_t whole = static_cast<int32_t>(std::trunc(c->SpringRemainder));
            c->SpringRemainder -= static_cast<float>(whole);
            c->SetWidth(c->Width() + (d > 0 ? whole : -whole));
          }
          left -= share;
          if (left < 0) break;
        }
      }
    }
  }
  // The width is recorded on every call, even with auto spring off, so the next change is measured
  // from the latest width.
  lastWidth_ = headerWidth;
}

void TNTHeader::AutoFitColumns(bool animated, int smartType, TColumnIndex rangeStart, TColumnIndex rangeEnd) {
  // Bounds are column positions, not indexes; NoColumn or a too-large end widens to the first or
  // last position.
  const int32_t last = columns_->Count() - 1;
  if (rangeStart < 0) rangeStart = 0;
  if (rangeEnd < 0 || rangeEnd > last) rangeEnd = last;
  if (rangeStart > rangeEnd) return;
  // BeginOperation is paired with EndOperation on every path, exceptions included; the loop stops
  // when the operation is cancelled.
  ht::BeginOperation(owner_);
  try {
    ht::BeforeAutoFitColumns(owner_, smartType);
    for (TColumnIndex p = rangeStart; p <= rangeEnd; ++p) {
      if (ht::OperationCanceled(owner_)) break;
      const TColumnIndex index = columns_->IndexOfPosition(static_cast<TColumnPosition>(p));
      if (!columns_->IndexInRange(index)) continue;
      TNodeTreeColumn* c = columns_->Items(index);
      if (!c->Options().ContainsAll({coVisible, coResizable})) continue;
      if (!DoBeforeAutoFitColumn(index, smartType)) continue;
      // smartType 0 measures every column smartly, 2 only columns with coSmartResize, any other
      // value none.
      bool smart = smartType == 0 || (smartType == 2 && c->Options().Contains(coSmartResize));
      const int32_t w = ht::GetMaxColumnWidth(owner_, index, smart);
      if (animated)
        columns_->SlideToWidth(index, w);
      else
        c->SetWidth(w);
      DoAfterAutoFitColumn(index);
    }
    ht::AfterAutoFitColumns(owner_);
  } catch (...) {
    ht::EndOperation(owner_);
    throw;
  }
  ht::EndOperation(owner_);
}

void TNTHeader::ChangeScale(int32_t m, int32_t d) {
  // Equal factors or a zero divisor change nothing.
  if (m == d || d == 0) return;
  // A font taken from the tree is not scaled here.
  if (!parentFont_) font_.SetHeight(mulDiv(font_.Height(), m, d));
  SetHeight(mulDiv(height_, m, d));
  for (TColumnIndex i = 0; i < columns_->Count(); ++i) {
    TNodeTreeColumn* c = columns_->Items(i);
    c->SetWidth(mulDiv(c->Width(), m, d));
  }
}

void TNTHeader::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TNTHeader*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Assigning a header to itself changes nothing.
  if (other == this) return;
  SetAutoSizeIndex(other->autoSizeIndex_);
  SetBackground(other->background_);
  columns_->Assign(other->columns_.get());
  font_.Assign(other->font_);
  constraints_.Assign(&other->constraints_);
  SetHeight(other->height_);
  SetImages(other->images_);
  SetMainColumn(other->mainColumn_);
  SetOptions(other->options_);
  // Set directly rather than through SetParentFont, so the copied font is kept instead of being
  // replaced by the tree's.
  parentFont_ = other->parentFont_;
  SetPopupMenu(other->popupMenu_);
  // These go through setters, so main and sort columns are checked against the columns copied
  // above.
  SetSortColumn(other->sortColumn_);
  SetSortDirection(other->sortDirection_);
  SetStyle(other->style_);
  // Rescaling last applies the copied constraints to the copied height and fixed columns.
  RescaleHeader();
}

// ---------------------------------------------------------------------------
// Hooks: each forwards to the tree's event.

void TNTHeader::DoAfterAutoFitColumn(TColumnIndex column) { ht::AfterAutoFitColumn(owner_, column); }
void TNTHeader::DoAfterColumnWidthTracking(TColumnIndex column) { ht::AfterColumnWidthTracking(owner_, column); }
void TNTHeader::DoAfterHeightTracking() { ht::AfterHeightTracking(owner_); }
bool TNTHeader::DoBeforeAutoFitColumn(TColumnIndex column, int smartType) {
  return ht::BeforeAutoFitColumn(owner_, column, smartType);
}
void TNTHeader::DoBeforeColumnWidthTracking(TColumnIndex column, TShiftState shift) {
  ht::BeforeColumnWidthTracking(owner_, column, shift);
}
void TNTHeader::DoBeforeHeightTracking(TShiftState shift) { ht::BeforeHeightTracking(owner_, shift); }
void TNTHeader::DoCanSplitterResize(TPoint p, bool& allowed) { ht::CanSplitterResize(owner_, p, allowed); }
bool TNTHeader::DoColumnWidthDblClickResize(TColumnIndex column, TPoint p, TShiftState shift) {
  return ht::ColumnWidthDblClickResize(owner_, column, shift, p);
}
bool TNTHeader::DoColumnWidthTracking(TColumnIndex column, TShiftState shift, TPoint& trackPoint, TPoint p) {
  return ht::ColumnWidthTracking(owner_, column, shift, trackPoint, p);
}
TPopupMenu* TNTHeader::DoGetPopupMenu(TColumnIndex column, TPoint p) { return ht::GetPopupMenu(owner_, column, p); }
bool TNTHeader::DoHeightTracking(TPoint& p, TShiftState shift) { return ht::HeightTracking(owner_, p, shift); }
bool TNTHeader::DoHeightDblClickResize(TPoint& p, TShiftState shift) {
  return ht::HeightDblClickResize(owner_, p, shift);
}

// ---------------------------------------------------------------------------
// Stream block

namespace {

[[noreturn]] void raiseReadError() { throw EReadError("Stream read error"); }

int32_t readInt(TStream& s) { return s.ReadValue<int32_t>(); }

template <class E>
E lowByteEnum(int32_t v, int32_t last) {
  // Only the low byte counts, and a value past the enum's last member fails the read; example:
  // 0x102 reads as 2.
  v &= 0xFF;
  if (v > last) raiseReadError();
  return static_cast<E>(v);
}

}  // namespace

void TNTHeader::LoadFromStream(TStream& s) {
  // Options are cleared during the read so setters neither repaint nor refit; the previous options
  // come back just before the stored ones are applied, so SetOptions compares against them.
  const THeaderOptions saved = options_;
  bool optionsRead = false;
  states_.Include(hsLoading);
  options_ = THeaderOptions{};
  try {
    int32_t version = readInt(s);
    // A negative first value marks a versioned block whose version follows.
    if (version < 0) {
      version = readInt(s);
    } else {
      // An old block starts with the column data.
      s.Seek(-4, soCurrent);
      version = -1;
    }
    streamVersion_ = version;
    columns_->ReadFromStream(s, version);
    SetAutoSizeIndex(readInt(s));
    SetBackground(readInt(s));
    SetHeight(readInt(s));
    const int32_t options = readInt(s);
    options_ = saved;
    optionsRead = true;
    SetOptions(THeaderOptions::FromMask(static_cast<uint32_t>(options) & 0x1FFFF));
    SetStyle(lowByteEnum<TNTHeaderStyle>(readInt(s), hsPlates));
    TFontData font = font_.Data();
    font.Color = readInt(s);
    font.Height = readInt(s);
    const int32_t nameLength = readInt(s);
    // A negative name length fails the read.
    if (nameLength < 0) raiseReadError();
    TBytes name = s.ReadBytes(nameLength);
    font.Name.assign(name.begin(), name.end());
    FontPitch = lowByteEnum<TFontPitch>(readInt(s) & 0x7F, fpFixed);
    font.Style = TFontStyles::FromMask(static_cast<uint32_t>(readInt(s)) & 0x0F);
    font_.SetData(font);
    // Version 1 and later add main column, sort column and sort direction; version 5 and later add
    // parent font, height limits and the four constraint percentages.
    if (version > 0) {
      SetMainColumn(readInt(s));
      SetSortColumn(readInt(s));
      const int32_t direction = readInt(s);
      if (direction < 0 || direction > sdDescending) raiseReadError();
      SetSortDirection(static_cast<TSortDirection>(direction));
    }
    if (version > 4) {
      SetParentFont(readInt(s) != 0);
      // The height limits are stored directly, bypassing the ordering the setters keep.
      maxHeight_ = readInt(s);
      minHeight_ = readInt(s);
      defaultHeight_ = readInt(s);
      // Percentages are stored raw, without pull, push or notification.
      for (int i = 0; i < 4; ++i) constraints_.values_[i] = static_cast<TNTConstraintPercent>(readInt(s) & 0xFF);
    }
  } catch (...) {
    // On failure the previous options return if the stored ones were not yet applied, the loading
    // flag is cleared and the tree is still told that the columns resized.
    if (!optionsRead) options_ = saved;
    states_.Exclude(hsLoading);
    ht::ColumnResized(owner_, NoColumn);
    throw;
  }
  states_.Exclude(hsLoading);
  ht::ColumnResized(owner_, NoColumn);
}

void TNTHeader::SaveToStream(TStream& s) const {
  auto write = [&s](int32_t v) { s.WriteValue<int32_t>(v); };
  // The -1 marker and version 6 let LoadFromStream tell this block from an old one; the fields
  // follow in the order LoadFromStream reads them.
  write(-1);
  write(6);
  columns_->WriteToStream(s);
  write(autoSizeIndex_);
  write(background_);
  write(height_);
  write(static_cast<int32_t>(options_.Mask()));
  write(style_);
  write(font_.Color());
  write(font_.Height());
  write(static_cast<int32_t>(font_.Name().size()));
  s.WriteBuffer(font_.Name());
  write(FontPitch);
  write(static_cast<int32_t>(font_.Style().Mask()));
  write(mainColumn_);
  write(sortColumn_);
  write(sortDirection_);
  write(parentFont_ ? 1 : 0);
  write(maxHeight_);
  write(minHeight_);
  write(defaultHeight_);
  for (TNTConstraintPercent v : constraints_.values_) write(v);
}

}  // namespace px
