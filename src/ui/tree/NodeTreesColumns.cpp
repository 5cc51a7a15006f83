/*
 * Implements the columns of a tree header and the set that owns them. Each column keeps width
 * limits, caption, check box, colour, bidi mode, options and a display position; the set keeps
 * `positionMap_`, which maps each display position to a column index. `RecomputeLefts` walks that
 * map to give every column its `position_` and unscrolled `left_`. Setters store one field and
 * call `changed()`, while the set's `Update` refits the map, recomputes the left edges and
 * repaints. The hit tests walk the same map to turn a point into a column, and the mouse routines
 * use them to track the hot, pressed and clicked columns and to drive click-to-sort.
 */
#include "ui/tree/NodeTreesColumns.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/core/Format.h"
#include "ui/tree/NodeTreesHeader.h"
#include "ui/tree/NodeTreesHeaderTree.h"

namespace px {

namespace ht = headertree;

// ---------------------------------------------------------------------------
// TNodeTreeColumn

TNodeTreeColumn::TNodeTreeColumn(TCollection* collection) : TCollectionItem(collection) {}

// The static_cast assumes the item lives in a TNodeTreeColumns collection.
TNodeTreeColumns* TNodeTreeColumn::Owner() const { return static_cast<TNodeTreeColumns*>(Collection()); }

TNTHeader* TNodeTreeColumn::Header() const { return Owner()->Header(); }

namespace {
TBaseNodeTree* treeOf(const TNodeTreeColumns* columns) { return columns->Header()->Treeview(); }
}  // namespace

// Runs while the column is still in the set, so `Index()` and `Count()` still include it. A main
// column that is removed becomes 0 only when `Count()` > 1, meaning another column remains. The
// whole block is skipped while the set is clearing, because `Clear` resets every stored index at
// once.
void TNodeTreeColumn::BeforeDestruction() {
  TNodeTreeColumns* columns = Owner();
  const TColumnIndex removed = Index();
  if (removed >= 0 && !columns->clearing_) {
    TNTHeader* header = columns->Header();
    TBaseNodeTree* tree = header->Treeview();
    if (!ht::Destroying(tree)) ht::CancelEdit(tree);
    // The column's entry leaves the position map before the indexes shift, so the map and the
    // stored indexes agree again.
    columns->removeFromPositionMap(removed);
    // Removing index 2 turns a stored 2 into NoColumn and a stored 4 into 3; a stored 1 is kept.
    auto shift = [removed](TColumnIndex& index) {
      if (index == removed)
        index = NoColumn;
      else if (index > removed)
        --index;
    };
    shift(columns->HotIndex);
    shift(columns->PressedIndex);
    shift(columns->SizingIndex);
    shift(columns->ClickedIndex);
    shift(header->autoSizeIndex_);
    shift(header->sortColumn_);
    // The main column follows its column; losing it makes the first remaining
    // column the main one.
    if (header->mainColumn_ == removed)
      header->mainColumn_ = columns->Count() > 1 ? 0 : NoColumn;
    else if (header->mainColumn_ > removed)
      --header->mainColumn_;
  }
  // The base call comes last, so everything above still sees this column at its old index.
  TCollectionItem::BeforeDestruction();
}

// Stores the width directly, with no clamping, no left-edge update and no notification.
void TNodeTreeColumn::applyWidth(int32_t value) { width_ = value; }

// Equal text returns early; otherwise `captionText_` is emptied together with the change.
void TNodeTreeColumn::SetText(const UnicodeString& value) {
  if (text_ == value) return;
  text_ = value;
  captionText_.clear();
  changed();
}

// Alignment affects how cells are drawn, so the whole tree repaints, but only once its window
// handle exists.
void TNodeTreeColumn::SetAlignment(TAlignment value) {
  if (alignment_ == value) return;
  alignment_ = value;
  changed();
  TBaseNodeTree* tree = treeOf(Owner());
  if (ht::HandleAllocated(tree)) ht::InvalidateTree(tree);
}

// An explicit mode drops `coParentBidiMode`, so `SyncBiDiModeFromTree` no longer overwrites it
// with the tree's mode.
void TNodeTreeColumn::SetBiDiMode(TBiDiMode value) {
  if (bidiMode_ == value) return;
  bidiMode_ = value;
  options_.Exclude(coParentBidiMode);
  changed();
  TBaseNodeTree* tree = treeOf(Owner());
  if (ht::HandleAllocated(tree)) ht::InvalidateTree(tree);
}

// An explicit colour drops `coParentColor`, so `SyncColorFromTree` stops following the tree.
void TNodeTreeColumn::SetColor(TColor value) {
  if (color_ == value) return;
  color_ = value;
  options_.Exclude(coParentColor);
  changed();
  TBaseNodeTree* tree = treeOf(Owner());
  if (ht::HandleAllocated(tree)) ht::InvalidateTree(tree);
}

// Without `coUseCaptionAlignment` the caption follows the cell alignment.
TAlignment TNodeTreeColumn::CaptionAlignment() const {
  return options_.Contains(coUseCaptionAlignment) ? storedCaptionAlignment_ : alignment_;
}

// Sets the flag directly in `options_`, bypassing `SetOptions` and its side effects. Even a value
// equal to `alignment_` turns the flag on. Only this header cell repaints.
void TNodeTreeColumn::SetCaptionAlignment(TAlignment value) {
  if (options_.Contains(coUseCaptionAlignment) && storedCaptionAlignment_ == value) return;
  storedCaptionAlignment_ = value;
  options_.Include(coUseCaptionAlignment);
  Header()->Invalidate(Index());
}

// At design time, turning a check box on also switches on `hoShowImages` for the header.
void TNodeTreeColumn::SetCheckBox(bool value) {
  if (checkBox_ == value) return;
  checkBox_ = value;
  if (value && ht::Designing(treeOf(Owner()))) Header()->SetOptions(Header()->Options() + THeaderOptions{hoShowImages});
  changed();
}

void TNodeTreeColumn::SetCheckState(TCheckState value) {
  if (checkState_ == value) return;
  checkState_ = value;
  changed();
}

void TNodeTreeColumn::SetCheckType(TCheckType value) {
  if (checkType_ == value) return;
  checkType_ = value;
  changed();
}

void TNodeTreeColumn::SetImageIndex(TImageIndex value) {
  if (imageIndex_ == value) return;
  imageIndex_ = value;
  changed();
}

void TNodeTreeColumn::SetLayout(TNTHeaderColumnLayout value) {
  if (layout_ == value) return;
  layout_ = value;
  changed();
}

void TNodeTreeColumn::SetSpacing(int32_t value) {
  if (spacing_ == value) return;
  spacing_ = value;
  changed();
}

void TNodeTreeColumn::SetStyle(TNodeTreeColumnStyle value) {
  if (style_ == value) return;
  style_ = value;
  changed();
}

// A negative margin becomes 4, not 0.
void TNodeTreeColumn::SetMargin(int32_t value) {
  if (value < 0) value = 4;
  if (margin_ == value) return;
  margin_ = value;
  changed();
}

// With min 10, max 50 and width 5, `SetMinWidth(20)` stores 20, and `SetWidth(5)` then raises the
// width to 20. The early-return test compares the value before it is capped at `maxWidth_`.
void TNodeTreeColumn::SetMinWidth(int32_t value) {
  if (value < 0) value = 0;
  if (minWidth_ == value) return;
  minWidth_ = std::min(value, maxWidth_);
  SetWidth(width_);
}

// The maximum never drops below the current minimum, and the current width is re-clamped through
// `SetWidth`.
void TNodeTreeColumn::SetMaxWidth(int32_t value) {
  if (maxWidth_ == value) return;
  maxWidth_ = std::max(value, minWidth_);
  SetWidth(width_);
}

// While the header recalculates (`hsRecalculating`), the value is taken unclamped. Otherwise a
// free column is kept within its own limits, and a fixed column is also limited by the size of the
// whole fixed area.
void TNodeTreeColumn::SetWidth(int32_t value) {
  TNodeTreeColumns* columns = Owner();
  TNTHeader* header = columns->Header();
  TBaseNodeTree* tree = header->Treeview();
  int32_t w = value;
  if (!header->states_.Contains(hsRecalculating)) {
    if (!IsFixed()) {
      w = std::min(std::max(w, minWidth_), maxWidth_);
    } else {
      // Fixed columns share the fixed area, whose size the constraint
      // percentages bound as a whole.
      const TNTFixedAreaConstraints& k = header->constraints_;
      const int32_t cw = ht::ClientWidth(tree);
      const int32_t f = columns->FixedShownWidth();
      int32_t sMin = 0, sMax = 0;
      for (TColumnIndex i = 0; i < columns->Count(); ++i) {
        const TNodeTreeColumn* c = columns->Items(i);
        if (c->IsFixed()) {
          sMin += c->minWidth_;
          sMax += c->maxWidth_;
        }
      }
      int32_t low = sMin, high = sMax;
      // The percent limits can widen the range allowed by the fixed columns' summed min and max
      // widths, but never narrow it.
      if (k.MaxWidthPercent() > 0) low = std::min(cw * k.MaxWidthPercent() / 100, sMin);
      if (k.MinWidthPercent() > 0) high = std::max(cw * k.MinWidthPercent() / 100, sMax);
      // `high - f + width_` is the width this column may reach when the rest of the fixed area
      // stays as it is.
      const int32_t upper = std::min(high - f + width_, maxWidth_);
      const int32_t lower = std::max(low - f + width_, minWidth_);
      w = std::min(upper, std::max(lower, w));
      // Example: client width 1000, MaxWidthPercent 30, fixed widths 100 and 150, column limits
      // 20–400. Setting the first column to 300 passes the range clamp as 300. The 30% rule then
      // gives `min(300, 300 - 250 + 100)` = 150, which keeps the fixed area at 300.
      if (k.MinWidthPercent() > 0) w = std::max(w, cw * k.MinWidthPercent() / 100 - f + width_);
      if (k.MaxWidthPercent() > 0) w = std::min(w, cw * k.MaxWidthPercent() / 100 - f + width_);
    }
  }
  if (w == width_) return;
  // `RestorePreviousWidth` slides the column back to this value.
  previousWidth_ = width_;
  // `DistributionToggle` resets on any width change made outside the header's resizing state.
  if (!header->states_.Contains(hsResizing)) DistributionToggle = false;
  const bool autoResize = header->options_.Contains(hoAutoResize);
  // Under `hoAutoResize` the auto-size column's width is not stored here; `FitAutoSizeColumn`
  // derives it from the space that is left.
  if (!autoResize || Index() != header->autoSizeIndex_) {
    width_ = w;
    columns->RecomputeLefts(false);
  }
  // While the tree loads or the set is in a batch update, there is no refit and no resize
  // notification.
  if (ht::Loading(tree) || columns->UpdateCount() > 0) return;
  if (autoResize) columns->FitAutoSizeColumn(false);
  ht::ColumnResized(tree, Index());
}

// During loading, the raw position is stored with no range check and no map change;
// `RebuildPositionMap` can later turn such positions into a map.
void TNodeTreeColumn::SetPosition(TColumnPosition value) {
  TNodeTreeColumns* columns = Owner();
  TBaseNodeTree* tree = treeOf(columns);
  if (ht::Loading(tree)) {
    position_ = value;
    return;
  }
  if (columns->Count() == 0) return;
  const TColumnPosition last = static_cast<TColumnPosition>(columns->Count() - 1);
  // Positions past the end move the column to the last slot.
  if (value > last) value = last;
  if (value == position_) return;
  // The map is refitted first, so `moveToPosition` only touches entries that exist.
  columns->fitPositionMap();
  ht::CancelEdit(tree);
  columns->moveToPosition(this, value);
  changed();
  if (columns->UpdateCount() == 0 && ht::HandleAllocated(tree)) {
    Header()->Invalidate(Index());
    ht::InvalidateTree(tree);
  }
  // Fixed columns stay together at the left: take over the fixed state of
  // the neighbour on the fixed side.
  TColumnIndex neighbour = InvalidColumn;
  // A fixed column that is not first copies the column on its left; any other column copies the
  // one on its right. A free column dropped just before a fixed column therefore becomes fixed.
  if (options_.Contains(coFixed) && position_ > 0)
    neighbour = columns->IndexOfPosition(position_ - 1);
  else
    neighbour = columns->IndexOfPosition(position_ + 1);
  if (neighbour >= 0) {
    TNTColumnOptions o = options_;
    if (columns->Items(neighbour)->options_.Contains(coFixed))
      o.Include(coFixed);
    else
      o.Exclude(coFixed);
    SetOptions(o);
  }
}

void TNodeTreeColumn::SetOptions(TNTColumnOptions value) {
  // Only the low 16 option bits are kept, both here and in `ReadFromStream`.
  value = TNTColumnOptions::FromMask(value.Mask() & 0xFFFF);
  if (value == options_) return;
  const TNTColumnOptions added = value - options_;
  const TNTColumnOptions removed = options_ - value;
  // `options_` is stored before the sync calls, because each of them checks its own flag in
  // `options_`.
  options_ = value;
  if (added.Contains(coParentBidiMode)) SyncBiDiModeFromTree();
  if (added.Contains(coParentColor)) SyncColorFromTree();
  // Turning `coAutoSpring` on restarts the `SpringRemainder` carry at 0.
  if (added.Contains(coAutoSpring)) SpringRemainder = 0;
  TNTHeader* header = Header();
  TBaseNodeTree* tree = header->Treeview();
  // Fixing or unfixing a column changes the fixed area only when the column is visible.
  if ((added.Contains(coFixed) || removed.Contains(coFixed)) && options_.Contains(coVisible))
    header->fixedAreaChanged();
  changed();
  if (ht::Loading(tree)) return;
  const bool visibility = added.Contains(coVisible) || removed.Contains(coVisible);
  // A visibility change also changes the scrollable width, so the horizontal scroll bar is
  // refreshed as well as the tree.
  if ((visibility || added.Contains(coParentColor)) && !ht::Updating(tree) && ht::HandleAllocated(tree)) {
    ht::InvalidateTree(tree);
    if (visibility) ht::RefreshHorzScrollBar(tree);
  }
}

// Does nothing unless the column follows the tree's mode; calls `changed()` only when the value
// really differs.
void TNodeTreeColumn::SyncBiDiModeFromTree() {
  if (!options_.Contains(coParentBidiMode)) return;
  TBiDiMode mode = ht::BiDiMode(treeOf(Owner()));
  if (mode == bidiMode_) return;
  bidiMode_ = mode;
  changed();
}

void TNodeTreeColumn::SyncColorFromTree() {
  if (!options_.Contains(coParentColor)) return;
  TColor color = ht::Color(treeOf(Owner()));
  if (color == color_) return;
  color_ = color;
  changed();
}

// Uses the unscrolled `left_`, so the rectangle ignores horizontal scrolling.
TRect TNodeTreeColumn::HeaderCellRect() const {
  TRect r = Header()->HeaderRect();
  r.Left += left_;
  r.Right = r.Left + width_;
  return r;
}

// Fixed columns never move with the horizontal scroll offset.
int32_t TNodeTreeColumn::ScrolledLeft() const {
  return IsFixed() ? left_ : left_ - ht::EffectiveOffsetX(treeOf(Owner()));
}

void TNodeTreeColumn::AbsoluteEdges(int32_t& left, int32_t& right) const {
  left = left_;
  right = left_ + width_;
}

// Hands `previousWidth_` to the set's `SlideToWidth`.
void TNodeTreeColumn::RestorePreviousWidth() { Owner()->SlideToWidth(Index(), previousWidth_); }

// Compares the effective caption alignment rather than the stored one. The check-box fields and
// `previousWidth_` take no part in the comparison.
bool TNodeTreeColumn::SameAs(const TNodeTreeColumn& o) const {
  return bidiMode_ == o.bidiMode_ && imageIndex_ == o.imageIndex_ && layout_ == o.layout_ && margin_ == o.margin_ &&
         maxWidth_ == o.maxWidth_ && minWidth_ == o.minWidth_ && position_ == o.position_ &&
         spacing_ == o.spacing_ && style_ == o.style_ && text_ == o.text_ && hint_ == o.hint_ &&
         width_ == o.width_ && alignment_ == o.alignment_ && CaptionAlignment() == o.CaptionAlignment() &&
         color_ == o.color_ && tag_ == o.tag_ && options_ == o.options_;
}

// `SetMaxWidth` runs before `SetMinWidth`. With source limits 100–200 and own limits 10–50, the
// maximum becomes 200 first and the minimum then 100; in the reverse order the minimum would be
// capped at 50.
void TNodeTreeColumn::Assign(const TPersistent* source) {
  const auto* src = dynamic_cast<const TNodeTreeColumn*>(source);
  if (src == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  // With no options the setters below neither resync nor repaint through
  // the option rules.
  const TNTColumnOptions own = options_;
  options_ = TNTColumnOptions{};
  SetBiDiMode(src->bidiMode_);
  SetImageIndex(src->imageIndex_);
  SetLayout(src->layout_);
  SetMargin(src->margin_);
  SetMaxWidth(src->maxWidth_);
  SetMinWidth(src->minWidth_);
  SetPosition(src->position_);
  SetSpacing(src->spacing_);
  SetStyle(src->style_);
  SetText(src->text_);
  hint_ = src->hint_;
  SetWidth(src->width_);
  SetAlignment(src->alignment_);
  SetCaptionAlignment(src->CaptionAlignment());
  SetColor(src->color_);
  tag_ = src->tag_;
  // `SetCaptionAlignment` above may have set `coUseCaptionAlignment` in the temporary set.
  // Restoring the own options and then calling `SetOptions` leaves exactly the source's options,
  // with the usual sync and repaint rules applied.
  options_ = own;
  SetOptions(src->options_);
  changed();
}

// Any character above 255 makes the name the generic "Column N", where N is the index.
std::string TNodeTreeColumn::DisplayName() const {
  for (char16_t ch : text_)
    if (ch > 255) return Format("Column %d", Index());
  std::string s;
  for (char16_t ch : text_) {
    // Latin-1 characters as UTF-8.
    if (ch < 0x80) {
      s += static_cast<char>(ch);
    } else {
      // For characters 0x80–0xFF, `ch >> 6` is 2 or 3, so the lead byte is 0xC2 or 0xC3; for
      // example 0xE9 becomes 0xC3 0xA9.
      s += static_cast<char>(0xC0 | (ch >> 6));
      s += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// Column stream record

namespace {

[[noreturn]] void raiseReadError() { throw EReadError("Stream read error"); }

int32_t readInt(TStream& s) { return s.ReadValue<int32_t>(); }

// An enumeration value read from a stream; a value outside the type is a
// broken stream, not something to store.
template <class E>
E readEnum(TStream& s, int32_t last) {
  // Example: `readEnum<TAlignment>(s, taCenter)` rejects any value above `taCenter`'s numeric
  // value, as well as any negative value.
  int32_t v = readInt(s);
  if (v < 0 || v > last) raiseReadError();
  return static_cast<E>(v);
}

// Margin and spacing are pixel distances that the header adds to text and
// glyph sizes; a stream holding more than any screen could show is broken.
constexpr int32_t MaxStoredDistance = 32767;

int32_t readDistance(TStream& s) {
  int32_t v = readInt(s);
  if (v < -MaxStoredDistance || v > MaxStoredDistance) raiseReadError();
  return v;
}

// The length counts UTF-16 units, each stored low byte first, so the bytes 0x41 0x00 give 'A'. The
// byte count is computed in 64 bits, so doubling a large length cannot overflow. A negative length
// raises a read error.
UnicodeString readWideString(TStream& s) {
  int32_t length = readInt(s);
  if (length < 0) raiseReadError();
  TBytes bytes = s.ReadBytes(static_cast<Int64>(length) * 2);
  UnicodeString text(static_cast<size_t>(length), u'\0');
  for (int32_t i = 0; i < length; ++i)
    text[static_cast<size_t>(i)] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return text;
}

void writeInt(TStream& s, int32_t v) { s.WriteValue<int32_t>(v); }

// Mirrors `readWideString`: the unit count, then two bytes per unit, low byte first. An empty
// string writes only the count.
void writeWideString(TStream& s, const UnicodeString& text) {
  writeInt(s, static_cast<int32_t>(text.size()));
  TBytes bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<Byte>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<Byte>(text[i] >> 8);
  }
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
}

// Options of older streams: version 2 knew bits 0-7; versions 0 and 1 knew
// four bits, then three more one place lower than today (no parent colour).
uint32_t translateColumnOptions(uint32_t o, int32_t version) {
  if (version == 2) return o & 0xFF;
  if (version == 0 || version == 1) return (o & 0x0F) | ((o & 0x70) << 1);
  return o;
}

}  // namespace

// Fields are read in the same order `WriteToStream` writes them, and the later fields depend on
// the version. The width is read before the limits, so the `SetMinWidth` and `SetMaxWidth` calls
// re-clamp it against the newly read limits.
void TNodeTreeColumn::ReadFromStream(TStream& s, int32_t version) {
  SetText(readWideString(s));
  SetHint(readWideString(s));
  SetWidth(readInt(s));
  SetMinWidth(readInt(s));
  SetMaxWidth(readInt(s));
  SetStyle(readEnum<TNodeTreeColumnStyle>(s, vsOwnerDraw));
  SetImageIndex(readInt(s));
  SetLayout(readEnum<TNTHeaderColumnLayout>(s, blGlyphBottom));
  SetMargin(readDistance(s));
  SetSpacing(readDistance(s));
  SetBiDiMode(readEnum<TBiDiMode>(s, bdRightToLeftReadingOnly));
  uint32_t options = translateColumnOptions(static_cast<uint32_t>(readInt(s)), version);
  SetOptions(TNTColumnOptions::FromMask(options & 0xFFFF));
  if (version > 0) {
    SetTag(readInt(s));  // sign-extended
    SetAlignment(readEnum<TAlignment>(s, taCenter));
  }
  if (version > 1) SetColor(readInt(s));
  // The caption alignment is present only when the option read just before says it is, which
  // matches the condition the writer uses.
  if (version > 5 && options_.Contains(coUseCaptionAlignment))
    SetCaptionAlignment(readEnum<TAlignment>(s, taCenter));
}

// Always writes the newest layout. The only optional field is the caption alignment, and no
// version number is written here.
void TNodeTreeColumn::WriteToStream(TStream& s) const {
  writeWideString(s, text_);
  writeWideString(s, hint_);
  writeInt(s, width_);
  writeInt(s, minWidth_);
  writeInt(s, maxWidth_);
  writeInt(s, style_);
  writeInt(s, imageIndex_);
  writeInt(s, layout_);
  writeInt(s, margin_);
  writeInt(s, spacing_);
  writeInt(s, bidiMode_);
  writeInt(s, static_cast<int32_t>(options_.Mask()));
  writeInt(s, static_cast<int32_t>(tag_));
  writeInt(s, alignment_);
  writeInt(s, color_);
  if (options_.Contains(coUseCaptionAlignment)) writeInt(s, storedCaptionAlignment_);
}

// ---------------------------------------------------------------------------
// TNodeTreeColumns

TNodeTreeColumns::TNodeTreeColumns(TNTHeader* header)
    : TCollectionOf<TNodeTreeColumn>(header), header_(header), paintBuffer_(std::make_unique<TBitmap>(0, 0, pf32bit)) {}

// `clearing_` makes each column's `BeforeDestruction` skip the index-shifting rules while the base
// class destroys the items.
TNodeTreeColumns::~TNodeTreeColumns() {
  // The columns go while this object is still whole; the removal rules are
  // not needed for a set that is going away.
  clearing_ = true;
  TCollection::BeforeDestruction();
}

// `clearing_` stays set across the item destruction so the columns skip their own removal rules,
// and it is reset even when an exception is thrown. The header's main, sort and auto-size indexes
// are kept while the header is in its loading state.
void TNodeTreeColumns::Clear() {
  clearing_ = true;
  try {
    TBaseNodeTree* tree = treeOf(this);
    if (!ht::Destroying(tree)) ht::CancelEdit(tree);
    HotIndex = PressedIndex = SizingIndex = ClickedIndex = NoColumn;
    PressedOnCheckBox = false;
    if (!header_->states_.Contains(hsLoading)) {
      header_->autoSizeIndex_ = NoColumn;
      header_->mainColumn_ = NoColumn;
      header_->sortColumn_ = NoColumn;
    }
    if (!ht::Loading(tree) && !ht::Destroying(tree)) ht::SetFocusedColumn(tree, NoColumn);
    TCollection::Clear();
    positionMap_.clear();
  } catch (...) {
    clearing_ = false;
    throw;
  }
  clearing_ = false;
}

// Self-assignment returns at once. Only a column-set source clears this set first. The source's
// position map is copied after the items, and `positionsPending_` is cleared so
// `RecomputeLefts(true)` is not blocked. `EndUpdate` balances `BeginUpdate` on every path.
void TNodeTreeColumns::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TNodeTreeColumns*>(source);
  if (other == this) return;
  BeginUpdate();
  try {
    if (other != nullptr) Clear();
    TCollection::Assign(source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  if (other != nullptr) {
    positionMap_ = other->positionMap_;
    positionsPending_ = false;
    fitPositionMap();
    RecomputeLefts(true);
  }
  EndUpdate();
}

// A newly added column gets defaults: `NewColumnWidth`, the last position, and the tree's bidi
// mode and colour. Its position is `Count() - 1` because the item is already counted. For other
// notifications, the tree's focused column is cleared if it is this item.
void TNodeTreeColumns::Notify(TCollectionItem* item, TCollectionNotification action) {
  TBaseNodeTree* tree = treeOf(this);
  if (action == cnAdded) {
    // A new column: the set's width, the last position, and the tree's bidi
    // mode and colour (the default options ask for both).
    auto* column = static_cast<TNodeTreeColumn*>(item);
    column->width_ = NewColumnWidth;
    column->previousWidth_ = NewColumnWidth;
    column->position_ = static_cast<TColumnPosition>(Count() - 1);
    column->bidiMode_ = ht::BiDiMode(tree);
    column->color_ = ht::Color(tree);
    return;
  }
  if (ht::Loading(tree) || ht::Destroying(tree)) return;
  if (ht::FocusedColumn(tree) == item->Index()) ht::SetFocusedColumn(tree, NoColumn);
}

// A null item means the whole set changed, which repaints the header, the tree and the scroll bar.
// While the tree loads, the left edges wait behind `positionsPending_`. A non-empty set always
// ends up with a main column, defaulting to 0.
void TNodeTreeColumns::Update(TCollectionItem* item) {
  TBaseNodeTree* tree = treeOf(this);
  if (ht::Destroying(tree)) return;
  fitPositionMap();
  if (ht::Loading(tree))
    positionsPending_ = true;
  else
    RecomputeLefts(false);
  if (Count() > 0 && header_->mainColumn_ < 0) header_->mainColumn_ = 0;
  if (ht::Loading(tree) || header_->states_.Contains(hsLoading)) return;
  if (header_->options_.Contains(hoAutoResize)) FitAutoSizeColumn(false);
  if (item != nullptr) {
    header_->Invalidate(item->Index());
  } else if (ht::HandleAllocated(tree)) {
    ht::RefreshHorzScrollBar(tree);
    header_->Invalidate();
    ht::InvalidateTree(tree);
  }
  ht::NotifyDesigner(tree);
}

// New entries map new positions to themselves. For a shrink, example: `[2,0,3,1]` with count 3 is
// cut to `[2,0,3]`, then ranked to `[1,0,2]`.
void TNodeTreeColumns::fitPositionMap() {
  const size_t count = static_cast<size_t>(Count());
  if (positionMap_.size() < count) {
    for (size_t p = positionMap_.size(); p < count; ++p) positionMap_.push_back(static_cast<int32_t>(p));
  } else if (positionMap_.size() > count) {
    positionMap_.resize(count);
    // Renumber the kept entries by rank, so that they stay a permutation
    // (stepping the large ones down could make two entries equal).
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return positionMap_[a] < positionMap_[b]; });
    for (size_t rank = 0; rank < count; ++rank) positionMap_[order[rank]] = static_cast<int32_t>(rank);
  }
}

// Example: map `[A,B,C,D]` with A moved from position 0 to 2 gives `[B,C,A,D]`. Only the moved
// column's `position_` is set here; `RecomputeLefts` rewrites the others from the map.
void TNodeTreeColumns::moveToPosition(TNodeTreeColumn* column, TColumnPosition position) {
  const TColumnPosition old = std::min<TColumnPosition>(column->position_, static_cast<TColumnPosition>(Count() - 1));
  if (old < position) {
    for (TColumnPosition p = old; p < position; ++p) positionMap_[p] = positionMap_[p + 1];
  } else if (old > position) {
    for (TColumnPosition p = old; p > position; --p) positionMap_[p] = positionMap_[p - 1];
  }
  positionMap_[position] = column->Index();
  column->position_ = position;
}

// Example: removing index 1 from `[2,0,3,1]` gives `[2,0,3]`, then `[1,0,2]` once the larger
// indexes step down.
void TNodeTreeColumns::removeFromPositionMap(TColumnIndex index) {
  auto it = std::find(positionMap_.begin(), positionMap_.end(), index);
  if (it != positionMap_.end()) positionMap_.erase(it);
  for (int32_t& entry : positionMap_)
    if (entry > index) --entry;
}

// `positionsPending_` blocks this even when `force` is true; a batch update blocks it only when
// `force` is false. A hidden column gets the same left edge as the next column, because it adds no
// width.
void TNodeTreeColumns::RecomputeLefts(bool force) {
  if (positionsPending_) return;
  if (UpdateCount() > 0 && !force) return;
  int32_t left = 0;
  const size_t n = std::min(positionMap_.size(), static_cast<size_t>(Count()));
  for (size_t p = 0; p < n; ++p) {
    const int32_t index = positionMap_[p];
    if (index < 0 || index >= Count()) continue;
    TNodeTreeColumn* c = Items(index);
    c->position_ = static_cast<TColumnPosition>(p);
    c->left_ = left;
    if (c->options_.Contains(coVisible)) left += c->width_;
  }
}

// Example with three columns at positions 1, 1 and 7: column 1 overwrites column 0 in slot 1, and
// 7 is out of range, giving `[-1,1,-1]`. The holes are filled with 0 and 2, giving `[0,1,2]`.
void TNodeTreeColumns::RebuildPositionMap() {
  positionMap_.assign(static_cast<size_t>(Count()), -1);
  for (TColumnIndex i = 0; i < Count(); ++i) {
    TColumnPosition p = Items(i)->position_;
    if (p < positionMap_.size()) positionMap_[p] = i;
  }
  // Positions that were out of range or given twice leave holes: the
  // columns not placed fill them in index order.
  std::vector<bool> placed(static_cast<size_t>(Count()), false);
  for (int32_t i : positionMap_)
    if (i >= 0) placed[static_cast<size_t>(i)] = true;
  size_t next = 0;
  for (int32_t& entry : positionMap_) {
    if (entry >= 0) continue;
    while (placed[next]) ++next;
    entry = static_cast<int32_t>(next);
    placed[next] = true;
  }
  positionsPending_ = false;
  RecomputeLefts(true);
}

// Example with four columns and column 1 fixed, right to left: the reversed order `[3,2,1,0]`
// becomes `[1,3,2,0]`.
void TNodeTreeColumns::SetPositionOrder(bool rightToLeft) {
  const int32_t n = Count();
  positionMap_.resize(static_cast<size_t>(n));
  for (int32_t p = 0; p < n; ++p) positionMap_[static_cast<size_t>(p)] = rightToLeft ? n - 1 - p : p;
  // Fixed columns keep their place at the left, where the tree keeps them
  // from scrolling; reversed they would come last and scroll away while the
  // first scrolled columns stood still.
  if (rightToLeft)
    std::stable_partition(positionMap_.begin(), positionMap_.end(),
                          [this](int32_t index) { return Items(index)->options_.Contains(coFixed); });
  RecomputeLefts(true);
}

// Two sets differ when their position maps differ, even if every column matches.
bool TNodeTreeColumns::SameColumnsAs(const TNodeTreeColumns& other) const {
  if (Count() != other.Count() || positionMap_ != other.positionMap_) return false;
  for (TColumnIndex i = 0; i < Count(); ++i)
    if (!Items(i)->SameAs(*other.Items(i))) return false;
  return true;
}

// Returns the raw map entry, so any index in range comes straight from the map.
TColumnIndex TNodeTreeColumns::IndexOfPosition(TColumnPosition position) const {
  if (position >= positionMap_.size()) return NoColumn;
  return positionMap_[position];
}

TColumnIndex TNodeTreeColumns::FirstShownColumn(bool considerAllowFocus) const {
  for (int32_t index : positionMap_) {
    if (index < 0 || index >= Count()) continue;
    TNTColumnOptions o = Items(index)->options_;
    if (o.Contains(coVisible) && (!considerAllowFocus || o.Contains(coAllowFocus))) return index;
  }
  return InvalidColumn;
}

TColumnIndex TNodeTreeColumns::LastShownColumn(bool considerAllowFocus) const {
  for (auto it = positionMap_.rbegin(); it != positionMap_.rend(); ++it) {
    int32_t index = *it;
    if (index < 0 || index >= Count()) continue;
    TNTColumnOptions o = Items(index)->options_;
    if (o.Contains(coVisible) && (!considerAllowFocus || o.Contains(coAllowFocus))) return index;
  }
  return InvalidColumn;
}

// Uses the column's stored `position_`, which matches the map once `RecomputeLefts` has run.
TColumnIndex TNodeTreeColumns::NextByPosition(TColumnIndex index) const {
  if (index < 0 || index >= Count()) return InvalidColumn;
  TColumnPosition p = Items(index)->position_ + 1;
  if (p >= positionMap_.size()) return InvalidColumn;
  return positionMap_[p];
}

TColumnIndex TNodeTreeColumns::PreviousByPosition(TColumnIndex index) const {
  if (index < 0 || index >= Count()) return InvalidColumn;
  TColumnPosition p = Items(index)->position_;
  // Position 0 has no predecessor.
  if (p == 0 || p > positionMap_.size()) return InvalidColumn;
  return positionMap_[p - 1];
}

// Skips hidden columns and, when asked, columns without `coAllowFocus`, following display order
// rather than index order.
TColumnIndex TNodeTreeColumns::NextShownColumn(TColumnIndex index, bool considerAllowFocus) const {
  for (index = NextByPosition(index); index >= 0; index = NextByPosition(index)) {
    TNTColumnOptions o = Items(index)->options_;
    if (o.Contains(coVisible) && (!considerAllowFocus || o.Contains(coAllowFocus))) return index;
  }
  return InvalidColumn;
}

TColumnIndex TNodeTreeColumns::PreviousShownColumn(TColumnIndex index, bool considerAllowFocus) const {
  for (index = PreviousByPosition(index); index >= 0; index = PreviousByPosition(index)) {
    TNTColumnOptions o = Items(index)->options_;
    if (o.Contains(coVisible) && (!considerAllowFocus || o.Contains(coAllowFocus))) return index;
  }
  return InvalidColumn;
}

std::vector<TColumnIndex> TNodeTreeColumns::ShownColumns() const {
  std::vector<TColumnIndex> result;
  for (int32_t index : positionMap_)
    if (index >= 0 && index < Count() && Items(index)->options_.Contains(coVisible)) result.push_back(index);
  return result;
}

// Sums by index over the columns that `IsFixed()` accepts; the display order does not matter for
// the total.
int32_t TNodeTreeColumns::FixedShownWidth() const {
  int32_t w = 0;
  for (TColumnIndex i = 0; i < Count(); ++i)
    if (Items(i)->IsFixed()) w += Items(i)->width_;
  return w;
}

int32_t TNodeTreeColumns::TotalWidth() const {
  int32_t w = 0;
  for (TColumnIndex i = 0; i < Count(); ++i)
    if (Items(i)->options_.Contains(coVisible)) w += Items(i)->width_;
  return w;
}

// The right edge of the last shown column in display order, which is unscrolled, or 0 when no
// column is shown.
int32_t TNodeTreeColumns::ShownExtent() const {
  TColumnIndex last = LastShownColumn();
  if (last < 0) return 0;
  return Items(last)->left_ + Items(last)->width_;
}

// Example: two free visible columns 100 and 101 average 100.5, which `lround` rounds to 101. With
// none, the tree's indent is used.
int32_t TNodeTreeColumns::AverageFreeWidth() const {
  int32_t sum = 0, n = 0;
  for (TColumnIndex i = 0; i < Count(); ++i) {
    const TNodeTreeColumn* c = Items(i);
    if (c->options_.Contains(coVisible) && !c->options_.Contains(coFixed)) {
      sum += c->width_;
      ++n;
    }
  }
  if (n == 0) return ht::Indent(treeOf(this));
  return static_cast<int32_t>(std::lround(static_cast<double>(sum) / n));
}

// An out-of-range auto-size index falls back to the last index, not the last position. The
// target's own visibility is not checked.
void TNodeTreeColumns::FitAutoSizeColumn(bool force) {
  if (Count() == 0) return;
  TBaseNodeTree* tree = treeOf(this);
  TColumnIndex target = header_->autoSizeIndex_;
  if (!IndexInRange(target)) target = Count() - 1;
  int32_t available = ht::HandleAllocated(tree) ? ht::ClientWidth(tree) : ht::ControlWidth(tree);
  for (TColumnIndex i = 0; i < Count(); ++i)
    if (i != target && Items(i)->options_.Contains(coVisible)) available -= Items(i)->width_;
  TNodeTreeColumn* c = Items(target);
  // The minimum wins over the maximum and over a negative remainder. Example: client width 500,
  // other widths 120 and 180, limits 50–150 gives `min(150, 200)` = 150.
  const int32_t w = std::max(std::min(c->maxWidth_, available), c->minWidth_);
  if (!force && w == c->width_) return;
  c->width_ = w;
  RecomputeLefts(false);
  ht::ColumnResizedWhileUpdating(tree, target);
}

// The tree gets the final say and receives the column's own verdict as `allowed`.
bool TNodeTreeColumns::QuerySizing(TPoint p, TColumnIndex index) const {
  bool allowed = IndexInRange(index) && Items(index)->options_.ContainsAll({coResizable, coVisible});
  return ht::ColumnSizingQuery(treeOf(this), p, index, allowed);
}

bool TNodeTreeColumns::AllowsSizingAt(TPoint p, TColumnIndex index) const { return QuerySizing(p, index); }

// Returns the first shown column whose right edge lies past `p.X`. The scroll offset applies only
// to points beyond the fixed width. Example: fixed width 100, offset 40 and `p.X` 150 start the
// sum at -40.
TColumnIndex TNodeTreeColumns::ColumnAt(TPoint p, bool relative) const {
  TBaseNodeTree* tree = treeOf(this);
  if (p.X < 0 || p.Y < 0 || p.Y > header_->Height() + ht::ClientHeight(tree)) return InvalidColumn;
  int32_t start = 0;
  if (relative && p.X > FixedShownWidth()) start = -ht::EffectiveOffsetX(tree);
  if (ht::UseRightToLeftAlignment(tree)) start += ht::RightToLeftShift(tree);
  for (int32_t index : positionMap_) {
    if (index < 0 || index >= Count()) continue;
    const TNodeTreeColumn* c = Items(index);
    if (!c->options_.Contains(coVisible)) continue;
    start += c->width_;
    if (p.X < start) return index;
  }
  return InvalidColumn;
}

// Unlike `ColumnAt`, a point before a column's start matches nothing, and the matched edges are
// returned.
TColumnIndex TNodeTreeColumns::ColumnAndEdgesAt(TPoint p, int32_t& left, int32_t& right, bool relative) const {
  TBaseNodeTree* tree = treeOf(this);
  int32_t start = 0;
  if (relative && p.X >= FixedShownWidth()) start = -ht::EffectiveOffsetX(tree);
  if (ht::UseRightToLeftAlignment(tree)) start += ht::RightToLeftShift(tree);
  for (int32_t index : positionMap_) {
    if (index < 0 || index >= Count()) continue;
    const TNodeTreeColumn* c = Items(index);
    if (!c->options_.Contains(coVisible)) continue;
    if (p.X >= start && p.X < start + c->width_) {
      left = start;
      right = start + c->width_;
      return index;
    }
    start += c->width_;
  }
  return InvalidColumn;
}

// An out-of-range index yields the whole client width.
void TNodeTreeColumns::ColumnEdges(TColumnIndex index, int32_t& left, int32_t& right) const {
  TBaseNodeTree* tree = treeOf(this);
  if (index < 0 || index >= Count()) {
    left = 0;
    right = ht::ClientWidth(tree);
    return;
  }
  left = Items(index)->ScrolledLeft();
  right = left + Items(index)->width_;
  if (ht::UseRightToLeftAlignment(tree)) {
    const int32_t shift = ht::RightToLeftShift(tree);
    left += shift;
    right += shift;
  }
}

// Returns unscrolled edges, or 0 and 0 for an invalid column.
void TNodeTreeColumns::GetColumnBounds(TColumnIndex column, int32_t& left, int32_t& right) const {
  if (!IndexInRange(column)) {
    left = right = 0;
    return;
  }
  Items(column)->AbsoluteEdges(left, right);
}

// Returns NoColumn on a miss, unlike the InvalidColumn the other finders return.
TColumnIndex TNodeTreeColumns::GetColumnAndBounds(int32_t x, int32_t& left, int32_t& right) const {
  // X in tree coordinates, where the columns' AbsoluteLeft lives (the
  // callers have taken out scrolling and the right-to-left shift).
  int32_t start = 0;
  for (int32_t index : positionMap_) {
    if (index < 0 || index >= Count()) continue;
    const TNodeTreeColumn* c = Items(index);
    if (!c->options_.Contains(coVisible)) continue;
    if (x >= start && x < start + c->width_) {
      left = start;
      right = start + c->width_;
      return index;
    }
    start += c->width_;
  }
  left = right = 0;
  return NoColumn;
}

// ---------------------------------------------------------------------------
// Mouse rules

void TNodeTreeColumns::repaintCell(TColumnIndex index) {
  if (IndexInRange(index)) header_->Invalidate(index);
}

// Repaints both the old and the new hot cell, and returns true only when the hot column changed.
bool TNodeTreeColumns::UpdateHotColumn(TPoint p) {
  TColumnIndex c = ColumnAt(p, true);
  if (c == HotIndex) return false;
  repaintCell(HotIndex);
  repaintCell(c);
  HotIndex = c;
  return true;
}

// The pressed column changes only to a different column that allows clicks and is enabled. The hit
// column is returned either way.
TColumnIndex TNodeTreeColumns::PressColumnAt(TPoint p) {
  TColumnIndex c = ColumnAt(p, true);
  if (c >= 0 && c != PressedIndex && Items(c)->options_.ContainsAll({coAllowClick, coEnabled})) {
    repaintCell(PressedIndex);
    PressedIndex = c;
    const TNodeTreeColumn* column = Items(c);
    PressedOnCheckBox = column->checkBox_ && column->glyphShown_ && PtInRect(column->glyphRect_, p);
    repaintCell(c);
  }
  return c;
}

// A click counts only when it lands on a click-allowed column that was pressed, unless `force` is
// set. Only a left click toggles a column check box.
void TNodeTreeColumns::ProcessHeaderClick(TPoint p, TMouseButton button, bool dblClick, bool force) {
  TBaseNodeTree* tree = treeOf(this);
  TColumnHitInfo info;
  info.X = p.X;
  info.Y = p.Y;
  info.Button = button;
  info.Shift = TNTHeader::GetShiftState();
  if (dblClick) info.Shift.Include(ssDouble);
  const TColumnIndex found = ColumnAt(p, true);
  if (found >= 0 && Items(found)->options_.Contains(coAllowClick) && (force || found == PressedIndex)) {
    TNodeTreeColumn* column = Items(found);
    ClickedIndex = found;
    info.Column = found;
    info.HitParts = {chpOnColumn};
    if (column->glyphShown_ && PtInRect(column->glyphRect_, p)) {
      info.HitParts.Include(chpOnGlyph);
      if (column->checkBox_) {
        info.HitParts.Include(chpOnCheckBox);
        if (button == mbLeft) ht::ToggleColumnCheckState(tree, column);
      }
    }
  } else {
    ClickedIndex = NoColumn;
    info.Column = NoColumn;
    info.HitParts = {chpNowhere};
  }
  if (header_->options_.Contains(hoHeaderClickAutoSort) && button == mbLeft && !dblClick && info.Column >= 0 &&
      !info.HitParts.Contains(chpOnCheckBox)) {
    // Clicking the sort column flips descending to ascending and any other direction to
    // descending. A new sort column starts with its `DefaultSortDirection`.
    if (info.Column == header_->sortColumn_) {
      header_->SetSortDirection(header_->sortDirection_ == sdDescending ? sdAscending : sdDescending);
    } else {
      header_->SetSortColumn(info.Column);
      header_->SetSortDirection(Items(info.Column)->DefaultSortDirection);
    }
  }
  if (dblClick)
    ht::HeaderDblClicked(tree, info);
  else
    ht::HeaderClicked(tree, info);
  if (info.Column >= 0) repaintCell(info.Column);
  // `ClickedIndex` can differ from `found` here only if the click handlers changed it, so the cell
  // it now points at is repainted too.
  if (ClickedIndex >= 0 && ClickedIndex != found) repaintCell(ClickedIndex);
}

}  // namespace px
