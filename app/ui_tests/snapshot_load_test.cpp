// Loading a large saved snapshot into the whole explorer window on the real services: the window
// keeps answering while the file is read and its tree is built.

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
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

  // Writes `snapshot` as a saved snapshot into the snapshot folder; returns its path.
  QString writeLargeSnapshot(const ProcessSnapshotPtr& snapshot) {
    const QString folder = directory.filePath(QStringLiteral("snapshots/snapshots"));
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/snapshot-1700000000000.kestrune-snapshot.json");
    EXPECT_TRUE(writeSnapshotFile(path, snapshot));
    return path;
  }
};

// The machine-wide turn of a test that needs gigabytes, held for the object's life: copies of the
// suite that run at once take turns instead of running the machine out of memory together. Where
// the lock file cannot be had (another user's), the test goes ahead without a turn.
class MachineWideTurn {
 public:
  explicit MachineWideTurn(const QString& name) {
    const QByteArray path = QFile::encodeName(
        QDir::tempPath() + QStringLiteral("/kestrune-tests-%1-%2.lock").arg(::getuid()).arg(name));
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  MachineWideTurn(const MachineWideTurn&) = delete;
  MachineWideTurn& operator=(const MachineWideTurn&) = delete;
  // Hands the memory the test freed back to the system before the next copy's turn.
  ~MachineWideTurn() {
    ::malloc_trim(0);
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// How many processes the loaded snapshot holds: `fallback`, or KESTRUNE_LOAD_RECORDS to measure
// other sizes (up to the 199,999 a machine with 100,000 processes writes).
int loadRecords(int fallback) {
  bool ok = false;
  const int wanted = qEnvironmentVariableIntValue("KESTRUNE_LOAD_RECORDS", &ok);
  return ok && wanted > 0 && wanted < SnapshotDocument::kMaxProcessRecords ? wanted : fallback;
}

TEST_F(SnapshotLoadTest, WindowKeepsAnsweringWhileALargeSnapshotLoads) {
  // Enough that building its tree on the event loop freezes the window for a second or more.
  const int kRecords = loadRecords(30'000);
  const QString path = writeLargeSnapshot(largeSnapshot(kRecords));
  ASSERT_TRUE(waitUntil([&] {
    return !service->treeView().value()->rows.empty() && !peer(*service).isRefreshing();
  }));

  // Taken before the meter starts: counting the machine's processes is not the window's work.
  const int loadDeadlineMs = testing::liveDeadlineMs(20000 + 3 * kRecords);
  FrameMeter meter;
  QElapsedTimer total;
  total.start();
  const qint64 cpuAtStartNs = processCpuNs();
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
      loadDeadlineMs))
      << "the snapshot of " << kRecords << " records was not shown";
  const qint64 loadMs = total.elapsed();
  const double loadCpuMs = static_cast<double>(processCpuNs() - cpuAtStartNs) / 1e6;
  std::printf(
      "snapshot load: %d records, total %lld ms, %.0f ms of processor time, longest frame %.1f ms "
      "(ended at %.0f ms; the tree was handed over at %.0f ms), longest own frame %.1f ms (ended "
      "at %.0f ms), %d turns\n",
      kRecords, static_cast<long long>(loadMs), loadCpuMs, meter.longestMs(),
      meter.longestEndedAtMs(), shownAtMs, meter.longestOwnMs(), meter.longestOwnEndedAtMs(),
      meter.turns());
  EXPECT_EQ(service->loadedSnapshotPath().value(), std::optional<QString>(path));
  // The frame the tree is handed over in stays short. The frames are measured without the event
  // loop's waits for a processor, which a busy machine makes as long as it likes; a slower
  // processor (or a sanitizer build) stretches the frames and the load's work alike, so the bound
  // follows the processor time the load took: a load that held the event loop for a quarter of
  // its work still fails.
  EXPECT_LT(meter.longestOwnMs(), std::max(500.0, loadCpuMs / 4));
}

// Going back to live after a saved snapshot as large as a machine with 100,000 processes writes:
// the window keeps answering from the switch until the next poll has let the saved processes go
// (their ghost rows last one cycle). KESTRUNE_LOAD_RECORDS measures other sizes.
TEST_F(SnapshotLoadTest, WindowKeepsAnsweringWhileGoingBackToLiveAfterALargeSnapshot) {
  const MachineWideTurn turn(QStringLiteral("large-snapshot"));
  const int kRecords = loadRecords(199'999);
  ProcessSnapshotPtr made = largeSnapshot(kRecords);
  const QString path = writeLargeSnapshot(made);
  // What freeing that many fresh records costs on this machine now (without waits for a
  // processor, as the frames below): the scale of the bound below, so that a slow processor (or a
  // sanitizer build) does not fail it alone.
  ThreadStopwatch freeing;
  made.reset();
  const double freeMs = freeing.ownMs();
  ASSERT_TRUE(waitUntil(
      [&] { return !service->treeView().value()->rows.empty() && !peer(*service).isRefreshing(); },
      30000));
  await(screen->loadSnapshot(path), testing::liveDeadlineMs(60000 + kRecords));
  ASSERT_EQ(service->loadedSnapshotPath().value(), std::optional<QString>(path));
  ASSERT_TRUE(runQueuedWork());

  FrameMeter meter;
  QElapsedTimer total;
  total.start();
  // The live tree, with the saved processes as its ghost rows, is built on the tree builder's
  // thread: while that is held, the live snapshot waits for it and the saved one stays shown.
  std::unique_ptr<HeldTreeBuilder> held = peer(*service).holdTreeBuilder();
  ASSERT_NE(held, nullptr) << "the tree builder's thread did not start within a minute";
  const QFuture<void> live = service->showLiveSnapshot();
  ASSERT_TRUE(waitUntil([&] { return peer(*service).isRebuildingLive() || live.isFinished(); }));
  ASSERT_TRUE(runQueuedWork());
  EXPECT_FALSE(live.isFinished()) << "the live tree was built on the event loop";
  EXPECT_FALSE(service->loadedSnapshotPath().value().has_value());
  EXPECT_EQ(service->currentSnapshot().value()->processes.size(),
            static_cast<std::size_t>(kRecords));
  held.reset();
  // Live again once a live snapshot is shown: the loaded one's records are gone from the rows but
  // for their one cycle as ghosts.
  ASSERT_TRUE(waitUntil(
      [&] {
        const ProcessTreeViewPtr view = service->treeView().value();
        return live.isFinished() && !service->loadedSnapshotPath().value().has_value() &&
               view->snapshot->processes.size() != static_cast<std::size_t>(kRecords) &&
               !view->rows.empty();
      },
      testing::liveDeadlineMs(60000 + kRecords)))
      << "the live list did not come back";
  const qint64 liveMs = total.elapsed();
  // The next poll (the test's polls are seldom: asked for here) lets the ghosts go.
  await(service->refresh());
  ASSERT_TRUE(waitUntil([&] {
    return peer(*service).pipeline().identityCount() < static_cast<std::size_t>(kRecords) &&
           !peer(*service).isRefreshing();
  }));
  ASSERT_TRUE(runQueuedWork());
  std::printf(
      "back to live after %d records: live after %lld ms, ghosts gone after %lld ms, longest "
      "frame %.1f ms (ended at %.0f ms), longest own frame %.1f ms (ended at %.0f ms), %d turns; "
      "freeing the records took %.1f ms of its own\n",
      kRecords, static_cast<long long>(liveMs), static_cast<long long>(total.elapsed()),
      meter.longestMs(), meter.longestEndedAtMs(), meter.longestOwnMs(),
      meter.longestOwnEndedAtMs(), meter.turns(), freeMs);
  EXPECT_FALSE(live.isCanceled());
  // Building the live tree, or letting the saved records, their markers and histories go, on the
  // event loop held it for half a second and more, over ten times the freeing above; what is left
  // there takes tens of milliseconds. The frames leave out the loop's waits for a processor, which
  // a busy machine makes as long as it likes.
  EXPECT_LT(meter.longestOwnMs(), std::max(250.0, 4 * freeMs));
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

// A saved snapshot whose parent links form a cycle (10 -> 11 -> 12 -> 10) and which repeats a
// process (pid 5 twice, same start) cannot show every record: the count says what the tree holds
// and the user is told once, as the snapshot is shown, how many records were left out and why.
TEST_F(SnapshotLoadTest, RecordsTheTreeCannotShowAreCountedAndTold) {
  const QString folder = directory.filePath(QStringLiteral("odd"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + QStringLiteral("/cycle.kestrune-snapshot.json");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(R"({"snapshot": {"platform": "linux", "processes": [
      {"pid": 10, "ppid": 12, "name": "ten"}, {"pid": 11, "ppid": 10, "name": "eleven"},
      {"pid": 12, "ppid": 11, "name": "twelve"}, {"pid": 13, "ppid": 13, "name": "thirteen"},
      {"pid": 14, "ppid": 1, "name": "fourteen"}, {"pid": 1, "ppid": 0, "name": "init"},
      {"pid": 5, "ppid": 1, "name": "five-first"}, {"pid": 5, "ppid": 1, "name": "five-last"}]}})");
  file.close();
  ASSERT_TRUE(waitUntil([&] { return !service->treeView().value()->rows.empty(); }, 30000));
  struct Case {
    AppLocalization language;
    const char* leftOut;
    const char* status;
  };
  // The first load leaves the live list's rows as ghosts for a cycle; the second load of the same
  // file has none, so its status counts the loaded records alone.
  const Case cases[] = {
      {AppLocalization::german,
       "4 der 8 Einträge des Schnappschusses sind ausgelassen: 3 in einem Elternzyklus, 1 mit "
       "wiederholter PID.",
       nullptr},
      {AppLocalization::english,
       "4 of the snapshot's 8 records are left out: 3 in a parent cycle, 1 with a repeated pid.",
       "4 processes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    screen->setLocale(localeFor(c.language));
    const qsizetype before = screen->notices()->history().size();
    await(screen->loadSnapshot(path), 30000);
    const QString loaded = c.language == AppLocalization::english
                               ? QStringLiteral("Snapshot loaded")
                               : QStringLiteral("Schnappschuss geladen");
    EXPECT_EQ(screen->notices()->history().mid(before),
              QStringList({loaded, QString::fromUtf8(c.leftOut)}));
    if (c.status) {
      EXPECT_TRUE(waitUntil([&] { return toolbar->statusText() == c.status; }))
          << toolbar->statusText().toStdString();
    }
  }
  screen->setLocale(localeFor(AppLocalization::german));
  EXPECT_TRUE(waitUntil([&] { return toolbar->statusText() == QStringLiteral("4 Prozesse"); }))
      << toolbar->statusText().toStdString();

  // One record left out of three (pid 5 repeated) is told in the singular.
  const QString once = folder + QStringLiteral("/once.kestrune-snapshot.json");
  QFile repeated(once);
  ASSERT_TRUE(repeated.open(QIODevice::WriteOnly | QIODevice::Truncate));
  repeated.write(R"({"snapshot": {"platform": "linux", "processes": [
      {"pid": 1, "ppid": 0, "name": "init"}, {"pid": 5, "ppid": 1, "name": "five-first"},
      {"pid": 5, "ppid": 1, "name": "five-last"}]}})");
  repeated.close();
  const Case singular[] = {
      {AppLocalization::english,
       "1 of the snapshot's 3 records is left out: 0 in a parent cycle, 1 with a repeated pid.",
       "2 processes"},
      {AppLocalization::german,
       "1 der 3 Einträge des Schnappschusses ist ausgelassen: 0 in einem Elternzyklus, 1 mit "
       "wiederholter PID.",
       "2 Prozesse"},
  };
  for (const Case& c : singular) {
    SCOPED_TRACE(static_cast<int>(c.language));
    screen->setLocale(localeFor(c.language));
    const qsizetype before = screen->notices()->history().size();
    await(screen->loadSnapshot(once), 30000);
    ASSERT_FALSE(screen->notices()->history().mid(before).isEmpty());
    EXPECT_EQ(screen->notices()->history().last(), QString::fromUtf8(c.leftOut));
    EXPECT_TRUE(waitUntil([&] { return toolbar->statusText() == c.status; }))
        << toolbar->statusText().toStdString();
  }
}

// Saved snapshot files the listing cannot read are not listed, but the user learns of each once,
// by its name and why, in their language.
TEST_F(SnapshotLoadTest, UnreadableSavedSnapshotsAreToldOnce) {
  const QString folder = directory.filePath(QStringLiteral("snapshots/snapshots"));
  ASSERT_TRUE(QDir().mkpath(folder));
  auto write = [&](const QString& name, const QByteArray& text) {
    QFile file(folder + u'/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  // More records than a snapshot may hold, and a document that is not an object.
  QByteArray many = "{\"snapshot\": {\"processes\": [";
  for (int i = 0; i < SnapshotDocument::kMaxProcessRecords + 1; ++i) many += i == 0 ? "{}" : ",{}";
  many += "]}}";
  write(QStringLiteral("snapshot-1800000000002.kestrune-snapshot.json"), many);
  write(QStringLiteral("snapshot-1800000000001.kestrune-snapshot.json"), "[]");
  const auto unreadableNotices = [&] {
    QStringList found;
    for (const QString& text : screen->notices()->history()) {
      if (text.contains(QStringLiteral(".kestrune-snapshot.json"))) found << text;
    }
    return found;
  };
  screen->setLocale(localeFor(AppLocalization::english));
  await(screen->takeSnapshot(), 30000);
  const QStringList english = {
      "The saved snapshot \u2068snapshot-1800000000002.kestrune-snapshot.json\u2069 cannot be "
      "listed: \u2068Snapshot document holds more than 200000 process records.\u2069",
      "The saved snapshot \u2068snapshot-1800000000001.kestrune-snapshot.json\u2069 cannot be "
      "listed: \u2068Snapshot document must be a JSON object.\u2069"};
  EXPECT_TRUE(waitUntil([&] { return unreadableNotices().size() >= 2; }));
  EXPECT_EQ(unreadableNotices(), english) << unreadableNotices().join(u'|').toStdString();
  EXPECT_EQ(service->savedSnapshots().value()->size(), 1u) << "only the snapshot just taken";

  // Told once: the next listing tells only of the files that became unreadable since, in the
  // window's language, the reason as well as the sentence around it.
  write(QStringLiteral("snapshot-1800000000004.kestrune-snapshot.json"), many);
  write(QStringLiteral("snapshot-1800000000003.kestrune-snapshot.json"), "[]");
  screen->setLocale(localeFor(AppLocalization::german));
  await(screen->takeSnapshot(), 30000);
  EXPECT_TRUE(waitUntil([&] { return unreadableNotices().size() >= 4; }));
  ASSERT_TRUE(runQueuedWork());
  const QStringList german(
      {"Der gespeicherte Schnappschuss "
       "\u2068snapshot-1800000000004.kestrune-snapshot.json\u2069 kann nicht "
       "aufgeführt werden: \u2068Das Schnappschuss-Dokument enthält mehr als "
       "200000 Prozesseinträge.\u2069",
       "Der gespeicherte Schnappschuss "
       "\u2068snapshot-1800000000003.kestrune-snapshot.json\u2069 kann nicht "
       "aufgeführt werden: \u2068Das Schnappschuss-Dokument muss ein "
       "JSON-Objekt sein.\u2069"});
  EXPECT_EQ(unreadableNotices(), english + german) << unreadableNotices().join(u'|').toStdString();
}

}  // namespace
}  // namespace kestrune::app::testing
