#pragma once

// Hand-made tree views and a recording process service for the explorer's widget tests. The
// double stands in only where a live system cannot hold the state (chosen failures, a snapshot
// without the process, exact rows); the end-to-end test uses the real service and core.

#include <QApplication>
#include <QCoreApplication>
#include <QFuture>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"
#include "app/services/app_update_service.h"
#include "app/services/process_service.h"
#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"
#include "app/utils/async.h"
#include "app/utils/errors.h"
#include "runtime/plugins/file_dialogs.h"

namespace kestrune::app::testing {

// The fields a fixture row varies.
struct RowSpec {
  std::int64_t pid = 1;
  QString name = {};
  std::int64_t depth = 0;
  double treeCpu = 0;
  ProcessChangeMarker marker = ProcessChangeMarker::none;
  bool hasChildren = false;
  bool expanded = false;
  std::int64_t descendants = 0;
  QStringList matched = {};
  ProcessStatus status = ProcessStatus::sleeping;
  QList<double> history = {};
};

inline ProcessIdentity fixtureIdentity(std::int64_t pid) {
  return {pid, 1'700'000'000'000 + pid};
}

inline ProcessTreeRow makeTreeRow(const RowSpec& spec) {
  auto record = std::make_shared<ProcessRecord>();
  record->pid = spec.pid;
  record->startTimeUnixMs = fixtureIdentity(spec.pid).startTimeUnixMs;
  record->name = spec.name.isEmpty() ? QStringLiteral("proc%1").arg(spec.pid) : spec.name;
  record->uid = 1000;
  record->status = spec.status;
  record->cpuUsage = spec.treeCpu;
  record->rssBytes = 1'500'000 + spec.pid * 1024;
  ProcessTreeRow row;
  row.identity = fixtureIdentity(spec.pid);
  row.record = record;
  row.treeDepth = spec.depth;
  row.treeCpuUsage = spec.treeCpu;
  row.treeRssBytes = record->rssBytes;
  row.history(HistoryKind::treeCpu) = spec.history;
  row.descendantCount = spec.descendants;
  row.hasChildren = spec.hasChildren;
  row.expanded = spec.expanded;
  row.matchedColumnIds = SearchColumnIds::fromIds(spec.matched);
  row.isTreeSearchMatch = !row.matchedColumnIds.isEmpty();
  row.changeMarker = spec.marker;
  return row;
}

// A view of `count` plain rows (pids 1..count) and an optional selection.
inline std::shared_ptr<ProcessTreeView> makeTreeView(int count,
                                                     std::optional<std::int64_t> selected = {}) {
  auto view = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  for (int i = 1; i <= count; ++i) view->rows.push_back(makeTreeRow({.pid = i}));
  if (selected) view->selectedIdentity = fixtureIdentity(*selected);
  return view;
}

// A process service that records the calls it gets and answers its futures as the test says.
class RecordingProcessService final : public ProcessService {
 public:
  Observable<ProcessSnapshotPtr>& currentSnapshot() override { return snapshot_; }
  Observable<ProcessTreeViewPtr>& treeView() override { return treeView_; }
  Observable<ProcessInspectorViewPtr>& inspectorView() override { return inspector_; }
  Observable<QString>& filter() override { return filter_; }
  Observable<ProcessSearchOptionsPtr>& searchOptions() override { return options_; }
  Observable<SnapshotEntryListPtr>& savedSnapshots() override { return saved_; }
  Observable<UnreadableSnapshotListPtr>& newlyUnreadableSnapshots() override { return unreadable_; }
  Observable<std::optional<QString>>& loadedSnapshotPath() override { return loaded_; }
  Observable<std::optional<QString>>& loadingSnapshotPath() override { return loading_; }
  Observable<std::optional<ProcessIdentity>>& selectedIdentity() override { return selected_; }

  QFuture<void> initialize() override { return async::ready(); }
  QFuture<void> refresh() override { return async::ready(); }
  void toggleFrozen() override { record("toggleFrozen"); }
  void setFilter(const QString& text) override { record("setFilter " + text); }
  void setSearchMatchCase(bool) override {}
  void setSearchWholeWord(bool) override {}
  void setTreeSearch(const QString& text) override { record("setTreeSearch " + text); }
  void selectNextTreeSearchMatch() override { record("selectNextTreeSearchMatch"); }
  void selectPreviousTreeSearchMatch() override { record("selectPreviousTreeSearchMatch"); }
  void sortBy(ProcessSortColumn column) override { record("sortBy " + valueName(column)); }
  void selectProcess(ProcessIdentity identity) override {
    record("selectProcess " + QString::number(identity.pid));
    selected_.set(identity);
  }
  void selectNextVisible() override { record("selectNextVisible"); }
  void selectPreviousVisible() override { record("selectPreviousVisible"); }
  void toggleExpansion(ProcessIdentity identity) override {
    record("toggleExpansion " + QString::number(identity.pid));
  }
  void expandSelected() override { record("expandSelected"); }
  void collapseSelected() override { record("collapseSelected"); }
  void expandSelectedSubtree() override { record("expandSelectedSubtree"); }
  void collapseSelectedSubtree() override { record("collapseSelectedSubtree"); }
  void togglePin(ProcessIdentity identity) override {
    record("togglePin " + QString::number(identity.pid));
  }
  void focusSubtree(ProcessIdentity identity) override {
    record("focusSubtree " + QString::number(identity.pid));
  }
  void focusSelectedSubtree() override { record("focusSelectedSubtree"); }
  void popSubtreeFocus() override { record("popSubtreeFocus"); }
  void clearSubtreeFocus() override { record("clearSubtreeFocus"); }
  void setTreeHovering(bool hovering) override {
    record(hovering ? "setTreeHovering true" : "setTreeHovering false");
  }
  void setModalOverlayOpen(bool open) override {
    modalOverlayOpen = open;
    record(open ? "setModalOverlayOpen true" : "setModalOverlayOpen false");
  }
  void markTreeInteraction() override { ++interactionMarks; }

  QFuture<void> terminateProcess(ProcessIdentity id) override { return answer("terminate", id); }
  QFuture<void> killProcess(ProcessIdentity id) override { return answer("kill", id); }
  QFuture<void> suspendProcess(ProcessIdentity id) override { return answer("suspend", id); }
  QFuture<void> resumeProcess(ProcessIdentity id) override { return answer("resume", id); }
  QFuture<void> takeSnapshot() override { return answer("takeSnapshot", {}); }
  QFuture<void> loadSnapshot(const QString& path) override {
    return answer("loadSnapshot " + path, {});
  }
  QFuture<void> showLiveSnapshot() override { return answer("showLiveSnapshot", {}); }
  QFuture<void> exportSnapshot(SnapshotEntryPtr, const QString& path) override {
    return answer("exportSnapshot " + path, {});
  }
  QFuture<void> deleteSnapshot(SnapshotEntryPtr) override { return answer("deleteSnapshot", {}); }

  // Publishes a hand-made tree view (and its selection), as a publish of the real service would.
  void publish(std::shared_ptr<const ProcessTreeView> view) {
    selected_.set(view->selectedIdentity);
    treeView_.set(std::move(view));
  }

  // Calls other than hover, interaction and overlay reports, in order.
  QStringList calls;
  QStringList allCalls;
  int interactionMarks = 0;
  bool modalOverlayOpen = false;
  // When set, the asynchronous commands fail with this text.
  QString failWith;
  // When set, the asynchronous commands fail with this failure (before `failWith`).
  std::exception_ptr failWithError;

 private:
  void record(const QString& call) {
    allCalls << call;
    if (!call.startsWith(QStringLiteral("setTreeHovering")) &&
        !call.startsWith(QStringLiteral("setModalOverlayOpen"))) {
      calls << call;
    }
  }
  QFuture<void> answer(const QString& what, ProcessIdentity id) {
    record(id.pid != 0 ? what + u' ' + QString::number(id.pid) : what);
    if (failWithError) return async::failedWith<void>(failWithError);
    if (!failWith.isEmpty()) return async::failed<void>(StateError(failWith));
    return async::ready();
  }

  Observable<ProcessSnapshotPtr> snapshot_{ProcessSnapshot::empty()};
  Observable<ProcessTreeViewPtr> treeView_{ProcessTreeView::empty()};
  Observable<ProcessInspectorViewPtr> inspector_{ProcessInspectorView::empty()};
  Observable<QString> filter_;
  Observable<ProcessSearchOptionsPtr> options_;
  Observable<SnapshotEntryListPtr> saved_;
  Observable<UnreadableSnapshotListPtr> unreadable_;
  Observable<std::optional<QString>> loaded_;
  Observable<std::optional<QString>> loading_;
  Observable<std::optional<ProcessIdentity>> selected_;
};

// An update service whose check fails with a chosen text, or succeeds.
class ScriptedUpdateService final : public AppUpdateService {
 public:
  QFuture<void> initialize() override { return async::ready(); }
  QFuture<void> checkForUpdates() override {
    ++checks;
    if (!failWith.isEmpty()) return async::failed<void>(StateError(failWith));
    return async::ready();
  }
  QString failWith;
  int checks = 0;
};

// A save-file dialog that answers with a chosen path, or none (cancelled).
class ScriptedFileDialogs final : public runtime::FileDialogs {
 public:
  QFuture<std::optional<QString>> saveFile(const runtime::SaveFileRequest& request) override {
    requests.push_back(request);
    return async::ready(answer);
  }
  std::optional<QString> answer;
  std::vector<runtime::SaveFileRequest> requests;
};

// Shows the top-level `window` and waits until it is the active window: the keyboard focus and the
// window's shortcuts go to the active window alone, and a loaded machine may take a while to
// grant it. Returns whether it became active in time.
inline bool showActive(QWidget& window) {
  window.show();
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window, liveDeadlineMs());
}

// Waits until `window` is the active window and the keyboard focus is inside it, as the window's
// shortcuts need; asks for the activation again while another window holds it. Returns whether
// both held in time.
inline bool waitForKeysIn(QWidget& window) {
  return waitUntil([&] {
    if (!window.isActiveWindow()) window.activateWindow();
    const QWidget* focus = QApplication::focusWidget();
    return window.isActiveWindow() && focus != nullptr &&
           (focus == &window || window.isAncestorOf(focus));
  });
}

// The confirmation dialog `screen` shows, once it shows; null when none opens in time.
inline ProcessActionConfirmDialog* openConfirmDialog(const QWidget& screen) {
  ProcessActionConfirmDialog* found = nullptr;
  waitUntil([&] {
    for (auto* dialog : screen.findChildren<ProcessActionConfirmDialog*>()) {
      if (dialog->isVisible()) found = dialog;
    }
    return found != nullptr;
  });
  return found;
}

// The looks the screenshot writers capture: both themes, both languages, and privacy once.
struct ScreenshotLook {
  const char* name;
  bool dark;
  AppLocalization language;
  bool privacy;
};
inline constexpr ScreenshotLook kScreenshotLooks[] = {
    {"light-en", false, AppLocalization::english, false},
    {"dark-en", true, AppLocalization::english, false},
    {"light-de", false, AppLocalization::german, false},
    {"dark-de-privacy", true, AppLocalization::german, true},
};

// Gives `widget` a look's theme and language; privacy is a setting the caller stores.
inline void applyLook(QWidget* widget, const ScreenshotLook& look) {
  applyThemeContext(widget, look.dark ? KestrunePalette::dark() : KestrunePalette::light(), false);
  widget->setLocale(localeFor(look.language));
}

}  // namespace kestrune::app::testing
