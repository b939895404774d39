#include "app/screens/process_explorer_screen/inspector/chart_geometry.h"

#include <algorithm>
#include <cmath>

#include "app/screens/process_explorer_screen/display_formatting.h"

namespace kestrune::app {
namespace {

// The share of the scale that `sample` fills, 0..1; 0 for a sample that is not a number.
double fraction(double sample, double scale) {
  const double f = sample / scale;
  if (!(f > 0)) return 0;
  return std::min(f, 1.0);
}

struct Slots {
  double slot = 0;
  double barWidth = 0;
  int first = 0;
};

Slots slotsFor(double width, qsizetype count) {
  Slots s;
  s.slot = width / kHistorySlots;
  s.barWidth = std::max(0.7 * s.slot, 1.0);
  s.first =
      std::max(0, kHistorySlots - static_cast<int>(std::min<qsizetype>(count, kHistorySlots)));
  return s;
}

double effectiveScale(double scaleMax) {
  return scaleMax >= kMinimumScale ? scaleMax : kMinimumScale;
}

}  // namespace

std::vector<HistoryBar> historyBarRects(const QList<double>& samples, double scaleMax,
                                        QSizeF size) {
  std::vector<HistoryBar> bars;
  const double w = size.width();
  const double h = size.height();
  if (samples.isEmpty() || !(w > 0) || !(h > 0)) return bars;
  const double scale = effectiveScale(scaleMax);
  // A history holds at most 60 samples; a longer list shows its newest 60.
  const qsizetype skip = std::max<qsizetype>(0, samples.size() - kHistorySlots);
  const Slots s = slotsFor(w, samples.size());
  bars.reserve(static_cast<std::size_t>(samples.size() - skip));
  for (qsizetype i = skip; i < samples.size(); ++i) {
    const double height = fraction(samples[i], scale) * h;
    if (!(height > 0)) continue;
    const double x = static_cast<double>(s.first + (i - skip)) * s.slot + (s.slot - s.barWidth) / 2;
    bars.push_back({QRectF(x, h - height, s.barWidth, height), i == samples.size() - 1});
  }
  return bars;
}

ThroughputGeometry throughputBarRects(const QList<double>& inbound, const QList<double>& outbound,
                                      double scaleMax, QSizeF size) {
  ThroughputGeometry geometry;
  const double w = size.width();
  const double h = size.height();
  if ((inbound.isEmpty() && outbound.isEmpty()) || !(w > 0) || !(h > 0)) return geometry;
  const double scale = effectiveScale(scaleMax);
  const double mid = h / 2;
  geometry.midline = QRectF(0, mid - 0.5, w, 1);
  const qsizetype n = std::max(inbound.size(), outbound.size());
  const qsizetype skip = std::max<qsizetype>(0, n - kHistorySlots);
  const Slots s = slotsFor(w, n);
  for (qsizetype i = skip; i < n; ++i) {
    const double x = static_cast<double>(s.first + (i - skip)) * s.slot + (s.slot - s.barWidth) / 2;
    const bool latest = i == n - 1;
    const double up = fraction(i < outbound.size() ? outbound[i] : 0.0, scale) * mid;
    if (up > 0) geometry.bars.push_back({QRectF(x, mid - up, s.barWidth, up), true, latest});
    const double down = fraction(i < inbound.size() ? inbound[i] : 0.0, scale) * mid;
    if (down > 0) geometry.bars.push_back({QRectF(x, mid, s.barWidth, down), false, latest});
  }
  return geometry;
}

double sampleMax(const QList<double>& samples, double current) {
  double largest = kMinimumScale;
  for (double sample : samples) {
    if (std::isfinite(sample) && sample > largest) largest = sample;
  }
  if (std::isfinite(current) && current > largest) largest = current;
  return largest;
}

QStringList buildScaleLegendLabels(const std::function<QString(double)>& formatter,
                                   double maximum) {
  return {formatter(maximum), formatter(maximum * (2.0 / 3.0)), formatter(maximum * (1.0 / 3.0)),
          formatter(maximum * 0.0)};
}

QStringList buildDivergingScaleLegendLabels(double maximum) {
  const QString full = formatRate(maximum);
  const QString half = formatRate(maximum / 2);
  return {full, half, QStringLiteral("0"), half, full};
}

}  // namespace kestrune::app
