/*
 * Draws a row's sample history as a polyline with a dot on the newest sample. Each identity's
 * drawing is cached as a pixmap and rebuilt only when its area, the device pixel ratio, the
 * samples, the scale or the colours change; otherwise the stored pixmap is drawn again.
 */
#include "app/screens/process_explorer_screen/table/sparkline_painter.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace kestrune::app {

namespace {

// A sample as a finite number; NaN and infinities would throw the polyline off the row.
double finiteSample(double sample) {
  return std::isfinite(sample) ? sample : 0.0;
}

}  // namespace

double SparklinePainter::effectiveScale() const {
  // Scales below 0.1, including zero and NaN, become 0.1, so the division below never divides by
  // zero.
  if (std::isnan(scale_) || scale_ < 0.1) return 0.1;
  return scale_;
}

void SparklinePainter::paint(QPainter& painter, const QRectF& rect) const {
  const qsizetype n = samples_.size();
  // A line needs at least two samples, so fewer draw nothing.
  if (n < 2) return;
  const double s = effectiveScale();
  const double w = rect.width();
  const double h = rect.height();
  QPolygonF points;
  points.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    // Samples are spread evenly across the full width; for n = 5 and w = 80, x is 0, 20, 40, 60
    // and 80.
    const double x = w * static_cast<double>(i) / static_cast<double>(n - 1);
    // 0 lies on the bottom edge and a sample equal to the scale lies on the top edge; for h = 20,
    // s = 1 and sample 0.5, y = 10. Samples above the scale are not clamped.
    const double y = h * (1.0 - finiteSample(samples_[i]) / s);
    points.append(QPointF(rect.left() + x, rect.top() + y));
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(lineColor_, 1.0);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  painter.drawPolyline(points);
  painter.setPen(Qt::NoPen);
  painter.setBrush(dotColor_);
  painter.drawEllipse(points.last(), 1.6, 1.6);
  painter.restore();
}

bool SparklinePainter::shouldRepaint(const SparklinePainter& previous) const {
  return samples_ != previous.samples_ || scale_ != previous.scale_ ||
         lineColor_ != previous.lineColor_ || dotColor_ != previous.dotColor_;
}

void SparklineCache::paint(QPainter& target, const QRectF& rect, const ProcessIdentity& identity,
                           SparklinePainter sparkline) {
  // Room around the area for the stroke and the newest sample's dot, which reach past its edges.
  constexpr double kMargin = 2;
  // The origin is floored to whole pixels, so the pixmap is drawn on the pixel grid. For a rect at
  // (10.5, 20.3), origin = (8, 18) and local starts at (2.5, 2.3).
  const QPointF origin(std::floor(rect.left() - kMargin), std::floor(rect.top() - kMargin));
  const QRectF local(rect.topLeft() - origin, rect.size());
  const QPaintDevice* device = target.device();
  const qreal ratio = device != nullptr ? device->devicePixelRatioF() : 1.0;
  Entry* entry = entries_.object(identity);
  // Rebuilt when there is no entry, when the area's offset or size changed, when the screen's
  // pixel ratio changed, or when the sparkline's contents differ.
  if (entry == nullptr || entry->local != local || entry->devicePixelRatio != ratio ||
      sparkline.shouldRepaint(entry->sparkline)) {
    // The pixmap extends kMargin past local's right and bottom, so the dot and the stroke are not
    // cut off.
    const QSizeF size(local.right() + kMargin, local.bottom() + kMargin);
    QPixmap picture(std::max(1, static_cast<int>(std::ceil(size.width() * ratio))),
                    std::max(1, static_cast<int>(std::ceil(size.height() * ratio))));
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
      QPainter painter(&picture);
      sparkline.paint(painter, local);
    }
    // drawn_ counts rebuilds, not blits.
    ++drawn_;
    entry = new Entry{std::move(sparkline), local, ratio, std::move(picture)};
    entries_.insert(identity, entry);
  }
  target.drawPixmap(origin, entry->picture);
}

}  // namespace kestrune::app
