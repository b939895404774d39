/*
 * Tests FileSnapshotRepository against a real temporary folder, checking the files left on disk,
 * their modes, and the English and German wording of every failure. The fixture gives the
 * repository a clock that returns `now`, so saved file names are known in advance and a test moves
 * time by changing `now`. Each repository call returns a future, which a test blocks on with
 * `await` or `waitFor` before reading its value or failure. The inputs also include planted links,
 * pipes, devices, oversized or deeply nested files, and writes cut short by a file-size limit.
 */
#include "app/repositories/impl/file_snapshot_repository.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include "app/l10n/l10n.h"
#include "app/models/snapshot_document.h"
#include "test_support.h"

namespace kestrune::app {
namespace {

using testing::await;
using testing::failureText;
using testing::modeOf;
using testing::ScopedUmask;
using testing::waitFor;

// Each test gets a fresh temporary root; its "support" subfolder is the repository's
// application-support path, and the snapshot files live in support/snapshots below it.
class FileSnapshotRepositoryTest : public ::testing::Test {
 protected:
  // Tests write stray files here directly to see how listing, import and deletion treat them.
  QString snapshotDir() const { return root.path() + QStringLiteral("/support/snapshots"); }

  // Creates the folder first because a fresh repository may not have made it yet; a failed ASSERT
  // here only returns from this helper, not from the calling test.
  void writeFile(const QString& name, const QByteArray& bytes) const {
    QDir().mkpath(snapshotDir());
    QFile file(snapshotDir() + u'/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // Record pids start at 100 and names run p0, p1, …; snapshotOf(3) gives pids 100 to 102 named p0
  // to p2, which later checks read back by index.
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

  // Drops the temporary root from each path so tests can compare the listing's order against plain
  // file names.
  QStringList listedNames() {
    QStringList names;
    for (const auto& entry : await(repository.listSnapshots()))
      names << QFileInfo(entry->path).fileName();
    return names;
  }

  // Declared before `repository` so the root exists and its path is known when the repository is
  // built, since members are constructed in declaration order.
  QTemporaryDir root;
  // The time the repository sees, so a save at this value is named
  // snapshot-1700000000000.kestrune-snapshot.json.
  std::int64_t now = 1700000000000;
  // The second argument replaces the system clock; the lambda reads `now` through `this` at each
  // call, so changing `now` later takes effect.
  FileSnapshotRepository repository{root.path() + QStringLiteral("/support"),
                                    [this] { return now; }};
};

// Listing a snapshot folder that does not exist yet creates it instead of failing.
TEST_F(FileSnapshotRepositoryTest, FreshDirectoryListsNothingAndIsCreated) {
  EXPECT_TRUE(await(repository.listSnapshots()).empty());
  EXPECT_TRUE(QFileInfo(snapshotDir()).isDir());
}

// The two names come from the clock, but the listed facts come from the content: the later name is
// first and reports generatedAt 222 and three records, not the time in its name.
TEST_F(FileSnapshotRepositoryTest, SavedSnapshotsListNewestNameFirstWithTheirFacts) {
  const QString first = await(repository.saveSnapshot(snapshotOf(2, 111)));
  now += 5000;
  const QString second = await(repository.saveSnapshot(snapshotOf(3, 222)));
  EXPECT_EQ(first,
            snapshotDir() + QStringLiteral("/snapshot-1700000000000.kestrune-snapshot.json"));
  EXPECT_EQ(second,
            snapshotDir() + QStringLiteral("/snapshot-1700000005000.kestrune-snapshot.json"));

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
  // The raw file is parsed as a document to check that the export time it carries is the clock at
  // save time, 1700000005000, not the snapshot's own generatedAt.
  const auto document = SnapshotDocument::fromText([&] {
    QFile file(second);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }());
  EXPECT_EQ(document.exportedAtUnixMs, 1700000005000);
  EXPECT_EQ(document.source, QStringLiteral("Kestrune"));
}

// The expected result keeps only the repository's own save and the "zzz" file: an empty object
// still counts as a snapshot, the names are in descending order so "zzz" comes first, and every
// other planted entry is skipped.
TEST_F(FileSnapshotRepositoryTest, ListingSkipsBadFilesAndSortsByName) {
  ASSERT_FALSE(await(repository.saveSnapshot(snapshotOf(1))).isEmpty());
  // A top-level array, broken JSON, a platform of the wrong type and a file that is not valid text
  // are each dropped from the listing instead of failing it.
  writeFile(QStringLiteral("snapshot-1.kestrune-snapshot.json"), "[]");
  writeFile(QStringLiteral("snapshot-2.kestrune-snapshot.json"), "{ not json");
  writeFile(QStringLiteral("snapshot-3.kestrune-snapshot.json"),
            R"({"snapshot": {"platform": 7}})");
  writeFile(QStringLiteral("snapshot-4.kestrune-snapshot.json"), "\xc3\x28");
  // Wrong suffix, so not a snapshot even though its content parses.
  writeFile(QStringLiteral("snapshot-5.json"), "{}");
  writeFile(QStringLiteral("zzz.kestrune-snapshot.json"), "{}");
  // A folder carrying the snapshot suffix is not a file and must not be listed.
  QDir().mkpath(snapshotDir() + QStringLiteral("/dir.kestrune-snapshot.json"));
  QDir().mkpath(snapshotDir() + QStringLiteral("/nested"));
  // A valid file one level down shows that the listing does not descend into subfolders.
  QFile::copy(snapshotDir() + QStringLiteral("/zzz.kestrune-snapshot.json"),
              snapshotDir() + QStringLiteral("/nested/snapshot-9.kestrune-snapshot.json"));

  EXPECT_EQ(listedNames(),
            (QStringList{QStringLiteral("zzz.kestrune-snapshot.json"),
                         QStringLiteral("snapshot-1700000000000.kestrune-snapshot.json")}));
}

// Four records and generatedAt 5 were saved, yet the listed entry shows zero records and a time no
// earlier than the real clock just before listing; importing gives back the error with no records.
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

// Each kind of bad file fails the import with its own error type: an array gives a message, broken
// JSON a FormatError, a pid written as a string a TypeError, and an absent file a FileError.
TEST_F(FileSnapshotRepositoryTest, ImportFailuresNameTheirCause) {
  writeFile(QStringLiteral("array.kestrune-snapshot.json"), "[]");
  writeFile(QStringLiteral("broken.kestrune-snapshot.json"), "{");
  writeFile(QStringLiteral("typed.kestrune-snapshot.json"),
            R"({"snapshot": {"processes": [{"pid": "1"}]}})");
  struct Case {
    const char* file;
    std::function<void(const QFuture<ProcessSnapshotPtr>&)> check;
  };
  const Case cases[] = {
      {"array.kestrune-snapshot.json",
       [](const auto& f) {
         EXPECT_EQ(failureText(f), QStringLiteral("Snapshot document must be a JSON object."));
       }},
      {"broken.kestrune-snapshot.json",
       [](const auto& f) { EXPECT_THROW(async::takeResult(f), FormatError); }},
      {"typed.kestrune-snapshot.json",
       [](const auto& f) { EXPECT_THROW(async::takeResult(f), TypeError); }},
      {"missing.kestrune-snapshot.json",
       [](const auto& f) { EXPECT_THROW(async::takeResult(f), FileError); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto future = repository.importSnapshot(snapshotDir() + u'/' + QString::fromLatin1(c.file));
    // Waiting first means each check sees a finished future; the ASSERT ends the test if an import
    // never completes.
    ASSERT_TRUE(waitFor(future));
    c.check(future);
  }
}

// The clock does not move between the three saves, so the second and third take the next free
// milliseconds, 1700000000001 and 1700000000002, instead of overwriting the first.
TEST_F(FileSnapshotRepositoryTest, TwoSavesInOneMillisecondKeepBoth) {
  const QString first = await(repository.saveSnapshot(snapshotOf(1)));
  const QString second = await(repository.saveSnapshot(snapshotOf(2)));
  const QString third = await(repository.saveSnapshot(snapshotOf(3)));
  EXPECT_NE(first, second);
  EXPECT_TRUE(second.endsWith(QStringLiteral("/snapshot-1700000000001.kestrune-snapshot.json")));
  EXPECT_TRUE(third.endsWith(QStringLiteral("/snapshot-1700000000002.kestrune-snapshot.json")));
  const auto entries = await(repository.listSnapshots());
  ASSERT_EQ(entries.size(), 3u);
  // Newest name first: the third save with three records leads and the first save with one record
  // is last.
  EXPECT_EQ(entries[0]->processCount, 3);
  EXPECT_EQ(entries[2]->processCount, 1);
  // No temporary files are left behind.
  EXPECT_EQ(QDir(snapshotDir()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(FileSnapshotRepositoryTest, FailedSaveReportsAndLeavesNoFile) {
  auto bad = std::make_shared<ProcessSnapshot>(*snapshotOf(1));
  auto record = std::make_shared<ProcessRecord>();
  // JSON has no NaN, so this record cannot be written and the save must fail.
  record->cpuUsage = std::numeric_limits<double>::quiet_NaN();
  bad->processes.push_back(record);
  auto refused = repository.saveSnapshot(bad);
  ASSERT_TRUE(waitFor(refused));
  EXPECT_THROW(async::takeResult(refused), FormatError);
  // Hidden entries are counted too, so a partly written temporary file would also fail this check.
  EXPECT_EQ(QDir(snapshotDir()).entryList(QDir::Files | QDir::Hidden).size(), 0);

  // An application-support path that is a file cannot hold the snapshot folder.
  QFile blocker(root.path() + QStringLiteral("/blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The support path is a regular file, so no snapshot folder can be made under it, and both
  // saving and listing fail with FileError.
  FileSnapshotRepository blocked(blocker.fileName());
  auto failed = blocked.saveSnapshot(snapshotOf(1));
  ASSERT_TRUE(waitFor(failed));
  EXPECT_THROW(async::takeResult(failed), FileError);
  auto listing = blocked.listSnapshots();
  ASSERT_TRUE(waitFor(listing));
  EXPECT_THROW(async::takeResult(listing), FileError);
}

// The snapshot folder is the user's own: in an application-support folder others can write, a
// link or another user's folder planted on the way is refused and named, and nothing is written
// where it points.
TEST_F(FileSnapshotRepositoryTest, PlantedLinksAndOtherUsersFoldersAreRefused) {
  // Owner given to the planted folder in the case that runs only as root.
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* name;
    bool needsRoot;  // chown to another user
    std::function<void(const QString& support, const QString& victim)> plant;
    // After the shared folder's path, in English and German; empty when the save succeeds.
    const char* refusal;
    const char* germanRefusal;
  };
  // The ASSERT inside the lambda only leaves the lambda; the caller's later checks still run.
  const auto link = [](const QString& target, const QString& at) {
    ASSERT_TRUE(QFile::link(target, at)) << at.toStdString();
  };
  // The first case is the control: with nothing planted the save must succeed, showing the shared
  // sticky folder by itself is not refused.
  const Case cases[] = {
      {"nothing planted", false, [](const QString&, const QString&) {}, "", ""},
      {"the snapshot folder is a link", false,
       [&](const QString& support, const QString& victim) {
         ASSERT_TRUE(QDir().mkpath(support));
         link(victim, support + QStringLiteral("/snapshots"));
       },
       "/support/snapshots is a link", "/support/snapshots ist ein Link"},
      {"a link on the way", false,
       [&](const QString& support, const QString& victim) { link(victim, support); },
       "/support is a link", "/support ist ein Link"},
      {"another user's snapshot folder", true,
       [&](const QString& support, const QString&) {
         const QString folder = support + QStringLiteral("/snapshots");
         ASSERT_TRUE(QDir().mkpath(folder));
         ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
         ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kOtherUser, kOtherUser), 0);
       },
       "/support/snapshots belongs to another user",
       "/support/snapshots gehört einem anderen Benutzer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The chown case is skipped, not failed, when the test does not run as root.
    if (c.needsRoot && ::geteuid() != 0) continue;
    // A fresh folder per case keeps one case's links and folders out of the next.
    QTemporaryDir temp;
    const QString shared = temp.path() + QStringLiteral("/shared");
    const QString victim = temp.path() + QStringLiteral("/victim");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(QDir().mkpath(victim));
    // 01777 lets anyone create entries in `shared` with the sticky bit set, the setting in which
    // another user could plant a link or folder on the way.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString support = shared + QStringLiteral("/support");
    // Planting happens before the repository is built, so whatever it does at construction already
    // meets the planted path.
    c.plant(support, victim);
    FileSnapshotRepository planted(support);
    auto saved = planted.saveSnapshot(snapshotOf(1));
    // Both the save and the listing must finish; in the refused cases both fail with the same
    // message.
    ASSERT_TRUE(waitFor(saved));
    auto listing = planted.listSnapshots();
    ASSERT_TRUE(waitFor(listing));
    if (QByteArray(c.refusal).isEmpty()) {
      EXPECT_TRUE(async::takeResult(saved).startsWith(support + QStringLiteral("/snapshots/")));
      EXPECT_EQ(async::takeResult(listing).size(), 1u);
      // The folder the repository created is open to its owner alone.
      EXPECT_EQ(modeOf(support + QStringLiteral("/snapshots")), 0700u);
    } else {
      // The shared path and the refusal join to name the offending path in full, e.g.
      // "<shared>/support/snapshots is a link" for the folder-link case.
      const QString english =
          QStringLiteral("Could not use the snapshot folder %1/snapshots: %2%3.")
              .arg(support, shared, QString::fromUtf8(c.refusal));
      const QString german =
          QStringLiteral("Der Schnappschuss-Ordner %1/snapshots kann nicht verwendet werden: %2%3.")
              .arg(support, shared, QString::fromUtf8(c.germanRefusal));
      EXPECT_EQ(errorText(async::failureOf(saved), AppLocalization::english), english);
      EXPECT_EQ(errorText(async::failureOf(saved), AppLocalization::german), german);
      EXPECT_EQ(errorText(async::failureOf(listing), AppLocalization::english), english);
      EXPECT_EQ(errorText(async::failureOf(listing), AppLocalization::german), german);
    }
    // Checked in every case, hidden entries included: nothing may reach the folder a planted link
    // points to.
    EXPECT_TRUE(
        QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "written where the link points";
  }
}

// The export reproduces the saved file byte for byte even over a longer existing file, so the old
// tail must not survive.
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

  // The destination's parent folders do not exist, and the export fails with FileError.
  auto missingFolder =
      repository.exportSnapshotToPath(entry, root.path() + QStringLiteral("/no/such/dir/x.json"));
  ASSERT_TRUE(waitFor(missingFolder));
  EXPECT_THROW(async::takeResult(missingFolder), FileError);
}

// A second delete of the same entry succeeds, while paths that are not saved snapshots are refused
// with FileError and left in place.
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
  // Starts with the snapshot folder's path but resolves, through the two parent steps, to the file
  // outside it.
  const QString sneaky = snapshotDir() + QStringLiteral("/../../precious.kestrune-snapshot.json");
  for (const QString& target : {outside, sneaky, snapshotDir() + QStringLiteral("/notes.txt")}) {
    SCOPED_TRACE(target.toStdString());
    // Only the entry's path matters here; the other two fields are left at zero.
    auto refused = repository.deleteSnapshot(
        std::make_shared<const SnapshotEntry>(SnapshotEntry{target, 0, 0}));
    ASSERT_TRUE(waitFor(refused));
    EXPECT_THROW(async::takeResult(refused), FileError);
    EXPECT_TRUE(QFile::exists(target));
  }
}

// The failures of the snapshot files reach the window as sentences in both of its languages; the
// log keeps the English one.
TEST_F(FileSnapshotRepositoryTest, FailuresAreWordedInBothLanguages) {
  // A file inside the snapshot folder that lacks the snapshot suffix, used by the deletion case.
  writeFile(QStringLiteral("notes.txt"), "keep");
  const QString folder = snapshotDir() + QStringLiteral("/folder.kestrune-snapshot.json");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString huge = snapshotDir() + QStringLiteral("/huge.kestrune-snapshot.json");
  {
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The size alone is one byte past kMaxFileBytes, so the refusal must come from the file's size
    // rather than from reading it.
    ASSERT_TRUE(file.resize(FileSnapshotRepository::kMaxFileBytes + 1));  // sparse
  }
  const QString missing = snapshotDir() + QStringLiteral("/missing.kestrune-snapshot.json");
  const QString notes = snapshotDir() + QStringLiteral("/notes.txt");
  // The system's own text for a missing file, so the expectation matches whatever the locale makes
  // strerror return.
  const QString noSuchFile = QString::fromLocal8Bit(std::strerror(ENOENT));
  struct Case {
    const char* what;
    std::function<std::exception_ptr()> run;
    QString english;
    QString german;
  };
  // The failure of `future` once it finished (null when it did not within the deadline).
  const auto failureOf = [](const auto& future) -> std::exception_ptr {
    // A 60-second deadline; a case that does not finish in time yields null and fails the ASSERT
    // below.
    if (!waitFor(future, 60000)) return nullptr;
    return async::failureOf(future);
  };
  const auto imported = [&](const QString& path) {
    return failureOf(repository.importSnapshot(path));
  };
  // English read failures are written here without their "Could not read " start; the loop adds it
  // to each expectation that begins with a path.
  const Case cases[] = {
      {"not a file", [&] { return imported(folder); },
       folder + QStringLiteral(": it is not a regular file."),
       folder + QStringLiteral(" konnte nicht gelesen werden: es ist keine reguläre Datei.")},
      {"too large", [&] { return imported(huge); },
       huge + QStringLiteral(": it is larger than 268435456 bytes."),
       huge + QStringLiteral(" konnte nicht gelesen werden: sie ist größer als 268435456 Bytes.")},
      {"missing", [&] { return imported(missing); }, missing + QStringLiteral(": ") + noSuchFile,
       missing + QStringLiteral(" konnte nicht gelesen werden: ") + noSuchFile},
      {"not a snapshot",
       [&] {
         return failureOf(repository.deleteSnapshot(
             std::make_shared<const SnapshotEntry>(SnapshotEntry{notes, 0, 0})));
       },
       QStringLiteral("Refusing to delete ") + notes +
           QStringLiteral(": it is not a saved snapshot."),
       notes + QStringLiteral(" wird nicht gelöscht: Es ist kein gespeicherter Schnappschuss.")},
      {"nothing to export",
       [&] {
         // A null entry is refused before anything is written at the destination.
         return failureOf(
             repository.exportSnapshotToPath(nullptr, root.filePath(QStringLiteral("x"))));
       },
       QStringLiteral("No snapshot to export."),
       QStringLiteral("Es gibt keinen Schnappschuss zum Exportieren.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::exception_ptr failure = c.run();
    ASSERT_TRUE(failure) << "it did not fail in time";
    // The English sentence of a read names the file first.
    const QString english =
        c.english.startsWith(u'/') ? QStringLiteral("Could not read ") + c.english : c.english;
    // The wording without a language matches the English one.
    EXPECT_EQ(errorText(failure), english);
    EXPECT_EQ(errorText(failure, AppLocalization::english), english);
    EXPECT_EQ(errorText(failure, AppLocalization::german), c.german);
  }
}

// Under every umask, even 0, saved and newly exported files come out 0600, so their mode does not
// follow the umask.
TEST_F(FileSnapshotRepositoryTest, NewFilesAreTheUsersAloneAndAReplacedExportKeepsItsMode) {
  for (const mode_t umask : {077, 022, 027, 0}) {
    SCOPED_TRACE(umask);
    const ScopedUmask mask(umask);
    const QString saved = await(repository.saveSnapshot(snapshotOf(1)));
    EXPECT_EQ(modeOf(saved), 0600u);
    // The umask goes into the name in decimal, so each pass exports to a new file: 077 gives
    // new-63.json and 022 gives new-18.json.
    const QString exported = root.path() + QStringLiteral("/new-%1.json").arg(umask);
    await(repository.exportSnapshotToPath(
        std::make_shared<const SnapshotEntry>(SnapshotEntry{saved, 0, 1}), exported));
    EXPECT_EQ(modeOf(exported), 0600u);
    // Gives the next pass's save a new name.
    ++now;
  }
  // A file the export replaces keeps the mode its owner gave it, whatever the umask.
  const ScopedUmask mask(022);
  const QString destination = root.path() + QStringLiteral("/kept.json");
  // The helper only writes under the snapshot folder, so the file is made one level up and then
  // moved to the root as the destination.
  writeFile(QStringLiteral("../kept-source"), "x");
  QFile::rename(snapshotDir() + QStringLiteral("/../kept-source"), destination);
  // 0604 differs both from 0600 and from the 0644 a new file gets under umask 022, so finding it
  // afterwards shows the existing mode was kept.
  ASSERT_EQ(::chmod(QFile::encodeName(destination).constData(), 0604), 0);
  // The newest snapshot the loop saved.
  const auto entry = await(repository.listSnapshots()).at(0);
  await(repository.exportSnapshotToPath(entry, destination));
  EXPECT_EQ(modeOf(destination), 0604u);
}

// Calls queued in one turn run in call order, none finishes inside its call, and completions
// arrive on the main thread.
TEST_F(FileSnapshotRepositoryTest, FileWorkRunsInCallOrderAndCompletesOnTheEventLoop) {
  ASSERT_TRUE(await(repository.listSnapshots()).empty());
  // Queued in one turn: the listing sees the saves before it and not the one deleted after the
  // first.
  auto first = repository.saveSnapshot(snapshotOf(1));
  auto second = repository.saveSnapshot(snapshotOf(2));
  auto listing = repository.listSnapshots();
  EXPECT_FALSE(first.isFinished()) << "completed inside the call, on the event loop's time";
  EXPECT_FALSE(listing.isFinished());
  // The clock has not moved, so the first save took 1700000000000 and the second 1700000000001;
  // deleting the first leaves `after` with only the second.
  auto removal = repository.deleteSnapshot(std::make_shared<const SnapshotEntry>(SnapshotEntry{
      snapshotDir() + QStringLiteral("/snapshot-1700000000000.kestrune-snapshot.json"), 0, 0}));
  auto after = repository.listSnapshots();

  QThread* completedOn = nullptr;
  // The continuation runs in qApp's context and records the thread it ran on.
  auto observed = async::then(
      after, qApp, [&](const SnapshotEntryList&) { completedOn = QThread::currentThread(); });
  await(observed);
  EXPECT_EQ(completedOn, QThread::currentThread());
  // The listing queued before the deletion still sees both saves.
  EXPECT_EQ(await(listing).size(), 2u);
  await(removal);
  ASSERT_EQ(await(after).size(), 1u);
  EXPECT_EQ(await(after)[0]->path, await(second));
}

// The listing skips each hostile file and keeps only the good one, and the import refuses each
// with a reason, within a deadline.
TEST_F(FileSnapshotRepositoryTest, HostileFilesAreSkippedByTheListingAndRefusedByImport) {
  const QString good = await(repository.saveSnapshot(snapshotOf(2)));
  const QString dir = snapshotDir() + u'/';
  auto path = [&](const char* name) { return dir + QString::fromLatin1(name); };
  // Nested far deeper than any reader's stack allows.
  writeFile(
      QStringLiteral("deep.kestrune-snapshot.json"),
      R"({"snapshot": {"processes": [)" + QByteArray(60000, '[') + QByteArray(60000, ']') + "]}}");
  // Two million empty records in 6 MB.
  writeFile(QStringLiteral("flood.kestrune-snapshot.json"),
            R"({"snapshot": {"processes": [)" + QByteArray("{},").repeated(2000000) + "{}]}}");
  // A FIFO no one writes to, an endless device and a file past the size cap (sparse).
  ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.kestrune-snapshot.json")).constData(), 0600), 0);
  // Following the link reaches a device, not a regular file, so it is refused instead of being
  // read.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("zero.kestrune-snapshot.json")));
  {
    QFile huge(path("huge.kestrune-snapshot.json"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(FileSnapshotRepository::kMaxFileBytes + 1));
  }

  // Reading two million records takes a while on a loaded machine, twice over for the listing.
  const int readMs = testing::liveDeadlineMs(60000);
  // The listing reads each candidate file, hence twice the single-read deadline.
  const auto entries = await(repository.listSnapshots(), 2 * readMs);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->path, good);
  EXPECT_EQ(entries[0]->processCount, 2);

  struct Case {
    const char* file;
    const char* reason;
  };
  // The 60000 brackets exceed the 256-level limit in the refusal; the flood is about three bytes
  // per record, 2000000 × "{}," or about 6 MB, well inside the size cap but ten times the
  // 200000-record limit.
  const Case cases[] = {
      {"deep.kestrune-snapshot.json", "Snapshot document is nested deeper than 256 levels."},
      {"flood.kestrune-snapshot.json", "Snapshot document holds more than 200000 process records."},
      {"fifo.kestrune-snapshot.json", "fifo.kestrune-snapshot.json: it is not a regular file."},
      {"zero.kestrune-snapshot.json", "zero.kestrune-snapshot.json: it is not a regular file."},
      {"huge.kestrune-snapshot.json",
       "huge.kestrune-snapshot.json: it is larger than 268435456 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto imported = repository.importSnapshot(path(c.file));
    ASSERT_TRUE(waitFor(imported, readMs))
        << "the import was not refused within " << readMs << " ms";
    // Only the end of each message is compared, since its start carries the path or other context.
    EXPECT_TRUE(failureText(imported).endsWith(QString::fromLatin1(c.reason)))
        << failureText(imported).toStdString();
  }
}

// A pipe or a device named like a snapshot is not listed, but said to be unreadable as any other
// such file is; the listing never waits on a pipe nobody writes to.
TEST_F(FileSnapshotRepositoryTest, PipesAndDevicesNamedLikeSnapshotsAreToldNotHidden) {
  const QString good = await(repository.saveSnapshot(snapshotOf(2)));
  // Named like snapshots, so only the file kind keeps them out of the entries.
  const QString fifo = snapshotDir() + QStringLiteral("/snapshot-2.kestrune-snapshot.json");
  const QString device = snapshotDir() + QStringLiteral("/snapshot-3.kestrune-snapshot.json");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), device));

  // A second pass shows the report repeats and again does not block on the pipe.
  for (int listing = 0; listing < 2; ++listing) {
    SCOPED_TRACE(listing);
    // Unlike listSnapshots, this returns the unreadable files with their errors beside the
    // readable entries.
    auto listed = repository.listSnapshotFiles();
    ASSERT_TRUE(waitFor(listed)) << "the listing waited on the pipe";
    const SnapshotListing files = async::takeResult(listed);
    ASSERT_EQ(files.entries.size(), 1u);
    EXPECT_EQ(files.entries[0]->path, good);
    QStringList unreadable;
    for (const UnreadableSnapshot& file : files.unreadable) {
      unreadable << errorText(file.error, AppLocalization::english)
                 << errorText(file.error, AppLocalization::german);
    }
    const auto told = [](const QString& path) {
      return QStringList{
          QStringLiteral("Could not read %1: it is not a regular file.").arg(path),
          QStringLiteral("%1 konnte nicht gelesen werden: es ist keine reguläre Datei.").arg(path)};
    };
    // Device before pipe follows the descending name order, snapshot-3 before snapshot-2.
    EXPECT_EQ(unreadable, told(device) + told(fifo));
  }
}

// The listing's count must equal what the import reads, and the generated time is read from the
// file.
TEST_F(FileSnapshotRepositoryTest, ListingCountsRecordsByTheReadingRules) {
  struct Case {
    const char* text;
    std::int64_t generatedAt;
    std::int64_t count;
  };
  // Only objects in the processes array count: the first case's six items give 2, with the nested
  // [{}] and the scalars left out and 5.9 cut to 5; processes as an object counts 0; quotes and
  // brackets inside strings and fields outside the snapshot do not change the count; a missing
  // time reads as 0.
  const Case cases[] = {
      {R"({"snapshot": {"generated_at_unix_ms": 5.9, "processes": [{"pid": 1}, 7, "x", {}, [{}], null]}})",
       5, 2},
      {R"({"snapshot": {"processes": {"a": {}}, "generated_at_unix_ms": -3}})", -3, 0},
      {R"({"snapshot": {"processes": [{"name": "a\"}{["}, {"name": "\\"}], "platform": null}, "x": [1, {"y": []}]})",
       0, 2},
      {R"({"snapshot": null})", 0, 0},
      {"\xEF\xBB\xBF{\"snapshot\": {\"generated_at_unix_ms\": 9, \"processes\": [{}]}}", 9, 1},
      {R"({"snapshot": {"gener\u0061ted_at_unix_ms": 4, "processes": [{}, {}, {}]}})", 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case overwrites the same file, so exactly one entry is listed each time.
    writeFile(QStringLiteral("case.kestrune-snapshot.json"), c.text);
    const auto entries = await(repository.listSnapshots());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->generatedAtUnixMs, c.generatedAt);
    EXPECT_EQ(entries[0]->processCount, c.count);
    // The import reads the same records.
    EXPECT_EQ(await(repository.importSnapshot(entries[0]->path))->processes.size(),
              std::size_t(c.count));
  }
  // A listed file that changes is read again.
  writeFile(QStringLiteral("case.kestrune-snapshot.json"), R"({"snapshot": {"processes": [{}]}})");
  EXPECT_EQ(await(repository.listSnapshots()).at(0)->processCount, 1);
}

// A write that stops part way names the file the user knows, the snapshot or the export's
// destination, not the hidden file it is written in first, with the system's reason.
TEST_F(FileSnapshotRepositoryTest, WriteFailuresNameTheFileAndTheSystemsReason) {
  // Two hundred records make a file well past the 4096-byte limit set below, so its copy is cut
  // off part way.
  const QString big = await(repository.saveSnapshot(snapshotOf(200)));
  const auto bigEntry = std::make_shared<const SnapshotEntry>(SnapshotEntry{big, 0, 200});
  // Fixes the name of the save that will fail: snapshot-1700000000001.
  ++now;
  const QString snapshot =
      snapshotDir() + QStringLiteral("/snapshot-1700000000001.kestrune-snapshot.json");
  const QString destination = root.path() + QStringLiteral("/exported.json");
  // A file-size limit makes the write stop part way, like a disk that fills up.
  struct rlimit previous {};
  // Kept so the old limit can be put back after the writes.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it makes
  // the write fail with EFBIG instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = previous;
  // Only the soft limit is lowered, so the saved limits can be put back.
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto saved = repository.saveSnapshot(snapshotOf(200));
  auto exported = repository.exportSnapshotToPath(bigEntry, destination);
  // Both writes finish under the limit; the result is asserted only after restoring it, because a
  // failed ASSERT returns at once and would leave the limit in place.
  const bool finished = waitFor(saved) && waitFor(exported);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(finished);
  const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
  struct Case {
    const char* what;
    QFuture<void> failed;
    QString file;
  };
  // The save's future is converted to QFuture<void> so both cases share one type.
  const Case cases[] = {{"save", QFuture<void>(saved), snapshot},
                        {"export", exported, destination}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::exception_ptr failure = async::failureOf(c.failed);
    ASSERT_TRUE(failure);
    EXPECT_EQ(errorText(failure, AppLocalization::english),
              QStringLiteral("Could not write %1: %2").arg(c.file, reason));
    EXPECT_EQ(errorText(failure, AppLocalization::german),
              QStringLiteral("%1 konnte nicht geschrieben werden: %2").arg(c.file, reason));
  }
  // Only the first snapshot remains: no partly written save and no hidden temporary file.
  EXPECT_EQ(QDir(snapshotDir()).entryList(QDir::Files | QDir::Hidden),
            QStringList({QFileInfo(big).fileName()}))
      << "no half-written file is left";
  // Only files are listed, so the support folder does not appear; neither the destination nor a
  // temporary file is left in the root.
  EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList())
      << "no half-written export is left";
}

// The listing removes old hidden write files left by killed saves, but keeps recent ones, locked
// ones and .tmp files without its prefix.
TEST_F(FileSnapshotRepositoryTest, ListingRemovesHalfWrittenFilesOfKilledSaves) {
  ASSERT_TRUE(await(repository.listSnapshots()).empty());
  // Makes a hidden write file with unfinished JSON and moves both its timestamps back by
  // `ageSeconds`.
  auto pending = [&](const char* name, std::int64_t ageSeconds) {
    const QString path = snapshotDir() + QStringLiteral("/.kestrune-write-") +
                         QString::fromLatin1(name) + QStringLiteral(".tmp");
    writeFile(QFileInfo(path).fileName(), "{\"snapshot\":");
    // Access and modification times are set to the same past second.
    const struct timespec times[2] = {{time(nullptr) - ageSeconds, 0},
                                      {time(nullptr) - ageSeconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    return path;
  };
  const QString stale = pending("stale1", 3600);
  const QString fresh = pending("fresh1", 0);
  // Old enough to be removed, yet locked below as if another instance were still writing it.
  const QString writing = pending("busy01", 3600);
  // A save under way (in another instance of the app) holds its file locked.
  const int held = ::open(QFile::encodeName(writing).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock belongs to this open file description, so a lock attempt through another open of the
  // same file finds it held, even from this process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Ends in .tmp but lacks the repository's prefix, so it must be left alone.
  writeFile(QStringLiteral("notes.tmp"), "not ours");

  // No hidden write file is ever listed as a snapshot, and the lock is released only after this
  // listing has run.
  EXPECT_TRUE(await(repository.listSnapshots()).empty());
  ::close(held);
  EXPECT_FALSE(QFile::exists(stale));
  EXPECT_TRUE(QFile::exists(fresh));
  EXPECT_TRUE(QFile::exists(writing));
  EXPECT_TRUE(QFile::exists(snapshotDir() + QStringLiteral("/notes.tmp")));
}

}  // namespace
}  // namespace kestrune::app
