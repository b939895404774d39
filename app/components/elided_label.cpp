/*
 * Paints one line of text in a style recomputed from the current palette on every paint and size
 * query, so a palette change alone restyles it.
 */
#include "app/components/elided_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/theme/theme_context.h"

namespace kestrune::app {

ElidedLabel::ElidedLabel(StyleFor style, QWidget* parent, Qt::Alignment alignment)
    : QWidget(parent), style_(std::move(style)), alignment_(alignment) {
  // Ignored width lets a layout give any width, however small; the height stays at the font's line
  // height.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  // An unchanged text skips the repaint.
  if (text == text_) return;
  text_ = text;
  update();
}

TextStyle ElidedLabel::style() const {
  return style_(paletteFor(this));
}

QSize ElidedLabel::sizeHint() const {
  const TextStyle s = style();
  return {static_cast<int>(std::ceil(styledTextWidth(s, text_))),
          static_cast<int>(std::ceil(QFontMetricsF(s.font).height()))};
}

QSize ElidedLabel::minimumSizeHint() const {
  // A zero minimum width lets the label shrink below its text.
  return {0, sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintStyledText(painter, QRectF(rect()), static_cast<int>(alignment_ | Qt::AlignVCenter), text_,
                  style());
}

void ElidedLabel::changeEvent(QEvent* event) {
  // A new palette can change the font and so the size hint, hence the geometry update as well as
  // the repaint.
  if (event->type() == QEvent::PaletteChange) {
    updateGeometry();
    update();
  }
  QWidget::changeEvent(event);
}

}  // namespace kestrune::app
