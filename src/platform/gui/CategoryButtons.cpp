/*
 * Lays out, draws and handles the mouse for a scrollable panel of buttons grouped under
 * collapsible category headers. The control owns its categories and each category owns its items;
 * any change either repaints or goes through layoutChanged, which also recomputes the vertical
 * scroll bar. Rectangles are never stored: layout() computes them again for every paint, hit test
 * and rectangle query. The control keeps pointers to the selected, pressed and hovered items, and
 * itemRemoved clears them before an item is destroyed. A press marks a button or toggles a header;
 * a release over the same button clicks it.
 */
#include "platform/gui/CategoryButtons.h"

#include <QScrollBar>

#include <algorithm>

#include "platform/core/Format.h"
#include "platform/gui/ImgList.h"

namespace px {

namespace {

// Shared by every indexed accessor here; the message carries the bad index.
[[noreturn]] void indexError(Integer index) { throw EListError(Format("List index out of bounds (%d)", index)); }

// Header geometry: the caption's line plus a margin above and below.
constexpr int32_t kHeaderMargin = 3;
// Side in pixels of the square plus/minus box drawn in a header when boUsePlusMinus is set.
constexpr int32_t kPlusMinusSize = 9;

}  // namespace

// ---------------------------------------------------------------------------
// TButtonItem

TButtonItem::TButtonItem(TButtonCategory* category)
    : category_(category), link_(std::make_unique<TActionLink>(this)) {
  // Any change the action reports repaints the whole control, because caption, image and enabled
  // state may come from the action.
  link_->OnChange = [this](TObject*) { category_->CategoryButtons()->Invalidate(); };
}

// The link, whose handler captures this, is released in the body, before any other member is
// destroyed.
TButtonItem::~TButtonItem() { link_.reset(); }

// Linear search through the category's items; -1 when the item is no longer among them.
Integer TButtonItem::Index() const {
  const auto& v = category_->items_;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].get() == this) return static_cast<Integer>(i);
  return -1;
}

namespace {
// Only a TCustomAction supplies caption, hint, image index and enabled state; with any other
// action, or none, the item's own values apply.
const TCustomAction* customAction(const TButtonItem* item) { return dynamic_cast<const TCustomAction*>(item->Action()); }
}  // namespace

// While such an action is linked its caption wins; SetCaption still stores caption_, which shows
// again once the action is removed.
std::string TButtonItem::Caption() const {
  if (const TCustomAction* a = customAction(this)) return a->Caption();
  return caption_;
}
void TButtonItem::SetCaption(const std::string& value) {
  caption_ = value;
  category_->CategoryButtons()->Invalidate();
}
std::string TButtonItem::Hint() const {
  if (const TCustomAction* a = customAction(this)) return a->Hint();
  return hint_;
}
// The hint is read only when the pointer moves over the button, so nothing is repainted.
void TButtonItem::SetHint(const std::string& value) { hint_ = value; }
Integer TButtonItem::ImageIndex() const {
  if (const TCustomAction* a = customAction(this)) return a->ImageIndex();
  return imageIndex_;
}
void TButtonItem::SetImageIndex(Integer value) {
  imageIndex_ = value;
  category_->CategoryButtons()->Invalidate();
}
// An item without a TCustomAction is always enabled.
bool TButtonItem::Enabled() const {
  if (const TCustomAction* a = customAction(this)) return a->Enabled();
  return true;
}
void TButtonItem::SetAction(TBasicAction* action) {
  link_->SetAction(action);
  category_->CategoryButtons()->Invalidate();
}

// ---------------------------------------------------------------------------
// TButtonCategory

Integer TButtonCategory::Index() const {
  // Linear search through the owner's categories; -1 when this category is not among them.
  for (Integer i = 0; i < owner_->CategoryCount(); ++i)
    if (owner_->Categories(i) == this) return i;
  return -1;
}
void TButtonCategory::SetCaption(const std::string& value) {
  caption_ = value;
  owner_->Invalidate();
}
void TButtonCategory::SetColor(TColor value) {
  color_ = value;
  owner_->Invalidate();
}
// Collapsing changes the content height, so the scroll bar is recomputed, not only repainted.
void TButtonCategory::SetCollapsed(bool value) {
  collapsed_ = value;
  owner_->layoutChanged();
}
TButtonItem* TButtonCategory::Items(Integer index) const {
  if (index < 0 || index >= Count()) indexError(index);
  return items_[static_cast<size_t>(index)].get();
}
TButtonItem* TButtonCategory::Add() {
  items_.push_back(std::make_unique<TButtonItem>(this));
  owner_->layoutChanged();
  return items_.back().get();
}
void TButtonCategory::Delete(Integer index) {
  if (index < 0 || index >= Count()) indexError(index);
  // itemRemoved must run before erase destroys the item; otherwise the selected, pressed or
  // hovered pointer could be left pointing at freed memory.
  owner_->itemRemoved(items_[static_cast<size_t>(index)].get());
  items_.erase(items_.begin() + index);
  owner_->layoutChanged();
}

// ---------------------------------------------------------------------------
// TCategoryButtons

TCategoryButtons::TCategoryButtons(TComponent* owner) : TCustomControl(owner) {
  // The scroll bar is a child of the control's widget and stays hidden until the content is taller
  // than the control.
  vbar_ = new QScrollBar(Qt::Vertical, Widget());
  vbar_->hide();
  // updatingBar_ stops the echo: when this code sets the bar's value itself, the signal is not fed
  // back into SetScrollPosition.
  QObject::connect(vbar_, &QScrollBar::valueChanged, [this](int v) {
    if (!updatingBar_) SetScrollPosition(v);
  });
  SetColor(clWindow);
  // Keeps the position and gives a default size of 100 x 200.
  SetBounds(Left(), Top(), 100, 200);
}

TCategoryButtons::~TCategoryButtons() {
  // Cleared first, so they never point at the items that categories_.clear() frees.
  selected_ = down_ = hot_ = nullptr;
  categories_.clear();
}

TButtonCategory* TCategoryButtons::Categories(Integer index) const {
  if (index < 0 || index >= CategoryCount()) indexError(index);
  return categories_[static_cast<size_t>(index)].get();
}

TButtonCategory* TCategoryButtons::AddCategory() {
  categories_.push_back(std::make_unique<TButtonCategory>(this));
  layoutChanged();
  return categories_.back().get();
}

void TCategoryButtons::DeleteCategory(Integer index) {
  // Categories validates the index and throws before anything changes.
  TButtonCategory* c = Categories(index);
  // Every item of the category is forgotten before the erase destroys it, as in
  // TButtonCategory::Delete.
  for (Integer i = 0; i < c->Count(); ++i) itemRemoved(c->Items(i));
  categories_.erase(categories_.begin() + index);
  layoutChanged();
}

// First category whose caption matches exactly; nullptr when none does.
TButtonCategory* TCategoryButtons::FindCategory(const std::string& caption) const {
  for (const auto& c : categories_)
    if (c->Caption() == caption) return c.get();
  return nullptr;
}

void TCategoryButtons::itemRemoved(const TButtonItem* item) {
  if (selected_ == item) selected_ = nullptr;
  if (down_ == item) down_ = nullptr;
  if (hot_ == item) hot_ = nullptr;
}

void TCategoryButtons::SetButtonWidth(int32_t value) {
  // Button sizes are kept at least 1, so a value of 0 or less becomes 1.
  buttonWidth_ = std::max(1, value);
  layoutChanged();
}
void TCategoryButtons::SetButtonHeight(int32_t value) {
  buttonHeight_ = std::max(1, value);
  layoutChanged();
}
void TCategoryButtons::SetButtonOptions(TCatButtonOptions value) {
  options_ = value;
  layoutChanged();
}
void TCategoryButtons::SetRegularButtonColor(TColor value) {
  regularColor_ = value;
  Invalidate();
}
void TCategoryButtons::SetSelectedButtonColor(TColor value) {
  selectedColor_ = value;
  Invalidate();
}
void TCategoryButtons::SetBorderStyle(TBorderStyle value) {
  borderStyle_ = value;
  layoutChanged();
}
// Moves the free notification from the old list to the new one, so that Notification can clear
// images_ when the list is freed.
void TCategoryButtons::SetImages(TCustomImageList* value) {
  if (images_) images_->RemoveFreeNotification(this);
  images_ = value;
  if (images_) images_->FreeNotification(this);
  Invalidate();
}
void TCategoryButtons::SetSelectedItem(TButtonItem* value) {
  selected_ = value;
  Invalidate();
}

void TCategoryButtons::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  if (operation == opRemove && images_ && component == images_) images_ = nullptr;
}

// Header height is the text height of the control's font, measured on a scratch bitmap, plus
// kHeaderMargin above and below; for a 13-pixel font this gives 13 + 2 * 3 = 19.
int32_t TCategoryButtons::CategoryHeaderHeight() const {
  TBitmap scratch(1, 1);
  scratch.Canvas().Font().Assign(const_cast<TCategoryButtons*>(this)->Font());
  return scratch.Canvas().TextHeight("Ag") + 2 * kHeaderMargin;
}

TRect TCategoryButtons::ClientRect() const {
  int32_t w = Width();
  // isVisibleTo judges the bar relative to the control's widget, so the width stays right even
  // while the control itself is hidden.
  if (vbar_ && vbar_->isVisibleTo(Widget())) w -= vbar_->sizeHint().width();
  return Rect(0, 0, std::max(0, w), Height());
}

// Answers headers (item null) and buttons in drawing order, in widget coordinates already shifted
// by scroll_. Items of collapsed categories are left out. Example with fixed-size buttons, no
// border, no bar, width 100 and button width 40: buttons go at x 0 and 40; the third wraps because
// 80 + 40 > 100.
std::vector<TCategoryButtons::Placed> TCategoryButtons::layout() const {
  std::vector<Placed> placed;
  const int32_t border = borderStyle_ == bsSingle ? 1 : 0;
  // The scroll bar stands inside the border, so the buttons end at its left.
  const int32_t bar = Width() - ClientWidth();
  // With the bar showing, the right edge is its left side; otherwise it is the inner side of the
  // border.
  const int32_t left = border, right = Width() - (bar > 0 ? border + bar : border);
  const int32_t header = CategoryHeaderHeight();
  int32_t y = border - scroll_;
  for (const auto& c : categories_) {
    placed.push_back({c.get(), nullptr, Rect(left, y, right, y + header)});
    y += header;
    if (c->Collapsed()) continue;
    int32_t x = left;
    for (const auto& item : c->items_) {
      if (options_.Contains(boFullSize)) {
        placed.push_back({c.get(), item.get(), Rect(left, y, right, y + buttonHeight_)});
        y += buttonHeight_;
        continue;
      }
      // Fixed-size buttons fill a row, then wrap.
      if (x > left && x + buttonWidth_ > right) {
        x = left;
        y += buttonHeight_;
      }
      placed.push_back({c.get(), item.get(), Rect(x, y, x + buttonWidth_, y + buttonHeight_)});
      x += buttonWidth_;
    }
    // Closes the last, partly filled row of fixed-size buttons; an empty category adds only its
    // header.
    if (!options_.Contains(boFullSize) && !c->items_.empty()) y += buttonHeight_;
  }
  return placed;
}

int32_t TCategoryButtons::contentHeight() const {
  const int32_t border = borderStyle_ == bsSingle ? 1 : 0;
  int32_t bottom = border;
  // Adding scroll_ back undoes the shift in layout(), so the height does not depend on the current
  // scroll position.
  for (const Placed& p : layout()) bottom = std::max(bottom, p.rect.Bottom + scroll_);
  return bottom + border;
}

void TCategoryButtons::updateScrollBar() {
  if (updatingBar_) return;
  updatingBar_ = true;
  const int32_t border = borderStyle_ == bsSingle ? 1 : 0;
  // Showing the bar narrows the buttons, which may wrap fixed-size ones
  // into more rows: the height is measured again with the bar in place.
  bool show = false;
  // Round 0 measures with the bar hidden; round 1 shows the bar if that was needed and measures
  // again, because the narrower area may need more rows. The second answer decides.
  for (int round = 0; round < 2; ++round) {
    vbar_->setVisible(show);
    show = contentHeight() > Height();
  }
  vbar_->setVisible(show);
  const int32_t bw = vbar_->sizeHint().width();
  vbar_->setGeometry(Width() - border - bw, border, bw, std::max(0, Height() - 2 * border));
  // Example: content 350 high in a 200-pixel control gives the range 0..150; with no bar the range
  // is 0..0.
  const int32_t range = show ? contentHeight() - Height() : 0;
  vbar_->setRange(0, range);
  vbar_->setPageStep(std::max(1, Height()));
  // One full-size button (or one row) per step of the wheel or the arrows.
  vbar_->setSingleStep(std::max(1, buttonHeight_));
  // The flag is cleared first so that SetScrollPosition can clamp scroll_ to the new range and
  // push it to the bar; the setValue after it also covers the case where scroll_ did not change
  // but the bar's value did.
  updatingBar_ = false;
  SetScrollPosition(scroll_);
  vbar_->setValue(scroll_);
}

void TCategoryButtons::SetScrollPosition(int32_t value) {
  // Without a visible bar the only position allowed is 0, so hiding the bar scrolls back to the
  // top.
  value = std::clamp(value, 0, vbar_->isVisibleTo(Widget()) ? vbar_->maximum() : 0);
  if (value == scroll_) return;
  scroll_ = value;
  if (!updatingBar_) {
    updatingBar_ = true;
    vbar_->setValue(scroll_);
    updatingBar_ = false;
  }
  // The button under a resting pointer is no longer the one it was over.
  hot_ = nullptr;
  Invalidate();
}

// Every change that can move or resize buttons or headers ends up here.
void TCategoryButtons::layoutChanged() {
  updateScrollBar();
  Invalidate();
}

void TCategoryButtons::Resize() {
  TCustomControl::Resize();
  layoutChanged();
}

void TCategoryButtons::Changed(Cardinal cm) {
  TCustomControl::Changed(cm);
  // The category headers follow the font's height.
  if (cm == CM_FONTCHANGED) layoutChanged();
}

void TCategoryButtons::WndProc(TMessage& m) {
  // Leaving the control clears the hover frame.
  if (m.Msg == CM_MOUSELEAVE && hot_) {
    hot_ = nullptr;
    Invalidate();
  }
  if (m.Msg == WM_MOUSEWHEEL && vbar_->isVisibleTo(Widget())) {
    // The signed wheel delta sits in the high 16 bits of WParam; one notch of 120 scrolls one
    // single step. Example: delta 120 with a button height of 24 moves the view up 24 pixels. The
    // message is then marked handled and not passed on.
    const int16_t delta = static_cast<int16_t>((m.WParam >> 16) & 0xFFFF);
    SetScrollPosition(scroll_ - delta * vbar_->singleStep() / 120);
    m.Result = 1;
    return;
  }
  TCustomControl::WndProc(m);
}

// An empty rectangle when the category is not placed.
TRect TCategoryButtons::CategoryRect(const TButtonCategory* category) const {
  for (const Placed& p : layout())
    if (p.category == category && !p.item) return p.rect;
  return TRect{};
}

// An empty rectangle for an item of a collapsed category, or one that is not present.
TRect TCategoryButtons::ButtonRect(const TButtonItem* button) const {
  for (const Placed& p : layout())
    if (p.item == button) return p.rect;
  return TRect{};
}

// Only buttons are tested, never headers.
TButtonItem* TCategoryButtons::GetButtonAt(int32_t x, int32_t y) const {
  for (const Placed& p : layout())
    if (p.item && p.rect.Contains(Point(x, y))) return const_cast<TButtonItem*>(p.item);
  return nullptr;
}

// Tests headers and buttons in layout order, so a point on a button answers that button's
// category.
TButtonCategory* TCategoryButtons::GetCategoryAt(int32_t x, int32_t y) const {
  for (const Placed& p : layout())
    if (p.rect.Contains(Point(x, y))) return const_cast<TButtonCategory*>(p.category);
  return nullptr;
}

void TCategoryButtons::drawButton(const TButtonItem* item, TRect r) {
  TCanvas& c = Canvas();
  TButtonDrawState state;
  if (item == selected_) state.Include(bdsSelected);
  if (item == hot_) state.Include(bdsHot);
  if (item == down_) state.Include(bdsDown);
  // Face colour: the selected colour for the selected item when it is set, otherwise the regular
  // colour when set, otherwise clBtnFace.
  TColor face = item == selected_ && selectedColor_ != clNone ? selectedColor_
                : regularColor_ != clNone                     ? regularColor_
                                                              : clBtnFace;
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(face);
  c.FillRect(r);
  if (item == hot_ || item == down_ || item == selected_) {
    c.Brush().SetColor(clBtnShadow);
    c.FrameRect(r);
  }
  // OnDrawIcon replaces the image drawing entirely; without it the image is centred horizontally 4
  // pixels below the top and drawn greyed for a disabled item.
  if (OnDrawIcon) {
    OnDrawIcon(this, item, c, r, state);
  } else if (images_ && item->ImageIndex() >= 0) {
    images_->Draw(c, (r.Left + r.Right - images_->Width()) / 2, r.Top + 4, item->ImageIndex(), item->Enabled());
  }
  // Without boShowCaptions nothing more is drawn. OnDrawText receives the canvas with the
  // control's font already set, grey for a disabled item.
  if (!options_.Contains(boShowCaptions)) return;
  c.Brush().SetStyle(bsClear);
  c.Font().Assign(Font());
  if (!item->Enabled()) c.Font().SetColor(clGrayText);
  if (OnDrawText) {
    OnDrawText(this, item, c, r, state);
  } else {
    TRect t = r;
    // Leaves a 2-pixel gap under the bottom-aligned caption.
    t.Bottom -= 2;
    c.DrawText(item->Caption(), t, DT_CENTER | DT_BOTTOM | DT_SINGLELINE | DT_END_ELLIPSIS);
  }
}

// Fills the background, then draws every placed header and button, including those scrolled out of
// view, and draws the border last so it stays on top.
void TCategoryButtons::Paint() {
  TCanvas& c = Canvas();
  const TRect all = Rect(0, 0, Width(), Height());
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(Color());
  c.FillRect(all);
  for (const Placed& p : layout()) {
    if (p.item) {
      drawButton(p.item, p.rect);
      continue;
    }
    const TButtonCategory* cat = p.category;
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(cat->Color() != clNone ? cat->Color() : clBtnFace);
    c.FillRect(p.rect);
    TRect text = p.rect;
    text.Left += 4;
    if (options_.Contains(boUsePlusMinus)) {
      // The box is centred in the header; for a header from 0 to 19 its top is (0 + 19 - 9) / 2 =
      // 5.
      const int32_t top = (p.rect.Top + p.rect.Bottom - kPlusMinusSize) / 2;
      const TRect box = Bounds(text.Left, top, kPlusMinusSize, kPlusMinusSize);
      c.Brush().SetColor(clBtnShadow);
      c.FrameRect(box);
      c.Pen().SetColor(clBtnText);
      // The horizontal stroke alone draws a minus; a collapsed category adds the vertical stroke
      // to make a plus.
      const int32_t mid = top + kPlusMinusSize / 2;
      c.MoveTo(box.Left + 2, mid);
      c.LineTo(box.Right - 2, mid);
      if (cat->Collapsed()) {
        c.MoveTo(box.Left + kPlusMinusSize / 2, box.Top + 2);
        c.LineTo(box.Left + kPlusMinusSize / 2, box.Bottom - 2);
      }
      text.Left = box.Right + 4;
    }
    c.Brush().SetStyle(bsClear);
    c.Font().Assign(Font());
    if (options_.Contains(boBoldCaptions)) {
      TFontStyles style = c.Font().Style();
      style.Include(TFontStyle::fsBold);
      c.Font().SetStyle(style);
    }
    c.DrawText(cat->Caption(), text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }
  if (borderStyle_ == bsSingle) {
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(clBtnShadow);
    c.FrameRect(all);
  }
}

void TCategoryButtons::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button != mbLeft) return;
  // A press on a disabled button is ignored entirely: no pressed state and no header toggle.
  if (TButtonItem* item = GetButtonAt(x, y)) {
    if (!item->Enabled()) return;
    down_ = item;
    Invalidate();
    return;
  }
  // A press on a header toggles its category; OnCategoryCollapase fires only when it collapses,
  // after the layout has changed.
  if (TButtonCategory* cat = GetCategoryAt(x, y)) {
    const bool collapsing = !cat->Collapsed();
    cat->SetCollapsed(collapsing);
    if (collapsing && OnCategoryCollapase) OnCategoryCollapase(this, cat);
  }
}

void TCategoryButtons::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  TCustomControl::MouseMove(shift, x, y);
  TButtonItem* item = GetButtonAt(x, y);
  // Repaints, and updates the hint, only when the button under the pointer changes.
  if (item == hot_) return;
  hot_ = item;
  Hint = item ? item->Hint() : std::string();
  Invalidate();
}

void TCategoryButtons::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TCustomControl::MouseUp(button, shift, x, y);
  // down_ is cleared first, so a release anywhere ends the press, even one that does not click.
  TButtonItem* item = down_;
  down_ = nullptr;
  if (!item) return;
  Invalidate();
  // Only a release over the pressed button clicks it.
  if (button != mbLeft || GetButtonAt(x, y) != item || !item->Enabled()) return;
  selected_ = item;
  // The token expires if the control is freed while the click runs; after that no member may be
  // touched.
  std::weak_ptr<char> alive = LifeToken();
  // OnClick, when assigned, takes the place of the action; only one of them runs.
  if (item->OnClick) item->OnClick(item);
  else if (TBasicAction* action = item->Action()) action->Execute();
  if (alive.expired()) return;
  // A click that was refused (a box said why, and the pointer went to it)
  // leaves the button unselected: it shows no hover frame until the pointer
  // comes over it again.
  if (selected_ != item && hot_ == item) {
    hot_ = nullptr;
    Invalidate();
  }
  if (OnButtonClicked) OnButtonClicked(this);
}

}  // namespace px
