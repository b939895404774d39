#include "app/screens/process_explorer_screen/inspector/detail_tabs.h"

#include <QEvent>
#include <QVBoxLayout>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/inspector/detail_list.h"
#include "app/screens/process_explorer_screen/inspector/detail_tab_items.h"
#include "app/screens/process_explorer_screen/inspector/graph_rows.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"

namespace kestrune::app {
namespace {

// The tab texts shown while nothing is selected; the same words in both languages.
InspectorSectionState selectState(const char* text) {
  return {InspectorAvailability::unavailable, QString::fromLatin1(text)};
}

}  // namespace

AppLocalization languageOf(const QWidget* widget) {
  return isEnglish(widget) ? AppLocalization::english : AppLocalization::german;
}

DetailsTab::DetailsTab(QWidget* parent)
    : QStackedWidget(parent),
      stateTab_(new StateTab(selectState("Select a process to inspect it."))),
      list_(new DetailList) {
  addWidget(stateTab_);
  addWidget(list_);
}

void DetailsTab::setData(const ProcessInspectorViewPtr& view, bool privacyMode) {
  view_ = view;
  privacyMode_ = privacyMode;
  refresh();
}

void DetailsTab::refresh() {
  if (!view_ || !view_->record) {
    setCurrentWidget(stateTab_);
    return;
  }
  list_->setItems(detailsTabItems(*view_, privacyMode_, languageOf(this)));
  setCurrentWidget(list_);
}

void DetailsTab::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) refresh();
  QStackedWidget::changeEvent(event);
}

NetworkTab::NetworkTab(QWidget* parent)
    : QStackedWidget(parent),
      stateTab_(new StateTab(selectState("Select a process to inspect network throughput."))),
      list_(new DetailList),
      divider_(new DetailDivider),
      graph_(new NetworkThroughputGraphRow) {
  // The chart follows the rows in the same scrolling column.
  auto* trailing = new QWidget;
  auto* layout = new QVBoxLayout(trailing);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(divider_);
  layout->addWidget(graph_);
  list_->setTrailingWidget(trailing);
  addWidget(stateTab_);
  addWidget(list_);
}

void NetworkTab::setData(const ProcessInspectorViewPtr& view,
                         const std::optional<ProcessTreeRow>& row) {
  view_ = view;
  row_ = row;
  refresh();
}

void NetworkTab::refresh() {
  if (!view_ || !view_->record) {
    setCurrentWidget(stateTab_);
    return;
  }
  list_->setItems(networkTabItems(*view_->record, languageOf(this)));
  QWidget* trailing = divider_->parentWidget();
  trailing->setVisible(row_.has_value());
  if (row_) {
    graph_->setData(tx(this, "Network", "Netzwerk"), row_->treeNetworkInBytesPerSecond,
                    row_->treeNetworkOutBytesPerSecond, row_->treeNetworkInHistory,
                    row_->treeNetworkOutHistory);
  }
  setCurrentWidget(list_);
}

void NetworkTab::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) refresh();
  QStackedWidget::changeEvent(event);
}

SectionListTab::SectionListTab(Builder builder, QWidget* parent)
    : QWidget(parent), builder_(builder), list_(new DetailList(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
}

void SectionListTab::setData(const ProcessInspectorViewPtr& view) {
  view_ = view;
  refresh();
}

void SectionListTab::refresh() {
  list_->setItems(view_ ? builder_(*view_, languageOf(this)) : DetailItems{});
}

void SectionListTab::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) refresh();
  QWidget::changeEvent(event);
}

ThreadsTab::ThreadsTab(QWidget* parent) : SectionListTab(&threadsTabItems, parent) {}

FilesAndSocketsTab::FilesAndSocketsTab(QWidget* parent)
    : SectionListTab(&filesAndSocketsTabItems, parent) {}

}  // namespace kestrune::app
