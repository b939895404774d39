/*
 * Builds the chart rows of the inspector. A metric row uses ordinary layouts: a label and a
 * right-aligned value above a scale column and a history chart. The network row places its
 * children by hand. It paints a title line that flows and wraps three entries: the label, the
 * outbound legend and the inbound legend. The chart sits below that title, at a height worked out
 * for the current width. heightForWidth, placeChart and paintEvent all go through layoutTitle, so
 * reported height, chart position and painted title agree.
 */
#include "app/screens/process_explorer_screen/inspector/graph_rows.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/screens/process_explorer_screen/inspector/chart_geometry.h"
#include "app/screens/process_explorer_screen/inspector/history_charts.h"
#include "app/theme/styled_widget.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

constexpr int kMetricChartHeight = 42;
constexpr int kNetworkChartHeight = 56;
constexpr int kTitleGap = 6;
constexpr int kScaleGap = 6;
constexpr double kEntryGap = 12;

TextStyle titleStyle(const QWidget* widget) {
  return KestruneType::ui(paletteFor(widget).textSecondary, 12, 600);
}

TextStyle legendStyle(const QWidget* widget) {
  return KestruneType::mono(paletteFor(widget).textSecondary, 11, 500);
}

}  // namespace

MetricGraphRow::MetricGraphRow(QWidget* parent)
    : QWidget(parent),
      label_(new QLabel(this)),
      value_(new QLabel(this)),
      scale_(new ScaleLabelColumn(this)),
      chart_(new MetricHistoryChart(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kTitleGap);
  auto* title = new QHBoxLayout;
  title->setSpacing(8);
  // Plain text, so the label and value are never interpreted as rich text markup.
  label_->setTextFormat(Qt::PlainText);
  value_->setTextFormat(Qt::PlainText);
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  title->addWidget(label_, 1);
  title->addWidget(value_);
  layout->addLayout(title);
  auto* area = new QHBoxLayout;
  area->setSpacing(kScaleGap);
  scale_->setFixedHeight(kMetricChartHeight);
  chart_->setFixedHeight(kMetricChartHeight);
  area->addWidget(scale_);
  area->addWidget(chart_, 1);
  layout->addLayout(area);
}

void MetricGraphRow::setData(const QString& label, const QString& valueText,
                             const QList<double>& samples, double scaleMax,
                             const ScaleLabelFormatter& labelFormatter) {
  // Texts are only set when they differ, which avoids needless relayouts on repeated refreshes.
  if (label_->text() != label) label_->setText(label);
  if (value_->text() != valueText) value_->setText(valueText);
  // Scale labels and samples are passed on every call; the column and chart ignore input equal to
  // what they already hold.
  scale_->setLabels(buildScaleLegendLabels(labelFormatter, scaleMax));
  chart_->setData(samples, scaleMax);
}

QString MetricGraphRow::labelText() const {
  return label_->text();
}

QString MetricGraphRow::valueText() const {
  return value_->text();
}

const QStringList& MetricGraphRow::scaleLabels() const {
  return scale_->labels();
}

bool MetricGraphRow::event(QEvent* event) {
  // Styles are applied in response to a theme event, not in the constructor.
  if (isThemeEvent(event)) {
    const KestrunePalette& palette = paletteFor(this);
    applyTextStyle(label_, titleStyle(this));
    applyTextStyle(value_, KestruneType::mono(palette.textPrimary, 12, 700));
  }
  return QWidget::event(event);
}

void NetworkLegendDot::paint(QPainter& painter, double x, double centreY) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(x, centreY - kDiameter / 2, kDiameter, kDiameter));
  painter.restore();
}

NetworkThroughputGraphRow::NetworkThroughputGraphRow(QWidget* parent)
    : QWidget(parent),
      scale_(new ScaleLabelColumn(this)),
      chart_(new NetworkThroughputChart(this)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Height for width lets the parent layout give the row more height when the title wraps onto
  // more lines.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Only the scale column's height is fixed here; placeChart sets its position and the chart's
  // geometry.
  scale_->setFixedHeight(kNetworkChartHeight);
}

void NetworkThroughputGraphRow::setData(const QString& label, double inboundRate,
                                        double outboundRate, const QList<double>& inbound,
                                        const QList<double>& outbound) {
  // Both directions share one scale, taken by sampleMax over the two series joined and the larger
  // current rate.
  const double scale = sampleMax(inbound + outbound, std::max(inboundRate, outboundRate));
  scale_->setLabels(buildDivergingScaleLegendLabels(scale));
  chart_->setData(inbound, outbound, scale);
  // The scale and chart are updated on every call; the title is only relaid out when the label or
  // a rate changed.
  if (label == label_ && inboundRate == inboundRate_ && outboundRate == outboundRate_) return;
  // Only a label change asks the parent for a new height; placeChart then moves the chart below
  // the title as laid out at the current width.
  const bool relayout = label != label_;
  label_ = label;
  inboundRate_ = inboundRate;
  outboundRate_ = outboundRate;
  if (relayout) updateGeometry();
  placeChart();
  update();
}

QStringList NetworkThroughputGraphRow::legendTexts() const {
  return {tx(this, "Network Out %1", "Netzwerk Ausgang %1").arg(formatRate(outboundRate_)),
          tx(this, "Network In %1", "Netzwerk Eingang %1").arg(formatRate(inboundRate_))};
}

const QStringList& NetworkThroughputGraphRow::scaleLabels() const {
  return scale_->labels();
}

std::vector<NetworkThroughputGraphRow::TitleEntry> NetworkThroughputGraphRow::titleEntries() const {
  const KestrunePalette& palette = paletteFor(this);
  const QStringList legend = legendTexts();
  // The order is label, outbound in accent, then inbound in green, matching the bar colours of
  // NetworkThroughputChart; an invalid colour marks the label.
  return {{label_, QColor()}, {legend[0], palette.accent}, {legend[1], palette.positiveGreen}};
}

double NetworkThroughputGraphRow::layoutTitle(double width, std::vector<QRectF>* rects) const {
  const QFontMetricsF title(titleStyle(this).font);
  const QFontMetricsF legend(legendStyle(this).font);
  // One line height fits both fonts, so every title line is the same height whichever entries it
  // holds.
  const double lineHeight = std::max(title.height(), legend.height());
  double x = 0;
  double y = 0;
  bool first = true;
  for (const TitleEntry& entry : titleEntries()) {
    const QFontMetricsF& metrics = entry.colour.isValid() ? legend : title;
    double w = metrics.horizontalAdvance(entry.text);
    if (entry.colour.isValid()) w += NetworkLegendDot::kDiameter + NetworkLegendDot::kGap;
    // An entry that does not fit on the line moves to the next one.
    if (!first && x + kEntryGap + w > width) {
      x = 0;
      y += lineHeight + 2;
    } else if (!first) {
      x += kEntryGap;
    }
    // The rect is clamped to the room left on the line, so paintEvent elides an entry that is
    // wider than that room.
    if (rects) rects->push_back(QRectF(x, y, std::min(w, width - x), lineHeight));
    x += w;
    first = false;
  }
  return y + lineHeight;
}

int NetworkThroughputGraphRow::heightForWidth(int width) const {
  // Title height rounded up, then the 6-px gap and the 56-px chart.
  return static_cast<int>(std::ceil(layoutTitle(width, nullptr))) + kTitleGap + kNetworkChartHeight;
}

QSize NetworkThroughputGraphRow::sizeHint() const {
  // 240 is a nominal width used only to give the hint a height.
  return {240, heightForWidth(240)};
}

void NetworkThroughputGraphRow::placeChart() {
  // Uses the same rounding as heightForWidth, so the chart's top matches the height reserved for
  // the title.
  const int top = static_cast<int>(std::ceil(layoutTitle(width(), nullptr))) + kTitleGap;
  scale_->setGeometry(0, top, scale_->width(), kNetworkChartHeight);
  const int left = scale_->width() + kScaleGap;
  // The chart takes the remaining width right of the scale column and its gap, never a negative
  // width.
  chart_->setGeometry(left, top, std::max(0, width() - left), kNetworkChartHeight);
}

void NetworkThroughputGraphRow::resizeEvent(QResizeEvent* event) {
  placeChart();
  QWidget::resizeEvent(event);
}

void NetworkThroughputGraphRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  std::vector<QRectF> rects;
  layoutTitle(width(), &rects);
  const std::vector<TitleEntry> entries = titleEntries();
  const TextStyle title = titleStyle(this);
  const TextStyle legend = legendStyle(this);
  for (std::size_t i = 0; i < entries.size() && i < rects.size(); ++i) {
    QRectF rect = rects[i];
    const TextStyle& style = entries[i].colour.isValid() ? legend : title;
    if (entries[i].colour.isValid()) {
      NetworkLegendDot{entries[i].colour}.paint(painter, rect.left(), rect.center().y());
      // The dot is drawn at the rect's left edge, centred vertically, and the text starts after
      // the dot and its gap.
      rect.setLeft(rect.left() + NetworkLegendDot::kDiameter + NetworkLegendDot::kGap);
    }
    painter.setFont(style.font);
    painter.setPen(style.color);
    const QString text =
        QFontMetricsF(style.font).elidedText(entries[i].text, Qt::ElideRight, rect.width() + 1);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
  }
}

bool NetworkThroughputGraphRow::event(QEvent* event) {
  // A locale change alters the translated legend texts and a theme change alters fonts, so both
  // can change the title's wrapping and height.
  if (isThemeEvent(event) || event->type() == QEvent::LocaleChange) {
    updateGeometry();
    placeChart();
    update();
  }
  return QWidget::event(event);
}

}  // namespace kestrune::app
