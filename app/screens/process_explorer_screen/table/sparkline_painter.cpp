#include "app/screens/process_explorer_screen/table/sparkline_painter.h"

#include <QPainter>
#include <QPolygonF>
#include <cmath>

namespace kestrune::app {

namespace {

// A sample as a finite number; NaN and infinities would throw the polyline off the row.
double finiteSample(double sample) {
  return std::isfinite(sample) ? sample : 0.0;
}

}  // namespace

double SparklinePainter::effectiveScale() const {
  if (std::isnan(scale_) || scale_ < 0.1) return 0.1;
  return scale_;
}

void SparklinePainter::paint(QPainter& painter, const QRectF& rect) const {
  const qsizetype n = samples_.size();
  if (n < 2) return;
  const double s = effectiveScale();
  const double w = rect.width();
  const double h = rect.height();
  QPolygonF points;
  points.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    const double x = w * static_cast<double>(i) / static_cast<double>(n - 1);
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

}  // namespace kestrune::app
