/*
 * Paints the inspector's history charts and their scale labels. Each chart keeps its samples and
 * scale maximum and repaints only when setData receives different data. The bar rectangles come
 * from the chart geometry helpers, and the colours from the theme palette at paint time. The scale
 * column has a fixed width, shrinks its font until the widest label fits and spreads the labels
 * evenly from top to bottom.
 */
#include "app/screens/process_explorer_screen/inspector/history_charts.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include "app/screens/process_explorer_screen/inspector/chart_geometry.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

constexpr double kBarOpacity = 0.55;
constexpr int kScaleColumnWidth = 44;

void paintSurface(QPainter& painter, const QWidget* widget) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(paletteFor(widget).graphSurface);
  // Antialiasing is on only for the rounded surface and off again for the bars, which are filled
  // as plain rectangles.
  painter.drawRoundedRect(QRectF(widget->rect()), 6, 6);
  painter.setRenderHint(QPainter::Antialiasing, false);
}

QColor withOpacity(QColor colour, double opacity) {
  // Scales the colour's existing alpha; an opaque colour at 0.55 ends up with alpha 0.55.
  colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
  return colour;
}

}  // namespace

bool sameSamples(const QList<double>& a, const QList<double>& b) {
  // Elements are never compared: two lists count as the same only if both are empty or they share
  // one buffer, as implicitly shared copies do. Equal values in separate buffers count as
  // different and cause a repaint.
  return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

MetricHistoryChart::MetricHistoryChart(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void MetricHistoryChart::setData(const QList<double>& samples, double scaleMax) {
  if (sameSamples(samples, samples_) && scaleMax == scaleMax_) return;
  samples_ = samples;
  scaleMax_ = scaleMax;
  update();
}

void MetricHistoryChart::paintEvent(QPaintEvent*) {
  // paintCount_ counts every paint of this chart.
  ++paintCount_;
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  paintSurface(painter, this);
  const QColor bar = withOpacity(palette.positiveGreen, kBarOpacity);
  for (const HistoryBar& b : historyBarRects(samples_, scaleMax_, QSizeF(size()))) {
    // The latest sample is drawn in the accent colour, earlier ones in translucent green.
    painter.fillRect(b.rect, b.latest ? palette.accent : bar);
  }
}

void MetricHistoryChart::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

NetworkThroughputChart::NetworkThroughputChart(QWidget* parent) : QWidget(parent) {}

void NetworkThroughputChart::setData(const QList<double>& inbound, const QList<double>& outbound,
                                     double scaleMax) {
  if (sameSamples(inbound, inbound_) && sameSamples(outbound, outbound_) && scaleMax == scaleMax_)
    return;
  inbound_ = inbound;
  outbound_ = outbound;
  scaleMax_ = scaleMax;
  update();
}

void NetworkThroughputChart::paintEvent(QPaintEvent*) {
  ++paintCount_;
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  paintSurface(painter, this);
  const ThroughputGeometry geometry =
      throughputBarRects(inbound_, outbound_, scaleMax_, QSizeF(size()));
  // With an empty midline nothing but the surface is drawn.
  if (geometry.midline.isEmpty()) return;
  painter.fillRect(geometry.midline, palette.strongLine);
  const QColor out = withOpacity(palette.accent, kBarOpacity);
  const QColor in = withOpacity(palette.positiveGreen, kBarOpacity);
  for (const ThroughputBar& b : geometry.bars) {
    // The latest bar of either direction is amber; otherwise outbound uses the accent colour and
    // inbound uses green.
    painter.fillRect(b.rect, b.latest ? palette.warningAmber : (b.outbound ? out : in));
  }
}

void NetworkThroughputChart::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

ScaleLabelColumn::ScaleLabelColumn(QWidget* parent) : QWidget(parent) {
  setFixedWidth(kScaleColumnWidth);
}

void ScaleLabelColumn::setLabels(const QStringList& labels) {
  if (labels == labels_) return;
  labels_ = labels;
  update();
}

QFont ScaleLabelColumn::fittedFont() const {
  QFont font = KestruneType::mono(paletteFor(this).textMuted, 9, 500).font;
  // Shrink a pixel at a time until the widest label fits the column (never below 6 px).
  for (int size = 9; size >= 6; --size) {
    font.setPixelSize(size);
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString& label : labels_)
      widest = std::max(widest, metrics.horizontalAdvance(label));
    if (widest <= kScaleColumnWidth - 2) break;
  }
  return font;
}

int ScaleLabelColumn::fontPixelSize() const {
  return fittedFont().pixelSize();
}

void ScaleLabelColumn::paintEvent(QPaintEvent*) {
  if (labels_.isEmpty()) return;
  QPainter painter(this);
  const QFont font = fittedFont();
  painter.setFont(font);
  painter.setPen(paletteFor(this).textMuted);
  const QFontMetricsF metrics(font);
  const double lineHeight = metrics.height();
  const double usable = std::max(0.0, height() - lineHeight);
  const auto count = labels_.size();
  for (qsizetype i = 0; i < count; ++i) {
    const double top =
        count == 1 ? 0 : usable * static_cast<double>(i) / static_cast<double>(count - 1);
    // The 2-px right margin matches the width allowed in fittedFont.
    painter.drawText(QRectF(0, top, width() - 2, lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                     labels_[i]);
  }
}

void ScaleLabelColumn::changeEvent(QEvent* event) {
  // Colours and font come from the palette at paint time, so a palette change only needs a
  // repaint.
  if (event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

}  // namespace kestrune::app
