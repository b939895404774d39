// The window's longest frame while it goes back to the live list after showing a large saved
// snapshot: the whole explorer on the real services and the real core, offscreen (or on the display
// QT_QPA_PLATFORM names), a snapshot of 199,999 records loaded, then Live, measured from the switch
// until the saved records have left the rows as ghosts and a few polls more have been applied.
// Before the window starts, sleeping children bring the machine up to 3,000 processes, so the live
// polls cost what they cost on a busy desktop.
// KESTRUNE_LIVE_RETURN_RECORDS sets the saved records, KESTRUNE_LIVE_RETURN_PROCESSES the
// processes wanted on the machine (no children when it holds that many), KESTRUNE_LIVE_RETURN_RUNS
// the runs (default 3).
// Last line: live_return records=<n> live_processes=<n at the start>
//            longest_frame_ms=<median of the runs> worst_ms=<longest of the runs>
//            runs=<each run's longest frame>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/repositories/impl/core_process_repository.h"
#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/repositories/impl/settings_repository_impl.h"
#include "app/screens/process_explorer_screen/process_explorer.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/services/app_update_service.h"
#include "app/services/impl/process_service_impl.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "app/services/impl/settings_service_impl.h"
#include "app/tests/large_snapshot.h"
#include "app/tests/test_support.h"
#include "app/theme/fonts.h"
#include "runtime/plugins/file_dialogs.h"

namespace {

using namespace kestrune::app;
using namespace kestrune::app::testing;

int envInt(const char* name, int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  return ok && value > 0 ? value : fallback;
}

// Children that sleep until killed (or until this program ends).
class Sleepers {
 public:
  explicit Sleepers(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) ::pause();
      }
      if (pid < 0) break;
      pids_.push_back(pid);
    }
  }
  ~Sleepers() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  Sleepers(const Sleepers&) = delete;
  Sleepers& operator=(const Sleepers&) = delete;

 private:
  std::vector<pid_t> pids_;
};

class NoUpdates final : public AppUpdateService {
 public:
  QFuture<void> initialize() override { return async::ready(); }
  QFuture<void> checkForUpdates() override { return async::ready(); }
};

class NoDialogs final : public kestrune::runtime::FileDialogs {
 public:
  QFuture<std::optional<QString>> saveFile(const kestrune::runtime::SaveFileRequest&) override {
    return async::ready(std::optional<QString>());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int records = std::min<int>(envInt("KESTRUNE_LIVE_RETURN_RECORDS", 199'999),
                                    SnapshotDocument::kMaxProcessRecords - 1);
  const int wantedProcesses = envInt("KESTRUNE_LIVE_RETURN_PROCESSES", 3000);
  const int runs = envInt("KESTRUNE_LIVE_RETURN_RUNS", 3);
  // Forked before any thread starts.
  Sleepers sleepers(std::max(0, wantedProcesses - processesNow()));

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  registerKestruneFonts();
  QTemporaryDir folder;
  auto settings = std::make_shared<SettingsServiceImpl>(
      std::make_shared<SettingsRepositoryImpl>(std::make_shared<QSettings>(
          folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)));
  await(settings->initialize());
  await(settings->updatePollingIntervalMs(1000));
  ProcessServiceImpl service(
      std::make_shared<CoreProcessRepository>(
          QStringList{QStringLiteral(KESTRUNE_CORE_LIBRARY_PATH)}),
      std::make_shared<FileSnapshotRepository>(folder.filePath(QStringLiteral("snapshots"))),
      std::make_shared<RepositoryOperationTrackerImpl>(), settings);
  await(service.initialize());
  NoUpdates updates;
  NoDialogs dialogs;
  std::unique_ptr<ProcessExplorerScreen> screen(
      buildProcessExplorer(ExplorerScreenDependencies{service, *settings, updates, dialogs}));
  screen->resize(1180, 760);
  screen->show();

  const QString snapshots = folder.filePath(QStringLiteral("saved"));
  QDir().mkpath(snapshots);
  const QString path = snapshots + QStringLiteral("/snapshot-1700000000000.kestrune-snapshot.json");
  if (!writeSnapshotFile(path, largeSnapshot(records))) {
    std::fprintf(stderr, "could not write the snapshot\n");
    return 1;
  }
  const auto liveRows = [&] {
    return !service.treeView().value()->rows.empty() && !service.loadedSnapshotPath().value();
  };
  if (!waitUntil(liveRows, 120000)) {
    std::fprintf(stderr, "the live list did not show\n");
    return 1;
  }
  const int liveProcesses = processesNow();
  std::printf("records=%d live_processes=%d runs=%d\n", records, liveProcesses, runs);
  std::fflush(stdout);

  std::vector<double> longest;
  for (int run = 0; run < runs; ++run) {
    await(screen->loadSnapshot(path), 600000);
    if (service.loadedSnapshotPath().value() != path) {
      std::fprintf(stderr, "the snapshot was not shown\n");
      return 1;
    }
    // The frames the load leaves behind (its notice, the table's first paint) are not the switch's.
    waitUntil([] { return false; }, 1000);
    const int processes = processesNow();

    // Every snapshot applied from here on: the first live one still carries the saved records as
    // ghost rows, the next ones do not.
    int applied = 0;
    int appliedWithoutGhosts = 0;
    double liveAtMs = 0;
    double ghostsGoneAtMs = 0;
    FrameMeter meter;
    const Subscription counting =
        service.currentSnapshot().listen([&](const ProcessSnapshotPtr& snapshot) {
          if (!snapshot) return;
          if (++applied == 1) {
            liveAtMs = meter.nowMs();
          } else if (appliedWithoutGhosts++ == 0) {
            ghostsGoneAtMs = meter.nowMs();
          }
        });
    const QFuture<void> live = service.showLiveSnapshot();
    const bool settled =
        waitUntil([&] { return live.isFinished() && appliedWithoutGhosts >= 3; }, 600000);
    const double total = meter.nowMs();
    if (!settled) {
      std::fprintf(stderr, "the live list did not settle\n");
      return 1;
    }
    std::printf(
        "run %d, %d live processes: longest frame %.1f ms (ended at %.0f ms; live shown at %.0f "
        "ms, ghosts gone at %.0f ms, %.0f ms in all), %d turns\n",
        run + 1, processes, meter.longestMs(), meter.longestEndedAtMs(), liveAtMs, ghostsGoneAtMs,
        total, meter.turns());
    std::fflush(stdout);
    longest.push_back(meter.longestMs());
  }
  std::vector<double> sorted = longest;
  std::sort(sorted.begin(), sorted.end());
  std::printf("live_return records=%d live_processes=%d longest_frame_ms=%.1f worst_ms=%.1f runs=",
              records, liveProcesses, sorted[sorted.size() / 2], sorted.back());
  for (std::size_t i = 0; i < longest.size(); ++i)
    std::printf("%s%.1f", i == 0 ? "" : ",", longest[i]);
  std::printf("\n");
  screen.reset();
  return 0;
}
