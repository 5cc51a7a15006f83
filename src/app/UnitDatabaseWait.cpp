#include "app/UnitDatabaseWait.h"

#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/UnitData.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/StdCtrls.h"
#include "ui/framework/UnitTranslation.h"

namespace px {

namespace {

// Swallows the user's input everywhere but in the panel and in a modal box
// above it: some controls (the category bar) act on clicks whatever their
// parent's state, and a box (one that says what became of the call, one of
// the scale's) must always be answerable, or the window stays locked.
class TInputBlock : public QObject {
 public:
  QWidget* allowed = nullptr;
  bool eventFilter(QObject* target, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::ContextMenu: {
        // The window gets the input first and hands it on to the widget
        // under the mouse or with the focus, which comes by here again:
        // swallowed at the window, nothing would reach Cancel either.
        if (qobject_cast<QWindow*>(target)) return false;
        auto* w = qobject_cast<QWidget*>(target);
        if (!w) return true;
        if (allowed && (w == allowed || allowed->isAncestorOf(w))) return false;
        QWidget* modal = QApplication::activeModalWidget();
        return !(modal && (w == modal || modal->isAncestorOf(w)));
      }
      default: return false;
    }
  }
};

struct TWaitState {
  TForm* form = nullptr;
  TPanel* panel = nullptr;
  // The controls that were enabled before, given back afterwards.
  std::vector<TControl*> disabled;
  QPointer<QWidget> focus;
  std::unique_ptr<TInputBlock> block;
};

TWaitState& state() {
  static TWaitState s;
  return s;
}

void showPanel() {
  TWaitState& s = state();
  if (s.panel || !s.form) return;
  s.focus = QApplication::focusWidget();
  for (Integer i = 0; i < s.form->ControlCount(); ++i) {
    TControl* c = s.form->Controls(i);
    if (!c->Enabled()) continue;
    c->SetEnabled(false);
    s.disabled.push_back(c);
  }
  if (s.form->Menu()) s.form->MenuBar()->setEnabled(false);

  s.panel = CreateComponent<TPanel>(s.form);
  s.panel->SetName("pnlDatabaseWait");
  s.panel->SetParent(s.form);
  s.panel->SetCaption("");
  auto* label = CreateComponent<TLabel>(s.panel);
  label->SetName("lblDatabaseWait");
  label->SetParent(s.panel);
  label->SetBounds(16, 12, 388, 20);
  label->Font().SetStyle({fsBold});
  label->SetCaption(Translate("DatabaseWaiting"));
  auto* where = CreateComponent<TLabel>(s.panel);
  where->SetName("lblDatabaseWhere");
  where->SetParent(s.panel);
  where->SetBounds(16, 38, 388, 48);
  where->SetWordWrap(true);
  std::string text = dmDatabase ? dmDatabase->WhereText() : std::string();
  std::replace(text.begin(), text.end(), '\r', ' ');
  where->SetCaption(text);
  auto* cancel = CreateComponent<TButton>(s.panel);
  cancel->SetName("btnCancelWait");
  cancel->SetParent(s.panel);
  cancel->SetBounds(16, 96, 100, 25);
  cancel->SetCaption(Translate("DatabaseWaitCancel"));
  cancel->OnClick = [](TObject*) {
    if (dmDatabase) dmDatabase->CancelWaiting();
  };
  const int32_t w = 420, h = 134;
  s.panel->SetBounds(std::max(0, (s.form->ClientWidth() - w) / 2), std::max(0, (s.form->ClientHeight() - h) / 2), w,
                     h);
  s.panel->BringToFront();
  cancel->SetFocus();
  s.block = std::make_unique<TInputBlock>();
  s.block->allowed = s.panel->Widget();
  qApp->installEventFilter(s.block.get());
  if (Screen) Screen->SetCursor(crHourGlass);
}

void hidePanel() {
  TWaitState& s = state();
  if (!s.panel) return;
  if (Screen) Screen->SetCursor(crDefault);
  if (s.block) qApp->removeEventFilter(s.block.get());
  s.block.reset();
  TPanel* panel = s.panel;
  s.panel = nullptr;
  FreeObject(panel);
  for (TControl* c : s.disabled) c->SetEnabled(true);
  s.disabled.clear();
  if (s.form && s.form->Menu()) s.form->MenuBar()->setEnabled(true);
  if (s.focus) s.focus->setFocus();
  s.focus = nullptr;
}

}  // namespace

void InitializeDatabaseWait(TForm* Form) {
  state().form = Form;
  if (!dmDatabase) return;
  dmDatabase->OnWaitingChanged = [] {
    if (!dmDatabase || !dmDatabase->ShowsWaiting()) return hidePanel();
    // Shown once the event that began the wait is done: a screen being
    // opened is placed in the window only after it has started its call,
    // and the panel must lie over it.
    QTimer::singleShot(0, qApp, [] {
      if (dmDatabase && dmDatabase->ShowsWaiting()) showPanel();
    });
  };
}

void FinalizeDatabaseWait() {
  if (dmDatabase) dmDatabase->OnWaitingChanged = nullptr;
  hidePanel();
  state() = TWaitState{};
}

}  // namespace px
