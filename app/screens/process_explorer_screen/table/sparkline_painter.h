#pragma once

#include <QCache>
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QRectF>

#include "app/models/process_identity.h"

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

// The sparklines of the table's rows as last drawn. A row's picture is drawn again only when its
// painter's inputs changed (shouldRepaint) or it lands on another size or pixel phase; otherwise
// the table's repaint after a publish copies the kept picture.
class SparklineCache {
 public:
  // Paints `sparkline` for the row of `identity` into `rect` of `target`.
  void paint(QPainter& target, const QRectF& rect, const ProcessIdentity& identity,
             SparklinePainter sparkline);
  // How many pictures were drawn (not reused) so far.
  int drawnCount() const { return drawn_; }

 private:
  struct Entry {
    SparklinePainter sparkline;
    QRectF local;  // the sparkline's rectangle inside the picture
    qreal devicePixelRatio;
    QPixmap picture;
  };

  // Enough for every row a tall window shows, several times over.
  QCache<ProcessIdentity, Entry> entries_{4096};
  int drawn_ = 0;
};

}  // namespace kestrune::app
