/*
 * Implements the framed base control and the helper that keeps a caption label beside a control.
 * Each setter stores its value, then either redraws the frame or re-places the label. Mouse
 * enter/leave and focus enter/exit messages set hot_ and focused_, and the frame is then drawn in
 * the focus, hot or cool colour. The label lives on the control's parent and is made, moved or
 * freed by PlaceCaptionLabel after any change of parent, bounds, visibility, enabled state or
 * label setting. Notification forgets a label freed elsewhere, and destroying_ stops a new one
 * from being made while the destructor frees the old one.
 */
#include "ui/framework/UnitQVRControls.h"

#include "platform/gui/Caret.h"

namespace px {

TCustomQVRControl::TCustomQVRControl(TComponent* owner) : TCustomControl(owner) {
  // Calls this class's SetBounds, so the control becomes a 30 by 30 square at its current place.
  // With the label position still lpNone, any UpdateLabel this starts makes no label.
  SetBounds(Left(), Top(), 30, 30);
  TabStop = true;
}

TCustomQVRControl::~TCustomQVRControl() {
  // Set before the label is freed, so that no UpdateLabel reached during destruction makes a new
  // label.
  destroying_ = true;
  if (captionLabel_) {
    TLabel* l = captionLabel_;
    captionLabel_ = nullptr;
    l->RemoveFreeNotification(this);
    FreeObject(l);
  }
}

void TCustomQVRControl::SetHotColor(TColor v) {
  hotColor_ = v;
  PaintBorder();
}
void TCustomQVRControl::SetCoolColor(TColor v) {
  coolColor_ = v;
  PaintBorder();
}
void TCustomQVRControl::SetFocusColor(TColor v) {
  focusColor_ = v;
  PaintBorder();
}
void TCustomQVRControl::SetLabelPosition(TLabelPosition v) {
  labelPosition_ = v;
  UpdateLabel();
}
void TCustomQVRControl::SetLabelDistance(Integer v) {
  labelDistance_ = v;
  UpdateLabel();
}
void TCustomQVRControl::SetLabelCaption(const std::string& v) {
  labelCaption_ = v;
  UpdateLabel();
}

void TCustomQVRControl::SetParent(TWinControl* parent) {
  TCustomControl::SetParent(parent);
  UpdateLabel();
}

void TCustomQVRControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  // Compared before the base call, which changes Left, Top, Width and Height. Setting the same
  // bounds again therefore does not re-place the label.
  const bool changed = left != Left() || top != Top() || width != Width() || height != Height();
  TCustomControl::SetBounds(left, top, width, height);
  if (changed) PositionChanged();
}

void TCustomQVRControl::AdjustClientRect(TRect& rect) const {
  // Keeps a 2-pixel band for the frame on every side: a 30 by 30 control gets the client area
  // (2,2,28,28).
  rect = Rect(rect.Left + 2, rect.Top + 2, rect.Right - 2, rect.Bottom - 2);
}

void TCustomQVRControl::Resize() {
  TCustomControl::Resize();
  TRect r;
  GetContentRect(r);
  // Cached so that PaintBorder, which also runs outside painting, draws the frame where the last
  // resize put it.
  contentRect_ = r;
}

void TCustomQVRControl::GetContentRect(TRect& rect) { rect = ClientRect(); }

// A disabled control never counts as hot, so it keeps its cool frame under the mouse.
bool TCustomQVRControl::IsHot() { return hot_ && Enabled(); }

void TCustomQVRControl::Paint() {
  TCustomControl::Paint();
  PaintBorder();
}

void TCustomQVRControl::PaintBorder() {
  TCanvas& c = Canvas();
  if (!c.Device()) {
    Invalidate();
    return;
  }
  // Focus takes precedence over hot, and hot over cool.
  c.Pen().SetColor(focused_ ? focusColor_ : IsHot() ? hotColor_ : coolColor_);
  c.Pen().SetStyle(psSolid);
  c.Pen().SetWidth(1);
  c.Brush().SetStyle(bsClear);
  c.Rectangle(contentRect_);
}

void TCustomQVRControl::DoMouseEnter() {
  hot_ = true;
  PaintBorder();
}

void TCustomQVRControl::DoMouseLeave() {
  hot_ = false;
  PaintBorder();
}

void TCustomQVRControl::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TCustomControl::MouseDown(button, shift, x, y);
  // A click takes the focus where it can, which then runs DoEnter.
  if (CanFocus()) SetFocus();
}

void TCustomQVRControl::DoEnter() {
  TCustomControl::DoEnter();
  if (WantsCaret()) ShowFocusCaret();
  SetFocused(true);
}

void TCustomQVRControl::ShowFocusCaret() {
  // A caret 1 pixel wide and 10 high; if creating it fails, nothing is shown.
  if (!CreateCaret(this, 1, 10)) return;
  SetCaretPos(10, 10);
  ShowCaret(this);
}

void TCustomQVRControl::HideFocusCaret() {
  // Only a caret of this control: another window may own it by now.
  if (HideCaret(this)) DestroyCaret();
}

void TCustomQVRControl::DoExit() {
  TCustomControl::DoExit();
  HideFocusCaret();
  SetFocused(false);
}

void TCustomQVRControl::SetFocused(bool value) {
  focused_ = value;
  PaintBorder();
  if (OnFocusChanged) OnFocusChanged(this, value);
}

void TCustomQVRControl::EnabledChanged() { UpdateLabel(); }
void TCustomQVRControl::VisibleChanged() { UpdateLabel(); }
void TCustomQVRControl::PositionChanged() { UpdateLabel(); }

void TCustomQVRControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case CM_MOUSEENTER:
      // Each of these messages goes to the base first and then to its hook; all other messages go
      // to the base only.
      TCustomControl::WndProc(m);
      DoMouseEnter();
      return;
    case CM_MOUSELEAVE:
      TCustomControl::WndProc(m);
      DoMouseLeave();
      return;
    case CM_ENABLEDCHANGED:
      TCustomControl::WndProc(m);
      EnabledChanged();
      return;
    case CM_VISIBLECHANGED:
      TCustomControl::WndProc(m);
      VisibleChanged();
      return;
    default: TCustomControl::WndProc(m);
  }
}

void TCustomQVRControl::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  // The label was freed elsewhere: the pointer is dropped so that neither the destructor nor
  // UpdateLabel uses it.
  if (operation == opRemove && component == captionLabel_) captionLabel_ = nullptr;
}

void TCustomQVRControl::UpdateLabel() {
  if (destroying_) return;
  // lpNone hides the label; lpAbove sets it above the control, and any other position sets it to
  // the left.
  PlaceCaptionLabel(this, captionLabel_, labelPosition_ != UnitQVRControls::lpNone, labelCaption_,
                    labelPosition_ == UnitQVRControls::lpAbove, labelDistance_);
}

TLabel* PlaceCaptionLabel(TWinControl* control, TLabel*& label, bool shown, const std::string& caption, bool above,
                          int32_t distance) {
  // Not shown, no parent or an invisible control: an existing label is unlinked, removed from the
  // control's components and freed, and the result is nullptr.
  if (!shown || !control->Parent() || !control->Visible()) {
    if (label) {
      TLabel* l = label;
      label = nullptr;
      l->RemoveFreeNotification(control);
      control->RemoveComponent(l);
      FreeObject(l);
    }
    return nullptr;
  }
  if (!label) {
    // Owned by the control, with a free notification so that the control hears when it goes.
    label = CreateComponent<TLabel>(control);
    label->FreeNotification(control);
    label->FocusControl = control;
  }
  TLabel* l = label;
  // Sits on the parent because it stands outside the control. Above: control top 100, distance 15
  // gives label top 85. Left: control height 21, label height 13 gives a top offset of 4.
  l->SetParent(control->Parent());
  l->SetCaption(caption);
  l->SetEnabled(control->Enabled());
  // A label taller than the control stands centred on it.
  if (above) l->SetBounds(control->Left(), control->Top() - distance, l->Width(), l->Height());
  else
    l->SetBounds(control->Left() - distance, control->Top() + (control->Height() - l->Height()) / 2, l->Width(),
                 l->Height());
  return l;
}

// A frame for other controls, so Tab does not stop on it.
TQVRBorder::TQVRBorder(TComponent* owner) : TCustomQVRControl(owner) { TabStop = false; }

}  // namespace px
