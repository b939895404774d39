#pragma once

// The inspector's history charts: bars of the last 60 samples of one metric, the network chart with
// sending above and receiving below one midline, and the column of scale labels beside them.

#include <QList>
#include <QStringList>
#include <QWidget>

namespace kestrune::app {

// Whether two sample lists are the same list object (the published histories are shared, so a new
// poll brings a new one).
bool sameSamples(const QList<double>& a, const QList<double>& b);

// Bars of a metric history on the graph surface; the newest bar in the accent colour.
class MetricHistoryChart : public QWidget {
  Q_OBJECT

 public:
  explicit MetricHistoryChart(QWidget* parent = nullptr);

  // Takes new samples and scale; repaints only when either differs from what is shown.
  void setData(const QList<double>& samples, double scaleMax);
  const QList<double>& samples() const { return samples_; }
  double scaleMax() const { return scaleMax_; }
  // How many times the chart has painted itself.
  int paintCount() const { return paintCount_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QList<double> samples_;
  double scaleMax_ = 0;
  int paintCount_ = 0;
};

// Outbound bars above and inbound bars below a midline, sharing one scale.
class NetworkThroughputChart : public QWidget {
  Q_OBJECT

 public:
  explicit NetworkThroughputChart(QWidget* parent = nullptr);

  // Takes new samples and scale; repaints only when something differs from what is shown.
  void setData(const QList<double>& inbound, const QList<double>& outbound, double scaleMax);
  double scaleMax() const { return scaleMax_; }
  int paintCount() const { return paintCount_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QList<double> inbound_;
  QList<double> outbound_;
  double scaleMax_ = 0;
  int paintCount_ = 0;
};

// The scale labels of a chart, top to bottom, right-aligned in a 44-px column and spread over its
// height, in a monospaced font shrunk until the widest label fits.
class ScaleLabelColumn : public QWidget {
  Q_OBJECT

 public:
  explicit ScaleLabelColumn(QWidget* parent = nullptr);

  void setLabels(const QStringList& labels);
  const QStringList& labels() const { return labels_; }
  // The pixel size the labels are drawn at.
  int fontPixelSize() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QFont fittedFont() const;

  QStringList labels_;
};

}  // namespace kestrune::app
