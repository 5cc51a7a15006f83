// Dragging one control onto another inside the application.
//
// A drag runs inside the ordinary event loop: BeginDrag installs an
// application-wide event filter and returns, and the filter then takes every
// mouse and key event until the drag ends. So the press that started a drag
// finishes its own handling first, and nothing else sees the moves, the
// release or the keys of the drag. The control under the pointer learns
// about the drag through CM_DRAG; the source through DoStartDrag,
// DragCanceled (dmDragCancel) and DoEndDrag.
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cstdlib>
#include <memory>

#include "platform/gui/Controls.h"
#include "platform/gui/GuiInternal.h"

namespace px {

// Answers crDrag while the target accepts and crNoDrop otherwise; the position is not used here.
TCursor TDragObject::GetDragCursor(bool accepted, int32_t, int32_t) { return accepted ? crDrag : crNoDrop; }

class TControlDrag : public QObject {
 public:
  TControlDrag(TControl* source, int32_t threshold) : source_(source), threshold_(threshold) {}

  // At most one drag exists at a time. From Begin until End, the drag object is owned only through
  // this pointer.
  static TControlDrag*& Active() {
    static TControlDrag* active = nullptr;
    return active;
  }

  // DoStartDrag may hand over its own drag object; otherwise a TDragControlObject for the source
  // is made and owned by the drag.
  static void Begin(TControl* source, bool immediate, int32_t threshold) {
    const std::weak_ptr<char> alive = source->LifeToken();
    TDragObject* given = nullptr;
    source->DoStartDrag(given);
    // The start-drag step may have freed the source or started a drag itself.
    if (alive.expired() || Active()) return;
    auto drag = std::make_unique<TControlDrag>(source, threshold);
    // start_ stays as the press position for the threshold test; pos_ follows the pointer.
    drag->start_ = drag->pos_ = LastPointerPos();
    if (given) {
      drag->object_ = given;
    } else {
      drag->owned_ = std::make_unique<TDragControlObject>(source);
      drag->object_ = drag->owned_.get();
    }
    drag->object_->DragPos = drag->pos_;
    // Ownership passes to Active(); End takes it back into a unique_ptr and deletes the drag.
    TControlDrag* d = drag.release();
    Active() = d;
    qApp->installEventFilter(d);
    // An immediate drag skips the threshold and looks for a target at once.
    if (immediate) {
      d->started_ = true;
      d->Guarded([d] { d->MoveTo(d->pos_); });
    }
  }

  // Ends the drag; drop: as a release of the button, else cancelled.
  void End(bool drop) {
    // Unhooked first: the handlers below may start another drag or run a
    // nested event loop, which must not come back here.
    qApp->removeEventFilter(this);
    if (cursorSet_) QGuiApplication::restoreOverrideCursor();
    Active() = nullptr;
    // The drag is deleted when End returns, so nothing may use it after End.
    std::unique_ptr<TControlDrag> self(this);
    TControl* target = Alive(target_, targetAlive_) ? target_ : nullptr;
    TDragRec rec{pos_, object_, nullptr, false};
    bool dropped = false;
    // Lets the drag object's handlers tell a cancel apart from a drop.
    if (!drop) object_->Cancelling = true;
    if (target) {
      target->Perform(CM_DRAG, dmDragLeave, reinterpret_cast<LPARAM>(&rec));
      // A drop happens only when the last target accepted and is still alive after its leave
      // handler.
      if (drop && accepted_ && Alive(target_, targetAlive_)) {
        dropped = true;
        object_->Dropped = true;
        target->Perform(CM_DRAG, dmDragDrop, reinterpret_cast<LPARAM>(&rec));
      }
    }
    // source_ is null when Forget ended the drag for a source that is going away; such a source is
    // not told anything.
    if (!source_) return;
    const std::weak_ptr<char> sourceAlive = source_->LifeToken();
    if (!drop) {
      source_->Perform(CM_DRAG, dmDragCancel, reinterpret_cast<LPARAM>(&rec));
      // Stops if the cancel handler freed the source.
      if (sourceAlive.expired()) return;
    }
    // After a drop DoEndDrag gets the target and the point in the target's client coordinates;
    // otherwise it gets no target and the source's coordinates.
    if (dropped && Alive(target_, targetAlive_)) {
      const TPoint p = target->ScreenToClient(pos_);
      source_->DoEndDrag(target, p.X, p.Y);
    } else {
      const TPoint p = source_->ScreenToClient(pos_);
      source_->DoEndDrag(nullptr, p.X, p.Y);
    }
  }

  TControl* Source() const { return source_; }

  // A target that goes away is just forgotten; a source that goes away cancels the drag.
  void Forget(TControl* control) {
    if (control == target_) target_ = nullptr;
    if (control == source_) {
      source_ = nullptr;
      End(false);
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease: {
        NoteInputEvent(event);
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint g = me->globalPosition().toPoint();
        const TPoint p{g.x(), g.y()};
        if (event->type() == QEvent::MouseButtonRelease) {
          // A release before the drag started keeps the press position; with no target yet, End
          // only calls the source's DoEndDrag with no target.
          pos_ = started_ ? p : pos_;
          Guarded([this] { End(true); });
          return true;
        }
        if (!started_) {
          // Moves under the threshold on both axes are swallowed; with a threshold of 5, a move by
          // (3, 4) is swallowed and one by (5, 0) starts the drag.
          if (std::abs(p.X - start_.X) < threshold_ && std::abs(p.Y - start_.Y) < threshold_) return true;
          started_ = true;
        }
        Guarded([this, p] { MoveTo(p); });
        return true;
      }
      // During a drag, presses, double clicks and wheel turns reach no control.
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        NoteInputEvent(event);
        auto* ke = static_cast<QKeyEvent*>(event);
        // Escape cancels the drag; a change of Shift, Ctrl or Alt asks the target again at the
        // same point.
        if (event->type() == QEvent::KeyPress && ke->key() == Qt::Key_Escape) {
          Guarded([this] { End(false); });
        } else if (started_ && (ke->key() == Qt::Key_Shift || ke->key() == Qt::Key_Control ||
                                ke->key() == Qt::Key_Alt)) {
          // The target may answer differently with other modifiers.
          Guarded([this] { MoveTo(pos_); });
        }
        // Every key event is swallowed while the drag lasts.
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // A drag whose handler failed ends; the failure is shown like any other.
  template <typename F>
  void Guarded(F&& f) {
    // The drag is ended only if a handler has not already ended it; the exception then goes on to
    // px::Guarded.
    px::Guarded([this, &f] {
      try {
        f();
      } catch (...) {
        if (Active() == this) End(false);
        throw;
      }
    });
  }

  static bool Alive(TControl* control, const std::weak_ptr<char>& token) {
    return control && !token.expired();
  }

  // The control at a screen point, as the controls there name it.
  TControl* TargetAt(TPoint p, TDragRec& rec) {
    // Maps the widget under the point to its control, prefers an enabled child control at that
    // point, and sends dmFindTarget; a non-zero answer names the target, otherwise the found
    // control is used.
    TWinControl* win = controlOfWidget(QApplication::widgetAt(QPoint(p.X, p.Y)));
    if (!win) return nullptr;
    TControl* found = win;
    if (TControl* child = win->ControlAtPos(win->ScreenToClient(p)); child && child->Enabled()) found = child;
    if (!found->Enabled()) return nullptr;
    const LRESULT named = found->Perform(CM_DRAG, dmFindTarget, reinterpret_cast<LPARAM>(&rec));
    return named ? reinterpret_cast<TControl*>(named) : found;
  }

  void MoveTo(TPoint p) {
    pos_ = p;
    object_->DragPos = p;
    TDragRec rec{p, object_, nullptr, false};
    TControl* found = TargetAt(p, rec);
    // A handler run by TargetAt may have ended the drag; each such check stops the work here.
    if (Active() != this) return;
    // On a new or dead target: the old one is cleared before dmDragLeave, so a re-entrant call
    // cannot send it a second leave; then the new one gets dmDragEnter, whose answer sets
    // acceptance.
    if (found != target_ || !Alive(target_, targetAlive_)) {
      if (Alive(target_, targetAlive_)) {
        TControl* old = target_;
        target_ = nullptr;
        old->Perform(CM_DRAG, dmDragLeave, reinterpret_cast<LPARAM>(&rec));
        if (Active() != this) return;
      }
      target_ = found;
      accepted_ = false;
      if (found) {
        targetAlive_ = found->LifeToken();
        accepted_ = found->Perform(CM_DRAG, dmDragEnter, reinterpret_cast<LPARAM>(&rec)) != 0;
      }
    } else if (found) {
      // Over the same target, each move asks again whether it accepts.
      accepted_ = found->Perform(CM_DRAG, dmDragMove, reinterpret_cast<LPARAM>(&rec)) != 0;
    }
    if (Active() != this) return;
    object_->DragTarget = Alive(target_, targetAlive_) ? target_ : nullptr;
    const TPoint local = object_->DragTarget ? object_->DragTarget->ScreenToClient(p) : p;
    const QCursor cursor = QtCursorOf(object_->GetDragCursor(accepted_, local.X, local.Y));
    // The override cursor is set once and changed afterwards, so End has exactly one to restore.
    if (cursorSet_) {
      QGuiApplication::changeOverrideCursor(cursor);
    } else {
      QGuiApplication::setOverrideCursor(cursor);
      cursorSet_ = true;
    }
  }

  TControl* source_;
  int32_t threshold_;
  TDragObject* object_ = nullptr;
  std::unique_ptr<TDragObject> owned_;
  TPoint start_, pos_;
  bool started_ = false;
  bool cursorSet_ = false;
  TControl* target_ = nullptr;
  std::weak_ptr<char> targetAlive_;
  bool accepted_ = false;
};

void ForgetDragControl(TControl* control) {
  // Hands the control to the active drag, if there is one.
  if (TControlDrag* drag = TControlDrag::Active()) drag->Forget(control);
}

// ---------------------------------------------------------------------------
// TControl's side

void TControl::BeginDrag(bool immediate, int32_t threshold) {
  // A call during a running drag is ignored; a negative threshold uses the platform's start-drag
  // distance.
  if (TControlDrag::Active()) return;
  TControlDrag::Begin(this, immediate, threshold < 0 ? QApplication::startDragDistance() : threshold);
}

void TControl::EndDrag(bool drop) {
  // Only the source of the active drag can end it.
  if (TControlDrag* drag = TControlDrag::Active(); drag && drag->Source() == this) drag->End(drop);
}

bool TControl::DraggingControl() const {
  const TControlDrag* drag = TControlDrag::Active();
  return drag && drag->Source() == this;
}

void TControl::DoStartDrag(TDragObject*& dragObject) {
  if (OnStartDrag) OnStartDrag(this, dragObject);
}

void TControl::DoEndDrag(TObject* target, int32_t x, int32_t y) {
  if (OnEndDrag) OnEndDrag(this, target, x, y);
}

void TControl::DragCanceled() {}

void TControl::DragOver(TObject* source, int32_t x, int32_t y, TDragState state, bool& accept) {
  if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
}

void TControl::DragDrop(TObject* source, int32_t x, int32_t y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

void TControl::DragMessage(TMessage& m) {
  auto* rec = reinterpret_cast<TDragRec*>(m.LParam);
  if (!rec) return;
  TObject* source = rec->Source;
  // A control drag object is unwrapped, so handlers see the dragged control itself as the source.
  if (auto* c = dynamic_cast<TDragControlObject*>(source)) source = c->Control();
  const TPoint p = ScreenToClient(rec->Pos);
  switch (static_cast<TDragMessage>(m.WParam)) {
    case dmDragEnter:
    case dmDragLeave:
    case dmDragMove: {
      const TDragState state = m.WParam == dmDragEnter ? dsDragEnter : m.WParam == dmDragLeave ? dsDragLeave : dsDragMove;
      // Acceptance starts true only when OnDragOver is assigned, so a control without a handler
      // refuses the drag unless an override of DragOver sets it.
      bool accept = static_cast<bool>(OnDragOver);
      DragOver(source, p.X, p.Y, state, accept);
      m.Result = accept ? 1 : 0;
      break;
    }
    case dmDragDrop: DragDrop(source, p.X, p.Y); break;
    case dmDragCancel: DragCanceled(); break;
    // Answering with itself makes this control the target unless an override names another one.
    case dmFindTarget: m.Result = reinterpret_cast<LRESULT>(this); break;
  }
}

}  // namespace px
