/*
 * Paints card faces with a 1-px border inset by half a pixel so the stroke covers whole pixels:
 * one rounded and antialiased, one square. Each restores the painter's state when done.
 */
#include "app/theme/card_frame.h"

#include <QPainter>
#include <QPen>

namespace kestrune::app {

void paintCardFrame(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                    const QColor& border) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.restore();
}

void paintSquareCardFrame(QPainter& painter, const QRectF& rect, const QColor& fill,
                          const QColor& border) {
  painter.save();
  // The whole rect is filled first, so the corners stay opaque; the brush is then cleared, so
  // drawRect only strokes the border.
  painter.fillRect(rect, fill);
  painter.setPen(QPen(border, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
  painter.restore();
}

}  // namespace kestrune::app
