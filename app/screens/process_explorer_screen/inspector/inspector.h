#pragma once

// The panel at the right of the explorer screen that describes the selected process: header, tab
// bar, the bootstrap banner while the core is missing, and the five tabs. It follows the process
// service's tree and inspector views and the settings, and is always as wide as the settings'
// inspector width (the screen clips and animates the area around it).

#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "app/models/app_settings.h"
#include "app/services/process_tree_view.h"
#include "app/utils/observable.h"
#include "app/utils/queued_once.h"

class QLabel;
class QStackedWidget;

namespace kestrune::app {

class DetailsTab;
class ElidedLabel;
class FilesAndSocketsTab;
class KsTabBar;
class KsTabIndex;
class NetworkTab;
class OverviewTab;
class ProcessIcon;
class ProcessService;
class SettingsService;
class StateBanner;
class ThreadsTab;

// The inspector pane.
class Inspector : public QWidget {
  Q_OBJECT

 public:
  // The tabs in bar order.
  enum Tab { overview, details, network, threads, filesAndSockets, tabCount };

  // Follows `processService`'s tree and inspector views and `settingsService`'s settings; both must
  // outlive the pane.
  Inspector(ProcessService& processService, SettingsService& settingsService,
            QWidget* parent = nullptr);
  ~Inspector() override;

  // The chosen tab; it holds across selection changes and while the pane is hidden.
  int currentTab() const;
  void setCurrentTab(int index);

  QString titleText() const;
  QString subtitleText() const;
  // The bootstrap banner (shown while the snapshot carries an error).
  StateBanner* bootstrapBanner() const { return bootstrap_; }
  KsTabBar* tabBar() const { return tabBar_; }
  OverviewTab* overviewTab() const { return overview_; }
  DetailsTab* detailsTab() const { return details_; }
  NetworkTab* networkTab() const { return network_; }
  ThreadsTab* threadsTab() const { return threads_; }
  FilesAndSocketsTab* filesAndSocketsTab() const { return files_; }
  // The row of the selected process in the shown tree view, when it has one.
  const std::optional<ProcessTreeRow>& selectedRow() const { return row_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void schedule();
  void apply();
  // Applies the views, logging a failure instead of letting it reach the event loop.
  void applyOrLog();
  void applyHeader();
  void applyTab(int index);
  void applyTabTexts();

  ProcessService& processService_;
  SettingsService& settingsService_;
  ProcessTreeViewPtr treeView_;
  ProcessInspectorViewPtr inspectorView_;
  AppSettingsPtr settings_;
  std::optional<ProcessTreeRow> row_;
  std::vector<Subscription> subscriptions_;
  QueuedOnce applyLater_{this, [this] { applyOrLog(); }};
  // Tabs whose content is older than the shown views; only the chosen tab is kept current.
  std::array<bool, tabCount> stale_{};

  ProcessIcon* icon_;
  ElidedLabel* title_;
  ElidedLabel* subtitle_;
  KsTabIndex* tabIndex_;
  KsTabBar* tabBar_;
  QWidget* bootstrapArea_;
  StateBanner* bootstrap_;
  QStackedWidget* stack_;
  OverviewTab* overview_;
  DetailsTab* details_;
  NetworkTab* network_;
  ThreadsTab* threads_;
  FilesAndSocketsTab* files_;
};

}  // namespace kestrune::app
