#pragma once

#include <QColor>
#include <QList>
#include <QRectF>

class QPainter;

namespace kestrune::app {

// Paints a row's subtree-CPU samples as a polyline against a shared scale, with a dot at the
// newest sample. Equal inputs paint the same picture, so a holder repaints only when
// `shouldRepaint` says the inputs changed.
class SparklinePainter {
 public:
  SparklinePainter(QList<double> samples, double scale, QColor lineColor, QColor dotColor)
      : samples_(std::move(samples)),
        scale_(scale),
        lineColor_(std::move(lineColor)),
        dotColor_(std::move(dotColor)) {}

  // Paints into `rect`; fewer than two samples paint nothing.
  void paint(QPainter& painter, const QRectF& rect) const;

  // Whether `previous` painted a different picture.
  bool shouldRepaint(const SparklinePainter& previous) const;

  // The scale actually used: the given one, at least 0.1.
  double effectiveScale() const;

 private:
  QList<double> samples_;
  double scale_;
  QColor lineColor_;
  QColor dotColor_;
};

}  // namespace kestrune::app
