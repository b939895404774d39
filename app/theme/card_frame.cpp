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

}  // namespace kestrune::app
