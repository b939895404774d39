#pragma once

#include <QFuture>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>

#include "app/l10n/l10n.h"
#include "app/models/app_settings.h"
#include "app/models/process_enums.h"
#include "app/models/process_identity.h"
#include "app/models/snapshot_entry.h"
#include "app/screens/process_explorer_screen/explorer_screen_dependencies.h"
#include "app/screens/process_explorer_screen/explorer_screen_parts.h"
#include "app/services/process_tree_view.h"
#include "app/utils/observable.h"
#include "app/utils/queued_once.h"

class QDialog;

namespace kestrune::app {

class InspectorArea;
class NoticeHost;
class ProcessTreeTable;

// The explorer's only screen: the rail, the window header, the toolbar, the focus bar, the process
// table and the inspector, and every user action that needs a dialog or a notice. The screen builds
// its table; the other pieces come from `parts` (buildProcessExplorer gives all of them).
class ProcessExplorerScreen : public QWidget {
  Q_OBJECT

 public:
  // The actions that ask before they are sent, in this order.
  enum class DestructiveProcessAction { terminate, kill, suspend };

  static constexpr int kRailWidth = 198;

  explicit ProcessExplorerScreen(const ExplorerScreenDependencies& deps,
                                 ExplorerScreenParts parts = {}, QWidget* parent = nullptr);
  ~ProcessExplorerScreen() override;

  const ExplorerScreenDependencies& dependencies() const { return deps_; }

  ProcessTreeTable* table() const { return table_; }
  NoticeHost* notices() const { return notices_; }
  InspectorArea* inspectorArea() const { return inspectorArea_; }

  bool inspectorVisible() const { return inspectorVisible_; }
  // The widest the inspector is shown now: what the body row leaves beside the table's name
  // column and two more, but never narrower than the inspector's narrowest width.
  double inspectorWidthLimit() const;
  // The inspector's width while it is shown: the stored width, within that limit.
  double shownInspectorWidth() const;
  void setInspectorVisible(bool visible);
  void toggleInspector() { setInspectorVisible(!inspectorVisible_); }

  // The find-request counter; each request opens the table's find box.
  int treeSearchRequest() const { return treeSearchRequest_; }
  void requestTreeSearch();

  // Asks before a signal; resolves to whether the user confirmed (Escape and closing say no).
  QFuture<bool> confirmProcessAction(DestructiveProcessAction action, ProcessIdentity identity);
  // The process's name from the rows, else from the current snapshot, else its pid.
  QString resolveProcessName(const ProcessIdentity& identity) const;

  // The actions; each reports its outcome as a notice and fails only when a dialog cannot show.
  QFuture<void> terminateProcess(ProcessIdentity identity);
  QFuture<void> killProcess(ProcessIdentity identity);
  QFuture<void> suspendProcess(ProcessIdentity identity);
  QFuture<void> resumeProcess(ProcessIdentity identity);
  // One of the four above by its signal.
  QFuture<void> sendSignal(ProcessSignal signal, ProcessIdentity identity);
  QFuture<void> takeSnapshot();
  QFuture<void> loadSnapshot(const QString& path);
  QFuture<void> exportSnapshot(SnapshotEntryPtr entry);
  QFuture<void> deleteSnapshot(SnapshotEntryPtr entry);
  QFuture<void> checkForUpdates();
  QFuture<void> openPreferences();

 signals:
  void inspectorVisibleChanged(bool visible);
  void treeSearchRequestChanged(int request);

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Slot;

  void scheduleApply();
  void apply();
  // The published settings, or the built-in ones before the first.
  AppSettingsPtr currentSettings() const;
  // Moves the inspector towards its shown width (or 0 while hidden).
  void fitInspector();
  bool motionEnabled() const;
  QFuture<void> signalAction(std::optional<DestructiveProcessAction> confirmation,
                             ProcessIdentity identity,
                             std::function<QFuture<void>(ProcessIdentity)> send,
                             const char* successEn, const char* successDe);
  // Shows `success` when the operation ends well (nothing when empty), else the `failure`
  // sentence with the reason in place of its %1.
  // `more`, when given, names what else the user should know after a success (empty: nothing).
  QFuture<void> reportOutcome(QFuture<void> operation, QString success, QString failure,
                              std::function<QString()> more = {});
  // The same with the failure's whole sentence made by `failure` in the given language.
  QFuture<void> reportOutcome(
      QFuture<void> operation, QString success,
      std::function<QString(const std::exception_ptr&, AppLocalization)> failure,
      std::function<QString()> more = {});

  ExplorerScreenDependencies deps_;
  std::function<QDialog*(QWidget*)> preferencesFactory_;
  Slot* railSlot_;
  Slot* headerSlot_;
  Slot* toolbarSlot_;
  Slot* focusBarSlot_;
  Slot* dividerSlot_;
  // The main column, whose width the table and the inspector share.
  QWidget* main_;
  ProcessTreeTable* table_;
  InspectorArea* inspectorArea_;
  NoticeHost* notices_;
  bool inspectorVisible_ = true;
  int treeSearchRequest_ = 0;
  QueuedOnce applyLater_{this, [this] { apply(); }};
  Subscription treeViewSubscription_;
  Subscription settingsSubscription_;
  Subscription storeFailureSubscription_;
  Subscription setAsideSubscription_;
  Subscription unreadableSubscription_;
};

}  // namespace kestrune::app
