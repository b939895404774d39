/*
 * Fills the inspector's overview page: four metric cards, a descendants card and four history
 * graphs, with a switch between the process alone and its whole subtree. overviewValues picks the
 * figures and histories for a scope. refresh runs on every setData, scope change and locale
 * change, and writes those figures into the widgets. The stack shows a placeholder while there is
 * no process record and the content page otherwise. The scope starts over at tree when the content
 * comes back after the placeholder or when the tab is shown again.
 */
#include "app/screens/process_explorer_screen/inspector/overview_tab.h"

#include <QEvent>
#include <QGridLayout>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/components/ks_segmented_button.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/screens/process_explorer_screen/inspector/chart_geometry.h"
#include "app/screens/process_explorer_screen/inspector/graph_rows.h"
#include "app/screens/process_explorer_screen/inspector/metric_card.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"

namespace kestrune::app {
namespace {

constexpr double kCpuWarning = 50;

}  // namespace

// Subtree totals and histories exist only on a tree row, so tree scope needs a row. Otherwise the
// figures come from the record, and the histories come from the row when there is one and stay at
// their defaults when there is none.
OverviewValues overviewValues(const ProcessRecord& record, const ProcessTreeRow* row,
                              MetricScope scope) {
  OverviewValues v;
  if (scope == MetricScope::tree && row) {
    // Aggregate initialisation: the values must follow the field order of OverviewValues.
    v = {row->treeCpuUsage,
         row->treeGpuUsage,
         row->treeRssBytes,
         row->treeNetworkInBytesPerSecond,
         row->treeNetworkOutBytesPerSecond,
         row->history(HistoryKind::treeCpu),
         row->history(HistoryKind::treeGpu),
         row->history(HistoryKind::treeRss),
         row->history(HistoryKind::treeNetworkIn),
         row->history(HistoryKind::treeNetworkOut)};
    return v;
  }
  v.cpu = record.cpuUsage;
  v.gpu = record.gpuUsage;
  v.rss = record.rssBytes;
  v.inboundRate = record.networkInBytesPerSecond;
  v.outboundRate = record.networkOutBytesPerSecond;
  if (row) {
    v.cpuHistory = row->history(HistoryKind::cpu);
    v.gpuHistory = row->history(HistoryKind::gpu);
    v.rssHistory = row->history(HistoryKind::rss);
    v.inboundHistory = row->history(HistoryKind::networkIn);
    v.outboundHistory = row->history(HistoryKind::networkOut);
  }
  return v;
}

OverviewTab::OverviewTab(QWidget* parent)
    : QStackedWidget(parent),
      stateTab_(new StateTab(
          {InspectorAvailability::unavailable, QStringLiteral("Select a process to inspect it.")})),
      content_(new QScrollArea),
      descendants_(new InspectorMetricCard),
      cpuGraph_(new MetricGraphRow),
      rssGraph_(new MetricGraphRow),
      gpuGraph_(new MetricGraphRow),
      networkGraph_(new NetworkThroughputGraphRow) {
  content_->setFrameShape(QFrame::NoFrame);
  content_->setWidgetResizable(true);
  content_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_->viewport()->setAutoFillBackground(false);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(18, 18, 18, 18);
  layout->setSpacing(14);
  buildScopeSwitch();
  layout->addWidget(scopeSwitch_, 0, Qt::AlignLeft);
  auto* grid = new QGridLayout;
  grid->setSpacing(10);
  // Card i goes to row i/2 and column i%2: cards 0 and 1 (CPU, RSS) on row 0, cards 2 and 3 (GPU,
  // Net In) on row 1. The descendants card takes row 2, column 0.
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    cards_[i] = new InspectorMetricCard;
    grid->addWidget(cards_[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
  }
  grid->addWidget(descendants_, 2, 0);
  layout->addLayout(grid);
  for (QWidget* graph : {static_cast<QWidget*>(cpuGraph_), static_cast<QWidget*>(rssGraph_),
                         static_cast<QWidget*>(gpuGraph_), static_cast<QWidget*>(networkGraph_)}) {
    layout->addWidget(graph);
  }
  layout->addStretch(1);
  content_->setWidget(column);
  // The pane paints its surface; the scroll area would fill the column with the window colour.
  column->setAutoFillBackground(false);
  addWidget(stateTab_);
  addWidget(content_);
}

void OverviewTab::setData(const ProcessInspectorViewPtr& view,
                          const std::optional<ProcessTreeRow>& row) {
  view_ = view;
  row_ = row;
  refresh();
}

void OverviewTab::setScope(MetricScope scope) {
  // An unchanged scope returns early, so the button's own callback causes no second refresh.
  if (scope == scope_) return;
  scope_ = scope;
  static_cast<KsSegmentedButton*>(scopeSwitch_)->setSelected(static_cast<int>(scope_));
  refresh();
}

MetricScope OverviewTab::effectiveScope() const {
  // Tree applies only when there is a row. Without one, process figures are shown while scope_
  // stays tree, so the choice comes back once a row appears.
  return scope_ == MetricScope::tree && row_ ? MetricScope::tree : MetricScope::process;
}

// Only the scope and the switch change here; callers refresh afterwards.
void OverviewTab::resetScope() {
  if (scope_ == MetricScope::tree) return;
  scope_ = MetricScope::tree;
  static_cast<KsSegmentedButton*>(scopeSwitch_)->setSelected(static_cast<int>(scope_));
}

void OverviewTab::refresh() {
  if (!view_ || !view_->record) {
    setCurrentWidget(stateTab_);
    return;
  }
  // The cards and charts come back after the placeholder: they start over with the subtree.
  if (currentWidget() != content_) resetScope();
  const ProcessTreeRow* row = row_ ? &*row_ : nullptr;
  const OverviewValues v = overviewValues(*view_->record, row, effectiveScope());
  // The CPU card warns from 50 percent up: 50 warns, 49.9 does not.
  cards_[0]->setContent(QStringLiteral("CPU"), formatPercent(v.cpu), v.cpu >= kCpuWarning);
  cards_[1]->setContent(QStringLiteral("RSS"), formatBytes(v.rss), false);
  cards_[2]->setContent(QStringLiteral("GPU"), formatPercent(v.gpu), false);
  // The card is labelled as the inbound rate, so it shows exactly that rate.
  cards_[3]->setContent(tx(this, "Net In", "Netz Eingang"), formatRate(v.inboundRate), false);

  // Without a row there are no histories or subtree figures, so the switch, the descendants card
  // and the graphs are hidden, and only the four cards remain.
  scopeSwitch_->setVisible(row != nullptr);
  // The descendants card needs tree scope in effect and at least one descendant.
  const bool showDescendants =
      row && effectiveScope() == MetricScope::tree && row->descendantCount > 0;
  if (showDescendants) {
    descendants_->setContent(tx(this, "Descendants", "Nachkommen"),
                             QString::number(row->descendantCount), false);
  }
  descendants_->setVisible(showDescendants);
  for (QWidget* graph : {static_cast<QWidget*>(cpuGraph_), static_cast<QWidget*>(rssGraph_),
                         static_cast<QWidget*>(gpuGraph_), static_cast<QWidget*>(networkGraph_)}) {
    graph->setVisible(row != nullptr);
  }
  if (row) {
    // Each graph's scale comes from sampleMax over its history together with the current value.
    cpuGraph_->setData(QStringLiteral("CPU"), formatPercent(v.cpu), v.cpuHistory,
                       sampleMax(v.cpuHistory, v.cpu), &percentScaleLabel);
    // RSS arrives as a whole number of bytes; the scale is computed as a double.
    const double rss = static_cast<double>(v.rss);
    rssGraph_->setData(QStringLiteral("RSS"), formatBytes(v.rss), v.rssHistory,
                       sampleMax(v.rssHistory, rss), &bytesScaleLabel);
    gpuGraph_->setData(QStringLiteral("GPU"), formatPercent(v.gpu), v.gpuHistory,
                       sampleMax(v.gpuHistory, v.gpu), &percentScaleLabel);
    networkGraph_->setData(tx(this, "Network", "Netzwerk"), v.inboundRate, v.outboundRate,
                           v.inboundHistory, v.outboundHistory);
  }
  setCurrentWidget(content_);
}

void OverviewTab::buildScopeSwitch() {
  auto* button = new KsSegmentedButton;
  // The switch goes through setScope, which refreshes the page only when the scope really changes.
  button->setOnSelected(
      [this](const QVariant& value) { setScope(static_cast<MetricScope>(value.toInt())); });
  scopeSwitch_ = button;
  applyScopeTexts();
}

void OverviewTab::applyScopeTexts() {
  auto* button = static_cast<KsSegmentedButton*>(scopeSwitch_);
  // The label function calls tx each time it runs, so setting it again after a locale change
  // yields texts in the new language. Tree comes first, then process, and the current scope is
  // reselected afterwards.
  button->setLabelFunction([this](const QVariant& value) {
    return static_cast<MetricScope>(value.toInt()) == MetricScope::tree
               ? tx(this, "Tree", "Baum")
               : tx(this, "Process", "Prozess");
  });
  button->setValues({static_cast<int>(MetricScope::tree), static_cast<int>(MetricScope::process)});
  button->setSelected(static_cast<int>(scope_));
}

void OverviewTab::showEvent(QShowEvent* event) {
  // Shown again after another tab or a closed inspector (not a window coming back from the
  // taskbar): the scope starts over with the subtree.
  if (!event->spontaneous() && scope_ != MetricScope::tree) {
    resetScope();
    refresh();
  }
  QStackedWidget::showEvent(event);
}

void OverviewTab::changeEvent(QEvent* event) {
  // The switch labels and the card labels come from tx, so both are rebuilt.
  if (event->type() == QEvent::LocaleChange) {
    applyScopeTexts();
    refresh();
  }
  QStackedWidget::changeEvent(event);
}

}  // namespace kestrune::app
