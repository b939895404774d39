#include "app/screens/process_explorer_screen/inspector/chart_geometry.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

// The most digits a scale label takes; the smallest scale needs two.
constexpr int kMostScaleDecimals = 6;

// The labels of gridlines at `values` (0 among them reads as the usual 0): the usual texts when
// they all differ, else the fewest digits after the point that tell them apart.
QStringList toldApart(const ScaleLabelFormatter& formatter, const QList<double>& values) {
  QStringList labels;
  for (int decimals = -1; decimals <= kMostScaleDecimals; ++decimals) {
    labels.clear();
    for (const double value : values) labels << formatter(value, value == 0 ? -1 : decimals);
    if (QSet<QString>(labels.begin(), labels.end()).size() == labels.size()) break;
  }
  return labels;
}

// A byte count or rate below 1 KB with `decimals` digits, else its usual text.
QString smallBytes(double bytes, int decimals, const QString& unit, const QString& usual) {
  if (decimals < 0 || !(std::fabs(bytes) < 1024)) return usual;
  return formatFixed(std::max(bytes, 0.0), decimals) + u' ' + unit;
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

QString percentScaleLabel(double percent, int decimals) {
  if (decimals < 0) return formatPercent(percent);
  return formatFixed(percent > 0 ? percent : 0.0, decimals) + u'%';
}

QString bytesScaleLabel(double bytes, int decimals) {
  // The nearest whole count, halves away from zero; counts past the largest one read as it.
  const QString usual = !(bytes >= 0.5) ? formatBytes(0)
                        : bytes >= 9e18 ? formatBytes(std::numeric_limits<std::int64_t>::max())
                                        : formatBytes(std::llround(bytes));
  return smallBytes(bytes, decimals, QStringLiteral("B"), usual);
}

QString rateScaleLabel(double bytesPerSecond, int decimals) {
  return smallBytes(bytesPerSecond, decimals, QStringLiteral("B/s"), formatRate(bytesPerSecond));
}

QStringList buildScaleLegendLabels(const ScaleLabelFormatter& formatter, double maximum) {
  const double scale = effectiveScale(maximum);
  return toldApart(formatter, {scale, scale * (2.0 / 3.0), scale * (1.0 / 3.0), 0.0});
}

QStringList buildDivergingScaleLegendLabels(double maximum) {
  const double scale = effectiveScale(maximum);
  const QStringList up = toldApart(&rateScaleLabel, {scale, scale / 2, 0.0});
  // The midline keeps its bare "0": the axis's zero, in no unit.
  return {up[0], up[1], QStringLiteral("0"), up[1], up[0]};
}

}  // namespace kestrune::app
