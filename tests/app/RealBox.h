#pragma once
// A question answered as a user answers it, on the real message box rather
// than through the tests' answering hook (which answers before the box has a
// default button): what Return presses.
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <string>

#include "platform/gui/Forms.h"

namespace px::test {

// Runs Ask with the real message box in place of the tests' hook and presses
// Return on the first box that shows, where the keyboard's focus is in it.
// Answers the box's text (empty when no box showed; marked when Return left
// it open).
inline std::string PressReturnOnTheBox(const std::function<void()>& Ask) {
  TMessageDlgHook hook = SetMessageDlgHook(nullptr);
  std::string text;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    poll.stop();
    text = box->text().toStdString();
    QWidget* to = QApplication::focusWidget();
    if (!to || !box->isAncestorOf(to)) to = box;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(to, &press);
    QApplication::sendEvent(to, &release);
    // A box that Return leaves open fails the test instead of holding it.
    QTimer::singleShot(3000, box, [box, &text] {
      text = "Return left the box open: " + text;
      box->done(QMessageBox::Cancel);
    });
  });
  poll.start();
  Ask();
  poll.stop();
  SetMessageDlgHook(std::move(hook));
  return text;
}

}  // namespace px::test
