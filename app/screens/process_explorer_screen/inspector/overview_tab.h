#pragma once

// The inspector's first tab: CPU, memory, GPU and network of the selected process or of its whole
// subtree, as cards and 60-sample history charts.

#include <QStackedWidget>
#include <array>
#include <optional>

#include "app/services/process_tree_view.h"

class QGridLayout;
class QScrollArea;

namespace kestrune::app {

class InspectorMetricCard;
class MetricGraphRow;
class NetworkThroughputGraphRow;
class StateTab;

// Whether the overview shows the subtree's sums or the process's own values.
enum class MetricScope { tree, process };

// The values the overview shows for one scope.
struct OverviewValues {
  double cpu = 0;
  double gpu = 0;
  std::int64_t rss = 0;
  double inboundRate = 0;
  double outboundRate = 0;
  QList<double> cpuHistory;
  QList<double> gpuHistory;
  QList<double> rssHistory;
  QList<double> inboundHistory;
  QList<double> outboundHistory;
};

// The values of `scope`: the row's subtree sums and histories for `tree`, the record's own values
// and the row's own histories for `process` (no histories without a row).
OverviewValues overviewValues(const ProcessRecord& record, const ProcessTreeRow* row,
                              MetricScope scope);

// Cards, the scope switch (only with a row), the descendants card and the charts.
class OverviewTab : public QStackedWidget {
  Q_OBJECT

 public:
  explicit OverviewTab(QWidget* parent = nullptr);

  void setData(const ProcessInspectorViewPtr& view, const std::optional<ProcessTreeRow>& row);

  // The chosen scope (`tree` whenever the tab's content is shown anew; never stored) and the one
  // in effect.
  MetricScope scope() const { return scope_; }
  void setScope(MetricScope scope);
  MetricScope effectiveScope() const;

  StateTab* stateTab() const { return stateTab_; }
  QWidget* scopeSwitch() const { return scopeSwitch_; }
  // The four cards in order CPU, RSS, GPU, Net In.
  const std::array<InspectorMetricCard*, 4>& cards() const { return cards_; }
  InspectorMetricCard* descendantsCard() const { return descendants_; }
  MetricGraphRow* cpuGraph() const { return cpuGraph_; }
  MetricGraphRow* rssGraph() const { return rssGraph_; }
  MetricGraphRow* gpuGraph() const { return gpuGraph_; }
  NetworkThroughputGraphRow* networkGraph() const { return networkGraph_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  // Back to `tree` without redrawing.
  void resetScope();
  void buildScopeSwitch();
  void applyScopeTexts();

  ProcessInspectorViewPtr view_;
  std::optional<ProcessTreeRow> row_;
  MetricScope scope_ = MetricScope::tree;
  StateTab* stateTab_;
  QScrollArea* content_;
  QWidget* scopeSwitch_ = nullptr;
  std::array<InspectorMetricCard*, 4> cards_{};
  InspectorMetricCard* descendants_;
  MetricGraphRow* cpuGraph_;
  MetricGraphRow* rssGraph_;
  MetricGraphRow* gpuGraph_;
  NetworkThroughputGraphRow* networkGraph_;
};

}  // namespace kestrune::app
