#pragma once
// The explorer's left column: window buttons, the first pinned processes, the live view and the
// newest saved snapshots, the saved filters with their match counts, and the live/polling footer.

#include <QList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/models/process_identity.h"
#include "app/models/process_snapshot.h"
#include "app/models/snapshot_entry.h"
#include "app/utils/observable.h"
#include "app/utils/queued_once.h"

namespace kestrune::runtime {
class WindowControls;
}

namespace kestrune::app {

class KsIconButton;
class KsLiveDot;
class ProcessService;
class ElidedLabel;
class RailInfoButton;
class SelectionAwareBuilder;
class SettingsService;
class SnapshotRailButton;

// How many records of `snapshot` a saved filter matches: the trimmed, lower-cased filter found in
// the lower-cased name, the pid, the lower-cased path or command line; an empty filter matches all.
std::int64_t matchingCount(const ProcessSnapshot& snapshot, const QString& filter);

// The screen's actions the rail runs (each may be empty in a test that does not use it).
struct NavigationRailActions {
  // Selects a pinned process by pointer; without it the rail asks the process service directly.
  std::function<void(ProcessIdentity)> selectProcess;
  std::function<void()> takeSnapshot;
  std::function<void(QString path)> loadSnapshot;
  std::function<void(SnapshotEntryPtr)> exportSnapshot;
  std::function<void(SnapshotEntryPtr)> deleteSnapshot;
};

// The rail (see the file comment); it rebuilds a section only when the values it shows change.
class NavigationRailPane : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 198;
  static constexpr int kMaxPinned = 3;
  static constexpr int kMaxSnapshots = 3;
  static constexpr int kMaxFilters = 4;
  // How long a snapshot loads before its entry says so.
  static constexpr int kLoadingHintDelayMs = 500;

  NavigationRailPane(ProcessService& processService, SettingsService& settingsService,
                     NavigationRailActions actions, runtime::WindowControls* window,
                     QWidget* parent = nullptr);
  ~NavigationRailPane() override;

  // The entries shown now, top to bottom, for tests and screenshots.
  QList<RailInfoButton*> pinnedEntries() const;
  RailInfoButton* liveEntry() const { return liveEntry_; }
  QList<SnapshotRailButton*> snapshotEntries() const;
  QList<RailInfoButton*> filterEntries() const;
  KsIconButton* takeSnapshotButton() const { return takeButton_; }
  KsLiveDot* liveDot() const { return liveDot_; }
  QString footerText() const;
  // Whether the pinned and filters sections show their placeholder.
  bool pinnedEmptyShown() const;
  bool filtersEmptyShown() const;
  const SelectionAwareBuilder& selectionBuilder() const { return *builder_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct PinnedKey {
    ProcessIdentity identity;
    QString name;
    std::optional<QString> iconUri;
    bool operator==(const PinnedKey&) const = default;
  };

  void scheduleRebuild();
  void rebuild(bool force);
  void rebuildPinned(const std::vector<PinnedKey>& pinned);
  void rebuildSnapshots();
  void rebuildFilters(const QStringList& filters, const std::vector<std::int64_t>& counts);
  void clearBox(QWidget* box);

  ProcessService& processService_;
  SettingsService& settingsService_;
  NavigationRailActions actions_;
  SelectionAwareBuilder* builder_;
  QWidget* pinnedBox_;
  QWidget* snapshotsBox_;
  QWidget* filtersBox_;
  KsIconButton* takeButton_ = nullptr;
  RailInfoButton* liveEntry_ = nullptr;
  KsLiveDot* liveDot_;
  ElidedLabel* footerLabel_;
  QueuedOnce rebuildLater_{this, [this] { rebuild(false); }};
  bool built_ = false;
  std::vector<PinnedKey> pinnedKey_;
  std::shared_ptr<const SnapshotEntryList> snapshotsKey_;
  std::optional<QString> loadedKey_;
  // The snapshot whose entry says it is loading: one that has loaded for kLoadingHintDelayMs.
  std::optional<QString> loadingShown_;
  std::optional<QString> loadingKey_;
  QTimer* loadingHintTimer_;
  QStringList filtersKey_;
  std::vector<std::int64_t> countsKey_;
  ProcessSnapshotPtr countedSnapshot_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace kestrune::app
