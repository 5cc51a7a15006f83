// Painting of the tree: the control's Paint, PaintTree row by row into a row
// buffer, and the drawing steps of one cell (lines, buttons, check boxes,
// images, background, selection, focus, grid lines, drop mark).
#include <algorithm>
#include <cmath>
#include <memory>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include "platform/core/Fonts.h"
#include "platform/gui/ExtCtrls.h"
#include "ui/tree/NodeTrees.h"
#include "ui/tree/NodeTreesImages.h"
#include "ui/tree/NodeTreesSupport.h"

namespace px {

namespace {

// Side in pixels of each expand/collapse button bitmap. NodeVAlign, the button placement in
// PaintTree and the boxed plus/minus drawing in ButtonBitmap all size or centre by it.
constexpr int32_t kButtonSize = 9;

// The middle of an indentation level: halves round to even.
int32_t levelMiddle(int32_t x, int32_t indent) {
  int32_t half = indent / 2;
  // Only an odd indent whose half is also odd is bumped by one. Indent 19 gives half 9, which
  // becomes 10. Indent 17 gives half 8, which is kept. An even indent such as 18 keeps its half of
  // 9 unchanged.
  if (indent % 2 != 0 && half % 2 != 0) ++half;
  return x + half;
}

// One-pixel dots on every other pixel, in the phase of absolute tree
// coordinates so that the pattern runs on across rows.
}  // namespace

// ---------------------------------------------------------------------------
// The line pattern: tree lines and grid lines are drawn through an 8 x 8
// pattern anchored at the window's corner, so that dots line up across rows.

void TBaseNodeTree::SetLineStyle(Byte value) {
  // An equal value returns before the pattern is marked stale, so setting the same style twice
  // costs no rebuild and no repaint.
  if (lineStyle_ == value) return;
  lineStyle_ = value;
  // The pattern is rebuilt lazily: the next linePattern() call refills it for the new style.
  linePatternBuilt_ = false;
  // While loading, only the flag is cleared. Painting waits until the control is usable.
  if (!IsLoading()) InvalidateRect(nullptr, false);
}

// Each of the 8 words is one pattern row, and bit (x & 7) of row (y & 7) says whether pixel x of
// line y is drawn. The pattern is built at most once per stale mark (see SetLineStyle and
// buildButtonImages).
const std::array<Word, 8>& TBaseNodeTree::linePattern() {
  if (!linePatternBuilt_) {
    switch (lineStyle_) {
      case 1:  // every other pixel, shifted by one on every row
        // Even rows set bits 0, 2, 4, 6 and odd rows set bits 1, 3, 5, 7. A vertical line at x = 5
        // therefore gets dots only on odd y.
        for (size_t y = 0; y < 8; ++y) linePattern_[y] = y % 2 == 0 ? 0x55 : 0xAA;
        break;
      case 2:
        linePattern_.fill(0xFF);
        break;
      default:
        linePattern_.fill(0);
        // The pattern starts cleared, so if the query leaves it untouched, patternV and patternH
        // draw no pixels at all.
        LinePatternQuery(linePattern_);
        break;
    }
    linePatternBuilt_ = true;
  }
  return linePattern_;
}

// Draws the one-pixel column x from top to bottom (bottom excluded) with the canvas brush.
// Indexing by absolute x and y keeps the dots in phase across separately painted rows.
void TBaseNodeTree::patternV(TCanvas& c, int32_t x, int32_t top, int32_t bottom) {
  const std::array<Word, 8>& pattern = linePattern();
  const Word bit = static_cast<Word>(1u << (x & 7));
  // Fast path: if the column's bit is set in all eight rows, the line is solid and one FillRect
  // replaces per-pixel fills.
  if (std::all_of(pattern.begin(), pattern.end(), [bit](Word row) { return (row & bit) != 0; })) {
    // The guard keeps an empty or inverted span from becoming a reversed rectangle.
    if (top < bottom) c.FillRect(TRect(x, top, x + 1, bottom));
    return;
  }
  // Slow path: one one-pixel FillRect for each y whose pattern row has the column's bit.
  for (int32_t y = top; y < bottom; ++y)
    if (pattern[static_cast<size_t>(y & 7)] & bit) c.FillRect(TRect(x, y, x + 1, y + 1));
}

// Horizontal counterpart of patternV: the row is fixed by y & 7, and each x tests bit (x & 7) of
// that one word, from left up to right (excluded).
void TBaseNodeTree::patternH(TCanvas& c, int32_t y, int32_t left, int32_t right) {
  const Word row = linePattern()[static_cast<size_t>(y & 7)];
  // Only the low eight bits matter, since x & 7 never reaches higher bits. An all-ones row draws
  // as one rectangle.
  if ((row & 0xFF) == 0xFF) {
    if (left < right) c.FillRect(TRect(left, y, right, y + 1));
    return;
  }
  for (int32_t x = left; x < right; ++x)
    if (row & (1u << (x & 7))) c.FillRect(TRect(x, y, x + 1, y + 1));
}

// ---------------------------------------------------------------------------
// Queries used by painting

TColor TBaseNodeTree::SelectionColor() const {
  // Popup mode paints as focused even without keyboard focus, so a popup tree shows the focused
  // selection colour.
  const bool focused = Focused() || options_->PaintOptions().Contains(poPopupMode);
  return Colors().Get(focused ? TNTColors::FocusedSelectionColor : TNTColors::UnfocusedSelectionColor);
}

TColor TBaseNodeTree::SelectionBorderColor() const {
  const bool focused = Focused() || options_->PaintOptions().Contains(poPopupMode);
  return Colors().Get(focused ? TNTColors::FocusedSelectionBorderColor : TNTColors::UnfocusedSelectionBorderColor);
}

TCustomImageList* TBaseNodeTree::CheckImageList() const {
  // Lookup order: the tree's own check list, then the shared list for CheckImageKind, then the
  // shared list of kind 8. A null result here can reach callers that dereference it.
  if (checkImages_) return checkImages_;
  if (TCustomImageList* shared = CheckImageListOfKind(CheckImageKind)) return shared;
  return CheckImageListOfKind(8);
}

TScrollBarOptions& TBaseNodeTree::ScrollBarOptions() {
  // Created on first access and owned by the tree through the unique_ptr; later calls return the
  // same object.
  if (!scrollBarOptions_) scrollBarOptions_ = std::make_unique<TScrollBarOptions>(this);
  return *scrollBarOptions_;
}

TClipboardFormats& TBaseNodeTree::ClipboardFormats() {
  if (!clipboardFormats_) clipboardFormats_ = std::make_unique<TClipboardFormats>(this);
  return *clipboardFormats_;
}

// Returns the y offset, within the node's row, of the line that images, buttons and tree lines
// centre on. Modes 0 and 1 clamp into 0..NodeHeight: h = 20 with Alignment 6 gives 14 in mode 0
// and 6 in mode 1.
int32_t TBaseNodeTree::NodeVAlign(PNTNode node) const {
  const int32_t h = node->NodeHeight;
  switch (nodeAlignment_) {
    case 0: return std::clamp<int32_t>(h - node->Alignment, 0, h);  // from the bottom
    case 1: return std::clamp<int32_t>(node->Alignment, 0, h);      // from the top
    default: break;
  }
  // Proportional: the tallest thing that must stay inside the row (the image,
  // else the button) travels from the top (0 %) to the bottom (100 %) of it.
  const int32_t percent = std::min<int32_t>(node->Alignment, 100);
  // Worked case for the proportional mode: h = 20, an image 16 high and 50 % give MulDiv(4, 50,
  // 100) + 8 = 10. 0 % gives 8, so the image top sits at the row top. 100 % gives 12, so the image
  // bottom sits at the row bottom.
  int32_t base = 0;
  if (images_)
    base = images_->Height();
  else if (stateImages_)
    base = stateImages_->Height();
  else if (options_->PaintOptions().Contains(poShowButtons))
    base = kButtonSize;
  else
    return MulDiv(h, percent, 100);
  // Without images and without buttons, the proportional mode simply takes the percentage of the
  // whole row height, handled by the return above.
  return MulDiv(h - base, percent, 100) + base / 2;
}

int32_t TBaseNodeTree::GetLineImages(PNTNode node, TNTLineImage& images) {
  const TNTPaintOptions po = options_->PaintOptions();
  const bool showRoot = po.Contains(poShowRoot);
  int32_t selectedAncestors = 0;
  Cardinal ancestors = 0;
  // Walks from the parent up to the invisible root, counting the ancestors and how many of them
  // are selected. The selected count is returned and lets PaintTree keep rows under a selected
  // ancestor when only selected rows are painted.
  for (PNTNode run = node->Parent; run && run != root_; run = run->Parent) {
    ++ancestors;
    if (run->Has(nsSelected)) ++selectedAncestors;
  }
  // One entry per indentation level; the last entry is the node's own level. With poShowRoot,
  // top-level nodes get a level too: a grandchild of the root has count 2, and a top-level node
  // without it has count 0.
  const size_t count = ancestors + (showRoot ? 1 : 0);
  images.assign(count, ltNone);
  // The vector is sized before this early return on purpose. PaintTree uses its size as the node's
  // indentation even when no lines are drawn.
  if (!po.Contains(poShowTreeLines) || (po.Contains(poHideTreeLinesIfThemed) && states_.Contains(stThemed)) ||
      count == 0)
    return selectedAncestors;
  const bool topLevel = node->Parent == root_;
  auto hasNext = [this](PNTNode n) { return GetNextVisibleSiblingNoInit(n) != nullptr; };
  auto hasPrev = [this](PNTNode n) { return GetPreviousVisibleSiblingNoInit(n) != nullptr; };
  // Children-above layout mirrors the usual one: vertical continuations depend on previous
  // siblings instead of next ones, because the parent sits below its children.
  if (po.Contains(poChildrenAbove)) {
    if (hasPrev(node))
      images[count - 1] = topLevel && !hasNext(node) ? ltTopRight : ltTopDownRight;
    else
      images[count - 1] = !topLevel || hasNext(node) ? ltBottomRight : ltRight;
    // Ancestor levels are filled outward from the level just inside the node's own; the loop stops
    // at the root or at index 0, whichever comes first.
    ptrdiff_t i = static_cast<ptrdiff_t>(count) - 2;
    for (PNTNode run = node->Parent; run != root_ && i >= 0; run = run->Parent, --i)
      images[static_cast<size_t>(i)] = hasPrev(run) ? ltTopDown : ltNone;
  } else {
    ptrdiff_t i = static_cast<ptrdiff_t>(count) - 1;
    PNTNode run = node;
    if (!topLevel) {
      images[static_cast<size_t>(i--)] = hasNext(node) ? ltTopDownRight : ltTopRight;
      // The loop stops at the top-level ancestor without writing it, leaving run there so the
      // showRoot branch can decide its continuation.
      for (run = node->Parent; run->Parent != root_ && i >= 0; run = run->Parent, --i)
        images[static_cast<size_t>(i)] = hasNext(run) ? ltTopDown : ltNone;
    }
    if (showRoot) {
      // A top-level node owns the root level itself: alone it gets a plain right arm, first gets a
      // bottom-right corner, last gets a top-right corner, and a middle node gets a full tee.
      if (topLevel) {
        const bool first = !hasPrev(node), last = !hasNext(node);
        images[0] = first && last ? ltRight : first ? ltBottomRight : last ? ltTopRight : ltTopDownRight;
      } else {
        images[0] = hasNext(run) ? ltTopDown : ltNone;
      }
    }
  }
  // Under the explorer look, a node with children gets no connector at its own level.
  if (states_.Contains(stExplorerThemed) && node->Has(nsHasChildren)) images[count - 1] = ltNone;
  return selectedAncestors;
}

int32_t TBaseNodeTree::GetCheckImageIndex(PNTNode node, TCheckType checkType, bool enabled, TCheckState checkState,
                                          bool hot) {
  // With a node, the node's own check type, state, enabled flag and hot status replace whatever
  // the caller passed. Callers pass placeholder values, as PaintTree does.
  if (node) {
    checkType = static_cast<TCheckType>(node->CheckType);
    checkState = static_cast<TCheckState>(node->CheckState);
    enabled = !node->Has(nsDisabled) && Enabled();
    hot = node == hotNode_;
  }
  if (checkType == ctNone) return -1;
  // Tri-state boxes share the plain check box row of the table.
  if (checkType == ctTriStateCheckBox) checkType = ctCheckBox;
  static constexpr int32_t table[3][6][4] = {
      {{12, 12, 9, 10}, {12, 12, 11, 11}, {16, 16, 13, 14}, {16, 16, 15, 15}, {20, 20, 17, 18}, {20, 20, 19, 19}},
      {{4, 4, 1, 2}, {4, 4, 3, 3}, {8, 8, 5, 6}, {8, 8, 7, 7}, {20, 20, 17, 18}, {20, 20, 19, 19}},
      {{24, 24, 21, 22}, {24, 24, 23, 23}, {24, 24, 21, 22}, {24, 24, 23, 23}, {20, 20, 17, 18}, {20, 20, 19, 19}},
  };
  // The lookup is [kind][state][enabled * 2 + hot]. Kind 0 is a check box, 1 a radio button, and
  // any other type uses row 2. For example, an enabled, hot radio button in state 2 reads
  // table[1][2][3].
  const int kind = checkType == ctCheckBox ? 0 : checkType == ctRadioButton ? 1 : 2;
  // States outside 0..5 are clamped, so any stored state value stays inside the table.
  const int state = std::clamp<int>(checkState, 0, 5);
  return table[kind][state][(enabled ? 2 : 0) + (hot ? 1 : 0)];
}

void TBaseNodeTree::GetImageInfo(TNTPaintInfo& info, TNTImageKind kind, TCustomImageList* defaultImages,
                                 TNTImageInfoIndex index) {
  TNTImageInfo& ii = info.ImageInfo[index];
  // Both fields are reset before the query, so a handler that leaves them alone yields "no image"
  // and not stale values from the previous cell.
  ii.Index = -1;
  ii.Ghosted = false;
  TCustomImageList* list = CellImageIndex(info.Node, kind, info.Column, ii.Ghosted, ii.Index);
  // A handler may return a list of its own; otherwise the caller's default list is used.
  ii.Images = list ? list : defaultImages;
  // Without any list, the index is forced to -1 so the drawing code skips the image.
  if (!ii.Images) ii.Index = -1;
}

TSize TBaseNodeTree::ImageListSize(PNTNode) const {
  return images_ ? TSize{images_->Width(), images_->Height()} : TSize{0, 0};
}

// Places one image at the leading edge of r and consumes its width plus a 2-pixel gap. Consecutive
// calls therefore lay check, state and normal images side by side. For example, r.Left = 40 with a
// 16-wide list gives XPos 40 and a new r.Left of 58.
void TBaseNodeTree::PlaceImageInRect(TCustomImageList* images, bool rightToLeft, int32_t vAlign, TRect& r,
                                     TNTImageInfo& info) {
  const int32_t w = images->Width(), h = images->Height();
  if (rightToLeft) {
    info.XPos = r.Right - w;
    r.Right -= w + 2;
  } else {
    info.XPos = r.Left;
    r.Left += w + 2;
  }
  // Centres the image on the alignment line: vAlign 10, r.Top 100 and a 16-high image give YPos
  // 102.
  info.YPos = vAlign + r.Top - h / 2;
}

// ---------------------------------------------------------------------------
// Drawing steps

namespace {

// Draws with a list's blending settings changed for the one call: lists are
// shared between trees, which blend in their own colours.
struct ListDrawSettings {
  // Holds a reference, so the list must outlive this object; the destructor writes the saved blend
  // colour and drawing style back to it.
  TCustomImageList& list;
  TColor blendColor;
  TDrawingStyle style;
  // The current settings are captured before the caller changes them for one draw call.
  explicit ListDrawSettings(TCustomImageList& l) : list(l), blendColor(l.BlendColor), style(l.DrawingStyle) {}
  // Runs on every exit path, so an early return or an exception still leaves a shared list as
  // other trees expect it.
  ~ListDrawSettings() {
    list.BlendColor = blendColor;
    list.DrawingStyle = style;
  }
};

}  // namespace

void TBaseNodeTree::DrawCheckImage(TCanvas& canvas, const TNTImageInfo& info, bool selected) {
  // An index outside the list, or a missing list, draws nothing instead of reaching Draw with a
  // bad index.
  if (!info.Images || info.Index < 0 || info.Index >= info.Images->Count()) return;
  // The list's own drawing style decides whether the box is blended; on a
  // selected row it blends with the selection colour.
  ListDrawSettings keep(*info.Images);
  // Ghosted images keep the list's own blend colour even on selected rows.
  if (selected && !info.Ghosted) info.Images->BlendColor = SelectionColor();
  info.Images->Draw(canvas, info.XPos, info.YPos, info.Index, true);
}

// Here vAlign is the button's top relative to r.Top, as PaintTree computes it. Right to left,
// buttonX is measured from the right edge of the cell.
void TBaseNodeTree::DrawExpandButton(TCanvas& canvas, PNTNode node, bool rightToLeft, int32_t vAlign, int32_t buttonX,
                                     const TRect& r) {
  const int32_t x = rightToLeft ? r.Right - buttonX - kButtonSize : buttonX + r.Left;
  const int32_t y = vAlign + r.Top;
  const bool hot = options_->PaintOptions().Contains(poHotTrack) && node == hotNode_ && hotButton_;
  // Bitmap kind = 2 when hot, plus 1 when expanded. Even kinds show the collapsed glyph and odd
  // kinds the expanded one.
  canvas.Draw(x, y, ButtonBitmap((hot ? 2 : 0) + (node->Has(nsExpanded) ? 1 : 0)));
}

// A changed style marks the cached buttons stale and repaints; ButtonBitmap builds them again on
// the next paint.
void TBaseNodeTree::SetButtonStyle(Byte value) {
  if (buttonStyle_ == value) return;
  buttonStyle_ = value;
  buildButtonImages();
  InvalidateRect(nullptr, false);
}

// Same pattern as SetButtonStyle: stale mark, then a full repaint.
void TBaseNodeTree::SetButtonFillMode(Byte value) {
  if (buttonFillMode_ == value) return;
  buttonFillMode_ = value;
  buildButtonImages();
  InvalidateRect(nullptr, false);
}

// The buttons are made once and again after colour, font, theme and style
// changes (which mark them stale), not per paint.
void TBaseNodeTree::buildButtonImages() {
  // Only flags are cleared. The bitmaps and the line pattern are rebuilt lazily by ButtonBitmap
  // and linePattern on their next use.
  buttonsBuilt_ = false;
  linePatternBuilt_ = false;
}

void TBaseNodeTree::RebuildLineImages() { buildButtonImages(); }

// Returns one of four cached button bitmaps. Index i % 2 == 1 is the minus/open glyph and i >= 2
// is the hot pair. All four are built together the first time after a stale mark.
const TBitmap& TBaseNodeTree::ButtonBitmap(int kind) {
  // The clamp keeps any kind inside the four cached bitmaps.
  kind = std::clamp(kind, 0, 3);
  if (buttonsBuilt_) return *buttonBitmaps_[kind];
  const bool themed = states_.Contains(stThemed);
  const bool explorer = themed && states_.Contains(stExplorerThemed);
  // The key colour that the drawing leaves out. The style's glyphs are
  // smoothed against what lies under them, so they are drawn on the tree
  // colour (the explorer look: the main column's colour).
  TColor key = themed ? ColorToRGB(Color()) : clFuchsia;
  // The explorer look keys on the main column's own colour when that column does not take the tree
  // colour, so the smoothed glyph edges blend with what is actually under the button.
  if (explorer) {
    key = ColorToRGB(Color());
    TNodeTreeColumns& columns = header_->Columns();
    const TColumnIndex main = header_->MainColumn();
    if (header_->UseColumns() && columns.IsValidColumn(main) &&
        !columns.Items(main)->Options().Contains(coParentColor))
      key = ColorToRGB(columns.Items(main)->Color());
  }
  for (int i = 0; i < 4; ++i) {
    // Every bitmap is first filled with the key colour. Whatever the glyph does not cover becomes
    // transparent through TransparentColor below.
    auto b = std::make_unique<TBitmap>(kButtonSize, kButtonSize, pf32bit);
    const bool minus = i % 2 == 1;
    TCanvas& c = b->Canvas();
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(key);
    c.FillRect(TRect(0, 0, kButtonSize, kButtonSize));
    // If QApplication has no style, the image stays pure key colour and the button draws as fully
    // transparent.
    if (themed) {
      // The style's branch glyph: closed or open, hot with the explorer look.
      QImage image(kButtonSize, kButtonSize, QImage::Format_RGB32);
      image.fill(QColor(GetRValue(key), GetGValue(key), GetBValue(key)));
      if (QStyle* style = QApplication::style()) {
        QPainter painter(&image);
        QStyleOption option;
        option.rect = QRect(0, 0, kButtonSize, kButtonSize);
        option.state = QStyle::State_Enabled | QStyle::State_Children;
        if (minus) option.state |= QStyle::State_Open;
        // Only the explorer look gives the hot pair a different glyph. In every other branch
        // below, kinds 2 and 3 come out the same as 0 and 1.
        if (i >= 2 && explorer) option.state |= QStyle::State_MouseOver;
        option.palette.setColor(QPalette::Text, Qt::black);
        style->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &painter);
      }
      b->FromQImage(image, pf32bit);
    } else if (buttonStyle_ == 1) {
      c.Brush().SetColor(clBlack);
      c.Pen().SetStyle(psSolid);
      c.Pen().SetColor(clBlack);
      if (minus)
        c.Polygon({{0, 2}, {8, 2}, {4, 6}});
      else
        c.Polygon({{2, 0}, {6, 4}, {2, 8}});
    } else if (buttonFillMode_ == 2) {
      SharedTreeImages(minus ? "NT_XPBUTTONMINUS" : "NT_XPBUTTONPLUS")->Draw(c, 0, 0, 0, true);
    } else {
      c.Pen().SetStyle(psSolid);
      c.Pen().SetColor(clGray);
      // The boxed glyph has a gray frame filled per mode: mode 3 leaves the inside unfilled, mode
      // 1 uses the window colour, and the others use the tree colour.
      if (buttonFillMode_ == 3)
        c.Brush().SetStyle(bsClear);
      else
        c.Brush().SetColor(buttonFillMode_ == 1 ? clWindow : Color());
      c.Rectangle(TRect(0, 0, kButtonSize, kButtonSize));
      c.Brush().SetStyle(bsSolid);
      c.Brush().SetColor(clWindowText);
      // With a side of 9, the bar spans x 2..6 on row 4, the centre row. The vertical bar of the
      // plus spans y 2..6 on column 4.
      c.FillRect(TRect(2, 4, kButtonSize - 2, 5));
      if (!minus) c.FillRect(TRect(4, 2, 5, kButtonSize - 2));
    }
    b->Transparent = true;
    b->TransparentColor = key;
    buttonBitmaps_[i] = std::move(b);
  }
  buttonsBuilt_ = true;
  return *buttonBitmaps_[kind];
}

// Draws the state or normal image, optionally with an overlay taken from the same list via
// GetImageInfo. It needs XPos and YPos already set by PlaceImageInRect.
void TBaseNodeTree::DrawNodeImage(TNTPaintInfo& info, TNTImageInfoIndex kind, bool doOverlay) {
  const TNTImageInfo& ii = info.ImageInfo[kind];
  if (!ii.Images || ii.Index < 0 || ii.Index >= ii.Images->Count()) return;
  const bool enabled = !info.Node->Has(nsDisabled) && Enabled();
  const bool cutPending = info.Node->Has(nsCutCopyMarked) && states_.Contains(stCutPending);
  int32_t overlay = -1;
  // When overlays are off, the overlay slot is cleared so no index from an earlier cell survives
  // in info.
  if (doOverlay) {
    GetImageInfo(info, ikOverlay, ii.Images, iiOverlay);
    overlay = info.ImageInfo[iiOverlay].Index;
  } else {
    info.ImageInfo[iiOverlay].Index = -1;
  }
  // Ghosted and cut images, and the image of a node selected without a
  // selection bar over the whole cell, are blended 25 % with the list's
  // blend colour.
  const TNTPaintOptions po = options_->PaintOptions();
  const TNTSelectionOptions so = options_->SelectionOptions();
  // Counts as "selected only" when the node is selected but no selection bar covers the whole
  // cell, so the image itself must show the selection.
  const bool selectedOnly = info.Node->Has(nsSelected) && !so.Contains(slFullRowSelect) &&
                            !options_->MiscOptions().Contains(moGridExtensions);
  // Blending needs poUseBlendedImages, plus focus or poFocusRepaintsFocusedOnly, plus a ghosted,
  // selected-only or cut-pending image.
  const bool blend = (Focused() || po.Contains(poFocusRepaintsFocusedOnly)) && po.Contains(poUseBlendedImages) &&
                     (ii.Ghosted || selectedOnly || cutPending);
  TCustomImageList& list = *ii.Images;
  // Drawing style and blend colour are restored after this call, since the list may be shared with
  // other trees.
  ListDrawSettings keep(list);
  list.DrawingStyle = blend ? dsFocus : dsTransparent;
  // Overlays 0 to 14 are the list's overlay slots, drawn over the image in
  // the same style; a higher index is an image of its own, drawn after.
  if (overlay >= 0 && overlay <= 14) {
    // Overlay slots 0 to 14 are composited by the list in one call.
    list.DrawOverlay(*info.Canvas, ii.XPos, ii.YPos, ii.Index, overlay, enabled);
  } else {
    list.Draw(*info.Canvas, ii.XPos, ii.YPos, ii.Index, enabled);
    // A higher overlay index is drawn as a separate image over the first, and only when the list
    // actually has that index.
    if (overlay >= 15 && overlay < list.Count()) list.Draw(*info.Canvas, ii.XPos, ii.YPos, overlay, enabled);
  }
}

// Draws one indentation level's connector using the line pattern and the current brush. m is the
// level's middle column, b the row's alignment line and e the row bottom (excluded).
void TBaseNodeTree::DrawLineSegment(TCanvas& c, TNTLineType type, int32_t x, int32_t top, int32_t vAlign,
                                    int32_t height, bool rightToLeft) {
  const int32_t indent = static_cast<int32_t>(indent_);
  // Right to left, the middle is mirrored inside the level. With indent 18 at x = 0, left to right
  // gives m = 9 and right to left gives 17 - 9 = 8.
  const int32_t m = rightToLeft ? x + indent - 1 - (levelMiddle(0, indent)) : levelMiddle(x, indent);
  const int32_t b = top + vAlign;
  const int32_t e = top + height;
  // The horizontal arm runs from the middle to the level's trailing edge: m up to x + indent left
  // to right, or x up to m + 1 right to left.
  const int32_t edgeLeft = rightToLeft ? x : m;
  const int32_t edgeRight = rightToLeft ? m + 1 : x + indent;
  switch (type) {
    case ltBottomRight:
      patternV(c, m, b, e);
      patternH(c, b, edgeLeft, edgeRight);
      break;
    case ltTopDown:
      patternV(c, m, top, e);
      break;
    case ltTopDownRight:
      patternV(c, m, top, e);
      patternH(c, b, edgeLeft, edgeRight);
      break;
    case ltRight:
      patternH(c, b, edgeLeft, edgeRight);
      break;
    case ltTopRight:
      patternV(c, m, top, b);
      patternH(c, b, edgeLeft, edgeRight);
      break;
    case ltLeft:
      // Left and LeftBottom are the band forms used by DrawNodeLines. They draw at the level's
      // leading edge, not its middle.
      patternV(c, rightToLeft ? x + indent - 1 : x, top, e);
      break;
    case ltLeftBottom:
      patternV(c, rightToLeft ? x + indent - 1 : x, top, e);
      // The closing stroke is the row's last pixel line across the whole level, marking where a
      // band ends.
      patternH(c, e - 1, x, x + indent);
      break;
    default:
      break;
  }
}

// Draws the tree lines of the main column's indentation. indentSize may be smaller than the line
// images, as with a fixed indent, and only that many levels are drawn, starting from the leading
// edge of the cell.
void TBaseNodeTree::DrawNodeLines(const TNTPaintInfo& info, int32_t vAlignment, int32_t indentSize,
                                  const TNTLineImage& lineImages) {
  TCanvas& c = *info.Canvas;
  const int32_t indent = static_cast<int32_t>(indent_);
  const bool rtl = info.RightToLeft;
  const bool showRoot = options_->PaintOptions().Contains(poShowRoot);
  const int32_t top = info.CellRect.Top;
  const int32_t height = info.Node->NodeHeight;
  // Count is capped by both values, so a fixed indent of one level shows only the outermost entry.
  const int32_t count = std::min<int32_t>(indentSize, static_cast<int32_t>(lineImages.size()));
  auto drawLevels = [&](const TNTLineImage& images, TColor color, bool hook) {
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(color);
    int32_t x = rtl ? info.CellRect.Right - indent : info.CellRect.Left;
    for (int32_t i = 0; i < count; ++i) {
      int32_t pos = x;
      // LineImageDrawing may move a level's x before drawing. Its level number is shifted by one
      // when the root level is not shown, so it always counts from the first possible level.
      if (hook) LineImageDrawing(info.Node, i + (showRoot ? 0 : 1), pos);
      DrawLineSegment(c, images[static_cast<size_t>(i)], pos, top, vAlignment, height, rtl);
      x += rtl ? -indent : indent;
    }
  };
  // Every mode other than 1 draws the ordinary connectors in the tree line colour.
  if (LineMode != 1) {
    drawLevels(lineImages, Colors().Get(TNTColors::TreeLineColor), true);
    return;
  }
  // Bands: each level shows a stripe on its left edge, closed at the bottom
  // where a branch ends; an open node's band runs on into its children.
  if (!info.PaintOptions.Contains(peGridLines) || count == 0) return;
  // Band mode draws only when grid lines are painted and there is at least one level. Bands are
  // worked out from the innermost level outward, so each level can look at the one just inside it.
  TNTLineImage bands(static_cast<size_t>(count), ltNone);
  const bool open = info.Node->Has(nsExpanded) && !info.Node->Has(nsAllChildrenHidden);
  for (int32_t i = count - 1; i >= 0; --i) {
    const size_t at = static_cast<size_t>(i);
    // An expanded node with visible children keeps all of its bands open, since they continue into
    // the rows below.
    if (open) {
      bands[at] = ltLeft;
      continue;
    }
    switch (lineImages[at]) {
      case ltNone:
      case ltTopDown:
        // A pass-through level ends where the level inside it ends. For closed node lines
        // [TopDown, TopRight], level 1 becomes LeftBottom and level 0 inherits it, so a last child
        // closes its parent's band too.
        if (i == count - 1)
          bands[at] = ltLeft;
        else if (lineImages[at + 1] == ltNone || lineImages[at + 1] == ltTopRight)
          bands[at] = bands[at + 1];
        else
          bands[at] = ltLeft;
        break;
      case ltBottomRight:
      case ltTopDownRight:
      case ltRight:
      case ltTopRight:
        // Any connector at a level means the branch closes in this row, so that band gets its
        // bottom stroke.
        bands[at] = ltLeftBottom;
        break;
      default:
        break;
    }
  }
  drawLevels(bands, Colors().Get(TNTColors::GridLineColor), false);
}

// Fills the cell in its column colour, then draws the selection or drop-target rectangle and the
// focus rectangle over it. It relies on CellRect, ContentRect, NodeWidth and Alignment, which
// PaintTree fills in first.
void TBaseNodeTree::DrawCellBackground(TNTPaintInfo& info) {
  TCanvas& c = *info.Canvas;
  TNodeTreeColumns& columns = header_->Columns();
  const TNTSelectionOptions so = options_->SelectionOptions();
  const TNTMiscOptions mo = options_->MiscOptions();
  if (info.PaintOptions.Contains(peCellBackground) && columns.IsValidColumn(info.Column)) {
    const TNodeTreeColumn* col = columns.Items(info.Column);
    // A column that takes the tree colour gets no fill here; the row background from
    // PaintRowBackground shows through.
    if (!col->Options().Contains(coParentColor)) {
      c.Brush().SetStyle(bsSolid);
      c.Brush().SetColor(col->Color());
      c.FillRect(info.CellRect);
    }
  }
  TRect content = info.ContentRect;
  BeforeCellPaint(c, info.Node, info.Column, cpmPaint, info.CellRect, content);
  TRect r = info.ContentRect;
  // Without grid extensions, the selection hugs the node's text width within the content
  // rectangle. Content 200 wide, NodeWidth 80 and centred gives Left += 60 and Right = Left + 80.
  if (!mo.Contains(moGridExtensions) && info.NodeWidth < r.Width()) {
    switch (info.Alignment) {
      case taRightJustify: r.Left = r.Right - info.NodeWidth; break;
      case taCenter:
        r.Left += (r.Width() - info.NodeWidth) / 2;
        r.Right = r.Left + info.NodeWidth;
        break;
      default: r.Right = r.Left + info.NodeWidth; break;
    }
  }
  const bool focusedColumn = info.Column == focusedColumn_ || so.Contains(slFullRowSelect);
  if (focusedColumn && info.PaintOptions.Contains(peSelection)) {
    bool draw = false;
    if (info.Node == dropTargetNode_) {
      // On the drop target, drop colours replace the selection colours when dropping onto nodes,
      // or when the node is selected; otherwise nothing is drawn.
      if (DropMode == dmOnNode || info.Node->Has(nsSelected)) {
        c.Brush().SetColor(Colors().Get(TNTColors::DropTargetColor));
        c.Pen().SetColor(Colors().Get(TNTColors::DropTargetBorderColor));
        draw = true;
      }
    } else if (info.Node->Has(nsSelected)) {
      c.Brush().SetColor(SelectionColor());
      c.Pen().SetColor(SelectionBorderColor());
      draw = true;
    }
    // Grid extensions and full-row selection widen the highlight back to the whole cell.
    if (mo.Contains(moGridExtensions) || so.Contains(slFullRowSelect)) r = info.CellRect;
    // Blending draws no outline; only the opaque branch uses the pen for a border, rounded when
    // SelectionCurveRadius is positive.
    if (draw && !r.IsEmpty() && options_->PaintOptions().Contains(poUseBlendedSelection)) {
      BlendRect(c, r, info.CellRect, c.Brush().Color(), SelectionBlendFactor);
    } else if (draw && !r.IsEmpty()) {
      c.Brush().SetStyle(bsSolid);
      c.Pen().SetStyle(psSolid);
      if (SelectionCurveRadius > 0)
        c.RoundRect(r, SelectionCurveRadius, SelectionCurveRadius);
      else
        c.Rectangle(r);
    }
  }
  // The focus rectangle belongs to the focused column, or to any cell when no header columns are
  // used, or to every column under full-row selection without extended focus.
  const bool focusedNodeHere =
      info.Node == focusedNode_ && (info.Column == focusedColumn_ || !header_->UseColumns() ||
                                    (so.Contains(slFullRowSelect) && !so.Contains(slExtendedFocus)));
  if (focusedNodeHere && info.PaintOptions.Contains(peFocusRect) &&
      (Focused() || options_->PaintOptions().Contains(poPopupMode))) {
    // The focus rectangle follows the selection's extent: the whole cell with grid extensions,
    // otherwise the text-hugging rectangle.
    TRect f = mo.Contains(moGridExtensions) ? info.CellRect : r;
    if (!f.IsEmpty()) {
      c.Font().SetColor(clWhite);
      c.Brush().SetColor(clBlack);
      c.DrawFocusRect(f);
    }
  }
}

// The ends may come in either order. Both are inclusive, hence the +1 on the larger one.
void TBaseNodeTree::DrawGridLineH(const TNTPaintInfo& info, int32_t left, int32_t right, int32_t top) {
  TCanvas& c = *info.Canvas;
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(Colors().Get(TNTColors::GridLineColor));
  patternH(c, top, std::min(left, right), std::max(left, right) + 1);
}

void TBaseNodeTree::DrawGridLineV(const TNTPaintInfo& info, int32_t top, int32_t bottom, int32_t left,
                                  bool useSelectedBackground) {
  TCanvas& c = *info.Canvas;
  // The optional underlay fills the full column in the selection colour, so gaps in a dotted grid
  // pattern show the selection instead of the cell behind it.
  if (useSelectedBackground) {
    c.Brush().SetColor(SelectionColor());
    c.FillRect(TRect(left, std::min(top, bottom), left + 1, std::max(top, bottom) + 1));
  }
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(Colors().Get(TNTColors::GridLineColor));
  // Same ordering rule as DrawGridLineH: either end may be the top, and both ends are included.
  patternV(c, left, std::min(top, bottom), std::max(top, bottom) + 1);
}

void TBaseNodeTree::DrawDropMark(TCanvas& canvas, PNTNode, const TRect& r) {
  // Only the above and below drop modes get a mark; dropping onto a node is shown by
  // DrawCellBackground instead.
  if (DropMode != dmAbove && DropMode != dmBelow) return;
  // Brush colour, brush style and pen style are saved and restored, so the row's later drawing
  // sees the canvas as it was. Pen colour is not touched.
  const TBrushData brush = canvas.Brush().Data();
  const TPenStyle penStyle = canvas.Pen().Style();
  // A cleared pen lets the polygon fill without an outline.
  canvas.Pen().SetStyle(psClear);
  canvas.Brush().SetStyle(bsSolid);
  canvas.Brush().SetColor(Colors().Get(TNTColors::DropMarkColor));
  const int32_t L = r.Left, R = r.Right, T = r.Top, B = r.Bottom;
  // Above: a bar 2 pixels high along the row top, whose ends hang down 6 pixels with slanted inner
  // edges. Below: the same shape mirrored onto the row bottom, reaching up 8 pixels.
  if (DropMode == dmAbove)
    canvas.Polygon({{L + 2, T}, {R - 2, T}, {R - 2, T + 6}, {R - 6, T + 2}, {L + 6, T + 2}, {L + 2, T + 6}});
  else
    canvas.Polygon({{L + 2, B - 1}, {R - 2, B - 1}, {R - 2, B - 8}, {R - 7, B - 3}, {L + 7, B - 3}, {L + 2, B - 8}});
  canvas.Brush().SetColor(brush.Color);
  canvas.Brush().SetStyle(brush.Style);
  canvas.Pen().SetStyle(penStyle);
}

// Draws the part of the rubber band that falls in targetRect. PaintTree calls it once per row and
// once for the area below the nodes, and the pieces add up to the whole band.
void TBaseNodeTree::DrawRubberBand(TCanvas& canvas, int32_t windowOrgX, const TRect& selectionRect,
                                   const TRect& targetRect) {
  // The selection rectangle may run from the drag start in any direction, so it is ordered before
  // it is offset or intersected.
  TRect r = OrderRect(selectionRect);
  r.Offset(windowOrgX, 0);
  TRect clipped;
  if (!IntersectRect(clipped, r, targetRect)) return;
  // Themed trees always use the blended band, whatever DrawSelectionMode says.
  const bool blended = DrawSelectionMode == smBlendedRectangle || states_.Contains(stThemed);
  // Blending works on the pixels under the canvas: before any saved state.
  if (blended)
    BlendRect(canvas, clipped, targetRect, Colors().Get(TNTColors::SelectionRectangleBlendColor),
              SelectionBlendFactor);
  canvas.Save();
  // The frame is drawn with the band's full rectangle but clipped to the target. Edges outside
  // this row are cut off here and drawn by the row that contains them.
  canvas.IntersectClipRect(targetRect);
  if (blended) {
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(Colors().Get(TNTColors::SelectionRectangleBorderColor));
    canvas.FrameRect(r);
  } else {
    canvas.Font().SetColor(clWhite);
    canvas.Brush().SetColor(clBlack);
    canvas.DrawFocusRect(r);
  }
  canvas.Restore();
}

// Tints the part of r inside clip with color at the given alpha. It does nothing when the two do
// not overlap.
void TBaseNodeTree::BlendRect(TCanvas& canvas, const TRect& r, const TRect& clip, TColor color, Byte alpha) {
  TRect area;
  if (!IntersectRect(area, r, clip)) return;
  // The fast path applies only when drawing into the current row buffer, whose pixels can be
  // changed directly.
  if (paintSurface_ && &canvas == &paintSurface_->Canvas()) {
    // Straight on the row buffer's pixels.
    TRect device = area;
    // Tree coordinates become buffer pixels through the canvas origin. With window.Left 100 and
    // row top 40, the origin is (-100, -40), and a tree point (120, 45) becomes pixel (20, 5).
    device.Offset(canvas.Origin().X, canvas.Origin().Y);
    BlendDIBPixels(nullptr, *paintSurface_, device, {}, 3, alpha, static_cast<int>(ColorToRGB(color)));
    return;
  }
  // Any other surface: the canvas blends a one-pixel picture of the colour.
  TBitmap tint(1, 1, pf32bit);
  // Other canvases get the colour as a one-pixel bitmap, stretched over the area by AlphaBlend.
  tint.SetPixelColor(0, 0, ColorToRGB(color));
  canvas.AlphaBlend(area, tint, TRect(0, 0, 1, 1), alpha, false);
}

void TBaseNodeTree::BackgroundChanged() { InvalidateRect(nullptr, false); }

// Draws the background picture into r under a clip, either static or tiled. The clip is saved and
// restored around the drawing.
void TBaseNodeTree::paintBackgroundPicture(TCanvas& canvas, const TRect& r) {
  const TBitmap& picture = background_.Graphic()->AsBitmap();
  const int32_t w = picture.Width(), h = picture.Height();
  canvas.Save();
  canvas.IntersectClipRect(r);
  // A static picture may not cover the whole rectangle and a transparent one shows what is under
  // it, so both get the tree colour first.
  if (options_->PaintOptions().Contains(poStaticBackground) || picture.Transparent) {
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(Color());
    canvas.FillRect(r);
  }
  if (options_->PaintOptions().Contains(poStaticBackground)) {
    // Once, at the offsets from the window's corner, over the tree colour.
    canvas.Draw(ClientToTreeX(0) + BackgroundOffsetX, -offsetY_ + BackgroundOffsetY, picture);
  } else {
    // Tiles in tree coordinates, so that they scroll with the rows.
    auto firstTile = [](int32_t from, int32_t offset, int32_t size) {
      // Finds the first tile edge at or before from, on a grid of size steps shifted by offset.
      // from 130, offset 10, size 50 gives 110; from -30 gives -40.
      int32_t m = (from - offset) % size;
      // C++ % keeps the sign of the dividend, so a negative remainder is moved into 0..size-1 to
      // keep the tile at or before from.
      if (m < 0) m += size;
      return from - m;
    };
    for (int32_t y = firstTile(r.Top, BackgroundOffsetY, h); y < r.Bottom; y += h)
      for (int32_t x = firstTile(r.Left, BackgroundOffsetX, w); x < r.Right; x += w) canvas.Draw(x, y, picture);
  }
  canvas.Restore();
}

// Paints a row's background from r's left to its right edge. NodeErased is called on every path,
// including when the handler suppresses the erase.
void TBaseNodeTree::PaintRowBackground(TCanvas& canvas, PNTNode node, const TRect& r, TNTPaintElements options) {
  TColor color = Color();
  TItemEraseAction action = eaDefault;
  // The handler may change both the erase action and the colour, starting from the tree colour and
  // eaDefault.
  RowBackgroundColor(canvas, node, r, action, color);
  if (action == eaNone) {
    NodeErased(canvas, node, r);
    return;
  }
  // The picture is used only for the default action. A handler that asks for a colour fill gets
  // the solid fill below even when a picture is set.
  if (action == eaDefault && options.Contains(peBackground) && showsBackgroundPicture()) {
    paintBackgroundPicture(canvas, r);
    NodeErased(canvas, node, r);
    return;
  }
  canvas.Brush().SetStyle(bsSolid);
  canvas.Brush().SetColor(color);
  canvas.FillRect(r);
  // Full-row selection is drawn here as one rectangle over the row. It is skipped when blended,
  // since DrawCellBackground then blends per cell, and under the explorer look.
  if (action == eaDefault && options.Contains(peSelection) &&
      options_->SelectionOptions().Contains(slFullRowSelect) && node->Has(nsSelected) &&
      !options_->PaintOptions().Contains(poUseBlendedSelection) && !states_.Contains(stExplorerThemed)) {
    TRect row = r;
    // The bottom pixel line is left out so the horizontal grid line drawn at the cell bottom stays
    // visible.
    if (options_->PaintOptions().Contains(poShowHorzGridLines)) row.Bottom -= 1;
    canvas.Brush().SetColor(SelectionColor());
    canvas.Pen().SetStyle(psSolid);
    canvas.Pen().SetColor(SelectionBorderColor());
    if (SelectionCurveRadius > 0)
      canvas.RoundRect(row, SelectionCurveRadius, SelectionCurveRadius);
    else
      canvas.Rectangle(row);
  }
  NodeErased(canvas, node, r);
}

// Returns, and also stores in margin, how much the cell's pre-paint handler trims off the cell. It
// is zero when there is no handler, no node or the root is given.
TPoint TBaseNodeTree::CellContentInset(PNTNode node, TColumnIndex column, TPoint& margin, TCanvas& canvas,
                                       int side) {
  margin = {0, 0};
  if (!OnCellPrePaint || !node || node == root_) return margin;
  // The handler is asked in measuring mode for the content rectangle of the
  // cell; what it takes off each side is the inset.
  const TRect cell = GetDisplayRect(node, column, false);
  // The handler runs in measuring mode on a copy of the display rectangle and shrinks it to the
  // content rectangle.
  TRect content = cell;
  BeforeCellPaint(canvas, node, column, cpmGetContentMargin, cell, content);
  const TPoint leading{content.Left - cell.Left, content.Top - cell.Top};
  const TPoint trailing{cell.Right - content.Right, cell.Bottom - content.Bottom};
  switch (side) {
    // Side 1 gives the left and top trims, side 2 the right and bottom trims, and any other value
    // their sums. Cell 0..100 with content 4..90 gives 4, 10 and 14 horizontally.
    case 1: margin = leading; break;
    case 2: margin = trailing; break;
    default: margin = {leading.X + trailing.X, leading.Y + trailing.Y}; break;
  }
  return margin;
}

bool TBaseNodeTree::ToggleAnimationStep(TToggleAnimationData& data, Cardinal step, Cardinal stepSize) {
  (void)step;
  // A zero step or a missing surface is treated as done and still reports success, so the
  // animation goes on.
  if (stepSize == 0 || !data.Surface) return true;
  TBitmap& surface = *data.Surface;
  // The strip a scroll uncovers: the background, or each column's colour
  // from the first visible column on while columns start inside the window.
  auto fillUncovered = [&](const TRect& strip) {
    // Covers the freed strip with the tree colour, then with each non-parent-coloured column's
    // colour. Fixed columns are placed by ColumnsShift and scrolling ones by TreeToClientX. It
    // stops at the first column starting beyond the client width.
    TCanvas& c = surface.Canvas();
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(Color());
    c.FillRect(strip);
    if (!header_->UseColumns()) return;
    TNodeTreeColumns& columns = header_->Columns();
    for (TColumnIndex i = columns.FirstShownColumn(); i >= 0; i = columns.NextShownColumn(i)) {
      const TNodeTreeColumn* col = columns.Items(i);
      const int32_t left = col->Options().Contains(coFixed) ? col->Left() + ColumnsShift() : TreeToClientX(col->Left());
      if (left >= ClientWidth()) break;
      if (col->Options().Contains(coParentColor)) continue;
      c.Brush().SetColor(col->Color());
      TRect r(left, strip.Top, left + col->Width(), strip.Bottom);
      TRect part;
      if (IntersectRect(part, r, strip)) c.FillRect(part);
    }
  };
  auto scrollRegion = [&](const TRect& region, TToggleAnimationMode mode, int32_t amount) {
    if (mode == tamNoScroll || amount <= 0 || region.IsEmpty()) return;
    // The amount is capped at the region height. A step larger than the region just refills all of
    // it.
    amount = std::min(amount, region.Height());
    const int32_t kept = region.Height() - amount;
    // Source and destination overlap, so the kept rows go through a separate bitmap. Region height
    // 100, amount 30, scrolling up: rows 30..99 move to 0..69 and rows 70..99 are refilled.
    if (kept > 0) {
      TBitmap moved(region.Width(), kept, pf32bit);
      const int32_t from = mode == tamScrollUp ? region.Top + amount : region.Top;
      const int32_t to = mode == tamScrollUp ? region.Top : region.Top + amount;
      moved.Canvas().CopyRect(TRect(0, 0, region.Width(), kept), surface,
                              TRect(region.Left, from, region.Right, from + kept));
      surface.Canvas().CopyRect(TRect(region.Left, to, region.Right, to + kept), moved,
                                TRect(0, 0, region.Width(), kept));
    }
    fillUncovered(mode == tamScrollUp ? TRect(region.Left, region.Bottom - amount, region.Right, region.Bottom)
                                      : TRect(region.Left, region.Top, region.Right, region.Top + amount));
  };
  // The first region always moves by the full step size.
  const int32_t first = static_cast<int32_t>(stepSize);
  scrollRegion(data.R1, data.Mode1, first);
  int32_t second = first;
  if (data.Mode1 != tamNoScroll) {
    // The second region follows at its own speed; the rounding rest is
    // carried so that it lands where it should.
    if (data.ScaleFactor > 0) {
      // The remainder is carried between steps. With step 3 and scale 0.5, the first step gives
      // 1.5, rounded to 2 with -0.5 kept; the next gives 1.0, so two steps move 3 in total, as
      // scaled.
      const double exact = first * data.ScaleFactor + data.MissedSteps;
      second = static_cast<int32_t>(std::lround(exact));
      data.MissedSteps = exact - second;
    } else {
      // A zero or negative scale keeps the second region still and clears the carried remainder.
      second = 0;
      data.MissedSteps = 0;
    }
  }
  scrollRegion(data.R2, data.Mode2, second);
  return true;
}

// The base draws no cell text. PaintTree calls this with the canvas clipped to the cell and the
// tree font set, and skips it for the cell being edited.
void TBaseNodeTree::PaintNode(TNTPaintInfo&) {}

// ---------------------------------------------------------------------------
// PaintTree

void TBaseNodeTree::PaintTree(TCanvas& target, const TRect& window, TPoint targetPos, TNTPaintElements options,
                              TPixelFormat pixelFormat) {
  // An empty window or a tree without a root paints nothing and leaves the painting state alone.
  if (window.IsEmpty() || !root_) return;
  ChangeTreeState({stPainting}, {});
  // The depth makes nested PaintTree calls safe: only the outermost call's exit clears stPainting.
  // Leave's destructor runs on every return path below.
  ++paintDepth_;
  struct Leave {
    TBaseNodeTree* tree;
    ~Leave() {
      if (--tree->paintDepth_ == 0) tree->ChangeTreeState({}, {stPainting});
    }
  } leave{this};
  TreePainting(target);

  const TNTPaintOptions po = options_->PaintOptions();
  // Selection is dropped from the requested elements when always hidden, or when hidden on losing
  // focus while the tree is unfocused.
  if (po.Contains(poAlwaysHideSelection) || (!Focused() && po.Contains(poHideSelection)))
    options.Exclude(peSelection);
  if (po.Contains(poHideFocusRect)) options.Exclude(peFocusRect);
  const bool buffered = !options.Contains(peUnbuffered);
  const bool rtl = UseRightToLeftAlignment();
  TNodeTreeColumns& columns = header_->Columns();
  const bool useColumns = header_->UseColumns();
  const TColumnIndex mainColumn = useColumns ? header_->MainColumn() : NoColumn;
  // Without columns, a cell spans at least the client width or the horizontal range, whichever is
  // larger.
  const int32_t paintWidth = std::max(ClientWidth(), rangeX_);
  const int32_t indent = static_cast<int32_t>(indent_);
  const bool showRoot = po.Contains(poShowRoot);
  const TCustomImageList* checkList = CheckImageList();
  // The band runs from where the drag started to the mouse, in any
  // direction: only its ordered form says whether it is empty.
  const bool drawSelectionRect = IsMouseSelecting() && !OrderRect(SelectionRect).IsEmpty() &&
                                 states_.Contains(stLeftButtonDown);

  // Rows go into a bitmap one row high and as wide as the window, then onto
  // the target; unbuffered they go straight onto the target.
  TCanvas* canvas = &target;
  // paintSurface_ is restored on exit, so a nested call, such as animateToggle painting into its
  // snapshot, hands the outer call's row buffer back.
  struct Surface {
    TBitmap*& slot;
    TBitmap* saved;
    ~Surface() { slot = saved; }
  } surface{paintSurface_, paintSurface_};
  if (buffered) {
    if (!rowBuffer_) rowBuffer_ = std::make_unique<TBitmap>();
    // Blending needs the alpha channel; otherwise the rows take the format
    // asked for (the device's is 32 bits).
    const bool blends = po.Contains(poUseBlendedSelection) || po.Contains(poUseBlendedImages);
    // pfDevice is treated as 32-bit, and any blending forces 32 bits too.
    const TPixelFormat rowFormat = blends || pixelFormat == pfDevice ? pf32bit : pixelFormat;
    if (rowBuffer_->PixelFormat() != rowFormat) rowBuffer_->SetPixelFormat(rowFormat);
    canvas = &rowBuffer_->Canvas();
    canvas->Font().Assign(Font());
    paintSurface_ = rowBuffer_.get();
  } else {
    target.Save();
    paintSurface_ = nullptr;
  }
  const TPoint targetOrigin = target.Origin();
  // Prepares the canvas for one row and returns it. Buffered, tree coordinates map so that
  // (window.Left, top) lands on buffer pixel (0, 0). Unbuffered, the target is re-clipped to the
  // row's visible part.
  auto beginRow = [&](int32_t top, int32_t height) -> TCanvas& {
    if (buffered) {
      // The buffer only grows: a tall strip (the area below the last node, a
      // tall row) between short rows, or a window that gains and loses its
      // scroll bar, reallocated and cleared megabytes twice a frame. A row
      // painted in a larger buffer is clipped to itself.
      if (rowBuffer_->Width() < window.Width() || rowBuffer_->Height() < height)
        rowBuffer_->SetSize(std::max(rowBuffer_->Width(), window.Width()), std::max(rowBuffer_->Height(), height));
      // For example, window.Left 100 and row top 40 set the origin to (-100, -40).
      canvas->SetOrigin({-window.Left, -top});
      canvas->ClearClipRect();
      // The buffer may be larger than this row; the clip keeps the row from drawing into the
      // buffer's unused part.
      if (rowBuffer_->Width() > window.Width() || rowBuffer_->Height() > height)
        canvas->IntersectClipRect(TRect(window.Left, top, window.Right, top + height));
    } else {
      // Restoring then saving again resets the previous row's clip before this row's origin and
      // clip are set.
      target.Restore();
      target.Save();
      target.SetOrigin(targetOrigin + TPoint{targetPos.X - window.Left, targetPos.Y - window.Top});
      target.IntersectClipRect(TRect(window.Left, std::max(top, window.Top), window.Right,
                                     std::min(top + height, window.Bottom)));
    }
    return *canvas;
  };
  // Copies the visible slice of the row from the buffer to the target. Row top 30 and height 20
  // with window.Top 40 copy buffer rows 10..19 to targetPos.Y + 0..9.
  auto endRow = [&](int32_t top, int32_t height) {
    if (!buffered) return;
    const int32_t from = std::max(top, window.Top);
    const int32_t to = std::min(top + height, window.Bottom);
    // Rows wholly above or below the window copy nothing.
    if (to <= from) return;
    target.CopyRect(TRect(targetPos.X, targetPos.Y + from - window.Top, targetPos.X + window.Width(),
                          targetPos.Y + to - window.Top),
                    *rowBuffer_, TRect(0, from - top, window.Width(), to - top));
  };

  int32_t nodeTop = 0;
  // Finds the first node touching the window top and returns its tree y in nodeTop; the loop walks
  // visible nodes down from there.
  PNTNode node = GetNodeAt(0, std::max(0, window.Top), false, nodeTop);
  TNTLineImage lineImages;
  TNTPaintInfo info;
  while (node && nodeTop < window.Bottom) {
    InitIfNeeded(node);
    const int32_t height = node->NodeHeight;
    const int32_t selectedLevel = GetLineImages(node, lineImages);
    // Selected-only painting keeps selected rows and rows under a selected ancestor. Skipped rows
    // still advance nodeTop and draw nothing, not even background.
    if (options.Contains(peSelectedOnly) && !node->Has(nsSelected) && selectedLevel == 0) {
      nodeTop += height;
      node = GetNextVisibleNoInit(node, true);
      continue;
    }
    TCanvas& c = beginRow(nodeTop, height);
    const TRect rowRect(window.Left, nodeTop, window.Right, nodeTop + height);
    // A handler that returns true has painted the row itself; only endRow runs for it.
    if (!NodePainting(c, node, rowRect)) {
      // The background spans at least from 0 to paintWidth, so the part of a row beyond the
      // window, or beyond the last column, is covered too.
      PaintRowBackground(c, node, TRect(std::min(window.Left, 0), nodeTop, std::max(window.Right, paintWidth),
                                        nodeTop + height),
                         options);
      const int32_t vAlign = NodeVAlign(node);
      TColumnIndex column = useColumns ? columns.FirstShownColumn() : NoColumn;
      // One pass per shown column, or exactly one pass over the whole row without columns.
      while (true) {
        TRect cell;
        TColumnIndex nextColumn = NoColumn;
        if (useColumns) {
          if (column < 0) break;
          const TNodeTreeColumn* col = columns.Items(column);
          cell = TRect(col->Left(), nodeTop, col->Left() + col->Width(), nodeTop + height);
          // Text runs on into empty neighbours: one cell over all of them.
          nextColumn = SpanCell(node, column, cell.Right, rtl);
        } else {
          cell = TRect(0, nodeTop, paintWidth, nodeTop + height);
        }
        // Without columns the single cell counts as the main column, so it gets indentation, lines
        // and buttons.
        const bool isMain = !useColumns || column == mainColumn;
        // Cells wholly outside the window are skipped but still advance the column loop.
        if (cell.Right > window.Left && cell.Left < window.Right &&
            (!options.Contains(peMainColumnOnly) || isMain)) {
          // info is reset for each cell, so image slots and rectangles from the previous cell
          // never leak into this one.
          info = TNTPaintInfo{};
          info.Canvas = &c;
          info.Node = node;
          info.Column = column;
          info.CellRect = cell;
          info.RightToLeft = rtl;
          info.VAlign = vAlign;
          info.PaintOptions = options;
          // The column fill is skipped when the column takes the tree colour, when there are no
          // columns, or when full-row selection already covered the row in PaintRowBackground.
          if (useColumns && columns.Items(column)->Options().Contains(coParentColor))
            info.PaintOptions.Exclude(peCellBackground);
          if (!useColumns) info.PaintOptions.Exclude(peCellBackground);
          if (options_->SelectionOptions().Contains(slFullRowSelect) && node->Has(nsSelected) &&
              options.Contains(peSelection))
            info.PaintOptions.Exclude(peCellBackground);
          // The cell being edited shows neither selection nor text, leaving room for the editor.
          const bool editing = states_.Contains(stEditing) && node == focusedNode_ && column == editColumn_;
          if (editing) info.PaintOptions.Exclude(peSelection);
          info.Alignment = useColumns ? columns.Items(column)->Alignment() : alignment_;
          // A right-to-left cell mirrors its alignment: "left" is where its
          // reading starts.
          const bool cellRtl = useColumns ? columns.Items(column)->BiDiMode() != bdLeftToRight : rtl;
          // A right-to-left cell swaps left and right justification; centred text stays centred.
          if (cellRtl && info.Alignment != taCenter)
            info.Alignment = info.Alignment == taLeftJustify ? taRightJustify : taLeftJustify;
          TRect content = cell;
          // Indentation counts one level per line image, or a single level under fixed indent when
          // the root is shown. Three levels at indent 18 with margin 4 move the content edge by
          // 58.
          const int32_t levels = isMain ? (po.Contains(poFixedIndent) ? (showRoot ? 1 : 0)
                                                                      : static_cast<int32_t>(lineImages.size()))
                                        : 0;
          if (rtl) {
            content.Right -= levels * indent + margin_;
          } else {
            content.Left += levels * indent + margin_;
          }
          if (isMain) {
            // The check box comes first at the leading edge, then the state image, then the normal
            // image. Each placement moves the content edge on by its width plus 2.
            if (options_->MiscOptions().Contains(moCheckSupport) && node->CheckType != ctNone) {
              TNTImageInfo& ci = info.ImageInfo[iiCheck];
              ci.Images = const_cast<TCustomImageList*>(checkList);
              // The node argument overrides the placeholder type, state, enabled and hot values
              // passed here.
              ci.Index = GetCheckImageIndex(node, ctNone, true, csUncheckedNormal, false);
              PlaceImageInRect(ci.Images, rtl, vAlign, content, ci);
            }
            if (stateImages_) {
              GetImageInfo(info, ikState, stateImages_, iiState);
              if (info.ImageInfo[iiState].Index >= 0)
                PlaceImageInRect(info.ImageInfo[iiState].Images, rtl, vAlign, content, info.ImageInfo[iiState]);
            }
          }
          if (images_) {
            // A selected node asks for its selected image first and falls back to its normal image
            // if it has none.
            GetImageInfo(info, node->Has(nsSelected) ? ikSelected : ikNormal, images_, iiNormal);
            if (info.ImageInfo[iiNormal].Index < 0 && node->Has(nsSelected))
              GetImageInfo(info, ikNormal, images_, iiNormal);
            if (info.ImageInfo[iiNormal].Index >= 0)
              PlaceImageInRect(info.ImageInfo[iiNormal].Images, rtl, vAlign, content, info.ImageInfo[iiNormal]);
          }
          info.ContentRect = content;
          // NodeWidth is measured on the row canvas, so DrawCellBackground can hug the text with
          // the selection.
          info.NodeWidth = NodeWidth(node, column, &c);

          if (info.PaintOptions.Contains(peGridLines) && po.Contains(poShowHorzGridLines)) {
            int32_t left = cell.Left;
            // The horizontal grid line starts after the indentation of the main column, unless
            // full-row selection is shown, in which case it runs across the whole cell.
            if (isMain && !(options_->SelectionOptions().Contains(slFullRowSelect) &&
                            info.PaintOptions.Contains(peSelection)))
              left += levels * indent;
            DrawGridLineH(info, left, cell.Right - 1, cell.Bottom - 1);
          }
          // Order within a cell: grid line, background and selection, tree lines, button, check
          // box, state image, normal image, text, vertical grid line, overlay handler. Each later
          // step draws over the earlier ones.
          DrawCellBackground(info);
          if (isMain && po.Contains(poShowTreeLines)) DrawNodeLines(info, vAlign, levels, lineImages);
          if (isMain && po.Contains(poShowButtons) && levels > 0 && node->Has(nsHasChildren) &&
              !(node->Has(nsAllChildrenHidden) && options_->AutoOptions().Contains(auSort) && false)) {
            const bool canShow = !(node->Has(nsAllChildrenHidden));
            if (canShow) {
              const int32_t levelLeft = (levels - 1) * indent;
              // Centres the button on the middle of the node's own level. Levels 2 at indent 18
              // give levelLeft 18, middle 27, and buttonX 23, so the button spans x 23..31.
              const int32_t buttonX = levelMiddle(levelLeft, indent) - kButtonSize / 2;
              // An odd-sized button sits one pixel above its centre line; one
              // placed above the row is cut off at the row, not moved down.
              const int32_t buttonY = nodeTop + vAlign - kButtonSize / 2 - kButtonSize % 2 - cell.Top;
              // The button is clipped to the cell, so a button on a short row is cut off instead
              // of spilling into neighbouring rows.
              c.Save();
              c.IntersectClipRect(cell);
              DrawExpandButton(c, node, rtl, buttonY, buttonX, cell);
              c.Restore();
            }
          }
          if (info.ImageInfo[iiCheck].Index >= 0) DrawCheckImage(c, info.ImageInfo[iiCheck], node->Has(nsSelected));
          if (info.ImageInfo[iiState].Index >= 0) DrawNodeImage(info, iiState, false);
          if (info.ImageInfo[iiNormal].Index >= 0) DrawNodeImage(info, iiNormal, true);
          if (!editing) {
            c.Save();
            c.IntersectClipRect(cell);
            c.Font().Assign(Font());
            PaintNode(info);
            c.Restore();
          }
          // Each column gets its right-edge grid line except the last one under header
          // auto-resize, which is left without one.
          if (info.PaintOptions.Contains(peGridLines) && po.Contains(poShowVertGridLines) && useColumns &&
              (!header_->Options().Contains(hoAutoResize) || column != columns.LastShownColumn()))
            DrawGridLineV(info, cell.Top, cell.Bottom - 1, cell.Right - 1, false);
          PaintCellOverlay(c, node, column, cell);
        }
        if (!useColumns) break;
        // Columns lie left to right, so once a cell starts beyond the window no later column can
        // be visible.
        if (cell.Left >= window.Right) break;
        column = nextColumn;
      }
      NodePainted(c, node, rowRect);
      // The drop mark and rubber band go over all cells of the row, after the row-painted
      // notification.
      if (node == dropTargetNode_ && po.Contains(poShowDropmark) && options.Contains(peDropMark))
        DrawDropMark(c, node, TRect(window.Left, nodeTop, window.Right, nodeTop + height));
      if (drawSelectionRect) DrawRubberBand(c, 0, SelectionRect, rowRect);
    }
    // Also reached for rows the NodePainting handler painted itself, so their buffer content still
    // reaches the target.
    endRow(nodeTop, height);
    nodeTop += height;
    node = GetNextVisibleNoInit(node, true);
  }

  // Below the last node.
  if (nodeTop < window.Bottom) {
    // The strip below the last node is painted as one tall row, starting no higher than the window
    // top.
    const int32_t top = std::max(nodeTop, window.Top);
    const int32_t height = window.Bottom - top;
    TCanvas& c = beginRow(top, height);
    const TRect area(window.Left, top, window.Right, window.Bottom);
    // A handler that returns true has painted the area itself; the empty branch leaves it alone.
    if (BackgroundPaint(c, area)) {
    } else if (options.Contains(peBackground) && showsBackgroundPicture()) {
      paintBackgroundPicture(c, area);
    } else {
      c.Brush().SetStyle(bsSolid);
      c.Brush().SetColor(Color());
      c.FillRect(area);
      // Columns with their own colour continue down through the empty area, matching the cells
      // above.
      if (useColumns && options.Contains(peCellBackground)) {
        for (TColumnIndex column = columns.FirstShownColumn(); column >= 0; column = columns.NextShownColumn(column)) {
          const TNodeTreeColumn* col = columns.Items(column);
          if (col->Options().Contains(coParentColor)) continue;
          c.Brush().SetColor(col->Color());
          c.FillRect(TRect(col->Left(), top, col->Left() + col->Width(), window.Bottom));
        }
      }
      // Full vertical grid lines continue the column edges below the last node, with the same
      // exception for the last column under auto-resize.
      if (useColumns && options.Contains(peGridLines) && po.Contains(poShowVertGridLines) &&
          po.Contains(poFullVertGridLines)) {
        TNTPaintInfo lines;
        lines.Canvas = &c;
        lines.PaintOptions = options;
        const TColumnIndex last = columns.LastShownColumn();
        for (TColumnIndex column = columns.FirstShownColumn(); column >= 0; column = columns.NextShownColumn(column)) {
          if (header_->Options().Contains(hoAutoResize) && column == last) break;
          const TNodeTreeColumn* col = columns.Items(column);
          DrawGridLineV(lines, top, window.Bottom - 1, col->Left() + col->Width() - 1, false);
        }
      }
    }
    if (drawSelectionRect) DrawRubberBand(c, 0, SelectionRect, area);
    // The empty-list message is drawn at (2, 2) only when the tree has no children and the window
    // includes that corner, so partial repaints elsewhere do not draw it.
    if (root_->ChildCount == 0 && !EmptyListMessage.empty() && window.Left <= 2 && window.Top <= 2) {
      c.Brush().SetStyle(bsClear);
      c.Font().Assign(Font());
      c.Font().SetColor(clGrayText);
      c.TextOut(2, 2, EmptyListMessage);
      c.Brush().SetStyle(bsSolid);
    }
    endRow(top, height);
  }
  // Balances the Save made before the rows; each row's own Save was already paired by the Restore
  // in the next beginRow.
  if (!buffered) target.Restore();
  TreePainted(target);
}

// ---------------------------------------------------------------------------
// The control's own paint

void TBaseNodeTree::paintHeaderStrip(TCanvas& canvas) {
  // Nothing is drawn when there is no visible header area.
  const TRect r = ComputeHeaderRect();
  if (r.IsEmpty()) return;
  canvas.Save();
  // Header painting works in coordinates local to the header rectangle, clipped to it; the columns
  // receive the horizontal scroll offset.
  canvas.SetOrigin(canvas.Origin() + TPoint{r.Left, r.Top});
  canvas.IntersectClipRect(TRect(0, 0, r.Width(), r.Height()));
  if (header_->UseColumns()) {
    header_->Columns().PaintInto(canvas, TRect(0, 0, r.Width(), r.Height()), effectiveOffsetX_);
  } else {
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(header_->Background());
    canvas.FillRect(TRect(0, 0, r.Width(), r.Height()));
  }
  canvas.Restore();
}

void TBaseNodeTree::animateToggle(PNTNode node, int64_t change, bool expanding) {
  // Animates only for a visible, handled, idle tree with animation enabled, a non-zero duration
  // and a positive height change. Nested toggles and animations are refused.
  if (!options_->AnimationOptions().Contains(aoAnimatedToggle) || !windowHost_ || !HandleAllocated() || !Widget() ||
      IsUpdating() || states_.Contains(stToggling) || states_.Contains(stAnimating) || AnimationDuration == 0 ||
      change <= 0 || !Widget()->isVisible())
    return;
  const int32_t width = ClientWidth(), height = ClientHeight();
  const TRect row = GetDisplayRect(node, NoColumn, false);
  // A row wholly above or below the client area, or an empty client area, gets no animation.
  if (width <= 0 || height <= 0 || row.IsEmpty() || row.Bottom <= 0 || row.Top >= height) return;
  TToggleAnimationData data;
  Cardinal steps = 0;
  // A tree scrolled to its end comes down by what a collapse removes (as
  // far as it is scrolled): with the advanced animation the rows above the
  // node slide down that far, and those below the children up by the rest.
  const int32_t scrolled = -offsetY_;
  // The tree is scrolled to its end when it is scrolled at all and its offset has reached the
  // lowest position the range allows.
  const bool atEnd = scrolled > 0 && offsetY_ <= height - rangeY_;
  if (!expanding && atEnd && options_->AnimationOptions().Contains(aoAdvancedAnimatedToggle) &&
      !options_->PaintOptions().Contains(poChildrenAbove)) {
    // down is at least 1 here, since both change and scrolled are positive, so the scale factor
    // below never divides by zero.
    const int32_t down = static_cast<int32_t>(std::min<int64_t>(change, scrolled));
    const int32_t split = std::clamp(row.Bottom + down, 0, height);
    data.R1 = TRect(0, 0, width, split);
    data.Mode1 = tamScrollDown;
    data.R2 = TRect(0, split, width, height);
    data.Mode2 = tamScrollUp;
    // The lower region moves the rest of the change as the top region moves down. Change 100 with
    // 40 scrolled gives down 40 and a scale of 1.5, so the lower part moves 60 in total.
    data.ScaleFactor = static_cast<double>(change - down) / down;
    steps = static_cast<Cardinal>(down);
  } else {
    // Otherwise only one region moves: the rows after the node, or the rows above it when children
    // are drawn above. Expanding pushes them away and collapsing pulls them back.
    if (options_->PaintOptions().Contains(poChildrenAbove)) {
      data.R1 = TRect(0, 0, width, std::max(0, row.Top));
      data.Mode1 = expanding ? tamScrollUp : tamScrollDown;
    } else {
      data.R1 = TRect(0, row.Bottom, width, height);
      data.Mode1 = expanding ? tamScrollDown : tamScrollUp;
    }
    // Steps are capped at the region height, since nothing moves farther than that.
    steps = static_cast<Cardinal>(std::min<int64_t>(change, data.R1.Height()));
  }
  if (data.R1.IsEmpty() || steps == 0) return;
  // The rows as they stand, in client coordinates.
  TBitmap surface(width, height, pf32bit);
  // The snapshot is painted in two passes like Paint: fixed columns without horizontal scroll and
  // the rest with it.
  const int32_t fixed = header_->UseColumns() ? header_->Columns().FixedAreaWidth() : 0;
  const int32_t shift = ColumnsShift();
  auto pass = [&](int32_t left, int32_t right, int32_t hOffset) {
    if (right <= left) return;
    PaintTree(surface.Canvas(), TRect(left + hOffset - shift, -offsetY_, right + hOffset - shift, height - offsetY_),
              {left, 0}, AllPaintElements);
  };
  if (fixed > 0) {
    pass(0, std::min(width, fixed), 0);
    pass(fixed, width, effectiveOffsetX_);
  } else {
    pass(0, width, effectiveOffsetX_);
  }
  data.Surface = &surface;
  // While this is set, Paint shows the snapshot instead of painting rows. Done clears it when the
  // function returns.
  animationSurface_ = &surface;
  struct Done {
    TBitmap*& slot;
    ~Done() { slot = nullptr; }
  } done{animationSurface_};
  Animate(steps, AnimationDuration,
          [this, &data](void*, Cardinal step, Cardinal stepSize) {
            if (!ToggleAnimationStep(data, step, stepSize)) return false;
            // Each step that moved something repaints the widget at once, so the snapshot's new
            // state appears without waiting for the event loop.
            if (stepSize > 0 && Widget()) Widget()->repaint();
            return true;
          },
          nullptr);
}

// Draws the border and header, then the rows in the update area. During a toggle animation, the
// animation snapshot is shown instead of the rows.
void TBaseNodeTree::Paint() {
  TCanvas& canvas = Canvas();
  DrawBorder(canvas);
  paintHeaderStrip(canvas);
  TRect update;
  // An update area outside the client rectangle ends painting after the border and header,
  // skipping rows and the scroll bar corner.
  if (!IntersectRect(update, PaintRect(), ClientRect())) return;
  if (animationSurface_) {
    // A toggle is being animated: its picture of the rows stands in.
    const TPoint o = clientOffsetForChildren();
    canvas.Save();
    canvas.IntersectClipRect(TRect(o.X, o.Y, o.X + ClientWidth(), o.Y + ClientHeight()));
    canvas.Draw(o.X, o.Y, *animationSurface_);
    canvas.Restore();
    return;
  }
  canvas.Save();
  // Rows are painted in client coordinates offset past border and header; the clip keeps them out
  // of the header and scroll bars.
  canvas.SetOrigin(canvas.Origin() + clientOffsetForChildren());
  canvas.IntersectClipRect(ClientRect());
  const int32_t fixed = header_->UseColumns() ? header_->Columns().FixedAreaWidth() : 0;
  // Right to left, the columns stand at the right edge of the window, as
  // the header shows them and hit testing finds them.
  const int32_t shift = ColumnsShift();
  // Turns a client rectangle into a tree-coordinate window. offsetY_ is zero or negative when
  // scrolled, so subtracting it moves the window down the tree by the scrolled amount.
  auto pass = [&](TRect r, int32_t hOffset) {
    if (r.IsEmpty()) return;
    TRect window = r;
    window.Offset(hOffset - shift, -offsetY_);
    PaintTree(canvas, window, {r.Left, r.Top}, AllPaintElements);
  };
  if (fixed > 0) {
    // A fixed area 50 wide with update x 20..200 paints 20..50 unscrolled and 50..200 with the
    // horizontal offset.
    pass(TRect(update.Left, update.Top, std::min(update.Right, fixed), update.Bottom), 0);
    if (update.Right > fixed)
      pass(TRect(std::max(update.Left, fixed), update.Top, update.Right, update.Bottom), effectiveOffsetX_);
  } else {
    pass(update, effectiveOffsetX_);
  }
  canvas.Restore();
  // The corner between the two scroll bars.
  TScrollBar* v = scrollBars_[sbVertical];
  TScrollBar* h = scrollBars_[sbHorizontal];
  // The square between two visible scroll bars belongs to neither bar, so it is filled here in the
  // button face colour.
  if (v && h && v->Visible() && h->Visible()) {
    const TPoint o = clientOffsetForChildren();
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(clBtnFace);
    canvas.FillRect(TRect(o.X + ClientWidth(), o.Y + ClientHeight(), o.X + ClientWidth() + v->Width(),
                          o.Y + ClientHeight() + h->Height()));
  }
}

// Measures the widest node among visible nodes taken from tree top down to the client height. Each
// width adds level indentation, state, normal and check images with their 2-pixel gaps, and text
// plus extra width. The margin is added once at the end.
int32_t TBaseNodeTree::WidestNodeWidth() {
  const bool showRoot = options_->PaintOptions().Contains(poShowRoot);
  int32_t widest = 0;
  int32_t top = 0;
  PNTNode run = GetNodeAt(0, 0, true, top);
  while (run && top < ClientHeight()) {
    InitIfNeeded(run);
    int32_t w = static_cast<int32_t>((GetNodeLevel(run) + (showRoot ? 1 : 0)) * indent_);
    if (stateImages_ && HasImage(run, ikState, NoColumn)) w += stateImages_->Width() + 2;
    if (images_ && HasImage(run, ikNormal, NoColumn)) w += images_->Width() + 2;
    if (options_->MiscOptions().Contains(moCheckSupport) && run->CheckType != ctNone)
      w += CheckImageList()->Width() + 2;
    w += NodeWidth(run, NoColumn, nullptr) + NodeExtraWidth(run, NoColumn, nullptr);
    widest = std::max(widest, w);
    top += run->NodeHeight;
    run = GetNextVisibleNoInit(run, true);
  }
  return widest + margin_;
}

int32_t TBaseNodeTree::GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth) {
  // A canceled measurement returns the column's current width, or 0 for an invalid column, without
  // starting a new operation.
  if (OperationCanceled()) {
    TNodeTreeColumns& columns = header_->Columns();
    return columns.IsValidColumn(column) ? columns.Items(column)->Width() : 0;
  }
  BeginOperation(okGetMaxColumnWidth);
  // EndOperation runs on every return path after BeginOperation, pairing the two.
  struct End {
    TBaseNodeTree* tree;
    ~End() { tree->EndOperation(okGetMaxColumnWidth); }
  } end{this};
  ColumnWidthMeasuring(column, useSmartColumnWidth);
  const TNTPaintOptions po = options_->PaintOptions();
  const bool main = column == header_->MainColumn() || !header_->UseColumns();
  PNTNode run = nullptr;
  PNTNode stop = nullptr;
  // Smart width measures only the nodes in view, from the top node through the bottom one.
  // Otherwise, every visible node is measured from the first.
  if (useSmartColumnWidth) {
    run = TopNode();
    if (PNTNode bottom = BottomNode()) stop = GetNextVisibleNoInit(bottom, true);
  } else {
    run = GetFirstVisible(nullptr, true);
  }
  int32_t widest = 0;
  bool hadImage = false;
  int32_t cellMargin = 0;
  if (header_->Columns().IsValidColumn(column)) cellMargin = header_->Columns().Items(column)->Margin();
  // The loop also stops as soon as the operation is canceled, and returns the widest width found
  // so far.
  while (run && run != stop && !OperationCanceled()) {
    InitIfNeeded(run);
    int32_t w = 0;
    if (main) {
      // The main column's indentation matches PaintTree: a single indent under fixed indent,
      // otherwise one indent per level plus one more when the root is shown.
      if (po.Contains(poFixedIndent))
        w = static_cast<int32_t>(indent_);
      else
        w = static_cast<int32_t>((GetNodeLevel(run) + (po.Contains(poShowRoot) ? 1 : 0)) * indent_);
      if (options_->MiscOptions().Contains(moCheckSupport) && run->CheckType != ctNone)
        w += CheckImageList()->Width() + 2;
    }
    w += margin_;
    if (images_ && HasImage(run, ikNormal, column)) hadImage = true;
    if (hadImage && images_) w += images_->Width() + 2;
    if (main && stateImages_ && HasImage(run, ikState, column)) w += stateImages_->Width() + 2;
    TPoint inset;
    // The cell margin and the pre-paint handler's total horizontal inset are counted, so the text
    // fits inside whatever the handler takes off.
    w += NodeWidth(run, column, nullptr) + NodeExtraWidth(run, column, nullptr) + cellMargin +
         CellContentInset(run, column, inset, Canvas(), 0).X;
    widest = std::max(widest, w);
    run = GetNextVisibleNoInit(run, true);
  }
  // One extra pixel leaves room for the vertical grid line drawn at the cell's right edge.
  if (po.Contains(poShowVertGridLines)) ++widest;
  ColumnWidthMeasured(column, widest);
  return widest;
}

}  // namespace px
