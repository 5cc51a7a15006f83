/*
 * Connects the toolkit's control classes to Qt by turning widget events into numbered messages and
 * sending them through each control's WndProc. Windowed controls (TWinControl) each own a QWidget
 * and an event filter (TWidgetBridge); non-windowed controls are painted, hit-tested and fed mouse
 * input by their windowed parent. A process-wide handle table maps integer handles to receiver
 * callbacks, so messages can be sent at once or queued on the Qt event loop. Shared statics record
 * the last modifier, button and pointer state, the exception handler, the hint and popup hooks,
 * and the custom cursor images. Many paths re-check a weak_ptr on life_ after each handler,
 * because a handler may free the control it was called on.
 */
#include "platform/gui/Controls.h"

#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTimerEvent>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "platform/core/CodePages.h"
#include "platform/core/Debug.h"
#include "platform/gui/ActnList.h"
#include "platform/gui/GuiInternal.h"
#include "platform/gui/Menus.h"

namespace px {

// ---------------------------------------------------------------------------
// Message receivers

namespace {

// Maps each allocated handle to its receiver; every access to receivers and next holds lock.
struct HandleTable {
  std::mutex lock;
  std::map<HWND, std::shared_ptr<TWndMethod>> receivers;
  // Handles count up from this value and are never reused, so 0 is never handed out and IsWindow
  // can treat it as "no window".
  HWND next = 0x1000;
};

HandleTable& handles() {
  // The table is never destroyed, so handles can still be looked up from code that runs during
  // static destruction.
  static HandleTable* table = new HandleTable;  // lives to the end of the process
  return *table;
}

// Returns a shared copy, so a receiver stays alive for a call in progress even if DeallocateHWnd
// removes it meanwhile.
std::shared_ptr<TWndMethod> findReceiver(HWND h) {
  std::lock_guard lock(handles().lock);
  auto it = handles().receivers.find(h);
  return it == handles().receivers.end() ? nullptr : it->second;
}

}  // namespace

// Wraps the callback in a shared_ptr so findReceiver can hand out copies that outlive the table
// entry.
HWND AllocateHWnd(TWndMethod method) {
  std::lock_guard lock(handles().lock);
  HWND h = handles().next++;
  handles().receivers[h] = std::make_shared<TWndMethod>(std::move(method));
  return h;
}

void DeallocateHWnd(HWND handle) {
  // Declared before the lock_guard, so it is destroyed after the lock is released: the receiver's
  // destructor runs unlocked and may itself allocate or free handles.
  std::shared_ptr<TWndMethod> dying;
  std::lock_guard lock(handles().lock);
  auto it = handles().receivers.find(handle);
  if (it != handles().receivers.end()) {
    dying = std::move(it->second);
    handles().receivers.erase(it);
  }
}

// Unknown, freed and zero handles all report false.
bool IsWindow(HWND handle) { return handle != 0 && findReceiver(handle) != nullptr; }

// Returns false with no application object or an unknown handle; otherwise the call is queued on
// the application object and runs later on its thread.
bool PostMessage(HWND handle, Cardinal msg, WPARAM wParam, LPARAM lParam) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !IsWindow(handle)) return false;
  QMetaObject::invokeMethod(
      app,
      [handle, msg, wParam, lParam] {
        // Looked up at delivery: a receiver released meanwhile gets nothing.
        if (auto r = findReceiver(handle)) {
          // The receiver's Result is dropped here, since a posted message has no caller to return
          // it to.
          TMessage m{msg, wParam, lParam, 0};
          Guarded([&] { (*r)(m); });
        }
      },
      Qt::QueuedConnection);
  return true;
}

// Calls the receiver at once on the calling thread, without Guarded, so exceptions reach the
// caller; an unknown handle returns 0.
LRESULT SendMessage(HWND handle, Cardinal msg, WPARAM wParam, LPARAM lParam) {
  auto r = findReceiver(handle);
  if (!r) return 0;
  TMessage m{msg, wParam, lParam, 0};
  (*r)(m);
  return m.Result;
}

namespace {
// Empty until SetGuiExceptionHandler is called; HandleGuiException then falls back to debug
// output.
std::function<void(const std::exception&)>& exceptionHandler() {
  static std::function<void(const std::exception&)> h;
  return h;
}
}  // namespace

void SetGuiExceptionHandler(std::function<void(const std::exception&)> handler) {
  exceptionHandler() = std::move(handler);
}

// Read by ~TWinControl: above zero it defers deleting the widget instead of deleting it at once.
int& GuiHandlerDepth() {
  static int depth = 0;
  return depth;
}

void HandleGuiException(const std::exception& e) {
  if (exceptionHandler()) exceptionHandler()(e);
  else OutputDebugString(std::string("Unhandled exception: ") + e.what());
}

// ---------------------------------------------------------------------------
// Event bridge: Qt events of a control's widget become messages.

class TWidgetBridge : public QObject {
 public:
  explicit TWidgetBridge(TWinControl* control) : control_(control) {}
  // Every event of the watched widget goes to bridgeEvent; its return value decides whether Qt
  // stops processing the event.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Nothing of this object is touched after the call: the handler may free
    // the control, and the control owns this bridge.
    TGuiHandlerScope scope;
    try {
      return control_->bridgeEvent(static_cast<QWidget*>(watched), event);
    } catch (const std::exception& e) {
      HandleGuiException(e);
      // A std::exception from a handler is reported and the event counts as consumed; other
      // exception types are not caught here.
      return true;
    }
  }

 private:
  TWinControl* control_;
};

namespace {

// Encodes the Qt modifiers and buttons as MK_ bits; key events pass Qt::NoButton, so only the
// modifier bits are set for them.
WPARAM keyFlags(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
  WPARAM w = 0;
  if (buttons & Qt::LeftButton) w |= MK_LBUTTON;
  if (buttons & Qt::RightButton) w |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) w |= MK_MBUTTON;
  if (mods & Qt::ShiftModifier) w |= MK_SHIFT;
  if (mods & Qt::ControlModifier) w |= MK_CONTROL;
  if (mods & Qt::AltModifier) w |= MK_ALT;
  return w;
}

}  // namespace

// Reverse of keyFlags: MK_SHIFT | MK_LBUTTON gives {ssShift, ssLeft}; bits without an MK_ match
// are ignored.
TShiftState ShiftStateOfFlags(WPARAM w) {
  TShiftState s;
  if (w & MK_SHIFT) s.Include(ssShift);
  if (w & MK_CONTROL) s.Include(ssCtrl);
  if (w & MK_ALT) s.Include(ssAlt);
  if (w & MK_LBUTTON) s.Include(ssLeft);
  if (w & MK_RBUTTON) s.Include(ssRight);
  if (w & MK_MBUTTON) s.Include(ssMiddle);
  return s;
}

// The keys and buttons held, as the input events last reported them.
struct TInputState {
  Qt::KeyboardModifiers modifiers;
  Qt::MouseButtons buttons;
  // Empty until the first mouse event is seen; LastPointerPos falls back to the live cursor then.
  std::optional<QPoint> pointer;
};
TInputState& inputState() {
  static TInputState state;
  return state;
}

// Called by bridgeEvent for every event of every bridged widget, so the state follows input across
// all windows.
void NoteInputEvent(const QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* ke = static_cast<const QKeyEvent*>(event);
      // A modifier key's own event reports the modifiers before it changed.
      Qt::KeyboardModifiers m = ke->modifiers();
      Qt::KeyboardModifier own = ke->key() == Qt::Key_Shift     ? Qt::ShiftModifier
                                 : ke->key() == Qt::Key_Control ? Qt::ControlModifier
                                 : ke->key() == Qt::Key_Alt     ? Qt::AltModifier
                                                                : Qt::NoModifier;
      // Pressing Shift: Qt reports modifiers without Shift, and setFlag adds it; releasing Shift
      // reports it still held, and setFlag clears it.
      if (own != Qt::NoModifier) m.setFlag(own, event->type() == QEvent::KeyPress);
      inputState().modifiers = m;
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      auto* me = static_cast<const QMouseEvent*>(event);
      inputState().buttons = me->buttons();
      inputState().modifiers = me->modifiers();
      inputState().pointer = me->globalPosition().toPoint();
      break;
    }
    default: break;
  }
}

// Gives the global position of the last mouse event, not the current cursor, once any mouse event
// has been noted.
TPoint LastPointerPos() {
  const QPoint p = inputState().pointer.value_or(QCursor::pos());
  return {p.x(), p.y()};
}

// Answers from the noted input state, not the live keyboard, so left and right variants of Shift
// and Control give the same answer; unmapped keys are always reported up.
int16_t GetKeyState(int32_t vk) {
  const TInputState& s = inputState();
  bool down = false;
  switch (vk) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: down = s.modifiers & Qt::ShiftModifier; break;
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: down = s.modifiers & Qt::ControlModifier; break;
    case VK_MENU: down = s.modifiers & Qt::AltModifier; break;
    case VK_LBUTTON: down = s.buttons & Qt::LeftButton; break;
    case VK_RBUTTON: down = s.buttons & Qt::RightButton; break;
    case VK_MBUTTON: down = s.buttons & Qt::MiddleButton; break;
    default: break;
  }
  // Only the sign bit is set for a held key, so callers test it with a negative check or & 0x8000;
  // no toggle bit is ever reported.
  return down ? static_cast<int16_t>(0x8000) : 0;
}

// Returns 0 for keys with no mapping, and bridgeEvent then sends no WM_KEYDOWN or WM_KEYUP, only
// the characters.
Word VirtualKeyOf(int qtKey, bool keypad) {
  if (keypad) {
    // With keypad set, Qt::Key_7 gives VK_NUMPAD0 + 7; without it the same key falls through to
    // '7' below.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<Word>(VK_NUMPAD0 + (qtKey - Qt::Key_0));
    if (qtKey == Qt::Key_Period || qtKey == Qt::Key_Comma) return VK_DECIMAL;
  }
  // Letters map to upper-case codes: Qt::Key_C gives 'C'.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<Word>('A' + (qtKey - Qt::Key_A));
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<Word>('0' + (qtKey - Qt::Key_0));
  // Qt::Key_F5 gives VK_F1 + 4.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return static_cast<Word>(VK_F1 + (qtKey - Qt::Key_F1));
  switch (qtKey) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    // These four keys map to the numeric-pad operator codes whether or not the keypad flag is set.
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    case Qt::Key_Slash: return VK_DIVIDE;
    case Qt::Key_Menu: return VK_APPS;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {
  // A font change is routed through Changed, whose base version repaints the control.
  font_.OnChange = [this](TGraphicsObject*) { Changed(CM_FONTCHANGED); };
}

// Drops drag state and the action link first, then leaves the parent so its list, capture and
// hover pointers no longer refer to this control.
TControl::~TControl() {
  ForgetDragControl(this);
  actionLink_.reset();
  if (parent_) {
    parent_->removeControl(this);
    // A control without a window is part of its parent's picture: the
    // parent paints the place again, or the freed control stays on screen.
    parent_->Invalidate();
  }
  parent_ = nullptr;
}

// Registers for free notification so popupMenu_ is cleared when the menu is destroyed first.
void TControl::SetPopupMenu(TPopupMenu* value) {
  if (value == popupMenu_) return;
  if (popupMenu_) popupMenu_->RemoveFreeNotification(this);
  popupMenu_ = value;
  if (value) value->FreeNotification(this);
}

// Pairs with SetPopupMenu: a removed menu must not be shown later by the right-click path in
// bridgeEvent.
void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == popupMenu_) popupMenu_ = nullptr;
}

// Moving between parents realigns and repaints both: the old parent closes the gap, the new one
// places the control.
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  Assert(parent != static_cast<TControl*>(this), "A control cannot be its own parent");
  if (parent_) {
    TWinControl* old = parent_;
    old->removeControl(this);
    parent_ = nullptr;
    old->Realign();
    old->Invalidate();
  }
  if (parent) {
    // parent_ is set before insertControl and rememberAnchors, which read the parent's offset and
    // client size.
    parent_ = parent;
    parent->insertControl(this);
    rememberAnchors();
    parent->Realign();
    parent->Invalidate();
  }
}

// Records the bounds and the parent's client size as the baseline that AlignControls measures
// anchor changes against.
void TControl::rememberAnchors() {
  if (!parent_) return;
  anchorBounds_ = BoundsRect();
  TRect pc = parent_->ClientRect();
  anchorParent_ = {pc.Width(), pc.Height()};
  anchorsValid_ = true;
}

// Negative limits are stored as 0, and 0 means no limit in Apply.
void TSizeConstraints::SetMinWidth(int32_t v) {
  minWidth_ = std::max(0, v);
  changed();
}
void TSizeConstraints::SetMinHeight(int32_t v) {
  minHeight_ = std::max(0, v);
  changed();
}
void TSizeConstraints::SetMaxWidth(int32_t v) {
  maxWidth_ = std::max(0, v);
  changed();
}
void TSizeConstraints::SetMaxHeight(int32_t v) {
  maxHeight_ = std::max(0, v);
  changed();
}

// Maximum is applied before minimum, so the minimum wins when they conflict: min 100, max 50,
// width 80 gives 50, then 100.
void TSizeConstraints::Apply(int32_t& width, int32_t& height) const {
  if (maxWidth_ > 0) width = std::min(width, maxWidth_);
  if (minWidth_ > 0) width = std::max(width, minWidth_);
  if (maxHeight_ > 0) height = std::min(height, maxHeight_);
  if (minHeight_ > 0) height = std::max(height, minHeight_);
}

// Without an attached control the limits are only stored and take effect on the next SetBounds.
void TSizeConstraints::changed() {
  if (!control_) return;
  // A window is resized by the window manager, which learns the lower limit
  // only from the widget.
  if (auto* win = dynamic_cast<TWinControl*>(control_))
    if (QWidget* w = win->Widget(); w && w->isWindow()) w->setMinimumSize(minWidth_, minHeight_);
  // Re-sets the current bounds so SetBounds applies the new limits; if they change nothing,
  // SetBounds returns early.
  control_->SetBounds(control_->Left(), control_->Top(), control_->Width(), control_->Height());
}

// Width and height pass through the constraints and are then clamped to 0 or more; an unchanged
// result triggers nothing.
void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  constraints_.Apply(width, height);
  width = std::max(0, width);
  height = std::max(0, height);
  bool moved = left != left_ || top != top_;
  bool sized = width != width_ || height != height_;
  if (!moved && !sized) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // Bounds set by the parent's own alignment pass do not refresh the anchor baseline or realign
  // again; bounds set from outside become the new baseline.
  if (parent_ && !parent_->aligning_) {
    rememberAnchors();
    if (align_ != alNone) parent_->Realign();
    else parent_->ControlBoundsChanged(this);
  }
  if (parent_) {
    // A control without a window lives in its parent's paint.
    if (!dynamic_cast<TWinControl*>(this)) {
      parent_->Invalidate();
    }
  }
  // Windowed controls get their resize through WM_SIZE from TWinControl::SetBounds instead, so
  // Resize runs once per change.
  if (sized && !dynamic_cast<TWinControl*>(this)) Resize();
}

// Adds the gap between the wanted and the current client size to the outer size: width 200 with
// client width 190 and w 300 gives outer width 310.
void TControl::SetClientSize(int32_t w, int32_t h) {
  TRect c = ClientRect();
  SetBounds(left_, top_, width_ + (w - c.Width()), height_ + (h - c.Height()));
}

// Sums positions up through non-windowed ancestors to the first windowed one, giving a point in
// that control's widget-relative space, not screen coordinates; a windowed control returns (0, 0).
TPoint TControl::ClientOrigin() const {
  TPoint p{0, 0};
  const TControl* c = this;
  while (c && !dynamic_cast<const TWinControl*>(c)) {
    p = p + TPoint{c->left_, c->top_};
    c = c->parent_;
    if (c) p = p + static_cast<const TWinControl*>(c)->clientOffsetForChildren();
  }
  return p;
}

// Same walk as ClientOrigin: a control at (10, 20) in a parent whose child offset is (2, 2) maps
// client (5, 5) to widget point (17, 27) before Qt maps it to the screen.
TPoint TControl::ClientToScreen(TPoint p) const {
  const TControl* c = this;
  TPoint off{0, 0};
  while (c && !dynamic_cast<const TWinControl*>(c)) {
    off = off + TPoint{c->left_, c->top_};
    c = c->parent_;
    if (c) off = off + static_cast<const TWinControl*>(c)->clientOffsetForChildren();
  }
  // With no windowed ancestor there is no widget to map through, and the parent-relative point is
  // returned.
  if (!c) return p + off;
  auto* w = static_cast<const TWinControl*>(c);
  QPoint g = w->Widget()->mapToGlobal(QPoint(p.X + off.X, p.Y + off.Y));
  return {g.x(), g.y()};
}

// Subtracts the screen position of client (0, 0), so it inherits ClientToScreen's handling of
// controls without a windowed ancestor.
TPoint TControl::ScreenToClient(TPoint p) const {
  TPoint origin = ClientToScreen({0, 0});
  return p - origin;
}

void TControl::SetAlign(TAlign value) {
  if (align_ == value) return;
  align_ = value;
  if (parent_) parent_->Realign();
}

void TControl::SetAnchors(TAnchors value) {
  anchors_ = value;
  rememberAnchors();
}

// The parent realigns because hidden controls drop out of alignment groups, and repaints because
// non-windowed controls live in its picture.
void TControl::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  Changed(CM_VISIBLECHANGED);
  Perform(CM_VISIBLECHANGED, value ? 1 : 0, 0);
  if (parent_) {
    parent_->Realign();
    parent_->Invalidate();
  }
}

// A control is showing only if it and every ancestor are visible; it does not check whether the
// top widget is on screen.
bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void TControl::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  Changed(CM_ENABLEDCHANGED);
  Perform(CM_ENABLEDCHANGED);
  Invalidate();
}

void TControl::SetColor(TColor value) {
  if (color_ == value) return;
  color_ = value;
  Changed(CM_COLORCHANGED);
  Perform(CM_COLORCHANGED);
  Invalidate();
}

void TControl::SetText(const std::string& value) {
  if (text_ == value) return;
  text_ = value;
  Changed(CM_TEXTCHANGED);
  Perform(CM_TEXTCHANGED);
  Invalidate();
}

void TControl::SetCursor(TCursor value) {
  if (cursor_ == value) return;
  cursor_ = value;
  Changed(CM_CURSORCHANGED);
}

// Swaps left and right justification; centred and other values are left as they are.
void ChangeBiDiModeAlignment(TAlignment& alignment) {
  if (alignment == taLeftJustify)
    alignment = taRightJustify;
  else if (alignment == taRightJustify)
    alignment = taLeftJustify;
}

void TControl::SetBiDiMode(TBiDiMode value) {
  if (bidiMode_ == value) return;
  bidiMode_ = value;
  Changed(CM_BIDIMODECHANGED);
  Perform(CM_BIDIMODECHANGED);
  Invalidate();
}

// In the base class only a font change repaints; the other setters call Invalidate themselves
// after Changed.
void TControl::Changed(Cardinal cm) {
  if (cm == CM_FONTCHANGED) Invalidate();
}

// Runs the message through WndProc on the calling thread and returns whatever Result the handlers
// left.
LRESULT TControl::Perform(Cardinal msg, WPARAM wParam, LPARAM lParam) {
  TMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  return m.Result;
}

// With automatic dragging, a left press or double click starts the drag and is not dispatched, so
// MouseDown and OnMouseDown do not run for it.
void TControl::WndProc(TMessage& m) {
  if ((m.Msg == WM_LBUTTONDOWN || m.Msg == WM_LBUTTONDBLCLK) && DragMode == dmAutomatic) {
    BeginDrag(false);
    return;
  }
  DispatchMouse(m);
}

// The LPARAM holds signed 16-bit client coordinates, the WPARAM holds MK_ flags that become the
// shift state.
void TControl::DispatchMouse(TMessage& m) {
  const int32_t x = LoWordSigned(m.LParam), y = HiWordSigned(m.LParam);
  TShiftState shift = ShiftStateOfFlags(m.WParam);
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
      mouseCaptured_ = true;
      MouseDown(mbLeft, shift, x, y);
      break;
    case WM_RBUTTONDOWN: MouseDown(mbRight, shift, x, y); break;
    case WM_MBUTTONDOWN: MouseDown(mbMiddle, shift, x, y); break;
    case WM_LBUTTONDBLCLK: {
      mouseCaptured_ = true;
      // DblClick may free this control; the weak copy of life_ expires then, and the follow-up
      // MouseDown is skipped.
      std::weak_ptr<char> alive = life_;
      DblClick();
      if (alive.expired()) return;
      MouseDown(mbLeft, shift + TShiftState{ssDouble}, x, y);
      break;
    }
    case WM_RBUTTONDBLCLK: MouseDown(mbRight, shift + TShiftState{ssDouble}, x, y); break;
    case WM_MBUTTONDBLCLK: MouseDown(mbMiddle, shift + TShiftState{ssDouble}, x, y); break;
    case WM_LBUTTONUP: {
      // A click needs a left press on this control and a release inside its client rect: press
      // inside, drag out, release gives MouseUp but no Click.
      bool clicked = mouseCaptured_ && ClientRect().Contains({x, y});
      mouseCaptured_ = false;
      std::weak_ptr<char> alive = life_;
      MouseUp(mbLeft, shift, x, y);
      if (alive.expired()) return;
      if (clicked && enabled_) Click();
      break;
    }
    case WM_RBUTTONUP: MouseUp(mbRight, shift, x, y); break;
    case WM_MBUTTONUP: MouseUp(mbMiddle, shift, x, y); break;
    case WM_MOUSEMOVE: MouseMove(shift, x, y); break;
    case CM_DRAG: DragMessage(m); break;
    default: break;
  }
}

void TControl::MouseDown(TMouseButton b, TShiftState s, int32_t x, int32_t y) {
  if (OnMouseDown) OnMouseDown(this, b, s, x, y);
}
void TControl::MouseMove(TShiftState s, int32_t x, int32_t y) {
  if (OnMouseMove) OnMouseMove(this, s, x, y);
}
void TControl::MouseUp(TMouseButton b, TShiftState s, int32_t x, int32_t y) {
  if (OnMouseUp) OnMouseUp(this, b, s, x, y);
}
// OnClick takes precedence: the action runs only when no OnClick handler is set.
void TControl::Click() {
  if (OnClick) OnClick(this);
  else if (actionLink_) actionLink_->Execute(this);
}

TBasicAction* TControl::Action() const { return actionLink_ ? actionLink_->Action() : nullptr; }

// A null action drops the link; a link is created lazily on the first non-null action and reused
// after.
void TControl::SetAction(TBasicAction* action) {
  if (!action) {
    actionLink_.reset();
    return;
  }
  if (!actionLink_) actionLink_ = std::make_unique<TControlActionLink>(this);
  actionLink_->SetAction(action);
}

// Only TCustomAction senders carry caption, hint, enabled and visible state; other actions change
// nothing here.
void TControl::ActionChange(TBasicAction* sender) {
  auto* a = dynamic_cast<TCustomAction*>(sender);
  if (!a) return;
  SetCaption(a->Caption());
  Hint = a->Hint();
  SetEnabled(a->Enabled());
  SetVisible(a->Visible());
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::Resize() {
  if (OnResize) OnResize(this);
}
void TControl::PaintOnParent(TCanvas&) {}

// A non-windowed control has no surface of its own, so it repaints the whole parent.
void TControl::Invalidate() {
  if (parent_) parent_->Invalidate();
}
void TControl::Update() {
  if (parent_) parent_->Update();
}

// The order of controls_ is paint order (later ones on top) and, reversed, hit-test order; widgets
// are raised to match.
void TControl::BringToFront() {
  if (!parent_) return;
  auto& v = parent_->controls_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  v.push_back(this);
  if (auto* w = dynamic_cast<TWinControl*>(this)) w->Widget()->raise();
  parent_->Realign();
  parent_->Invalidate();
}

void TControl::SendToBack() {
  if (!parent_) return;
  auto& v = parent_->controls_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  v.insert(v.begin(), this);
  if (auto* w = dynamic_cast<TWinControl*>(this)) w->Widget()->lower();
  parent_->Realign();
  parent_->Invalidate();
}

// ---------------------------------------------------------------------------
// TWinControl

namespace {

// Widgets whose deletion waits for the loop. Those still waiting when the
// application object goes are deleted then, so none is left behind.
void flushDeferredWidgets() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The post routine is registered once, on the first deferred deletion, so widgets still queued
// when the application object goes are deleted then.
void scheduleWidgetDeletion(QWidget* widget) {
  static bool routineAdded = false;
  if (!routineAdded) {
    qAddPostRoutine(flushDeferredWidgets);
    routineAdded = true;
  }
  widget->deleteLater();
}

}  // namespace

// The widget paints itself fully (paintInto fills the background first), so Qt need not clear it;
// mouse tracking delivers moves without a button held, which hover and hints need.
TWinControl::TWinControl(TComponent* owner) : TWinControl(owner, new QWidget) {
  ownPaint_ = true;
  widget_->setAttribute(Qt::WA_OpaquePaintEvent, true);
  widget_->setMouseTracking(true);
}

// The "pxControl" property lets code holding only the QWidget find this control again; the
// destructor clears it.
TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner), widget_(widget) {
  bridge_ = std::make_unique<TWidgetBridge>(this);
  widget_->installEventFilter(bridge_.get());
  widget_->setProperty("pxControl", QVariant::fromValue<void*>(this));
  // Messages sent or posted to Handle() reach this control's WndProc.
  handle_ = AllocateHWnd([this](TMessage& m) { WndProc(m); });
}

// The handle goes first, so messages still queued for it find no receiver.
TWinControl::~TWinControl() {
  DeallocateHWnd(handle_);
  handle_ = 0;
  // Children go first, while this control is still whole; each one takes
  // itself out of the list.
  while (!controls_.empty()) {
    TControl* c = controls_.back();
    // SetParent(nullptr) removes the child from controls_, so the loop makes progress whether or
    // not the child is freed here.
    c->SetParent(nullptr);
    if (c->Owner() == nullptr || c->Owner() == this) continue;  // freed by its owner
    FreeObject(c);
  }
  if (widget_) {
    // Once the filter and property are removed, no further widget event or lookup reaches this
    // half-destroyed control.
    widget_->removeEventFilter(bridge_.get());
    widget_->setProperty("pxControl", QVariant());
    if (GuiHandlerDepth() > 0) {
      // Freed from a handler, perhaps one of this widget's own events or
      // signals: Qt still uses the widget when the handler returns.
      widget_->hide();
      widget_->setParent(nullptr);
      scheduleWidgetDeletion(widget_);
    } else {
      delete widget_;
    }
    widget_ = nullptr;
  }
}

// Out-of-range indexes throw EListError naming the index, rather than reading past the vector.
TControl* TWinControl::Controls(Integer index) const {
  if (index < 0 || index >= ControlCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return controls_[static_cast<size_t>(index)];
}

// Walks up from control through its parents, so this control counts as containing itself.
bool TWinControl::ContainsControl(const TControl* control) const {
  for (const TControl* c = control; c; c = c->Parent())
    if (c == this) return true;
  return false;
}

// A windowed child's widget is reparented and placed at once, shifted by this control's child
// offset; non-windowed children are only listed.
void TWinControl::insertControl(TControl* control) {
  controls_.push_back(control);
  if (auto* w = dynamic_cast<TWinControl*>(control)) {
    w->widget_->setParent(widget_);
    TPoint off = clientOffsetForChildren();
    w->widget_->setGeometry(w->Left() + off.X, w->Top() + off.Y, w->Width(), w->Height());
    w->widget_->setVisible(w->Visible());
  }
}

// Clears hover and capture pointers so bridgeEvent never sends to a control that has left; the
// child's widget is hidden and unparented, not deleted.
void TWinControl::removeControl(TControl* control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
  if (mouseOver_ == control) mouseOver_ = nullptr;
  if (captured_ == control) captured_ = nullptr;
  if (auto* w = dynamic_cast<TWinControl*>(control)) {
    if (w->widget_) {
      w->widget_->hide();
      w->widget_->setParent(nullptr);
    }
  }
}

void TWinControl::SetParent(TWinControl* parent) {
  // Refuses to place this control under itself or one of its descendants, which would make a
  // parent cycle.
  Assert(!ContainsControl(parent) || parent == nullptr, "A control cannot be placed inside itself");
  TControl::SetParent(parent);
}

// Keeps the widget's geometry in step with the stored bounds; a parentless widget that is not a
// window is left unplaced.
void TWinControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  // Compared before the base call, which overwrites Width and Height; the clamp matches the one in
  // TControl::SetBounds.
  bool sized = std::max(0, width) != Width() || std::max(0, height) != Height();
  TControl::SetBounds(left, top, width, height);
  TPoint off = Parent() ? Parent()->clientOffsetForChildren() : TPoint{Left(), Top()};
  if (Parent()) widget_->setGeometry(Left() + off.X, Top() + off.Y, Width(), Height());
  else if (widget_->isWindow()) widget_->setGeometry(Left(), Top(), Width(), Height());
  // Only a size change realigns the children and sends WM_SIZE, which WndProc turns into Resize.
  if (sized) {
    Realign();
    Perform(WM_SIZE, SIZE_RESTORED, MakeLParam(ClientWidth(), ClientHeight()));
  }
}

void TWinControl::SetEnabled(bool value) {
  TControl::SetEnabled(value);
  widget_->setEnabled(value);
}

void TWinControl::SetText(const std::string& value) {
  TControl::SetText(value);
  if (widget_->isWindow()) widget_->setWindowTitle(QString::fromStdString(value));
}

// Visibility reaches the widget only while parented; the cursor becomes a Qt cursor, and crDefault
// unsets it so the widget inherits its parent's.
void TWinControl::Changed(Cardinal cm) {
  TControl::Changed(cm);
  if (cm == CM_VISIBLECHANGED && Parent()) widget_->setVisible(Visible());
  if (cm == CM_CURSORCHANGED) {
    if (Cursor() == crDefault) widget_->unsetCursor();
    else widget_->setCursor(QtCursorOf(Cursor()));
  }
}

void TWinControl::Invalidate() {
  if (widget_) widget_->update();
}

void TWinControl::Update() {
  if (widget_ && widget_->isVisible()) widget_->repaint();
}

// Takes a rect in client coordinates and shifts it by the child offset into widget coordinates;
// null repaints the whole widget.
void TWinControl::InvalidateRect(const TRect* rect) {
  if (!widget_) return;
  if (!rect) {
    widget_->update();
    return;
  }
  TPoint off = clientOffsetForChildren();
  widget_->update(QRect(rect->Left + off.X, rect->Top + off.Y, rect->Width(), rect->Height()));
}

// Inside a paint it is the damaged area in client coordinates, otherwise the whole client rect.
TRect TWinControl::PaintRect() const { return inPaint_ ? paintRect_ : ClientRect(); }

void TWinControl::ScrollWindow(int32_t dx, int32_t dy, const TRect* clip) {
  if (!widget_ || (dx == 0 && dy == 0)) return;
  TPoint off = clientOffsetForChildren();
  TRect r = clip ? *clip : ClientRect();
  widget_->scroll(dx, dy, QRect(r.Left + off.X, r.Top + off.Y, r.Width(), r.Height()));
}

void TWinControl::SetRedraw(bool on) {
  if (widget_) widget_->setUpdatesEnabled(on);
}

bool TWinControl::RedrawOn() const { return widget_ && widget_->updatesEnabled(); }

// Setting an existing id replaces its timer; the interval is capped to fit Qt's int argument.
void TWinControl::SetTimer(uintptr_t id, Cardinal ms) {
  if (!widget_) return;
  KillTimer(id);
  int qtId = widget_->startTimer(static_cast<int>(std::min<Cardinal>(ms, INT32_MAX)));
  // Qt returns 0 when it cannot start a timer, and then no entry is kept, so bridgeEvent never
  // matches one.
  if (qtId != 0) timers_[id] = qtId;
}

void TWinControl::KillTimer(uintptr_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (widget_) widget_->killTimer(it->second);
  timers_.erase(it);
}

// The grab is taken only while the widget is visible; mouseCaptured_ is set either way, so a
// following left release still counts as a click.
void TWinControl::SetCapture() {
  captureSet_ = true;
  mouseCaptured_ = true;
  if (widget_ && widget_->isVisible()) widget_->grabMouse();
}

// Releases the Qt grab only when this widget holds it, so another widget's grab is left alone.
void TWinControl::ReleaseCapture() {
  if (!captureSet_) return;
  captureSet_ = false;
  mouseCaptured_ = false;
  if (widget_ && QWidget::mouseGrabber() == widget_) widget_->releaseMouse();
}

TPoint TWinControl::CursorClientPos() const {
  if (!widget_) return {};
  QPoint p = widget_->mapFromGlobal(QCursor::pos());
  TPoint off = clientOffsetForChildren();
  return {p.x() - off.X, p.y() - off.Y};
}

// Each call undoes one disable; the last one realigns once for all changes made meanwhile, and
// calls at zero do nothing.
void TWinControl::EnableAlign() {
  if (alignDisabled_ > 0 && --alignDisabled_ == 0) Realign();
}

// aligning_ keeps the SetBounds calls made by AlignControls from realigning again, and is reset if
// alignment throws.
void TWinControl::Realign() {
  if (alignDisabled_ > 0 || aligning_) return;
  TRect r = ClientRect();
  AdjustClientRect(r);
  aligning_ = true;
  try {
    AlignControls(r);
  } catch (...) {
    aligning_ = false;
    throw;
  }
  aligning_ = false;
}

// Groups are laid out top, bottom, left, right, then client, each taking its strip from what is
// left: in a 300×200 rect a 30-high top control gets (0,0,300,30), a 20-high bottom control gets
// (0,180,300,20), and a 50-wide left one gets height 150.
void TWinControl::AlignControls(TRect rect) {
  auto group = [&](TAlign a) {
    std::vector<TControl*> list;
    for (TControl* c : controls_)
      if (c->Visible() && c->Align() == a) list.push_back(c);
    // Within a group, controls keep their current order along the edge, so the one nearest the
    // edge stays nearest; ties keep list order.
    std::stable_sort(list.begin(), list.end(), [a](TControl* x, TControl* y) {
      switch (a) {
        case alTop: return x->Top() < y->Top();
        case alBottom: return x->Top() + x->Height() > y->Top() + y->Height();
        case alLeft: return x->Left() < y->Left();
        case alRight: return x->Left() + x->Width() > y->Left() + y->Width();
        default: return false;
      }
    });
    return list;
  };
  for (TControl* c : group(alTop)) {
    int32_t h = c->Height();
    c->SetBounds(rect.Left, rect.Top, rect.Width(), h);
    rect.Top += h;
  }
  for (TControl* c : group(alBottom)) {
    int32_t h = c->Height();
    c->SetBounds(rect.Left, rect.Bottom - h, rect.Width(), h);
    rect.Bottom -= h;
  }
  for (TControl* c : group(alLeft)) {
    int32_t w = c->Width();
    c->SetBounds(rect.Left, rect.Top, w, std::max(0, rect.Height()));
    rect.Left += w;
  }
  for (TControl* c : group(alRight)) {
    int32_t w = c->Width();
    c->SetBounds(rect.Right - w, rect.Top, w, std::max(0, rect.Height()));
    rect.Right -= w;
  }
  for (TControl* c : group(alClient))
    c->SetBounds(rect.Left, rect.Top, std::max(0, rect.Width()), std::max(0, rect.Height()));
  // Anchored children keep their distances to the edges they are anchored to;
  // without an anchor on either side of an axis they keep their relative place.
  TRect client = ClientRect();
  // Measured against ClientRect, not the adjusted rect. Example: anchored right only, client width
  // grown from 400 to 500: dw is 100 and Left moves by 100; anchored left and right, the width
  // grows by 100 instead; with neither, Left moves by 50.
  for (TControl* c : controls_) {
    if (c->Align() != alNone || !c->anchorsValid_) continue;
    const TRect& ab = c->anchorBounds_;
    int32_t dw = client.Width() - c->anchorParent_.cx;
    int32_t dh = client.Height() - c->anchorParent_.cy;
    TAnchors an = c->Anchors();
    int32_t l = ab.Left, w = ab.Width(), t = ab.Top, h = ab.Height();
    if (an.Contains(akLeft) && an.Contains(akRight)) w += dw;
    else if (an.Contains(akRight)) l += dw;
    else if (!an.Contains(akLeft)) l += dw / 2;
    if (an.Contains(akTop) && an.Contains(akBottom)) h += dh;
    else if (an.Contains(akBottom)) t += dh;
    else if (!an.Contains(akTop)) t += dh / 2;
    c->SetBounds(l, t, std::max(0, w), std::max(0, h));
  }
}

bool TWinControl::Focused() const { return widget_ && widget_->hasFocus(); }

bool TWinControl::CanFocus() const {
  for (const TControl* c = this; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

// Controls created with no focus policy are given strong focus first, or Qt would refuse to focus
// them.
void TWinControl::SetFocus() {
  if (widget_) {
    if (widget_->focusPolicy() == Qt::NoFocus) widget_->setFocusPolicy(Qt::StrongFocus);
    widget_->setFocus(Qt::OtherFocusReason);
  }
}

// Searches from the topmost child down and skips windowed children, which receive their own Qt
// events; disabled controls are still found.
TControl* TWinControl::ControlAtPos(TPoint p) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (dynamic_cast<TWinControl*>(c) || !c->Visible()) continue;
    if (c->BoundsRect().Contains(p)) return c;
  }
  return nullptr;
}

// A captured child gets every mouse event; a disabled child under the pointer passes the event to
// this control instead.
TControl* TWinControl::mouseTarget(TPoint p) const {
  if (captured_) return captured_;
  TControl* c = ControlAtPos(p);
  return c && c->Enabled() ? c : const_cast<TWinControl*>(this);
}

void TWinControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    // Handlers may change key through the reference; a key set to 0 counts as consumed, and Result
    // 1 tells bridgeEvent to skip the WM_CHAR messages. The shift state travels in LPARAM.
    case WM_KEYDOWN: {
      Word key = static_cast<Word>(m.WParam);
      KeyDown(key, ShiftStateOfFlags(static_cast<WPARAM>(m.LParam)));
      m.WParam = key;
      m.Result = key == 0 ? 1 : 0;
      return;
    }
    case WM_KEYUP: {
      Word key = static_cast<Word>(m.WParam);
      KeyUp(key, ShiftStateOfFlags(static_cast<WPARAM>(m.LParam)));
      m.WParam = key;
      return;
    }
    // Setting the character to 0 in a handler marks it consumed, with Result 1.
    case WM_CHAR: {
      char16_t ch = static_cast<char16_t>(m.WParam);
      KeyPress(ch);
      m.WParam = ch;
      m.Result = ch == 0 ? 1 : 0;
      return;
    }
    case CM_ENTER: DoEnter(); return;
    case CM_EXIT: DoExit(); return;
    case WM_GETDLGCODE:
      // Qt's own editors keep characters and arrows, multi-line ones Return
      // and Escape too; a control that paints itself wants none unless it
      // says so.
      if (ownPaint_) m.Result = 0;
      else if (widget_->inherits("QPlainTextEdit") || widget_->inherits("QTextEdit"))
        m.Result = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTALLKEYS;
      else m.Result = DLGC_WANTCHARS | DLGC_WANTARROWS;
      return;
    case WM_SIZE: Resize(); return;
    // paintCanvas_ is set only inside a paint, so a WM_PAINT sent at any other time does nothing.
    case WM_PAINT:
      if (paintCanvas_) PaintWindow(*paintCanvas_);
      return;
    default: TControl::WndProc(m);
  }
}

void TWinControl::KeyDown(Word& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}
void TWinControl::KeyPress(char16_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}
void TWinControl::KeyUp(Word& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}
void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}
void TWinControl::PaintWindow(TCanvas&) {}

// Each visible non-windowed child with a positive size paints with the origin at its top left and
// clipped to its bounds; Save and Restore keep one child's origin and clip from reaching the next.
void TWinControl::paintChildren(TCanvas& canvas) {
  TPoint off = clientOffsetForChildren();
  for (TControl* c : controls_) {
    if (dynamic_cast<TWinControl*>(c) || !c->Visible() || c->Width() <= 0 || c->Height() <= 0) continue;
    canvas.Save();
    TPoint o = canvas.Origin();
    canvas.SetOrigin(o + TPoint{c->Left() + off.X, c->Top() + off.Y});
    canvas.IntersectClipRect(Rect(0, 0, c->Width(), c->Height()));
    c->PaintOnParent(canvas);
    canvas.Restore();
  }
}

// The canvas lives on this stack frame, so paintCanvas_ is cleared on every exit, including an
// exception, and never points to a dead canvas.
void TWinControl::paintInto(QPainter& painter) {
  TQtPainterDevice device(&painter);
  TCanvas canvas(&device);
  if (ownPaint_) painter.fillRect(QRect(0, 0, Width(), Height()), ToQColor(Color()));
  paintCanvas_ = &canvas;
  inPaint_ = true;
  try {
    Perform(WM_PAINT);
    paintChildren(canvas);
  } catch (...) {
    paintCanvas_ = nullptr;
    inPaint_ = false;
    throw;
  }
  paintCanvas_ = nullptr;
  inPaint_ = false;
}

// Returns true to stop Qt handling the event, false to let the widget's own handling run.
bool TWinControl::bridgeEvent(QWidget* watched, QEvent* event) {
  if (watched != widget_) return false;
  NoteInputEvent(event);
  switch (event->type()) {
    // Timers set through SetTimer come back as WM_TIMER carrying the caller's id; other timers go
    // on to Qt.
    case QEvent::Timer: {
      int qtId = static_cast<QTimerEvent*>(event)->timerId();
      for (const auto& [id, running] : timers_)
        if (running == qtId) {
          Perform(WM_TIMER, id);
          return true;
        }
      return false;
    }
    case QEvent::Paint: {
      {
        QRect r = static_cast<QPaintEvent*>(event)->rect();
        TPoint off = clientOffsetForChildren();
        // Damage in widget coordinates becomes client coordinates: widget rect (10, 30, 50×20)
        // with offset (0, 24) gives (10, 6, 60, 26).
        paintRect_ = Rect(r.left() - off.X, r.top() - off.Y, r.left() - off.X + r.width(), r.top() - off.Y + r.height());
      }
      if (!ownPaint_) {
        // A wrapped Qt control paints itself; children without a window
        // are drawn over it afterwards.
        widget_->removeEventFilter(bridge_.get());
        // The filter is taken off while the event is resent, or the resend would come back into
        // this filter and recurse.
        QCoreApplication::sendEvent(widget_, event);
        widget_->installEventFilter(bridge_.get());
        // Opened after the widget painted itself, so anything drawn in WM_PAINT and by children
        // lands on top.
        QPainter painter(widget_);
        TQtPainterDevice device(&painter);
        TCanvas canvas(&device);
        paintCanvas_ = &canvas;
        try {
          Perform(WM_PAINT);
        } catch (...) {
          paintCanvas_ = nullptr;
          throw;
        }
        paintCanvas_ = nullptr;
        paintChildren(canvas);
        return true;
      }
      QPainter painter(widget_);
      paintInto(painter);
      return true;
    }
    case QEvent::Resize: {
      QSize s = widget_->size();
      if (s.width() != Width() || s.height() != Height()) {
        // Resized from outside (the user or the window system). A window
        // takes its place and size as they are: asked back for a place it
        // no longer has, the window manager would take that for a move
        // and undo its own maximizing.
        if (Parent()) TControl::SetBounds(Left(), Top(), s.width(), s.height());
        else if (widget_->isWindow())
          TControl::SetBounds(widget_->geometry().x(), widget_->geometry().y(), s.width(), s.height());
        else SetBounds(Left(), Top(), s.width(), s.height());
        // Runs on every external resize, whichever branch above stored the new size.
        Realign();
        Perform(WM_SIZE, SIZE_RESTORED, MakeLParam(ClientWidth(), ClientHeight()));
      }
      // Subclasses keep their own parts (a form's menu bar) sized too.
      return bridgeOtherEvent(event);
    }
    case QEvent::Move:
      // A window moved by the window manager or the user: its bounds follow,
      // so that a later change of its size does not move it back.
      if (!Parent() && widget_->isWindow())
        TControl::SetBounds(widget_->geometry().x(), widget_->geometry().y(), Width(), Height());
      return bridgeOtherEvent(event);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      TPoint off = clientOffsetForChildren();
      // Qt reports positions in widget coordinates; subtracting the child offset gives client
      // coordinates.
      TPoint p{static_cast<int32_t>(me->position().x()) - off.X, static_cast<int32_t>(me->position().y()) - off.Y};
      TControl* target = mouseTarget(p);
      std::weak_ptr<char> alive = life_;
      // Hover on non-windowed children is tracked here; this control's own enter and leave come
      // from the Enter and Leave events below.
      if (event->type() == QEvent::MouseMove && target != mouseOver_) {
        if (mouseOver_ && mouseOver_ != this) mouseOver_->Perform(CM_MOUSELEAVE);
        if (alive.expired()) return true;
        mouseOver_ = target;
        if (mouseOver_ && mouseOver_ != this) mouseOver_->Perform(CM_MOUSEENTER);
        if (alive.expired()) return true;
        // A handler may have freed the control under the mouse.
        target = mouseTarget(p);
      }
      TPoint local = target == this ? p : p - TPoint{target->Left(), target->Top()};
      if (event->type() == QEvent::MouseMove) {
        HintMouseHook(target, local);
        if (alive.expired()) return true;
      }
      Qt::MouseButtons buttons = me->buttons();
      WPARAM flags = keyFlags(me->modifiers(), buttons);
      Cardinal msg = WM_MOUSEMOVE;
      int b = me->button() == Qt::RightButton ? 1 : me->button() == Qt::MiddleButton ? 2 : 0;
      if (event->type() == QEvent::MouseButtonPress) {
        msg = b == 0 ? WM_LBUTTONDOWN : b == 1 ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
        // A left press on a child captures it, so moves and the release reach it even outside its
        // bounds; the left release below ends the capture.
        if (target != this && b == 0) captured_ = target;
      } else if (event->type() == QEvent::MouseButtonDblClick) {
        msg = b == 0 ? WM_LBUTTONDBLCLK : b == 1 ? WM_RBUTTONDBLCLK : WM_MBUTTONDBLCLK;
      } else if (event->type() == QEvent::MouseButtonRelease) {
        msg = b == 0 ? WM_LBUTTONUP : b == 1 ? WM_RBUTTONUP : WM_MBUTTONUP;
        if (b == 0) captured_ = nullptr;
      }
      std::weak_ptr<char> targetAlive = target->life_;
      // Cleared before dispatch so only a handler of this event can set it and keep the event from
      // the wrapped widget.
      keepFromWidget_ = false;
      target->Perform(msg, flags, MakeLParam(local.X, local.Y));
      // The handler may have freed the target or this control (a click that
      // closes the screen it sits on): then the event ends here.
      if (alive.expired()) return true;
      // The menu opens after the release is handled, and only if the target still exists; the
      // position passed is the press point on screen.
      if (msg == WM_RBUTTONUP && !targetAlive.expired() && target->PopupMenu())
        ShowPopupMenuHook(target, ClientToScreen(p));
      if (keepFromWidget_) {
        keepFromWidget_ = false;
        return true;
      }
      // Self-painted widgets consume mouse events; wrapped Qt widgets still get them to work as
      // usual.
      return ownPaint_;
    }
    // Returns false so the widget's own hover handling still runs.
    case QEvent::Enter: Perform(CM_MOUSEENTER); return false;
    // The hint hook is told the pointer left (null control) before the leave messages, child
    // first, then this control.
    case QEvent::Leave: {
      HintMouseHook(nullptr, {});
      std::weak_ptr<char> alive = life_;
      if (mouseOver_ && mouseOver_ != this) mouseOver_->Perform(CM_MOUSELEAVE);
      if (alive.expired()) return true;
      mouseOver_ = nullptr;
      Perform(CM_MOUSELEAVE);
      return alive.expired();
    }
    case QEvent::KeyPress: {
      auto* ke = static_cast<QKeyEvent*>(event);
      const bool keypad = ke->modifiers() & Qt::KeypadModifier;
      // The MK_ modifier bits plus KF_KEYPAD form the LPARAM that WndProc decodes into a shift
      // state.
      const LPARAM keyData = static_cast<LPARAM>(keyFlags(ke->modifiers(), Qt::NoButton)) | (keypad ? KF_KEYPAD : 0);
      Word vk = VirtualKeyOf(ke->key(), keypad);
      bool handled = false;
      // A key handler may free this control (Return that opens another screen).
      std::weak_ptr<char> alive = life_;
      // A non-zero result means a handler zeroed the key; then no characters are sent.
      if (vk) handled = Perform(WM_KEYDOWN, vk, keyData) != 0;
      if (alive.expired()) return true;
      if (!handled) {
        // Each UTF-16 unit of the text is sent as its own WM_CHAR, so a character outside the
        // basic plane arrives as two.
        std::u16string chars(reinterpret_cast<const char16_t*>(ke->text().utf16()), static_cast<size_t>(ke->text().size()));
        for (char16_t ch : chars) {
          if (Perform(WM_CHAR, ch, keypad ? KF_KEYPAD : 0) != 0) handled = true;
          if (alive.expired()) return true;
        }
      }
      // Tab reaches a control only when it wants it (the form moves the
      // focus otherwise); Qt must not move the focus behind its back.
      if (vk == VK_TAB) return true;
      // A self-painted control consumes every key; a wrapped widget still sees keys no handler
      // claimed.
      return handled || ownPaint_;
    }
    case QEvent::KeyRelease: {
      auto* ke = static_cast<QKeyEvent*>(event);
      std::weak_ptr<char> alive = life_;
      const bool keypad = ke->modifiers() & Qt::KeypadModifier;
      if (Word vk = VirtualKeyOf(ke->key(), keypad))
        Perform(WM_KEYUP, vk, static_cast<LPARAM>(keyFlags(ke->modifiers(), Qt::NoButton)) | (keypad ? KF_KEYPAD : 0));
      // Returns true only when a handler freed the control; otherwise Qt continues with the
      // release.
      return alive.expired();
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      std::weak_ptr<char> alive = life_;
      bool in = event->type() == QEvent::FocusIn;
      // WM_SETFOCUS and WM_KILLFOCUS come before CM_ENTER and CM_EXIT, with a check between in
      // case the first freed the control.
      Perform(in ? WM_SETFOCUS : WM_KILLFOCUS);
      if (alive.expired()) return true;
      Perform(in ? CM_ENTER : CM_EXIT);
      return alive.expired();
    }
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(event);
      int delta = we->angleDelta().y();
      // The vertical delta sits in the high word as 16 bits: -120 is stored as 0xFF88 shifted up
      // by 16, and the MK_ flags fill the low word.
      WPARAM flags = keyFlags(we->modifiers(), we->buttons()) | (static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16);
      QPointF g = we->globalPosition();
      std::weak_ptr<char> alive = life_;
      // Unlike the mouse messages, the wheel position is in screen coordinates.
      Perform(WM_MOUSEWHEEL, flags, MakeLParam(static_cast<int32_t>(g.x()), static_cast<int32_t>(g.y())));
      return alive.expired();
    }
    default: return bridgeOtherEvent(event);
  }
}

bool TWinControl::bridgeOtherEvent(QEvent* event) {
  if (event->type() == QEvent::ContextMenu && !ownPaint_) {
    // A wrapped control may show a menu of its own: a non-zero result keeps
    // the widget's standard menu away.
    auto* ce = static_cast<QContextMenuEvent*>(event);
    std::weak_ptr<char> alive = life_;
    // WPARAM carries this control's handle and LPARAM the screen position of the request.
    LRESULT r = Perform(WM_CONTEXTMENU, static_cast<WPARAM>(Handle()), MakeLParam(ce->globalPos().x(), ce->globalPos().y()));
    return alive.expired() || r != 0;
  }
  return false;
}

// ---------------------------------------------------------------------------

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner) {}
TCustomControl::~TCustomControl() = default;

// The control's own canvas borrows the paint canvas's device and origin for this paint only;
// afterwards it has no device, so drawing outside a paint has nowhere to go.
void TCustomControl::PaintWindow(TCanvas& canvas) {
  canvas_.SetDevice(canvas.Device());
  canvas_.SetOrigin(canvas.Origin());
  canvas_.Font().Assign(Font());
  try {
    Paint();
  } catch (...) {
    canvas_.SetDevice(nullptr);
    throw;
  }
  canvas_.SetDevice(nullptr);
}

void TCustomControl::Paint() {
  if (OnPaint) OnPaint(this);
}

// Outside a paint, canvas_ points at idle_; it points at the parent's canvas only while
// PaintOnParent runs.
TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner), canvas_(&idle_) {}

// The parent's canvas arrives with origin and clip already set by paintChildren, so Paint draws in
// the control's own coordinates.
void TGraphicControl::PaintOnParent(TCanvas& canvas) {
  canvas.Font().Assign(Font());
  canvas_ = &canvas;
  try {
    Paint();
  } catch (...) {
    canvas_ = &idle_;
    throw;
  }
  canvas_ = &idle_;
}

void TGraphicControl::Paint() {
  if (OnPaint) OnPaint(this);
}

// A zero-sized control gives an empty bitmap; otherwise the widget renders itself, children
// included, into a 32-bit bitmap.
void PaintControlTo(TWinControl& control, TBitmap& bitmap) {
  if (control.Width() <= 0 || control.Height() <= 0) {
    bitmap.SetSize(0, 0);
    return;
  }
  QImage image = control.Widget()->grab().toImage();
  bitmap.FromQImage(image, pf32bit);
}

// ---------------------------------------------------------------------------
// Hooks filled by the menu layer and the screen.

namespace {
// Empty until SetPopupMenuHook is called; ShowPopupMenuHook does nothing then.
std::function<void(TControl*, TPoint)>& popupHook() {
  static std::function<void(TControl*, TPoint)> h;
  return h;
}
}  // namespace

void SetPopupMenuHook(std::function<void(TControl*, TPoint)> hook) { popupHook() = std::move(hook); }

namespace {
std::function<void(TControl*, TPoint)>& hintHook() {
  static std::function<void(TControl*, TPoint)> h;
  return h;
}
}  // namespace

void SetHintMouseHook(std::function<void(TControl*, TPoint)> hook) { hintHook() = std::move(hook); }
// Called on every mouse move with the target and its local point, and with null when the pointer
// leaves.
void HintMouseHook(TControl* control, TPoint local) {
  if (hintHook()) hintHook()(control, local);
}
void ShowPopupMenuHook(TControl* control, TPoint screen) {
  if (popupHook()) popupHook()(control, screen);
}

namespace {
// Custom cursor images by cursor id; QtCursorOf checks here before the built-in shapes.
std::map<TCursor, QCursor>& cursorSlots() {
  static std::map<TCursor, QCursor> table;
  return table;
}
}  // namespace

// Every pixel whose RGB part equals 0xFF00FF is set to 0, which in ARGB32 is fully transparent;
// the hot spot is the bitmap point the pointer position refers to.
void SetCursorImage(TCursor cursor, const TBitmap& image, TPoint hotSpot) {
  QImage picture = image.ToQImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if ((picture.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) picture.setPixel(x, y, 0);
  cursorSlots()[cursor] = QCursor(QPixmap::fromImage(picture), hotSpot.X, hotSpot.Y);
}

bool HasCursorImage(TCursor cursor) { return cursorSlots().count(cursor) != 0; }

void SetCursorSlot(TCursor cursor, const TBitmap& image, TPoint hotSpot) { SetCursorImage(cursor, image, hotSpot); }

void ClearCursorSlot(TCursor cursor) { cursorSlots().erase(cursor); }

bool CursorSlotFilled(TCursor cursor) { return HasCursorImage(cursor); }

// A custom image in the slot table overrides the built-in shape for the same id; the table is read
// each time a cursor is set.
QCursor QtCursorOf(TCursor c) {
  if (auto it = cursorSlots().find(c); it != cursorSlots().end()) return it->second;
  switch (c) {
    case crNone: return QCursor(Qt::BlankCursor);
    case crCross: return QCursor(Qt::CrossCursor);
    case crIBeam: return QCursor(Qt::IBeamCursor);
    case crSizeNESW: return QCursor(Qt::SizeBDiagCursor);
    case crSizeNS: case crVSplit: return QCursor(c == crVSplit ? Qt::SplitVCursor : Qt::SizeVerCursor);
    case crSizeNWSE: return QCursor(Qt::SizeFDiagCursor);
    case crSizeWE: case crHSplit: return QCursor(c == crHSplit ? Qt::SplitHCursor : Qt::SizeHorCursor);
    case crUpArrow: return QCursor(Qt::UpArrowCursor);
    case crHourGlass: return QCursor(Qt::WaitCursor);
    case crDrag: return QCursor(Qt::DragMoveCursor);
    case crNoDrop: case crNo: return QCursor(Qt::ForbiddenCursor);
    case crAppStart: return QCursor(Qt::BusyCursor);
    case crHelp: return QCursor(Qt::WhatsThisCursor);
    case crHandPoint: return QCursor(Qt::PointingHandCursor);
    case crSizeAll: return QCursor(Qt::SizeAllCursor);
    // crDefault and any id without a case fall back to the arrow, though Changed unsets the cursor
    // for crDefault instead of calling here.
    default: return QCursor(Qt::ArrowCursor);
  }
}

}  // namespace px
