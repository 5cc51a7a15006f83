/*
 * Implements an edit whose inner line edit has no frame of its own; it draws its own frame, a row
 * of buttons at its right and an optional image, and keeps a caption label and a validation image
 * beside it on its parent. Setters store a value and then re-lay out (UpdateEditRect sets the
 * button, border and text rectangles), recolour by locked and valid state, or re-place the label
 * and the validation image. Mouse handling tracks hot_, hotButton_ and pressedButton_; a button
 * runs on a left release over the button that was pressed, checked through the editLife_ weak
 * pointer because handlers may free the edit. Expanding measures the screen, lets
 * DoBeforeExpanding size the content, places a TComboContainer with PlaceDropDown and shows it;
 * collapsing posts WM_CLEANUP, whose cleanup frees the container. The combo box fills that
 * container with a list of its items and keeps itemIndex_ in step with the text.
 */
#include "ui/framework/UnitQVREdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/core/CodePages.h"
#include "platform/core/DateTimeFormat.h"
#include "platform/core/NumberConversion.h"
#include "platform/gui/Forms.h"
#include "ui/framework/UnitQVREditComboContainer.h"

namespace px {

namespace {
// Private messages the edit posts to itself, so that clean-up and closing run only after the
// current message is done.
constexpr Cardinal WM_CLEANUP = WM_USER;
constexpr Cardinal WM_CLOSEUP = WM_USER + 1;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The overlap of two rectangles; it is empty (Left >= Right or Top >= Bottom) when they do not
// meet, which callers test for.
TRect intersect(const TRect& a, const TRect& b) {
  return Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom));
}
}  // namespace

// ---------------------------------------------------------------------------
// Placement of the drop-down

TComboSizeInformation InitialComboSizeInformation(const TRect& area, const TRect& edit, TBiDiMode bidi,
                                                  bool resizable) {
  // left is the room for a drop-down aligned to the edit's right edge that grows leftwards, and
  // right is the room for one aligned to its left edge that grows rightwards. Example: area
  // 0..1920 by 0..1080 and edit 100..300 by 500..521 give left 300, above 500, right 1820 and
  // below 559.
  const TRect e = intersect(edit, area);
  const int32_t left = e.Right - area.Left, above = e.Top - area.Top, right = area.Right - e.Left,
                below = area.Bottom - e.Bottom;
  // Extra height for the frame: 13 with a resize grip, 2 without.
  const int32_t g = resizable ? 13 : 2;
  TComboSizeInformation s;
  // Directions as PlaceDropDown uses them: 0 is above and right-aligned, 1 above and left-aligned,
  // 2 below and right-aligned, 3 below and left-aligned. Right-to-left text starts below and
  // right-aligned.
  s.Direction = bidi == bdRightToLeft || bidi == bdRightToLeftNoAlign ? 2 : 3;
  s.MinWidth = 0;
  s.MinHeight = 0;
  s.Width = edit.Width() - 2;
  s.Height = 36;
  s.MaxWidth = std::max(right, left) - 2;
  // In the example, without a grip, MaxWidth is 1818 and MaxHeight is 557; Width is 198 and Height
  // is 36.
  s.MaxHeight = std::max(below, above) - g;
  return s;
}

TDropDownPlacement PlaceDropDown(const TRect& area, const TRect& edit, bool resizable, TComboSizeInformation s) {
  TDropDownPlacement p;
  const TRect e = intersect(edit, area);
  // The edit lies wholly off the area, so there is no place to open the drop-down.
  if (e.Left >= e.Right || e.Top >= e.Bottom) {
    p.Failed = true;
    return p;
  }
  const int32_t left = e.Right - area.Left, above = e.Top - area.Top, right = area.Right - e.Left,
                below = area.Bottom - e.Bottom;
  const int32_t maxW = std::max(right, left), maxH = std::max(below, above);
  const int32_t g = resizable ? 13 : 2;
  // The sizes passed in are content sizes; 2 in width and g in height are added for the frame,
  // then they are capped by the room on the roomier side. Example: Width 198 becomes 200 and
  // Height 36 becomes 38 without a grip, with the minimums raised to 2 and 2.
  s.MaxWidth = std::min(s.MaxWidth + 2, maxW);
  s.MaxHeight = std::min(s.MaxHeight + g, maxH);
  s.Width = std::max(s.Width, s.MinWidth);
  s.Height = std::max(s.Height, s.MinHeight);
  s.Width = std::min(s.Width + 2, s.MaxWidth);
  s.Height = std::min(s.Height + g, s.MaxHeight);
  s.MinWidth = std::max(s.MinWidth + 2, 2);
  s.MinHeight = std::max(s.MinHeight + g, g);
  // Fails when even the minimum size exceeds the cap.
  if (s.Width < s.MinWidth || s.Height < s.MinHeight) {
    p.Failed = true;
    return p;
  }
  // Each test moves the choice away from a side without room: too little left room makes it
  // left-aligned, too little room above sends it below, and so on. A later test wins, so when
  // neither side fits, the last switch stands. Example: direction 3 with below 20 and height 38
  // becomes 1, above the edit.
  Byte d = s.Direction & 3;
  if (left < s.Width) d = d == 0 ? 1 : d == 2 ? 3 : d;
  if (above < s.Height) d = d == 0 ? 2 : d == 1 ? 3 : d;
  if (right < s.Width) d = d == 1 ? 0 : d == 3 ? 2 : d;
  if (below < s.Height) d = d == 2 ? 0 : d == 3 ? 1 : d;
  p.Direction = d;
  int32_t x = 0, y = 0;
  switch (d) {
    case 0: x = e.Right - s.Width, y = e.Top - s.Height; break;
    case 1: x = e.Left, y = e.Top - s.Height; break;
    case 2: x = e.Right - s.Width, y = e.Bottom; break;
    default: x = e.Left, y = e.Bottom; break;
  }
  p.Bounds = Rect(x, y, x + s.Width, y + s.Height);
  p.MinWidth = s.MinWidth;
  p.MinHeight = s.MinHeight;
  p.MaxWidth = s.MaxWidth;
  p.MaxHeight = s.MaxHeight;
  // The grip number is direction plus 1, or 0 when the drop-down cannot be resized.
  p.Grip = resizable ? static_cast<Byte>(d + 1) : 0;
  return p;
}

// ---------------------------------------------------------------------------
// TCustomQVREdit

TCustomQVREdit::TCustomQVREdit(TComponent* owner)
    : TCustomEdit(owner), buttons_(std::make_unique<TQVRButtonList>(this)), imagesLink_(std::make_unique<TChangeLink>()) {
  // The frame is the edit's own.
  LineEdit()->setFrame(false);
  // Adding or changing buttons and changing the image list both re-lay out the edit.
  buttons_->OnChange = [this] { UpdateLayout(); };
  imagesLink_->OnChange = [this](TObject*) { UpdateEditRect(); };
  UpdateColors();
}

TCustomQVREdit::~TCustomQVREdit() {
  // From here on, Notification, UpdateLabel and UpdateValidationImage do nothing. The buttons'
  // change hook and the image-list link are cut so that neither calls into the edit while it is
  // destroyed.
  destroying_ = true;
  buttons_->OnChange = nullptr;
  if (images_) images_->UnRegisterChanges(imagesLink_.get());
  if (captionLabel_) {
    TLabel* l = captionLabel_;
    captionLabel_ = nullptr;
    l->RemoveFreeNotification(this);
    FreeObject(l);
  }
}

// The frame is drawn in WM_PAINT, so repainting it means invalidating the whole control.
void TCustomQVREdit::repaintFrame() { Invalidate(); }

void TCustomQVREdit::SetHotColor(TColor v) {
  hotColor_ = v;
  repaintFrame();
}
void TCustomQVREdit::SetCoolColor(TColor v) {
  coolColor_ = v;
  repaintFrame();
}
void TCustomQVREdit::SetFocusColor(TColor v) {
  focusColor_ = v;
  repaintFrame();
}
void TCustomQVREdit::SetBorder(bool v) {
  border_ = v;
  UpdateEditRect();
}
void TCustomQVREdit::SetButtonsOutside(bool v) {
  buttonsOutside_ = v;
  UpdateEditRect();
}
void TCustomQVREdit::SetImageIndex(Integer v) {
  imageIndex_ = v;
  UpdateEditRect();
}
// Setting the same list does nothing. The old list is unlinked before the new one gets the change
// link and a free notification, so Notification can drop images_ when the list is freed.
void TCustomQVREdit::SetImages(TCustomImageList* v) {
  if (v == images_) return;
  if (images_) {
    images_->UnRegisterChanges(imagesLink_.get());
    images_->RemoveFreeNotification(this);
  }
  images_ = v;
  if (v) {
    v->RegisterChanges(imagesLink_.get());
    v->FreeNotification(this);
  }
  UpdateEditRect();
}
// A negative radius draws no frame at all, and 0 draws square corners.
void TCustomQVREdit::SetBorderRadius(Integer v) {
  borderRadius_ = v;
  Invalidate();
}
void TCustomQVREdit::SetHideComboButtonOnNoItems(bool v) {
  if (v == hideComboButtonOnNoItems_) return;
  hideComboButtonOnNoItems_ = v;
  UpdateEditRect();
}

void TCustomQVREdit::SetLocked(bool v) {
  SetReadOnly(v);
  // A locked box is read, not typed in: Tab passes it by, and a window
  // does not start with the focus in it (a click still puts the caret in
  // it, for copying).
  TabStop = !v;
  // Both the control's widget and its inner line edit get the policy, because the focus may land
  // on either; a null one is skipped.
  for (QWidget* w : {Widget(), static_cast<QWidget*>(LineEdit())})
    if (w) w->setFocusPolicy(v ? Qt::ClickFocus : Qt::StrongFocus);
  UpdateColors();
}

// Each setter made here stores its colour and recolours at once, since the shown colours depend on
// both the locked and the valid state.
#define PX_COLOR_WRITER(Name, field) \
  void TCustomQVREdit::Set##Name(TColor v) { \
    field = v;                               \
    UpdateColors();                          \
  }
PX_COLOR_WRITER(LockColor, lockColor_)
PX_COLOR_WRITER(LockColorInvalid, lockColorInvalid_)
PX_COLOR_WRITER(LockFontColor, lockFontColor_)
PX_COLOR_WRITER(LockFontColorInvalid, lockFontColorInvalid_)
PX_COLOR_WRITER(UnlockColor, unlockColor_)
PX_COLOR_WRITER(UnlockColorInvalid, unlockColorInvalid_)
PX_COLOR_WRITER(UnlockFontColor, unlockFontColor_)
PX_COLOR_WRITER(UnlockFontColorInvalid, unlockFontColorInvalid_)
#undef PX_COLOR_WRITER

void TCustomQVREdit::SetLabelPosition(TLabelPosition v) {
  labelPosition_ = v;
  UpdateLabel();
}
void TCustomQVREdit::SetLabelDistance(Integer v) {
  labelDistance_ = v;
  UpdateLabel();
}
void TCustomQVREdit::SetLabelCaption(const std::string& v) {
  labelCaption_ = v;
  UpdateLabel();
}
void TCustomQVREdit::SetLabelColor(TColor v) {
  labelColor_ = v;
  UpdateLabel();
}

void TCustomQVREdit::SetValidationHint(const std::string& v) {
  validationHint_ = v;
  UpdateValidationImage();
}
void TCustomQVREdit::SetValidationAllowEmpty(bool v) {
  validationAllowEmpty_ = v;
  // The empty text's validity depends on this, so the text is checked again.
  Revalidate();
}
void TCustomQVREdit::SetValidationImageList(TCustomImageList* v) {
  if (v == validationImageList_) return;
  if (validationImageList_) validationImageList_->RemoveFreeNotification(this);
  validationImageList_ = v;
  if (v) v->FreeNotification(this);
  UpdateValidationImage();
}
void TCustomQVREdit::SetValidationImageIndex(Integer v) {
  validationImageIndex_ = v;
  UpdateValidationImage();
}
void TCustomQVREdit::SetValidationType(TValidationMode v) {
  validationType_ = v;
  Revalidate();
}

// With a parent, the client size, the label and the validation image can be laid out.
void TCustomQVREdit::SetParent(TWinControl* parent) {
  TCustomEdit::SetParent(parent);
  UpdateEditRect();
  UpdateLabel();
  UpdateValidationImage();
}

void TCustomQVREdit::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  // A size change re-lays out the inside; any change of place or size also moves the label and the
  // validation image, which stand on the parent beside the edit.
  const bool sized = width != Width() || height != Height();
  const bool changed = sized || left != Left() || top != Top();
  TCustomEdit::SetBounds(left, top, width, height);
  if (sized) UpdateEditRect();
  if (changed) {
    UpdateLabel();
    UpdateValidationImage();
  }
}

void TCustomQVREdit::SetText(const std::string& value) { TCustomEdit::SetText(value); }

// ---- layout and painting ----

void TCustomQVREdit::UpdateEditRect() {
  // Without a parent nothing is laid out; SetParent runs this again once one is set.
  if (!Parent()) return;
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  TRect r = border_ ? Rect(2, 2, cw - 2, ch - 2) : Rect(0, 0, cw, ch);
  // The last item takes the rightmost slice, and each visible button shrinks r from the right.
  // Hidden buttons and separators keep an empty rectangle, which ButtonAtPos and PaintButton skip.
  for (Integer i = buttons_->Count() - 1; i >= 0; --i) {
    TQVRButtonItem* b = buttons_->Items(i);
    b->ButtonRect = TRect{};
    if (b->IsSeparator() || !b->Visible()) continue;
    // Without a border a button is a square of client height. A set Width is used as it stands; an
    // outside button overhangs the frame by 2, and an inside one by 1. Example: client 150 by 21
    // with border, inside: r is (2,2,148,19), the button is (128,1,149,20) and r.Right becomes
    // 129.
    if (!border_) {
      b->ButtonRect = Rect(r.Right - ch, r.Top, r.Right, r.Bottom);
      r.Right -= ch;
    } else if (b->Width() != 0) {
      b->ButtonRect = Rect(r.Right - b->Width(), r.Top, r.Right, r.Bottom);
      r.Right -= b->Width();
    } else if (buttonsOutside_) {
      b->ButtonRect = Rect(r.Right - ch, r.Top - 2, r.Right + 2, r.Bottom + 2);
      r.Right -= ch;
    } else {
      b->ButtonRect = Rect(r.Right - ch + 1, r.Top - 1, r.Right + 1, r.Bottom + 1);
      r.Right -= ch - 2;
    }
  }
  // Outside buttons leave the frame around the text part only, ending 2 pixels past the last
  // button's left edge.
  if (!border_) borderRect_ = TRect{};
  else if (buttonsOutside_) borderRect_ = Rect(0, 0, r.Right + 2, ch);
  else borderRect_ = Rect(0, 0, cw, ch);
  TRect t = r;
  // An image takes its width plus 2, then 2 more pixels of padding, and 1 pixel stays free before
  // the buttons.
  if (images_ && imageIndex_ >= 0) t.Left += images_->Width() + 2;
  t.Left += 2;
  if (buttons_->Count() > 0) t.Right -= 1;
  textRect_ = t;
  // Margins are the distances from each client edge to the text rectangle, never negative.
  LineEdit()->setTextMargins(t.Left, t.Top, std::max(0, cw - t.Right), std::max(0, ch - t.Bottom));
  Invalidate();
}

void TCustomQVREdit::UpdateLayout() { UpdateEditRect(); }

void TCustomQVREdit::PaintBorder(TCanvas& c) {
  // No frame when the radius is negative or when there is no border.
  if (borderRadius_ < 0 || borderRect_.Width() <= 0) return;
  // The hot colour says "type here": a box that is only read keeps its
  // cool frame under the mouse, which is then never taken for the focus (a
  // box laid out under a resting mouse stays hot until the mouse moves).
  c.Pen().SetColor(Focused() ? focusColor_ : hot_ && Enabled() && !ReadOnly() ? hotColor_ : coolColor_);
  c.Pen().SetStyle(psSolid);
  c.Brush().SetStyle(bsClear);
  if (borderRadius_ == 0) c.Rectangle(borderRect_);
  else c.RoundRect(borderRect_, borderRadius_, borderRadius_);
}

void TCustomQVREdit::PaintButton(TCanvas& c, Integer index) {
  Assert(index >= 0 && index < buttons_->Count(), "Button index out of range");
  TQVRButtonItem* b = buttons_->Items(index);
  if (!b->Visible() || b->ButtonRect.Width() <= 0) return;
  Byte state;
  // Drawn down only while the pressed button is also under the mouse; when the mouse leaves it, it
  // is drawn normal again.
  if (index == hotButton_ && index == pressedButton_) state = bsDown;
  else if (index == hotButton_) state = bsHot;
  else state = Enabled() && b->Enabled() ? bsNormal : bsDisabled;
  b->State = state;
  c.Brush().SetStyle(bsSolid);
  // The slice is filled with ButtonColor before the item draws itself, so nothing of the text area
  // shows through.
  c.Brush().SetColor(ButtonColor);
  c.FillRect(b->ButtonRect);
  b->Draw(c, b->ButtonRect, ButtonColor, state, true, true, nullptr, nullptr, nullptr);
}

void TCustomQVREdit::PaintButtons(TCanvas& c) {
  for (Integer i = 0; i < buttons_->Count(); ++i) PaintButton(c, i);
}

void TCustomQVREdit::PaintFrame(TCanvas& c) {
  PaintBorder(c);
  PaintButtons(c);
  // Drawn at x 2, matching the shift of the text rectangle in UpdateEditRect.
  if (images_ && imageIndex_ >= 0) images_->Draw(c, 2, 1, imageIndex_);
}

// ---- buttons and mouse ----

TPoint TCustomQVREdit::cursorPos() const {
  // The global cursor position in widget coordinates, for places with no mouse event at hand.
  QPoint p = Widget()->mapFromGlobal(QCursor::pos());
  return {p.x(), p.y()};
}

// Only visible, enabled buttons count, so a disabled button behaves as part of the text area; the
// result is -1 when no button is hit.
Integer TCustomQVREdit::ButtonAtPos(TPoint p) {
  for (Integer i = 0; i < buttons_->Count(); ++i) {
    TQVRButtonItem* b = buttons_->Items(i);
    if (b->Visible() && b->Enabled() && b->ButtonRect.Contains(p)) return i;
  }
  return -1;
}

void TCustomQVREdit::UpdateHotButton(TPoint p) {
  // While the mouse is outside the box, no button is hot.
  Integer i = hot_ ? ButtonAtPos(p) : -1;
  if (i != hotButton_) SetHotButton(i);
}

void TCustomQVREdit::SetHotButton(Integer index) {
  hotButton_ = index;
  // Arrow over a button, I-beam over the text.
  TControl::SetCursor(index < 0 ? crIBeam : crArrow);
  Invalidate();
}

void TCustomQVREdit::DoMouseEnter() {
  hot_ = true;
  UpdateHotButton(cursorPos());
  Invalidate();
}

void TCustomQVREdit::DoMouseLeave() {
  hot_ = false;
  UpdateHotButton(cursorPos());
  Invalidate();
}

void TCustomQVREdit::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  // A move also makes the box hot when no enter message came before it.
  if (!hot_) {
    hot_ = true;
    Invalidate();
  }
  UpdateHotButton({x, y});
  TCustomEdit::MouseMove(shift, x, y);
}

void TCustomQVREdit::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  const Integer at = ButtonAtPos({x, y});
  if (at < 0) {
    TCustomEdit::MouseDown(button, shift, x, y);
    // Without a selection clipboard a middle click is left to the base alone.
    if (button == mbMiddle && !QGuiApplication::clipboard()->supportsSelection()) return;
    if (button == mbMiddle) KeepFromWidget();  // pasted on release, by this edit's rule
    return;
  }
  KeepFromWidget();  // a button click must not move the caret
  // Only a left press arms a button: the hot button just set from the same point becomes the
  // pressed one.
  if (button == mbLeft) {
    hot_ = true;
    UpdateHotButton({x, y});
    pressedButton_ = hotButton_;
    Invalidate();
  }
}

void TCustomQVREdit::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // The base may free the edit; the weak pointer expires when it does.
  std::weak_ptr<char> alive = editLife_;
  TCustomEdit::MouseUp(button, shift, x, y);
  if (alive.expired()) return;
  // A middle release off the buttons pastes the selection clipboard, unless the box is locked or
  // list-only.
  if (button == mbMiddle && ButtonAtPos({x, y}) < 0) {
    if (QClipboard* cb = QGuiApplication::clipboard(); cb->supportsSelection()) {
      KeepFromWidget();
      if (!Locked() && !ListOnly) PasteText(cb->text(QClipboard::Selection).toStdString());
    }
    return;
  }
  UpdateHotButton({x, y});
  // No armed button: nothing more to do.
  if (pressedButton_ < 0) return;
  KeepFromWidget();
  // The press is cleared before anything runs, so the state is final even if the action frees the
  // edit. The button runs only when it is released over the same button.
  const Integer pressed = pressedButton_;
  pressedButton_ = -1;
  if (button == mbLeft && pressed == hotButton_) {
    executeButton(pressed);
    return;
  }
  Invalidate();
}

void TCustomQVREdit::executeButton(Integer index) {
  // The action may free this edit (a button that closes its frame): after
  // it, the edit is touched only while it lives, also when the action raises.
  std::weak_ptr<char> alive = editLife_;
  auto after = [&] {
    if (alive.expired()) return;
    UpdateHotButton(cursorPos());
    Invalidate();
  };
  try {
    TQVRButtonItem* b = buttons_->Items(index);
    TCustomAction* action = b->Action();
    bool handled = false;
    if (b->OnExecute) {
      // The handler is copied, so the call does not run from the item's own member while the
      // handler runs.
      auto fn = b->OnExecute;
      fn(b, handled);
    }
    // The action runs only if the handler left handled false and the edit still lives.
    if (!handled && action && !alive.expired()) action->Execute();
  } catch (...) {
    // The hot button and the repaint are brought up to date on both the error path and the normal
    // path, before the exception goes on.
    after();
    throw;
  }
  after();
}

// ---- keys and clipboard ----

void TCustomQVREdit::KeyPress(char16_t& key) {
  // Enter goes to the form (its default button) also from a box whose text
  // comes from its list only.
  if (key == 13) {
    if (TForm* form = GetParentForm(this)) {
      key = 0;
      // The key is eaten here; the form gets Tab instead of Return when EnterAsTab is set.
      form->Perform(CM_DIALOGKEY, EnterAsTab ? VK_TAB : VK_RETURN, 0);
      return;
    }
  }
  // In a list-only box, printable characters search the items (unless read-only) and every other
  // character is dropped, so nothing is ever typed into the text.
  if (ListOnly) {
    if (key >= 32 && !ReadOnly()) TypedSelect(key);
    key = 0;
    return;
  }
  // Character 1 is Ctrl+A: select all.
  if (key == 1) {
    SelectAll();
    key = 0;
    return;
  }
  TCustomEdit::KeyPress(key);
}

void TCustomQVREdit::KeyDown(Word& key, TShiftState shift) {
  if (ListOnly && key == VK_ESCAPE && shift.Empty()) {
    // Escape cancels the dialog the box stands in, as in any other edit;
    // only where no form takes it does it clear the box.
    if (TForm* form = GetParentForm(this); form && form->Perform(CM_DIALOGKEY, VK_ESCAPE, 0)) {
      key = 0;
      return;
    }
  }
  // Delete, Backspace and an Escape no form took all empty a list-only box, check it again and
  // report the change.
  if (ListOnly && (key == VK_DELETE || key == VK_BACK || key == VK_ESCAPE)) {
    SetText("");
    Revalidate();
    ListOnlyCleared();
    Change();
    key = 0;
    return;
  }
  // With AutoExpand, the down arrow opens the drop-down instead of moving the caret.
  if (key == VK_DOWN && AutoExpand) {
    DropDown(true);
    key = 0;
    return;
  }
  const bool ctrl = shift.Contains(ssCtrl), sh = shift.Contains(ssShift);
  // Ctrl+V and Shift+Insert go through PasteFromClipboard, and Ctrl+X and Shift+Delete through
  // CutToClipboard, so the line-break, locked and list-only rules apply.
  if ((ctrl && !sh && key == 'V') || (sh && !ctrl && key == VK_INSERT)) {
    PasteFromClipboard();
    key = 0;
    return;
  }
  if ((ctrl && !sh && key == 'X') || (sh && !ctrl && key == VK_DELETE)) {
    CutToClipboard();
    key = 0;
    return;
  }
  if (key == VK_ESCAPE && shift.Empty()) {
    // Escape still reaches the form's cancel button.
    if (TForm* form = GetParentForm(this); form && form->Perform(CM_DIALOGKEY, VK_ESCAPE, 0)) {
      key = 0;
      return;
    }
  }
  TCustomEdit::KeyDown(key, shift);
}

void TCustomQVREdit::PasteText(const std::string& text) {
  // Line breaks of a copied multi-line text become blanks; the clipboard
  // itself is left as it is.
  std::string flat;
  flat.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR LF pair is joined into one blank: "a\r\nb" becomes "a b", while a lone "\n" or
    // "\r" is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      flat += ' ';
      ++i;
    } else {
      flat += text[i];
    }
  }
  // Inserted at the caret, replacing any selection.
  LineEdit()->insert(qs(flat));
}

void TCustomQVREdit::PasteFromClipboard() {
  // A locked or list-only box takes no pasted text.
  if (Locked() || ListOnly) return;
  PasteText(QGuiApplication::clipboard()->text().toStdString());
}

void TCustomQVREdit::CutToClipboard() {
  // A locked box only copies. A list-only box loses its text only when all of it is selected,
  // leaving it empty; otherwise it copies.
  if (Locked()) {
    LineEdit()->copy();
    return;
  }
  if (ListOnly) {
    if (SelStart() == 0 && SelLength() == static_cast<Integer>(LineEdit()->text().size())) LineEdit()->cut();
    else LineEdit()->copy();
    return;
  }
  LineEdit()->cut();
}

std::unique_ptr<QMenu> TCustomQVREdit::CreateContextMenu() {
  std::unique_ptr<QMenu> menu(LineEdit()->createStandardContextMenu());
  // The standard entries are known by their shortcuts (older Qt names no
  // action); they get their names here.
  const QString pasteKey = "\t" + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
  const QString cutKey = "\t" + QKeySequence(QKeySequence::Cut).toString(QKeySequence::NativeText);
  for (QAction* a : menu->actions()) {
    if (a->objectName().isEmpty() && a->text().endsWith(pasteKey)) a->setObjectName("edit-paste");
    if (a->objectName().isEmpty() && a->text().endsWith(cutKey)) a->setObjectName("edit-cut");
    // The standard handlers are disconnected and replaced, so the menu's paste and cut follow the
    // same rules as the keys; paste is greyed where editing is barred, and cut is greyed without a
    // selection.
    if (a->objectName() == "edit-paste") {
      QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
      a->setEnabled(!Locked() && !ListOnly);
      QObject::connect(a, &QAction::triggered, [this] { PasteFromClipboard(); });
    } else if (a->objectName() == "edit-cut") {
      QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
      a->setEnabled(LineEdit()->hasSelectedText());
      QObject::connect(a, &QAction::triggered, [this] { CutToClipboard(); });
    }
  }
  return menu;
}

// ---- validation, colours, label ----

bool TCustomQVREdit::IsValid() {
  const std::string text = Text();
  bool ok = true;
  // Empty text is valid only with validationAllowEmpty_; otherwise the validation type decides,
  // and the positive types also accept 0.
  if (text.empty()) {
    ok = validationAllowEmpty_;
  } else {
    int32_t i = 0;
    double d = 0;
    TDateTime t = 0;
    switch (validationType_) {
      case vtNone: ok = true; break;
      case vtIdent: ok = IsValidIdent(text); break;
      case vtInteger: ok = TryStrToInt(text, i); break;
      case vtIntegerPositive: ok = TryStrToInt(text, i) && i >= 0; break;
      case vtFloat: ok = TryStrToFloat(text, d); break;
      case vtFloatPositive: ok = TryStrToFloat(text, d) && d >= 0; break;
      case vtDateTime: ok = TryStrToDateTime(text, t); break;
      case vtDate: ok = TryStrToDate(text, t); break;
      case vtTime: ok = TryStrToTime(text, t); break;
    }
  }
  // OnValidate hears each result, valid or not.
  if (OnValidate) OnValidate(this, ok);
  return ok;
}

void TCustomQVREdit::Revalidate() {
  // valid_ is cached for the colours and the validation image; UpdateValidationImage recolours at
  // its end.
  valid_ = IsValid();
  UpdateValidationImage();
}

void TCustomQVREdit::UpdateColors() {
  const bool locked = Locked();
  // Four colours are picked by locked and valid state; clDefault falls back to clBtnFace for a
  // locked box and clWindow otherwise, and the text falls back to clWindowText.
  TColor back = locked ? (valid_ ? lockColor_ : lockColorInvalid_) : (valid_ ? unlockColor_ : unlockColorInvalid_);
  TColor fore = locked ? (valid_ ? lockFontColor_ : lockFontColorInvalid_)
                       : (valid_ ? unlockFontColor_ : unlockFontColorInvalid_);
  if (back == clDefault) back = locked ? clBtnFace : clWindow;
  if (fore == clDefault) fore = clWindowText;
  SetColor(back);
  Font().SetColor(fore);
  // The inner line edit draws from its own palette, so the same colours are set there as well.
  QPalette pal = LineEdit()->palette();
  pal.setColor(QPalette::Base, ToQColor(back));
  pal.setColor(QPalette::Window, ToQColor(back));
  pal.setColor(QPalette::Text, ToQColor(fore));
  // The colours above are those of a usable edit; a disabled one greys its
  // text like every other control, whatever its font colour.
  pal.setColor(QPalette::Disabled, QPalette::Text, ToQColor(clGrayText));
  LineEdit()->setPalette(pal);
}

void TCustomQVREdit::UpdateLabel() {
  if (destroying_) return;
  TLabel* l = PlaceCaptionLabel(this, captionLabel_, labelPosition_ != UnitQVREdit::lpNone, labelCaption_,
                                labelPosition_ == UnitQVREdit::lpAbove, labelDistance_);
  if (!l) return;
  // The label keeps its own colour while labelColor_ is clDefault.
  if (labelColor_ != clDefault) l->SetColor(labelColor_);
  l->Transparent = true;
}

void TCustomQVREdit::UpdateValidationImage() {
  if (destroying_) return;
  // Shown only with a parent, while visible, with an image list, an index of 0 or more and invalid
  // text; in every other case an existing image is freed. It stands 4 pixels right of the edit and
  // is centred: edit top 100 and height 21 with image height 16 give top 102.
  if (Parent() && Visible() && validationImageList_ && validationImageIndex_ >= 0 && !valid_) {
    if (!validationImage_) {
      validationImage_ = CreateComponent<TQVRBackgroundImage>(this);
      validationImage_->FreeNotification(this);
    }
    TQVRBackgroundImage* img = validationImage_;
    img->SetParent(Parent());
    img->SetImageList(validationImageList_);
    img->SetImageIndex(validationImageIndex_);
    img->SetBounds(Left() + Width() + 4, Top() + (Height() - img->Height()) / 2, img->Width(), img->Height());
    img->Hint = validationHint_;
    img->ShowHint = !validationHint_.empty();
  } else if (validationImage_) {
    TQVRBackgroundImage* img = validationImage_;
    validationImage_ = nullptr;
    img->RemoveFreeNotification(this);
    FreeObject(img);
  }
  UpdateColors();
}

void TCustomQVREdit::Change() {
  Invalidate();
  TCustomEdit::Change();
  // Revalidated after the base's Change, so anything run from there still sees the previous
  // valid_.
  Revalidate();
}

void TCustomQVREdit::Notification(TComponent* component, TOperation operation) {
  TCustomEdit::Notification(component, operation);
  // Removals during destruction are ignored. Buttons bound to a freed action are deleted from the
  // end, so deleting one does not shift the unvisited indices.
  if (operation != opRemove || destroying_) return;
  if (component == images_) images_ = nullptr;
  if (component == validationImageList_) validationImageList_ = nullptr;
  if (component == captionLabel_) captionLabel_ = nullptr;
  if (component == validationImage_) validationImage_ = nullptr;
  if (component == container_) container_ = nullptr;
  for (Integer i = buttons_->Count() - 1; i >= 0; --i)
    if (buttons_->Items(i)->Action() == component) buttons_->Delete(i);
}

// ---- drop-down ----

bool TCustomQVREdit::DroppedDown() const { return container_ && container_->Visible(); }

void TCustomQVREdit::DropDown(bool value) {
  // Asking for the state the drop-down already has does nothing.
  if (value == DroppedDown()) return;
  if (value) Expand();
  else Collapse(false);
}

void TCustomQVREdit::CloseUp(bool deferred) {
  // Deferred closing posts WM_CLOSEUP, so the drop-down closes after the current message.
  if (deferred) PostMessage(Handle(), WM_CLOSEUP, 0, 0);
  else DropDown(false);
}

void TCustomQVREdit::AddComboButton() {
  TQVRButtonItem* b = buttons_->Add();
  // The combo button stays visible with no items unless hideComboButtonOnNoItems_ is set, and it
  // is enabled with the edit. It draws an arrow and toggles the drop-down; handled stops any
  // attached action.
  b->OnGetVisible = [this](TQVRButtonItem*, bool& v) { v = CanExpand() || !hideComboButtonOnNoItems_; };
  b->OnGetEnabled = [this](TQVRButtonItem*, bool& e) { e = Enabled(); };
  b->OnDrawButton = [](TQVRButtonItem* s, bool& handled) {
    DrawEditButton(*s->PaintCanvas(), s->PaintRect(), s->PaintColor(), egArrow, s->PaintState());
    handled = true;
  };
  b->OnExecute = [this](TQVRButtonItem*, bool& handled) {
    handled = true;
    if (DroppedDown()) CloseUp(false);
    else DropDown(true);
  };
  UpdateEditRect();
}

void TCustomQVREdit::Expand() {
  // A read-only box never opens; otherwise it takes the focus first.
  if (ReadOnly()) return;
  if (!Focused() && CanFocus()) SetFocus();
  std::weak_ptr<char> alive = editLife_;
  if (container_ && container_->Visible()) {
    // Hiding runs the clean-up, which frees the container: the one to show
    // is fetched (or made) only after it.
    container_->HideContainer();
    // Running the posted events lets the clean-up free the old container, and it may free the edit
    // too, hence the check after.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (alive.expired()) return;
  }
  if (!container_) {
    container_ = CreateComponent<TComboContainer>(this);
    container_->FreeNotification(this);
    // The container's visibility drives DoAfterExpanding and DoAfterCollapsing.
    container_->OnVisibleChanged = [this](bool v) { comboVisibilityChanged(v); };
  }
  TRect area;
  TForm* form = GetParentForm(this);
  // The room is the screen of the parent form, or the primary screen without a form.
  QScreen* screen = form ? form->Widget()->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    QRect g = screen->geometry();
    area = Rect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
  }
  TPoint o = ClientToScreen({0, 0});
  const TRect edit = Rect(o.X, o.Y, o.X + Width(), o.Y + Height());
  TComboSizeInformation size = InitialComboSizeInformation(area, edit, BiDiMode, ComboResizeable);
  const TRect clipped = intersect(edit, area);
  // An edit wholly off that screen cannot open a drop-down, and the failure hook runs.
  if (clipped.Left >= clipped.Right || clipped.Top >= clipped.Bottom) {
    DoExpandFailure();
    return;
  }
  // The hook may size the content (the combo box fills the container here), and it may free the
  // edit or the container.
  DoBeforeExpanding(size);
  if (alive.expired() || !container_) return;
  TDropDownPlacement p = PlaceDropDown(area, edit, ComboResizeable, size);
  if (p.Failed) {
    DoExpandFailure();
    return;
  }
  TComboContainer* c = container_;
  c->SetGrip(p.Grip);
  c->MinWidth = p.MinWidth;
  c->MinHeight = p.MinHeight;
  c->MaxWidth = p.MaxWidth;
  c->MaxHeight = p.MaxHeight;
  c->ApplyTrackLimits();
  c->SetBoundsRect(p.Bounds);
  // Both the framework bounds and the widget geometry are set to the placed rectangle.
  c->Widget()->setGeometry(p.Bounds.Left, p.Bounds.Top, p.Bounds.Width(), p.Bounds.Height());
  c->ShowContainer();
  // Activated only if the edit lives and the same container is still its own after showing.
  if (!alive.expired() && container_ == c) c->Widget()->activateWindow();
}

void TCustomQVREdit::Collapse(bool deferred) {
  Assert(container_ != nullptr, "The drop-down container must exist");
  if (deferred) PostMessage(Handle(), WM_CLOSEUP, 0, 0);
  else container_->HideContainer();
}

void TCustomQVREdit::comboVisibilityChanged(bool visible) {
  if (visible) DoAfterExpanding();
  else DoAfterCollapsing();
}

void TCustomQVREdit::DoBeforeExpanding(TComboSizeInformation& s) {
  if (BeforeExpanding) BeforeExpanding(this, s);
}

void TCustomQVREdit::DoAfterExpanding() {
  if (AfterExpanding) AfterExpanding(this);
}

void TCustomQVREdit::DoAfterCollapsing() {
  // Clean-up is posted, not run, so the container is freed after the current message; then the
  // handler runs and, if the edit lives, it takes the focus back when its form can accept it.
  UpdateHotButton(cursorPos());
  PostMessage(Handle(), WM_CLEANUP, 0, 0);
  std::weak_ptr<char> alive = editLife_;
  if (AfterCollapsing) AfterCollapsing(this);
  if (alive.expired()) return;
  TForm* form = GetParentForm(this);
  if (form && form->Visible() && form->Enabled() && CanFocus()) SetFocus();
}

void TCustomQVREdit::DoExpandFailure() {
  if (OnExpandFailure) OnExpandFailure(this);
}

void TCustomQVREdit::cleanup() {
  // A second clean-up (the container already gone) has nothing to do.
  if (!container_) return;
  std::weak_ptr<char> alive = editLife_;
  // The handler may free the edit or the container, which is checked next.
  if (OnComboCleanup) OnComboCleanup(this);
  if (alive.expired() || !container_) return;
  TComboContainer* c = container_;
  if (c->Visible()) return;  // shown again meanwhile
  // cmUnParent detaches the children and leaves them to their owners; cmFree detaches and frees
  // them, last first; any other mode leaves them in the container as it is freed.
  if (ComboCleanup == cmUnParent) {
    while (c->ControlCount() > 0) c->Controls(c->ControlCount() - 1)->SetParent(nullptr);
  } else if (ComboCleanup == cmFree) {
    while (c->ControlCount() > 0) {
      TControl* child = c->Controls(c->ControlCount() - 1);
      child->SetParent(nullptr);
      FreeObject(child);
    }
  }
  // The pointer is cleared and unlinked before freeing, so Notification does not act on this
  // container.
  container_ = nullptr;
  c->RemoveFreeNotification(this);
  FreeObject(c);
}

void TCustomQVREdit::DoFocusChanged(bool focussed) {
  Invalidate();
  if (OnFocusChanged) OnFocusChanged(this, focussed);
}

void TCustomQVREdit::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_GETDLGCODE:
      // Return reaches the edit, which hands it to the form itself.
      m.Result = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTALLKEYS;
      return;
    case WM_PAINT:
      TCustomEdit::WndProc(m);
      // The frame, buttons and image are drawn over the base's painting, onto paintCanvas_ when it
      // is set.
      if (paintCanvas_) PaintFrame(*paintCanvas_);
      return;
    case WM_CHAR:
      // KF_KEYPAD marks the keypad: its '.' or ',' types the locale's separator instead, except in
      // list-only or read-only boxes.
      if ((m.LParam & KF_KEYPAD) && (m.WParam == '.' || m.WParam == ',') && !ListOnly && !ReadOnly()) {
        // The keypad's decimal key types the locale's separator.
        LineEdit()->insert(qs(FormatSettings.DecimalSeparator));
        m.Result = 1;
        return;
      }
      break;
    case WM_CONTEXTMENU: {
      std::unique_ptr<QMenu> menu = CreateContextMenu();
      // Shown at the screen point held in the message, read as signed words so that negative
      // coordinates work.
      menu->exec(QPoint(LoWordSigned(m.LParam), HiWordSigned(m.LParam)));
      m.Result = 1;
      return;
    }
    case WM_SETFOCUS:
      DoFocusChanged(true);
      break;
    case WM_KILLFOCUS: {
      // Losing the focus closes an open drop-down unless the focus moved into the container (found
      // by walking up the parents); when no widget of the application holds the focus, it stays
      // open.
      if (container_ && container_->Visible()) {
        QWidget* w = QApplication::focusWidget();
        bool inContainer = false;
        for (; w; w = w->parentWidget())
          if (w == container_->Widget()) inContainer = true;
        if (QApplication::focusWidget() && !inContainer) CloseUp(false);
      }
      DoFocusChanged(false);
      break;
    }
    case CM_ENTER: {
      TCustomEdit::WndProc(m);
      // Only when entered without the left button down, so a click still places the caret.
      // Example: 12 characters give SelStart 12 and SelLength -12.
      if (AutoSelect && GetKeyState(VK_LBUTTON) >= 0) {
        // Selected from the end back to the start: the cursor stands at
        // the start, so that a text longer than the box shows its
        // beginning. The grid's editors keep select-all's cursor at the end.
        SelectAll();
        const Integer length = SelLength();
        SetSelStart(length);
        SetSelLength(-length);
      }
      return;
    }
    case CM_MOUSEENTER:
      TCustomEdit::WndProc(m);
      DoMouseEnter();
      return;
    case CM_MOUSELEAVE:
      TCustomEdit::WndProc(m);
      DoMouseLeave();
      return;
    // The label and the validation image follow the edit's enabled and visible state.
    case CM_ENABLEDCHANGED:
    case CM_VISIBLECHANGED:
      TCustomEdit::WndProc(m);
      UpdateLabel();
      UpdateValidationImage();
      Invalidate();
      return;
    // The posted messages run the deferred clean-up and closing.
    case WM_CLEANUP: cleanup(); return;
    case WM_CLOSEUP: DropDown(false); return;
    default: break;
  }
  TCustomEdit::WndProc(m);
}

// ---------------------------------------------------------------------------
// TCustomQVRComboBox

TCustomQVRComboBox::TCustomQVRComboBox(TComponent* owner)
    : TCustomQVREdit(owner), items_(std::make_unique<TStringList>()) {
  // A combo box keeps its button inside the frame, frees its list on clean-up, takes text only
  // from its items, and gets the drop-down button.
  items_->OnChange = [this](TObject*) { itemsChanged(); };
  SetButtonsOutside(false);
  ComboCleanup = cmFree;
  ListOnly = true;
  AddComboButton();
}

// Cut so that destroying items_ does not call itemsChanged on a box being destroyed.
TCustomQVRComboBox::~TCustomQVRComboBox() { items_->OnChange = nullptr; }

void TCustomQVRComboBox::SetItems(const TStrings& items) {
  // The current text is looked up in the new items before they are assigned; if found at a new
  // index, that item is selected, except in a read-only box.
  Integer index = items.IndexOf(Text());
  items_->Assign(&items);
  if (!ReadOnly() && index >= 0 && index != itemIndex_) SetItemIndexChecked(index);
}

void TCustomQVRComboBox::SetItemIndexChecked(Integer index) {
  // -1 means no item and clears the text.
  if (index < -1 || index >= items_->Count()) throw Exception("ItemIndex out of range error.");
  SetItemIndex(index);
}

void TCustomQVRComboBox::SetItemIndex(Integer index) {
  // Unlike SetItemIndexChecked, an out-of-range index is ignored here.
  if (index < -1 || index >= items_->Count()) return;
  itemIndex_ = index;
  SetText(index < 0 ? std::string() : items_->Get(index));
}

void TCustomQVRComboBox::itemsChanged() {
  // The combo button's visibility may depend on the item count.
  if (HideComboButtonOnNoItems()) UpdateEditRect();
  // The index is kept while it still names the text; otherwise it is looked up again.
  if (itemIndex_ >= 0 && itemIndex_ < items_->Count() && items_->Get(itemIndex_) == Text()) return;
  itemIndex_ = items_->IndexOf(Text());
}

bool TCustomQVRComboBox::IsItemTicked(Integer index) const {
  if (index < 0 || index >= items_->Count()) return false;
  std::string sep;
  sep += static_cast<char>(MultiSeparator);
  // Both ends are wrapped so that only whole items match. Example: separator ';' and text
  // "red;blue" give ";red;blue;", in which ";blue;" is found.
  const std::string hay = sep + Text() + sep;
  return hay.find(sep + items_->Get(index) + sep) != std::string::npos;
}

void TCustomQVRComboBox::TakeTickedItems() {
  // Only a check list box holds ticks.
  auto* check = dynamic_cast<TCheckListBox*>(list_);
  if (!check) return;
  std::string text;
  // Ticked items are joined in list order with MultiSeparator.
  for (Integer i = 0; i < check->Count(); ++i)
    if (check->Checked(i)) {
      if (!text.empty()) text += static_cast<char>(MultiSeparator);
      text += check->Items().Get(i);
    }
  SetText(text);
}

void TCustomQVRComboBox::ListSelected() {
  if (!list_) return;
  if (dynamic_cast<TCheckListBox*>(list_)) TakeTickedItems();
  else SetItemIndex(list_->ItemIndex());
  // Choosing an item also closes the drop-down.
  if (DroppedDown()) CloseUp(false);
}

void TCustomQVRComboBox::Notification(TComponent* component, TOperation operation) {
  TCustomQVREdit::Notification(component, operation);
  if (operation == opRemove && component == list_) list_ = nullptr;
}

void TCustomQVRComboBox::DoBeforeExpanding(TComboSizeInformation& s) {
  TCustomQVREdit::DoBeforeExpanding(s);
  TComboContainer* c = GetContainer();
  if (!c) return;
  TCustomListBox* list;
  // MultiSelect gives a check list box whose clicks and ticks rewrite the text at once; otherwise
  // a click on a single list selects and closes. Leaving either list also takes the selection.
  if (MultiSelect) {
    auto* check = CreateComponent<TCheckListBox>(this);
    check->OnClick = [this](TObject*) { TakeTickedItems(); };
    check->OnClickCheck = [this](TObject*) { TakeTickedItems(); };
    list = check;
  } else {
    auto* single = CreateComponent<TMyListBox>(this);
    single->OnClick = [this](TObject*) { ListSelected(); };
    list = single;
  }
  list_ = list;
  list->FreeNotification(this);
  list->SetBorderStyle(bsNone);
  // Each row is as high as the edit's client area.
  list->SetItemHeight(ClientHeight());
  list->OnExit = [this](TObject*) { ListSelected(); };
  list->Font().Assign(Font());
  list->SetAlign(alClient);
  list->SetParent(c);
  list->Items().Assign(items_.get());
  list->SetItemIndex(itemIndex_);
  if (auto* check = dynamic_cast<TCheckListBox*>(list))
    for (Integer i = 0; i < items_->Count(); ++i)
      if (IsItemTicked(i)) check->SetChecked(i, true);
  const Integer count = items_->Count();
  // A negative DropDownCount, or one above the item count, shows all items. Example: 10 items,
  // DropDownCount 8 and client height 17 give Height 136, MaxHeight 170 and MinHeight 17; the
  // height is at least one row even with no items.
  const Integer rows = DropDownCount < 0 || DropDownCount > count ? count : DropDownCount;
  const Integer h = ClientHeight();
  s.Height = std::max(rows, 1) * h;
  s.MaxHeight = count * h;
  s.MinHeight = h;
  s.MinWidth = Width() - 2;
}

void TCustomQVRComboBox::KeyDown(Word& key, TShiftState shift) {
  // The base runs first; if it used the key (Down with AutoExpand opens the list and clears it),
  // nothing more happens.
  TCustomQVREdit::KeyDown(key, shift);
  if (key != VK_UP && key != VK_DOWN) return;
  if (items_->Count() == 0) return;
  // Up and Down step the index within the items; with no item selected, both go to item 0.
  Integer index = key == VK_UP ? std::max(itemIndex_ - 1, 0) : std::min(itemIndex_ + 1, items_->Count() - 1);
  if (!ReadOnly() && index >= 0 && index != itemIndex_) SetItemIndexChecked(index);
  key = 0;
}

namespace {

// Folds ASCII capitals only.
char16_t foldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool startsWith(std::u16string_view text, std::u16string_view typed) {
  if (typed.size() > text.size()) return false;
  for (size_t i = 0; i < typed.size(); ++i)
    if (foldCase(text[i]) != foldCase(typed[i])) return false;
  return true;
}

// Whether an item starts with what was typed. An item made of a number and
// a name ("0001  Anna") is also found by its name, and by its number
// without the leading zeros.
bool itemMatches(std::u16string_view item, std::u16string_view typed) {
  // Example "0001  Anna": "00" matches from the start, "1" matches the number without its zeros,
  // and "an" matches the name. Zeros stop before the last digit, so "0000" still offers "0"; the
  // name counts only after at least one blank.
  if (startsWith(item, typed)) return true;
  size_t digits = 0;
  while (digits < item.size() && item[digits] >= u'0' && item[digits] <= u'9') ++digits;
  if (digits == 0) return false;
  size_t zeros = 0;
  while (zeros + 1 < digits && item[zeros] == u'0') ++zeros;
  if (startsWith(item.substr(zeros, digits - zeros), typed)) return true;
  size_t name = digits;
  while (name < item.size() && item[name] == u' ') ++name;
  return name > digits && startsWith(item.substr(name), typed);
}

}  // namespace

void TCustomQVRComboBox::TypedSelect(char16_t key) {
  if (MultiSelect || items_->Count() == 0) return;
  // Characters typed within a second of each other make one search text;
  // the same character again goes on to the next item starting with it.
  const auto now = std::chrono::steady_clock::now();
  // After a pause longer than a second, a new search text starts.
  if (now - typedAt_ > std::chrono::seconds(1)) typed_.clear();
  typedAt_ = now;
  typed_ += key;
  // With "aaa", the search is "a" and starts after the current item; with "ab", the search is "ab"
  // and may stay on the current item.
  const bool repeated = typed_.find_first_not_of(typed_[0]) == std::u16string::npos;
  const std::u16string_view search = repeated ? std::u16string_view(typed_).substr(0, 1) : std::u16string_view(typed_);
  const Integer count = items_->Count();
  // A new search text may stay on the current item; a single or repeated
  // character moves on from it.
  const Integer first = repeated ? itemIndex_ + 1 : std::max<Integer>(itemIndex_, 0);
  for (Integer step = 0; step < count; ++step) {
    // The search wraps; with no item selected, a repeated character starts at item 0.
    const Integer i = ((first + step) % count + count) % count;
    if (!itemMatches(Utf8ToUnicode(items_->Get(i)), search)) continue;
    // Selecting the item sets the text, and an open list shows the same item.
    if (i != itemIndex_) SetItemIndexChecked(i);
    if (list_) list_->SetItemIndex(i);
    return;
  }
}

void TCustomQVRComboBox::WndProc(TMessage& m) {
  TCustomQVREdit::WndProc(m);
  // After any text change, the index follows the text when some item equals it; text that matches
  // no item leaves the old index.
  if (m.Msg != CM_TEXTCHANGED) return;
  if (itemIndex_ >= 0 && itemIndex_ < items_->Count() && items_->Get(itemIndex_) == Text()) return;
  Integer i = items_->IndexOf(Text());
  if (i >= 0) itemIndex_ = i;
}

}  // namespace px
