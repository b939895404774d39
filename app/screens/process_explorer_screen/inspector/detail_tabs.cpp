/*
 * Hosts four of the inspector's tabs and the comparisons that let two of them skip a rebuild.
 * DetailsTab and NetworkTab are stacked widgets that show a placeholder StateTab until the view
 * has a record, then fill their DetailList on every setData. ThreadsTab and FilesAndSocketsTab
 * share SectionListTab, which holds an item builder and a content comparison and rebuilds only
 * when a new view differs in the sections it lists. Every tab rebuilds on a locale change, so its
 * labels follow the language.
 */
#include "app/screens/process_explorer_screen/inspector/detail_tabs.h"

#include <QEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/inspector/detail_list.h"
#include "app/screens/process_explorer_screen/inspector/detail_tab_items.h"
#include "app/screens/process_explorer_screen/inspector/graph_rows.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"

namespace kestrune::app {
namespace {

// The tab texts shown while nothing is selected; the same words in both languages.
InspectorSectionState selectState(const char* text) {
  // The text goes straight to Latin-1 without tx, since it reads the same in both languages.
  return {InspectorAvailability::unavailable, QString::fromLatin1(text)};
}

// Each overload compares exactly the fields that the tab item builders read, so "same" means the
// tab would show the same rows.
bool same(const FileDescriptorInfo& a, const FileDescriptorInfo& b) {
  return a.fd == b.fd && a.fdType == b.fdType && a.description == b.description;
}

bool same(const NetworkEndpointInfo& a, const NetworkEndpointInfo& b) {
  return a.protocol == b.protocol && a.localAddress == b.localAddress &&
         a.localPort == b.localPort && a.localEstimated == b.localEstimated &&
         a.remoteAddress == b.remoteAddress && a.remotePort == b.remotePort &&
         a.remoteEstimated == b.remoteEstimated && a.connectionState == b.connectionState;
}

// The bitwise comparison also treats 0.0 and -0.0 as different, so such a change counts as new
// content and rebuilds the tab.
bool same(const ThreadInfo& a, const ThreadInfo& b) {
  // Shares compare bit for bit, so a NaN share that stays NaN counts as unchanged.
  return a.tid == b.tid && std::memcmp(&a.cpuPercent, &b.cpuPercent, sizeof(double)) == 0 &&
         a.cpuEstimated == b.cpuEstimated && a.runState == b.runState;
}

// Summaries match when both are absent, or both are present with equal counts. The four-iterator
// std::equal returns false for thread lists of different lengths.
bool same(const ThreadInspectionInfo& a, const ThreadInspectionInfo& b) {
  const bool summaries =
      a.taskSummary.has_value() == b.taskSummary.has_value() &&
      (!a.taskSummary || (a.taskSummary->threadCount == b.taskSummary->threadCount &&
                          a.taskSummary->machSyscallCount == b.taskSummary->machSyscallCount));
  return summaries &&
         std::equal(a.threads.begin(), a.threads.end(), b.threads.begin(), b.threads.end(),
                    [](const ThreadInfo& x, const ThreadInfo& y) { return same(x, y); });
}

// The lambda makes each element's comparison resolve to the matching `same` overload.
template <typename T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const T& x, const T& y) { return same(x, y); });
}

// Different variant alternatives never match. Two available sections compare their values. Other
// alternatives compare their `reason` field, or an empty string when the alternative has none, so
// two alternatives of the same kind without a reason are equal.
template <typename T>
bool same(const ProcessDetailSection<T>& a, const ProcessDetailSection<T>& b) {
  if (a.index() != b.index()) return false;
  if (const auto* available = std::get_if<ProcessDetailAvailable<T>>(&a)) {
    return same(available->value, std::get<ProcessDetailAvailable<T>>(b).value);
  }
  const auto reason = [](const auto& section) {
    return std::visit(
        [](const auto& v) -> QString {
          if constexpr (requires { v.reason; }) {
            return v.reason;
          } else {
            return QString();
          }
        },
        section);
  };
  return reason(a) == reason(b);
}

bool same(const InspectorSectionState& a, const InspectorSectionState& b) {
  return a.availability == b.availability && a.stateMessage == b.stateMessage;
}

}  // namespace

// `!a != !b` is true when exactly one view has processDetail. After that check, the views match if
// neither has detail, if both share the same detail object, or if their threads sections compare
// equal.
bool sameThreadsContent(const ProcessInspectorView& a, const ProcessInspectorView& b) {
  if (!same(a.threadsState, b.threadsState) || !a.processDetail != !b.processDetail) return false;
  return !a.processDetail || a.processDetail == b.processDetail ||
         same(a.processDetail->threads, b.processDetail->threads);
}

// Works like sameThreadsContent, but both the files and the sockets sections, and both of their
// states, must match.
bool sameFilesAndSocketsContent(const ProcessInspectorView& a, const ProcessInspectorView& b) {
  if (!same(a.filesState, b.filesState) || !same(a.socketsState, b.socketsState) ||
      !a.processDetail != !b.processDetail) {
    return false;
  }
  return !a.processDetail || a.processDetail == b.processDetail ||
         (same(a.processDetail->files, b.processDetail->files) &&
          same(a.processDetail->sockets, b.processDetail->sockets));
}

DetailsTab::DetailsTab(QWidget* parent)
    : QStackedWidget(parent),
      stateTab_(new StateTab(selectState("Select a process to inspect it."))),
      list_(new DetailList) {
  addWidget(stateTab_);
  addWidget(list_);
}

// This tab does not compare views, so every call rebuilds. A change of privacyMode alone therefore
// still reaches the rows.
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
  list_->setItems(detailsTabItems(*view_, privacyMode_, localizationOf(this)));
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
  list_->setItems(networkTabItems(*view_->record, localizationOf(this)));
  // The divider's parent is the trailing container built in the constructor, because the layout
  // reparents the widgets added to it.
  QWidget* trailing = divider_->parentWidget();
  // The divider and the chart are hidden together when there is no tree row.
  trailing->setVisible(row_.has_value());
  if (row_) {
    // The chart plots the tree-wide rates and histories from the row, while the rows above show
    // the process's own rates.
    graph_->setData(tx(this, "Network", "Netzwerk"), row_->treeNetworkInBytesPerSecond,
                    row_->treeNetworkOutBytesPerSecond, row_->history(HistoryKind::treeNetworkIn),
                    row_->history(HistoryKind::treeNetworkOut));
  }
  setCurrentWidget(list_);
}

void NetworkTab::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) refresh();
  QStackedWidget::changeEvent(event);
}

// The builder maps a view to items, and sameContent decides whether two views would list the same
// items.
SectionListTab::SectionListTab(Builder builder, SameContent sameContent, QWidget* parent)
    : QWidget(parent), builder_(builder), sameContent_(sameContent), list_(new DetailList(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
}

void SectionListTab::setData(const ProcessInspectorViewPtr& view) {
  // Most polls bring a new view of the same detail: nothing to rebuild then.
  const bool unchanged = view_ && view && (view_ == view || sameContent_(*view_, *view));
  view_ = view;
  if (!unchanged) refresh();
}

void SectionListTab::refresh() {
  list_->setItems(view_ ? builder_(*view_, localizationOf(this)) : DetailItems{});
}

void SectionListTab::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) refresh();
  QWidget::changeEvent(event);
}

// Threads uses threadsTabItems with sameThreadsContent, so a poll whose threads and state are
// unchanged keeps the list as it is.
ThreadsTab::ThreadsTab(QWidget* parent)
    : SectionListTab(&threadsTabItems, &sameThreadsContent, parent) {}

FilesAndSocketsTab::FilesAndSocketsTab(QWidget* parent)
    : SectionListTab(&filesAndSocketsTabItems, &sameFilesAndSocketsContent, parent) {}

}  // namespace kestrune::app
