#include "app/models/snapshot_document.h"
#include "app/repositories/impl/file_snapshot_repository.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune::app {
namespace {

using testing::await;
using testing::failureText;
using testing::waitFor;

class FileSnapshotRepositoryTest : public ::testing::Test {
 protected:
  QString snapshotDir() const { return root.path() + QStringLiteral("/support/snapshots"); }

  void writeFile(const QString& name, const QByteArray& bytes) const {
    QDir().mkpath(snapshotDir());
    QFile file(snapshotDir() + u'/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  static ProcessSnapshotPtr snapshotOf(int count, std::int64_t generatedAt = 1000) {
    auto snapshot = std::make_shared<ProcessSnapshot>();
    snapshot->generatedAtUnixMs = generatedAt;
    snapshot->platform = QStringLiteral("macos");
    for (int i = 0; i < count; ++i) {
      auto record = std::make_shared<ProcessRecord>();
      record->pid = 100 + i;
      record->name = QStringLiteral("p%1").arg(i);
      snapshot->processes.push_back(record);
    }
    return snapshot;
  }

  QStringList listedNames() {
    QStringList names;
    for (const auto& entry : await(repository.listSnapshots())) names << QFileInfo(entry->path).fileName();
    return names;
  }

  QTemporaryDir root;
  std::int64_t now = 1700000000000;
  FileSnapshotRepository repository{root.path() + QStringLiteral("/support"), [this] { return now; }};
};

TEST_F(FileSnapshotRepositoryTest, FreshDirectoryListsNothingAndIsCreated) {
  EXPECT_TRUE(await(repository.listSnapshots()).empty());
  EXPECT_TRUE(QFileInfo(snapshotDir()).isDir());
}

TEST_F(FileSnapshotRepositoryTest, SavedSnapshotsListNewestNameFirstWithTheirFacts) {
  const QString first = await(repository.saveSnapshot(snapshotOf(2, 111)));
  now += 5000;
  const QString second = await(repository.saveSnapshot(snapshotOf(3, 222)));
  EXPECT_EQ(first, snapshotDir() + QStringLiteral("/snapshot-1700000000000.kestrune-snapshot.json"));
  EXPECT_EQ(second, snapshotDir() + QStringLiteral("/snapshot-1700000005000.kestrune-snapshot.json"));

  const auto entries = await(repository.listSnapshots());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->path, second);
  EXPECT_EQ(entries[0]->generatedAtUnixMs, 222);
  EXPECT_EQ(entries[0]->processCount, 3);
  EXPECT_EQ(entries[1]->path, first);
  EXPECT_EQ(entries[1]->processCount, 2);

  const auto imported = await(repository.importSnapshot(second));
  ASSERT_EQ(imported->processes.size(), 3u);
  EXPECT_EQ(imported->processes[2]->name, QStringLiteral("p2"));
  const auto document = SnapshotDocument::fromText([&] {
    QFile file(second);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }());
  EXPECT_EQ(document.exportedAtUnixMs, 1700000005000);
  EXPECT_EQ(document.source, QStringLiteral("Kestrune"));
}

TEST_F(FileSnapshotRepositoryTest, ListingSkipsBadFilesAndSortsByName) {
  ASSERT_FALSE(await(repository.saveSnapshot(snapshotOf(1))).isEmpty());
  writeFile(QStringLiteral("snapshot-1.kestrune-snapshot.json"), "[]");
  writeFile(QStringLiteral("snapshot-2.kestrune-snapshot.json"), "{ not json");
  writeFile(QStringLiteral("snapshot-3.kestrune-snapshot.json"), R"({"snapshot": {"platform": 7}})");
  writeFile(QStringLiteral("snapshot-4.kestrune-snapshot.json"), "\xc3\x28");
  writeFile(QStringLiteral("snapshot-5.json"), "{}");
  writeFile(QStringLiteral("zzz.kestrune-snapshot.json"), "{}");
  QDir().mkpath(snapshotDir() + QStringLiteral("/dir.kestrune-snapshot.json"));
  QDir().mkpath(snapshotDir() + QStringLiteral("/nested"));
  QFile::copy(snapshotDir() + QStringLiteral("/zzz.kestrune-snapshot.json"),
              snapshotDir() + QStringLiteral("/nested/snapshot-9.kestrune-snapshot.json"));

  EXPECT_EQ(listedNames(), (QStringList{QStringLiteral("zzz.kestrune-snapshot.json"),
                                        QStringLiteral("snapshot-1700000000000.kestrune-snapshot.json")}));
}

TEST_F(FileSnapshotRepositoryTest, ErrorSnapshotListsAtListingTimeAndImportsWithItsError) {
  auto failed = std::make_shared<ProcessSnapshot>(*snapshotOf(4, 5));
  failed->error = QStringLiteral("core unavailable");
  const QString path = await(repository.saveSnapshot(failed));
  const auto before = currentUnixMs();
  const auto entries = await(repository.listSnapshots());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->processCount, 0);
  EXPECT_GE(entries[0]->generatedAtUnixMs, before);
  const auto imported = await(repository.importSnapshot(path));
  EXPECT_EQ(imported->error, QStringLiteral("core unavailable"));
  EXPECT_TRUE(imported->processes.empty());
}

TEST_F(FileSnapshotRepositoryTest, ImportFailuresNameTheirCause) {
  writeFile(QStringLiteral("array.kestrune-snapshot.json"), "[]");
  writeFile(QStringLiteral("broken.kestrune-snapshot.json"), "{");
  writeFile(QStringLiteral("typed.kestrune-snapshot.json"), R"({"snapshot": {"processes": [{"pid": "1"}]}})");
  struct Case {
    const char* file;
    std::function<void(const QFuture<ProcessSnapshotPtr>&)> check;
  };
  const Case cases[] = {
      {"array.kestrune-snapshot.json",
       [](const auto& f) { EXPECT_EQ(failureText(f), QStringLiteral("Snapshot document must be a JSON object.")); }},
      {"broken.kestrune-snapshot.json", [](const auto& f) { EXPECT_THROW(async::takeResult(f), FormatError); }},
      {"typed.kestrune-snapshot.json", [](const auto& f) { EXPECT_THROW(async::takeResult(f), TypeError); }},
      {"missing.kestrune-snapshot.json", [](const auto& f) { EXPECT_THROW(async::takeResult(f), FileError); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto future = repository.importSnapshot(snapshotDir() + u'/' + QString::fromLatin1(c.file));
    ASSERT_TRUE(waitFor(future));
    c.check(future);
  }
}

TEST_F(FileSnapshotRepositoryTest, TwoSavesInOneMillisecondKeepBoth) {
  const QString first = await(repository.saveSnapshot(snapshotOf(1)));
  const QString second = await(repository.saveSnapshot(snapshotOf(2)));
  const QString third = await(repository.saveSnapshot(snapshotOf(3)));
  EXPECT_NE(first, second);
  EXPECT_TRUE(second.endsWith(QStringLiteral("/snapshot-1700000000001.kestrune-snapshot.json")));
  EXPECT_TRUE(third.endsWith(QStringLiteral("/snapshot-1700000000002.kestrune-snapshot.json")));
  const auto entries = await(repository.listSnapshots());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]->processCount, 3);
  EXPECT_EQ(entries[2]->processCount, 1);
  // No temporary files are left behind.
  EXPECT_EQ(QDir(snapshotDir()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(FileSnapshotRepositoryTest, FailedSaveReportsAndLeavesNoFile) {
  auto bad = std::make_shared<ProcessSnapshot>(*snapshotOf(1));
  auto record = std::make_shared<ProcessRecord>();
  record->cpuUsage = std::numeric_limits<double>::quiet_NaN();
  bad->processes.push_back(record);
  auto refused = repository.saveSnapshot(bad);
  ASSERT_TRUE(waitFor(refused));
  EXPECT_THROW(async::takeResult(refused), FormatError);
  EXPECT_EQ(QDir(snapshotDir()).entryList(QDir::Files | QDir::Hidden).size(), 0);

  // An application-support path that is a file cannot hold the snapshot folder.
  QFile blocker(root.path() + QStringLiteral("/blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  FileSnapshotRepository blocked(blocker.fileName());
  auto failed = blocked.saveSnapshot(snapshotOf(1));
  ASSERT_TRUE(waitFor(failed));
  EXPECT_THROW(async::takeResult(failed), FileError);
  auto listing = blocked.listSnapshots();
  ASSERT_TRUE(waitFor(listing));
  EXPECT_THROW(async::takeResult(listing), FileError);
}

TEST_F(FileSnapshotRepositoryTest, ExportCopiesBytesAndReplacesTheDestination) {
  const QString path = await(repository.saveSnapshot(snapshotOf(2)));
  const auto entry = await(repository.listSnapshots()).at(0);
  const QString destination = root.path() + QStringLiteral("/exported.json");
  {
    QFile existing(destination);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old content that is longer than nothing");
  }
  await(repository.exportSnapshotToPath(entry, destination));
  QFile saved(path), exported(destination);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), exported.readAll());
  EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ReadOther) << "saved like an ordinary file";
  EXPECT_TRUE(QFile::permissions(destination) & QFileDevice::ReadOther);

  auto missingFolder = repository.exportSnapshotToPath(entry, root.path() + QStringLiteral("/no/such/dir/x.json"));
  ASSERT_TRUE(waitFor(missingFolder));
  EXPECT_THROW(async::takeResult(missingFolder), FileError);
}

TEST_F(FileSnapshotRepositoryTest, DeleteRemovesOnlySavedSnapshots) {
  const QString path = await(repository.saveSnapshot(snapshotOf(1)));
  const auto entry = await(repository.listSnapshots()).at(0);
  await(repository.deleteSnapshot(entry));
  EXPECT_FALSE(QFile::exists(path));
  // Already gone: succeeds without effect.
  await(repository.deleteSnapshot(entry));

  const QString outside = root.path() + QStringLiteral("/precious.kestrune-snapshot.json");
  writeFile(QStringLiteral("notes.txt"), "keep");
  QFile(outside).open(QIODevice::WriteOnly);
  const QString sneaky = snapshotDir() + QStringLiteral("/../../precious.kestrune-snapshot.json");
  for (const QString& target : {outside, sneaky, snapshotDir() + QStringLiteral("/notes.txt")}) {
    SCOPED_TRACE(target.toStdString());
    auto refused = repository.deleteSnapshot(std::make_shared<const SnapshotEntry>(SnapshotEntry{target, 0, 0}));
    ASSERT_TRUE(waitFor(refused));
    EXPECT_THROW(async::takeResult(refused), FileError);
    EXPECT_TRUE(QFile::exists(target));
  }
}

}  // namespace
}  // namespace kestrune::app
