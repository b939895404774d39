/*
 * A one-line label that paints its text cut at the right edge with an ellipsis when it is wider
 * than the widget. Its font and colour come from a function of the current theme palette,
 * evaluated on every size query and paint, so the label follows theme changes. The size hint is
 * the full text width, while the minimum width is zero so layouts can shrink it.
 */
#include "app/screens/process_explorer_screen/inspector/elided_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/app/theme_context.h"

namespace kestrune::app {

ElidedLabel::ElidedLabel(StyleFor style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

TextStyle ElidedLabel::style() const {
  // Evaluated on every call rather than stored, so the next paint or size query after a theme
  // change uses the new style.
  return style_(paletteFor(this));
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetricsF metrics(style().font);
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
          static_cast<int>(std::ceil(metrics.height()))};
}

QSize ElidedLabel::minimumSizeHint() const {
  return {0, sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  const TextStyle s = style();
  QPainter painter(this);
  painter.setFont(s.font);
  painter.setPen(s.color);
  const QFontMetricsF metrics(s.font);
  painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(text_, Qt::ElideRight, width()));
}

void ElidedLabel::changeEvent(QEvent* event) {
  // A palette change may bring a different font, so the size hint is recomputed as well as the
  // text repainted.
  if (event->type() == QEvent::PaletteChange) {
    updateGeometry();
    update();
  }
  QWidget::changeEvent(event);
}

}  // namespace kestrune::app
