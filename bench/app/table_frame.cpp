// Frame cost of the process table with 10,000 rows, 60-sample sparklines and all 15 columns in a
// 1180x760 window, offscreen: a repaint after scrolling one row and one page, a publish of new
// values up to the painted frame, and a publish that adds and removes 100 rows.
// Last line: table_frame scroll_row_ms=<median> scroll_page_ms=<median>
//            scroll_p95_ms=<worst p95 of the two> publish_ms=<median> churn_ms=<median>
// KESTRUNE_TABLE_FRAME_SAMPLES sets the samples per measure (default 200).
// KESTRUNE_TABLE_FRAME_ONLY=<scroll_row|scroll_page|publish|churn> runs one measure alone.
// KESTRUNE_TABLE_FRAME_GRAB=<folder> instead saves the painted table (dark and English, light and
// German, with search hits and ghost rows) as PNG files there, to compare the pixels of two builds.

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/repositories/impl/core_process_repository.h"
#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/repositories/impl/settings_repository_impl.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/services/impl/process_service_impl.h"
#include "app/services/impl/repository_operation_tracker_impl.h"
#include "app/services/impl/settings_service_impl.h"
#include "app/theme/fonts.h"
#include "app/theme/theme_context.h"

namespace {

using namespace kestrune::app;

constexpr int kRows = 10'000;
constexpr int kSamples = 60;

// A tree of `rows` rows (pids from `firstPid`, depths cycling 0..4) whose values move with `seed`.
std::shared_ptr<ProcessTreeView> buildView(int rows, int seed, std::int64_t firstPid = 1,
                                           int gapAt = -1, int gapSize = 0) {
  auto view = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  view->rows.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    const std::int64_t pid = firstPid + i + (gapAt >= 0 && i >= gapAt ? gapSize : 0);
    auto record = std::make_shared<ProcessRecord>();
    record->pid = pid;
    record->startTimeUnixMs = 1'700'000'000'000 + pid;
    record->name = QStringLiteral("process-%1").arg(pid);
    record->uid = 1000;
    record->status = static_cast<ProcessStatus>(pid % 5);
    record->cpuUsage = std::fmod(static_cast<double>(pid * 7 + seed * 13), 120.0);
    record->gpuUsage = std::fmod(static_cast<double>(pid + seed), 30.0);
    record->rssBytes = (pid * 4099 + seed * 65536) % (1LL << 33);
    record->networkInBytesPerSecond = static_cast<double>((pid * 31 + seed) % 100'000);
    record->networkOutBytesPerSecond = static_cast<double>((pid * 17 + seed) % 50'000);
    ProcessTreeRow row;
    row.identity = record->identity();
    row.record = record;
    row.treeDepth = i % 5;
    row.treeCpuUsage = record->cpuUsage * 1.5;
    row.treeGpuUsage = record->gpuUsage;
    row.treeRssBytes = record->rssBytes * 2;
    row.treeNetworkInBytesPerSecond = record->networkInBytesPerSecond * 2;
    row.treeNetworkOutBytesPerSecond = record->networkOutBytesPerSecond * 2;
    for (int s = 0; s < kSamples; ++s) {
      row.history(HistoryKind::treeCpu)
          .append(std::fmod(static_cast<double>(pid + s * 3 + seed), 40.0));
    }
    row.descendantCount = (i % 5 == 0) ? 4 : 0;
    row.hasChildren = i % 5 == 0;
    row.expanded = true;
    view->rows.push_back(std::move(row));
  }
  view->treeCpuScale = 40;
  // The same selected process in every variant: a publish does not move the selection.
  view->selectedIdentity = view->rows[static_cast<std::size_t>(rows / 4)].identity;
  return view;
}

struct Stats {
  double median;
  double p95;
};

Stats stats(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    const auto index =
        static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
  };
  return {at(0.5), at(0.95)};
}

double msSince(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  registerKestruneFonts();
  const int samples =
      std::max(20, qEnvironmentVariableIntValue("KESTRUNE_TABLE_FRAME_SAMPLES") > 0
                       ? qEnvironmentVariableIntValue("KESTRUNE_TABLE_FRAME_SAMPLES")
                       : 200);

  // Idle services in a temporary folder: never started, so they neither poll nor publish.
  QTemporaryDir folder;
  auto settingsService = std::make_shared<SettingsServiceImpl>(
      std::make_shared<SettingsRepositoryImpl>(std::make_shared<QSettings>(
          folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)));
  ProcessServiceImpl processService(
      std::make_shared<CoreProcessRepository>(QStringList{}),
      std::make_shared<FileSnapshotRepository>(folder.filePath(QStringLiteral("snapshots"))),
      std::make_shared<RepositoryOperationTrackerImpl>(), settingsService);
  ProcessTreeTable table(processService, *settingsService);
  applyThemeContext(&table, KestrunePalette::dark(), false);
  table.resize(1180, 760);
  table.show();
  const AppSettingsPtr settings = AppSettings::builtIn()->copyWith({.reduceMotion = true});
  std::vector<std::shared_ptr<ProcessTreeView>> values = {buildView(kRows, 1), buildView(kRows, 2)};
  // Churn: 100 rows gone from the middle, 100 new ones at the end, and back.
  std::vector<std::shared_ptr<ProcessTreeView>> churn = {buildView(kRows, 3),
                                                         buildView(kRows, 4, 1, 5000, 100)};
  table.setState(values[0], settings);
  QApplication::processEvents();
  ProcessTreeTableView& view = *table.tableView();
  QWidget& viewport = *view.viewport();
  viewport.repaint();
  QScrollBar& bar = *view.verticalScrollBar();
  std::printf("rows=%d columns=%d viewport=%dx%d samples=%d\n", kRows, view.model()->columnCount(),
              viewport.width(), viewport.height(), samples);

  const QString grabFolder = qEnvironmentVariable("KESTRUNE_TABLE_FRAME_GRAB");
  if (!grabFolder.isEmpty()) {
    auto save = [&](const char* name) {
      bar.setValue(bar.maximum() / 2);
      QApplication::processEvents();
      const bool saved = viewport.grab().save(grabFolder + u'/' + QLatin1StringView(name));
      std::printf("%s %s\n", name, saved ? "saved" : "NOT saved");
    };
    save("dark_en.png");
    // Search hits in the name and pid columns, a terminated and a spawned row in view.
    auto marked = std::make_shared<ProcessTreeView>(*values[0]);
    marked->treeSearch = QStringLiteral("50");
    for (std::size_t i = 0; i < marked->rows.size(); ++i) {
      ProcessTreeRow& row = marked->rows[i];
      if (row.record->name.contains(marked->treeSearch)) {
        row.matchedColumnIds =
            SearchColumnIds::fromIds({QStringLiteral("name"), QStringLiteral("pid")});
        row.isTreeSearchMatch = true;
      }
      if (i % 7 == 3) row.changeMarker = ProcessChangeMarker::terminated;
      if (i % 11 == 5) row.changeMarker = ProcessChangeMarker::spawned;
    }
    table.setState(marked, settings);
    save("dark_en_marked.png");
    applyThemeContext(&table, KestrunePalette::light(), false);
    table.setLocale(localeFor(AppLocalization::german));
    table.setState(values[0], settings);
    save("light_de.png");
    table.setState(marked, settings->copyWith({.privacyMode = true}));
    save("light_de_marked_private.png");
    return 0;
  }

  auto scrollBy = [&](int step) {
    std::vector<double> times;
    bar.setValue(0);
    for (int i = 0; i < samples; ++i) {
      if (bar.value() + step > bar.maximum()) bar.setValue(0);
      QElapsedTimer timer;
      timer.start();
      bar.setValue(bar.value() + step);
      viewport.repaint();
      times.push_back(msSince(timer));
    }
    return stats(times);
  };
  auto publish = [&](const std::vector<std::shared_ptr<ProcessTreeView>>& views) {
    std::vector<double> times;
    bar.setValue(bar.maximum() / 2);
    for (int i = 0; i < samples; ++i) {
      QElapsedTimer timer;
      timer.start();
      table.setState(views[static_cast<std::size_t>(i % 2)], settings);
      QApplication::processEvents();  // the queued reveal and any posted layout
      viewport.repaint();
      times.push_back(msSince(timer));
    }
    return stats(times);
  };

  // KESTRUNE_TABLE_FRAME_ONLY=<measure> runs that measure alone (the others report 0), so that an
  // instruction count of the run is the count of that kind of frame.
  const QString only = qEnvironmentVariable("KESTRUNE_TABLE_FRAME_ONLY");
  auto measure = [&](const char* name, const std::function<Stats()>& run) {
    return only.isEmpty() || only == QLatin1StringView(name) ? run() : Stats{0, 0};
  };
  const Stats row =
      measure("scroll_row", [&] { return scrollBy(ProcessTreeTableView::kRowHeight); });
  const Stats page = measure("scroll_page", [&] { return scrollBy(viewport.height()); });
  const Stats values_ = measure("publish", [&] { return publish(values); });
  const Stats churn_ = measure("churn", [&] { return publish(churn); });
  std::printf("scroll_row median=%.3f p95=%.3f\n", row.median, row.p95);
  std::printf("scroll_page median=%.3f p95=%.3f\n", page.median, page.p95);
  std::printf("publish median=%.3f p95=%.3f\n", values_.median, values_.p95);
  std::printf("churn median=%.3f p95=%.3f\n", churn_.median, churn_.p95);
  std::printf(
      "table_frame scroll_row_ms=%.3f scroll_page_ms=%.3f scroll_p95_ms=%.3f publish_ms=%.3f "
      "churn_ms=%.3f\n",
      row.median, page.median, std::max(row.p95, page.p95), values_.median, churn_.median);
  return 0;
}
