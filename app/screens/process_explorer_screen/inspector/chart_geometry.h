#pragma once

// The geometry and scale texts of the inspector's history charts, kept apart from the widgets so
// that they can be checked without painting.

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace kestrune::app {

// Number of slots across a history chart: one per sample of a full history.
inline constexpr int kHistorySlots = 60;

// The smallest scale a chart uses, so that an idle history never divides by zero.
inline constexpr double kMinimumScale = 0.1;

// One bar of a history chart; `latest` marks the newest sample's bar.
struct HistoryBar {
  QRectF rect;
  bool latest = false;
};

// The bars of a metric history chart of `size`, samples oldest first, right-aligned in 60 slots and
// standing on the bottom edge; samples of height 0 (or not a number) have no bar.
std::vector<HistoryBar> historyBarRects(const QList<double>& samples, double scaleMax, QSizeF size);

// One bar of the network chart: outbound bars rise from the midline, inbound bars hang below it.
struct ThroughputBar {
  QRectF rect;
  bool outbound = false;
  bool latest = false;
};

// The network chart's drawing: its midline (empty when nothing is drawn) and its bars.
struct ThroughputGeometry {
  QRectF midline;
  std::vector<ThroughputBar> bars;
};

// The geometry of the network chart of `size` for inbound and outbound samples sharing one scale.
ThroughputGeometry throughputBarRects(const QList<double>& inbound, const QList<double>& outbound,
                                      double scaleMax, QSizeF size);

// The chart scale: the largest of the samples, the current value and 0.1; values that are not
// finite are left out.
double sampleMax(const QList<double>& samples, double current);

// Writes a gridline's value in a chart's scale column: with `decimals` below 0 as the metric's
// value reads elsewhere, else with exactly `decimals` digits after the point.
using ScaleLabelFormatter = std::function<QString(double value, int decimals)>;

// A share in percent: formatPercent, or the share with `decimals` digits ("0.07%").
QString percentScaleLabel(double percent, int decimals);
// A byte count: formatBytes of the nearest whole count, or below 1 KB the count with `decimals`
// digits ("0.07 B").
QString bytesScaleLabel(double bytes, int decimals);
// A rate: formatRate, or below 1 KB/s the rate with `decimals` digits ("0.05 B/s").
QString rateScaleLabel(double bytesPerSecond, int decimals);

// The four scale labels of a metric chart, top to bottom: its gridlines at 1, 2/3, 1/3 and 0 of
// the scale the bars use (`maximum`, at least 0.1). Each label reads its own gridline's value:
// where the usual texts of two gridlines read alike, all take as many digits as tell them apart;
// the zero line keeps the usual text of 0.
QStringList buildScaleLegendLabels(const ScaleLabelFormatter& formatter, double maximum);

// The five scale labels of the network chart, top to bottom: the outbound scale, its half, 0 at
// the midline, then the inbound half and scale; written as buildScaleLegendLabels writes them.
QStringList buildDivergingScaleLegendLabels(double maximum);

}  // namespace kestrune::app
