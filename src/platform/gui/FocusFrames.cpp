#include "platform/gui/FocusFrames.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace px {

namespace {

constexpr int FrameWidth = 2;

class TFocusFrameStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) {
      frame(option->rect, option, painter);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // A button's focus is part of its face; it shows only when the focus
    // came by the keyboard, as the style's own line does.
    if (element == PE_PanelButtonCommand && (option->state & State_HasFocus) &&
        (option->state & State_KeyboardFocusChange))
      frame(option->rect.adjusted(1, 1, -1, -1), option, painter);
  }

 private:
  static void frame(const QRect& r, const QStyleOption* option, QPainter* painter) {
    if (r.width() <= 2 * FrameWidth || r.height() <= 2 * FrameWidth) return;
    const QColor color = option->palette.color(QPalette::Active, QPalette::Highlight);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->fillRect(QRect(r.left(), r.top(), r.width(), FrameWidth), color);
    painter->fillRect(QRect(r.left(), r.bottom() - FrameWidth + 1, r.width(), FrameWidth), color);
    painter->fillRect(QRect(r.left(), r.top(), FrameWidth, r.height()), color);
    painter->fillRect(QRect(r.right() - FrameWidth + 1, r.top(), FrameWidth, r.height()), color);
    painter->restore();
  }
};

}  // namespace

void UseFocusFrames() {
  if (!qApp || dynamic_cast<TFocusFrameStyle*>(QApplication::style())) return;
  // A style of its own underneath: the application deletes the style it
  // replaces, which must not be the one this draws on.
  QStyle* base = QStyleFactory::create(QApplication::style()->name());
  QApplication::setStyle(new TFocusFrameStyle(base));
}

}  // namespace px
