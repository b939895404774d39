// Loading a large saved snapshot into the whole explorer window on the real services: the window
// keeps answering while the file is read and its tree is built.

#include <QAbstractItemModel>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

#include "app/screens/process_explorer_screen/notice_host.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/tests/large_snapshot.h"
#include "app/tests/process_service_test_peer.h"
#include "chrome_test_support.h"

namespace kestrune::app::testing {
namespace {

class SnapshotLoadTest : public ChromeLiveTest {
 protected:
  // Polls of a machine with many processes cost frames of their own: poll seldom, so that the
  // frames measured are the load's.
  void beforeServiceStarts() override { await(settings->updatePollingIntervalMs(10000)); }

  // The whole explorer, as the app builds it.
  ExplorerScreenParts screenParts() override { return processExplorerParts(dependencies()); }

  // Writes a saved snapshot of `count` processes into the snapshot folder; returns its path.
  QString writeLargeSnapshot(int count) {
    const QString folder = directory.filePath(QStringLiteral("snapshots/snapshots"));
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/snapshot-1700000000000.kestrune-snapshot.json");
    EXPECT_TRUE(writeSnapshotFile(path, largeSnapshot(count)));
    return path;
  }
};

// How many processes the loaded snapshot holds: enough that building its tree on the event loop
// freezes the window for a second or more; KESTRUNE_LOAD_RECORDS measures other sizes (up to the
// 199,999 a machine with 100,000 processes writes).
int loadRecords() {
  bool ok = false;
  const int wanted = qEnvironmentVariableIntValue("KESTRUNE_LOAD_RECORDS", &ok);
  return ok && wanted > 0 && wanted < SnapshotDocument::kMaxProcessRecords ? wanted : 30'000;
}

TEST_F(SnapshotLoadTest, WindowKeepsAnsweringWhileALargeSnapshotLoads) {
  const int kRecords = loadRecords();
  const QString path = writeLargeSnapshot(kRecords);
  ASSERT_TRUE(waitUntil([&] {
    return !service->treeView().value()->rows.empty() && !peer(*service).isRefreshing();
  }));

  FrameMeter meter;
  QElapsedTimer total;
  total.start();
  double shownAtMs = 0;
  const Subscription shown = service->loadedSnapshotPath().listen(
      [&](const std::optional<QString>&) { shownAtMs = meter.nowMs(); });
  const QFuture<void> loaded = screen->loadSnapshot(path);
  ASSERT_TRUE(waitUntil(
      [&] {
        return loaded.isFinished() &&
               service->currentSnapshot().value()->processes.size() ==
                   static_cast<std::size_t>(kRecords) &&
               screen->notices()->history().contains(QStringLiteral("Snapshot loaded"));
      },
      // Reading and building the tree takes time with every record.
      testing::liveDeadlineMs(20000 + 3 * kRecords)))
      << "the snapshot of " << kRecords << " records was not shown";
  const qint64 loadMs = total.elapsed();
  std::printf(
      "snapshot load: %d records, total %lld ms, longest frame %.1f ms (ended at %.0f ms; the "
      "tree was handed over at %.0f ms), %d turns\n",
      kRecords, static_cast<long long>(loadMs), meter.longestMs(), meter.longestEndedAtMs(),
      shownAtMs, meter.turns());
  EXPECT_EQ(service->loadedSnapshotPath().value(), std::optional<QString>(path));
  // The frame the tree is handed over in stays short. A busy machine (or a sanitizer build)
  // stretches every frame and the load alike, so the bound follows the load's own length: a load
  // that held the event loop for most of its run still fails.
  EXPECT_LT(meter.longestMs(), std::max(500.0, static_cast<double>(loadMs) / 4));
}

TEST_F(SnapshotLoadTest, DamagedFilesAreNamedInTheUsersLanguage) {
  struct Case {
    const char* file;
    QByteArray text;
    AppLocalization language;
    const char* notice;
  };
  const Case cases[] = {
      {"cut.kestrune-snapshot.json", "{\n  \"snapshot\": {", AppLocalization::english,
       "Load failed: The snapshot file is damaged: it ends too early, at line 2, column 16."},
      {"cut.kestrune-snapshot.json", "{\n  \"snapshot\": {", AppLocalization::german,
       "Laden fehlgeschlagen: Die Schnappschussdatei ist beschädigt: Sie endet zu früh, in Zeile "
       "2, Spalte 16."},
      {"latin1.kestrune-snapshot.json", "{\"source\": \"K\xf6ln\"}", AppLocalization::english,
       "Load failed: The snapshot file is damaged: it holds invalid characters at line 1, column "
       "14."},
      {"huge.kestrune-snapshot.json", "{\"schema_version\": 1e400}", AppLocalization::german,
       "Laden fehlgeschlagen: Die Schnappschussdatei ist beschädigt: Die Zahl in Zeile 1, Spalte "
       "20 ist zu groß."},
  };
  const QString folder = directory.filePath(QStringLiteral("damaged"));
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = folder + u'/' + QString::fromLatin1(c.file);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.text);
    file.close();
    screen->setLocale(localeFor(c.language));
    const qsizetype before = screen->notices()->history().size();
    await(screen->loadSnapshot(path));
    EXPECT_EQ(screen->notices()->history().mid(before), QStringList{QString::fromUtf8(c.notice)});
    EXPECT_FALSE(service->loadedSnapshotPath().value().has_value());
  }
}

}  // namespace
}  // namespace kestrune::app::testing
