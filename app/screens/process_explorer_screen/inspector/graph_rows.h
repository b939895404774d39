#pragma once

// The overview's chart rows: a title line over a scale column and a history chart.

#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "app/screens/process_explorer_screen/inspector/chart_geometry.h"

class QLabel;

namespace kestrune::app {

class MetricHistoryChart;
class NetworkThroughputChart;
class ScaleLabelColumn;

// A metric's title and current value over its scale labels and 42-px history chart.
class MetricGraphRow : public QWidget {
  Q_OBJECT

 public:
  explicit MetricGraphRow(QWidget* parent = nullptr);

  // Shows the row; the scale labels are `labelFormatter`'s texts of the gridlines of `scaleMax`.
  void setData(const QString& label, const QString& valueText, const QList<double>& samples,
               double scaleMax, const ScaleLabelFormatter& labelFormatter);
  QString labelText() const;
  QString valueText() const;
  const QStringList& scaleLabels() const;
  MetricHistoryChart* chart() const { return chart_; }

 protected:
  bool event(QEvent* event) override;

 private:
  QLabel* label_;
  QLabel* value_;
  ScaleLabelColumn* scale_;
  MetricHistoryChart* chart_;
};

// A legend dot: a filled circle 7 across with a gap of 4 behind it.
struct NetworkLegendDot {
  static constexpr double kDiameter = 7;
  static constexpr double kGap = 4;
  QColor colour;

  // Paints the dot with its left edge at `x`, centred on `centreY`.
  void paint(QPainter& painter, double x, double centreY) const;
};

// The network's title line with its legend (outbound then inbound rate) over the diverging scale
// and the 56-px throughput chart.
class NetworkThroughputGraphRow : public QWidget {
  Q_OBJECT

 public:
  explicit NetworkThroughputGraphRow(QWidget* parent = nullptr);

  void setData(const QString& label, double inboundRate, double outboundRate,
               const QList<double>& inbound, const QList<double>& outbound);
  QString labelText() const { return label_; }
  // The two legend entries as shown: outbound first.
  QStringList legendTexts() const;
  const QStringList& scaleLabels() const;
  NetworkThroughputChart* chart() const { return chart_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct TitleEntry {
    QString text;
    QColor colour;  // invalid for the row label
  };
  std::vector<TitleEntry> titleEntries() const;
  // Lays the title entries out in lines of `width`; returns the title's height and each entry's
  // rect.
  double layoutTitle(double width, std::vector<QRectF>* rects) const;
  void placeChart();

  QString label_;
  double inboundRate_ = 0;
  double outboundRate_ = 0;
  ScaleLabelColumn* scale_;
  NetworkThroughputChart* chart_;
};

}  // namespace kestrune::app
