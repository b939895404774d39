/*
 * Tests the settings repository against a real INI file in a temporary folder, and the settings
 * service built on it. The repository tests cover defaults, round trips, how each stored value is
 * read, type errors, unparsable files, and failed writes. The service tests cover updates: some
 * are written at once and then published, and widths are published at once but written later on
 * timers the test advances. They also cover store failures, which are reported once per kind, and
 * a store refused when others could plant links or folders. Most repository tests build a new
 * repository for each read, with a fixed locale function standing for the system locale.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "app/repositories/impl/settings_repository_impl.h"
#include "app/services/impl/settings_service_impl.h"
#include "manual_timer_source.h"
#include "test_support.h"

namespace kestrune::app {
namespace {

using testing::await;
using testing::failureText;
using testing::ManualTimerSource;
using testing::modeOf;
using testing::ScopedUmask;
using testing::waitFor;

// A real QSettings file in a temporary directory, and a repository over it.
class SettingsFixture : public ::testing::Test {
 protected:
  // Each test's QTemporaryDir is new, so the file is absent at the start of every test and removed
  // with the folder afterwards.
  QString path() const { return dir.path() + QStringLiteral("/settings.ini"); }

  // Every call makes a new handle on the same file, so a repository built from it starts from what
  // is on disk.
  std::shared_ptr<QSettings> openStore() const {
    return std::make_shared<QSettings>(path(), QSettings::IniFormat);
  }

  // Writes raw values through a separate handle, as another program editing the store would.
  void storeRaw(const std::function<void(QSettings&)>& edit) const {
    QSettings other(path(), QSettings::IniFormat);
    edit(other);
    // sync() writes the edit to the file before the handle is destroyed, so the repository's next
    // read sees it.
    other.sync();
  }

  std::shared_ptr<SettingsRepositoryImpl> repositoryWithLocale(const char* locale) const {
    const QString name = QString::fromLatin1(locale);
    // The locale function is used only when the store holds no language, as the test of the first
    // save shows.
    return std::make_shared<SettingsRepositoryImpl>(openStore(), [name] { return QLocale(name); });
  }

  QTemporaryDir dir;
};

using SettingsRepositoryTest = SettingsFixture;

// With every key missing, the read gives the built-in values. The language comes from the locale:
// both German locales give de, while en_US and fr_FR give en.
TEST_F(SettingsRepositoryTest, EmptyStoreReadsMissingKeyValuesWithSystemLanguage) {
  struct Case {
    const char* locale;
    const char* language;
  };
  for (const Case& c :
       {Case{"de_DE", "de"}, Case{"en_US", "en"}, Case{"fr_FR", "en"}, Case{"de_AT", "de"}}) {
    SCOPED_TRACE(c.locale);
    // await runs the returned future to completion and gives its value; the repository is built
    // only for this read.
    const auto settings = await(repositoryWithLocale(c.locale)->getSettings());
    EXPECT_EQ(settings->pollingIntervalMs, 1000);
    EXPECT_TRUE(settings->rememberTreeExpansion);
    EXPECT_TRUE(settings->savedFilters.isEmpty());
    EXPECT_EQ(settings->visibleColumns, defaultVisibleColumnIds());
    EXPECT_TRUE(settings->columnWidths.empty());
    EXPECT_EQ(settings->inspectorWidth, 360.0);
    EXPECT_EQ(settings->processSortColumn, ProcessSortColumn::treeCpu);
    EXPECT_EQ(settings->processSortDirection, ProcessSortDirection::descending);
    EXPECT_EQ(settings->appearanceMode, AppAppearanceMode::system);
    EXPECT_FALSE(settings->privacyMode);
    EXPECT_FALSE(settings->reduceMotion);
    EXPECT_TRUE(settings->rowHeatmap);
    EXPECT_EQ(settings->languageCode, QString::fromLatin1(c.language));
  }
}

// Every field is set to a value other than its default, so a field the save skips, or the read
// ignores, fails the test.
TEST_F(SettingsRepositoryTest, SaveThenReadReturnsEveryValue) {
  auto original = std::make_shared<AppSettings>();
  original->pollingIntervalMs = 50;  // Not range-checked when read.
  original->rememberTreeExpansion = false;
  original->savedFilters = {QStringLiteral("chrome, helper"), QStringLiteral("Straße")};
  original->visibleColumns = {QStringLiteral("pid"), QStringLiteral("name")};
  original->columnWidths = {{QStringLiteral("pid"), 90.0}, {QStringLiteral("name"), 240.5}};
  original->inspectorWidth = 512.25;
  original->processSortColumn = ProcessSortColumn::uid;
  original->processSortDirection = ProcessSortDirection::ascending;
  original->appearanceMode = AppAppearanceMode::dark;
  original->privacyMode = true;
  original->reduceMotion = true;
  original->rowHeatmap = false;
  original->languageCode = QStringLiteral("de");
  // The repository's locale is en_US, yet the stored "de" is read back, because a stored language
  // takes priority over the locale.
  await(repositoryWithLocale("en_US")->saveSettings(original));

  // A fresh store handle reads the file back.
  const auto read = await(repositoryWithLocale("en_US")->getSettings());
  EXPECT_EQ(read->pollingIntervalMs, 50);
  EXPECT_FALSE(read->rememberTreeExpansion);
  EXPECT_EQ(read->savedFilters, original->savedFilters);
  EXPECT_EQ(read->visibleColumns, original->visibleColumns);
  EXPECT_EQ(read->columnWidths, original->columnWidths);
  EXPECT_EQ(read->inspectorWidth, 512.25);
  EXPECT_EQ(read->processSortColumn, ProcessSortColumn::uid);
  EXPECT_EQ(read->processSortDirection, ProcessSortDirection::ascending);
  EXPECT_EQ(read->appearanceMode, AppAppearanceMode::dark);
  EXPECT_TRUE(read->privacyMode);
  EXPECT_TRUE(read->reduceMotion);
  EXPECT_FALSE(read->rowHeatmap);
  EXPECT_EQ(read->languageCode, QStringLiteral("de"));

  // Single-element and empty lists survive the text store too.
  auto lists = original->copyWith(
      {.savedFilters = QStringList{}, .visibleColumns = QStringList{QStringLiteral("cpu")}});
  await(repositoryWithLocale("en_US")->saveSettings(lists));
  const auto again = await(repositoryWithLocale("en_US")->getSettings());
  EXPECT_TRUE(again->savedFilters.isEmpty());
  EXPECT_EQ(again->visibleColumns, QStringList{QStringLiteral("cpu")});
  // The empty list is stored as one, not as the invalid value.
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_FALSE(text.contains("@Invalid")) << text.constData();
  // An empty value after the key is what the reader turns back into an empty list, as the "filters
  // as an empty text" case below also checks.
  EXPECT_TRUE(text.contains("\nsaved_filters=\n")) << text.constData();
  // The widths are kept as one JSON text, with whole numbers written with .0: 90 is stored as
  // 90.0.
  EXPECT_EQ(
      QSettings(path(), QSettings::IniFormat).value(QStringLiteral("column_widths")).toString(),
      QStringLiteral(R"({"pid":90.0,"name":240.5})"));
}

// Saving what was read under de_DE writes language_code=de, so a repository under en_US then reads
// de. The save also writes appearance_mode as the word system.
TEST_F(SettingsRepositoryTest, FirstSaveFixesTheSystemLanguage) {
  const auto loaded = await(repositoryWithLocale("de_DE")->getSettings());
  await(repositoryWithLocale("de_DE")->saveSettings(loaded));
  EXPECT_EQ(await(repositoryWithLocale("en_US")->getLanguageCode()), QStringLiteral("de"));
  EXPECT_EQ(
      QSettings(path(), QSettings::IniFormat).value(QStringLiteral("appearance_mode")).toString(),
      QStringLiteral("system"));
}

TEST_F(SettingsRepositoryTest, StoredValuesReadByTheRules) {
  struct Case {
    const char* name;
    std::function<void(QSettings&)> store;
    std::function<void(const AppSettings&)> check;
  };
  // Each case writes raw values into an emptied file and checks what getSettings makes of them. An
  // enum text that does not match exactly, or a non-finite width, gives the default rather than an
  // error.
  const Case cases[] = {
      {"legacy compact columns",
       [](QSettings& s) {
         // This four-column list is read as the default columns, while the shorter and different
         // lists in the next cases are kept as written.
         s.setValue("visible_columns", QStringList{"status", "memory", "pid", "name"});
       },
       [](const AppSettings& a) { EXPECT_EQ(a.visibleColumns, defaultVisibleColumnIds()); }},
      {"three columns kept",
       [](QSettings& s) {
         s.setValue("visible_columns", QStringList{"name", "pid", "memory"});
       },
       [](const AppSettings& a) {
         EXPECT_EQ(a.visibleColumns, (QStringList{"name", "pid", "memory"}));
       }},
      {"four entries, three distinct",
       [](QSettings& s) {
         // The read keeps duplicates; only updateVisibleColumns removes them, as the service test
         // below shows.
         s.setValue("visible_columns", QStringList{"name", "pid", "memory", "memory"});
       },
       [](const AppSettings& a) {
         EXPECT_EQ(a.visibleColumns, (QStringList{"name", "pid", "memory", "memory"}));
       }},
      {"unknown ids not checked",
       [](QSettings& s) {
         // The read does not check column ids, so an unknown one passes through.
         // updateVisibleColumns drops such ids.
         s.setValue("visible_columns", QStringList{"bogus", "pid"});
       },
       [](const AppSettings& a) {
         EXPECT_EQ(a.visibleColumns, (QStringList{"bogus", "pid"}));
       }},
      {"filters in the earlier empty form",
       [](QSettings& s) { s.setValue("saved_filters", QVariant()); },
       [](const AppSettings& a) { EXPECT_TRUE(a.savedFilters.isEmpty()); }},
      {"filters as an empty text", [](QSettings& s) { s.setValue("saved_filters", ""); },
       [](const AppSettings& a) { EXPECT_TRUE(a.savedFilters.isEmpty()); }},
      {"one filter as a plain text", [](QSettings& s) { s.setValue("saved_filters", "ssh"); },
       [](const AppSettings& a) { EXPECT_EQ(a.savedFilters, QStringList{QStringLiteral("ssh")}); }},
      {"widths keep known numeric members",
       [](QSettings& s) {
         // Only members that are known ids with numeric values are kept: "bogus" is dropped as an
         // unknown id, and "name" because its value is a text.
         s.setValue("column_widths", R"({"pid": 90, "bogus": 3, "name": "wide"})");
       },
       [](const AppSettings& a) {
         EXPECT_EQ(a.columnWidths, (ColumnWidths{{"pid", 90.0}}));
       }},
      {"widths not clamped", [](QSettings& s) { s.setValue("column_widths", R"({"cpu": 5000})"); },
       [](const AppSettings& a) {
         // The read does not clamp widths; updateColumnWidths clamps them, turning 2000 into 720
         // in the width test below.
         EXPECT_EQ(a.columnWidths, (ColumnWidths{{"cpu", 5000.0}}));
       }},
      {"widths malformed JSON", [](QSettings& s) { s.setValue("column_widths", "{pid: 90"); },
       [](const AppSettings& a) { EXPECT_TRUE(a.columnWidths.empty()); }},
      {"widths not an object", [](QSettings& s) { s.setValue("column_widths", "[90]"); },
       [](const AppSettings& a) { EXPECT_TRUE(a.columnWidths.empty()); }},
      {"widths empty text", [](QSettings& s) { s.setValue("column_widths", ""); },
       [](const AppSettings& a) { EXPECT_TRUE(a.columnWidths.empty()); }},
      {"direction in capitals",
       [](QSettings& s) { s.setValue("process_sort_direction", "ASCENDING"); },
       [](const AppSettings& a) {
         // Matching is case-sensitive, so "ASCENDING" does not count as ascending and the default,
         // descending, is read.
         EXPECT_EQ(a.processSortDirection, ProcessSortDirection::descending);
       }},
      {"direction ascending",
       [](QSettings& s) { s.setValue("process_sort_direction", "ascending"); },
       [](const AppSettings& a) {
         // Only the exact lower-case text selects ascending.
         EXPECT_EQ(a.processSortDirection, ProcessSortDirection::ascending);
       }},
      {"sort column other capitals", [](QSettings& s) { s.setValue("process_sort_column", "Uid"); },
       [](const AppSettings& a) { EXPECT_EQ(a.processSortColumn, ProcessSortColumn::treeCpu); }},
      {"sort column uid", [](QSettings& s) { s.setValue("process_sort_column", "uid"); },
       [](const AppSettings& a) { EXPECT_EQ(a.processSortColumn, ProcessSortColumn::uid); }},
      {"appearance light", [](QSettings& s) { s.setValue("appearance_mode", "light"); },
       [](const AppSettings& a) { EXPECT_EQ(a.appearanceMode, AppAppearanceMode::light); }},
      {"appearance unknown", [](QSettings& s) { s.setValue("appearance_mode", "Dark"); },
       [](const AppSettings& a) { EXPECT_EQ(a.appearanceMode, AppAppearanceMode::system); }},
      {"language read as stored", [](QSettings& s) { s.setValue("language_code", "fr"); },
       [](const AppSettings& a) { EXPECT_EQ(a.languageCode, QStringLiteral("fr")); }},
      {"interval not range-checked", [](QSettings& s) { s.setValue("polling_interval_ms", 50); },
       [](const AppSettings& a) { EXPECT_EQ(a.pollingIntervalMs, 50); }},
      {"width nan", [](QSettings& s) { s.setValue("inspector_width", "nan"); },
       [](const AppSettings& a) { EXPECT_EQ(a.inspectorWidth, 360.0); }},
      {"width inf", [](QSettings& s) { s.setValue("inspector_width", "inf"); },
       [](const AppSettings& a) { EXPECT_EQ(a.inspectorWidth, 360.0); }},
      {"width -inf as a real", [](QSettings& s) { s.setValue("inspector_width", -HUGE_VAL); },
       [](const AppSettings& a) { EXPECT_EQ(a.inspectorWidth, 360.0); }},
      {"width as text", [](QSettings& s) { s.setValue("inspector_width", " 512.5 "); },
       [](const AppSettings& a) { EXPECT_EQ(a.inspectorWidth, 512.5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first means each case's store holds only the keys that case writes.
    QFile::remove(path());
    storeRaw(c.store);
    c.check(*await(repositoryWithLocale("en_US")->getSettings()));
  }
}

// A value that cannot be read as the field's type fails the whole read with TypeError. In
// contrast, an unknown enum text quietly gives the default.
TEST_F(SettingsRepositoryTest, ValueOfAnotherTypeFailsTheRead) {
  const std::function<void(QSettings&)> cases[] = {
      [](QSettings& s) { s.setValue("polling_interval_ms", "fast"); },
      [](QSettings& s) {
        s.setValue("polling_interval_ms", QStringList{"1", "2"});
      },
      [](QSettings& s) { s.setValue("privacy_mode", "yes"); },
      [](QSettings& s) { s.setValue("inspector_width", "wide"); },
      [](QSettings& s) {
        s.setValue("saved_filters", QVariantList{QString("a"), 5});
      },
      [](QSettings& s) {
        s.setValue("language_code", QStringList{"de", "en"});
      },
      [](QSettings& s) {
        s.setValue("process_sort_column", QStringList{"pid", "cpu"});
      },
  };
  // The index of the case is the trace, since the cases have no names.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    QFile::remove(path());
    storeRaw(cases[i]);
    // The read is started and waited on separately, so the exception can be expected from
    // takeResult, which throws what the future holds.
    auto read = repositoryWithLocale("en_US")->getSettings();
    ASSERT_TRUE(waitFor(read));
    EXPECT_THROW(async::takeResult(read), TypeError);
  }
}

TEST_F(SettingsRepositoryTest, UnreadableFileIsSetAsideOnceAndSavesSucceed) {
  // A fixed seed gives the same 4096 random bytes on every run, so a failure can be repeated.
  std::mt19937 random(17);
  QByteArray garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>(random()));
  garbage += "\n[\x8f\x03";  // A section header that never closes.
  {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(garbage);
  }
  std::vector<LogRecord> warnings;
  // The sink collects only warnings and is removed before the checks, so later logging does not
  // reach the vector.
  const int sink = Logger::addSink([&](const LogRecord& record) {
    if (record.level == LogLevel::warning) warnings.push_back(record);
  });

  const auto repository = repositoryWithLocale("de_DE");
  // The unreadable file gives the built-in values, with the language taken from the de_DE locale.
  const auto loaded = await(repository->getSettings());
  EXPECT_EQ(loaded->pollingIntervalMs, 1000);
  EXPECT_EQ(loaded->languageCode, QStringLiteral("de"));
  auto changed = std::make_shared<AppSettings>(*loaded);
  changed->pollingIntervalMs = 2500;
  await(repository->saveSettings(changed));
  changed->rowHeatmap = false;
  // A second save on the same repository must not set the file aside again or warn again; the
  // single warning is checked below.
  await(repository->saveSettings(changed));
  Logger::removeSink(sink);

  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].message.contains(
      QStringLiteral("were unreadable and were reset to the defaults")));
  QFile corrupt(path() + QStringLiteral(".corrupt"));
  ASSERT_TRUE(corrupt.open(QIODevice::ReadOnly));
  // The unreadable bytes are kept byte for byte beside the file, under the same name plus
  // ".corrupt".
  EXPECT_EQ(corrupt.readAll(), garbage);
  // A new repository reads the second save, so the saves after the set-aside wrote a new, readable
  // file.
  const auto reread = await(repositoryWithLocale("en_US")->getSettings());
  EXPECT_EQ(reread->pollingIntervalMs, 2500);
  EXPECT_FALSE(reread->rowHeatmap);
}

// A settings file the store cannot parse is set aside at the first read and the service tells
// where it went, once: kept beside it under ".corrupt", or removed when a folder holds that name.
// The defaults hold, and a later save writes a new file. A file that parses is not set aside.
TEST(SettingsSetAside, AnUnparsableFileIsSetAsideAndTheServiceTellsWhereItWentOnce) {
  const QByteArray parses = "[General]\npolling_interval_ms=7777\n";
  // The only difference from the file above is the missing "]", which makes the header unclosed.
  const QByteArray unclosed = "[General\npolling_interval_ms=7777\n";
  struct Case {
    const char* name;
    QByteArray stored;
    bool corruptNameIsAFolder;
    std::int64_t readInterval;
    bool setAside;
    bool kept;
  };
  const Case cases[] = {
      {"a file that parses", parses, false, 7777, false, false},
      {"a section that never closes", unclosed, false, 1000, true, true},
      {"the same with a folder at the kept name", unclosed, true, 1000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    // This constructor takes the path, a function that opens a store handle, and the locale. It
    // differs from the fixture's constructor, which takes one open handle.
    const QString path = dir.path() + QStringLiteral("/Kestrune.conf");
    const QString corrupt = path + QStringLiteral(".corrupt");
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.stored);
    }
    // With a folder at the ".corrupt" name, the unreadable file is removed rather than kept. It is
    // then reported with an empty kept path.
    if (c.corruptNameIsAFolder) {
      ASSERT_TRUE(QDir().mkpath(corrupt));
    }
    SettingsServiceImpl service(std::make_shared<SettingsRepositoryImpl>(
        path, [path] { return std::make_shared<QSettings>(path, QSettings::IniFormat); },
        [] { return QLocale(QStringLiteral("en_US")); }));
    std::vector<std::optional<SettingsFileSetAside>> told;
    const Subscription listening = service.setAsideFile().listen(
        [&told](const std::optional<SettingsFileSetAside>& file) { told.push_back(file); });
    await(service.initialize());
    EXPECT_EQ(service.settings().value()->pollingIntervalMs, c.readInterval);
    // Two updates after initialize must not report the set-aside again; told must still hold a
    // single entry.
    await(service.updateRowHeatmap(false));
    await(service.updatePrivacyMode(true));

    std::vector<std::optional<SettingsFileSetAside>> expected;
    // The expected report names the file and where its bytes were kept, or an empty text when they
    // were removed.
    if (c.setAside) expected.push_back(SettingsFileSetAside{path, c.kept ? corrupt : QString()});
    EXPECT_EQ(told, expected) << "told once, at the start";
    EXPECT_EQ(service.setAsideFile().value(),
              c.setAside ? expected.front() : std::optional<SettingsFileSetAside>());
    if (c.kept) {
      QFile kept(corrupt);
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_EQ(kept.readAll(), c.stored);
    }
    // The folder at the kept name is left as it was.
    EXPECT_EQ(QFileInfo(corrupt).isDir(), c.corruptNameIsAFolder);
    QSettings stored(path, QSettings::IniFormat);
    EXPECT_EQ(stored.status(), QSettings::NoError);
    // After the updates, the file holds the interval that was read: 7777 from the readable file,
    // or the default 1000 after a set-aside.
    EXPECT_EQ(stored.value(QStringLiteral("polling_interval_ms")).toInt(), c.readInterval);
    EXPECT_EQ(stored.value(QStringLiteral("privacy_mode")).toBool(), true);
  }
}

TEST_F(SettingsRepositoryTest, SaveIsJudgedByItsOwnWrite) {
  // The store's folder is missing at first, so the first save fails; once it exists saves succeed.
  const QString folder = dir.path() + QStringLiteral("/later");
  auto repository = std::make_shared<SettingsRepositoryImpl>(
      std::make_shared<QSettings>(folder + QStringLiteral("/settings.ini"), QSettings::IniFormat));
  // A plain file at the folder's name stops the store from creating its file beneath it.
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto failed = repository->saveSettings(AppSettings::builtIn());
  ASSERT_TRUE(waitFor(failed));
  // The failed write shows up as FileError from the future, not as a read of stale state.
  EXPECT_THROW(async::takeResult(failed), FileError);
  ASSERT_TRUE(QFile::remove(folder));
  // With a real folder in place, the same repository's next save succeeds, so one failure does not
  // stick to later saves.
  ASSERT_TRUE(QDir().mkpath(folder));
  await(repository->saveSettings(AppSettings::builtIn()));
}

// A full disk is told as a full disk, not as an access error: the store only says that it failed.
TEST_F(SettingsRepositoryTest, AFullDiskIsToldAsAFullDisk) {
  // Mounting needs root, so the test is skipped, not failed, when run without it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const QString folder = dir.path() + QStringLiteral("/small");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray mountPoint = QFile::encodeName(folder);
  if (::mount("kestrune-test", mountPoint.constData(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // The destructor detaches the mount even when an ASSERT returns early from the test.
  struct Unmount {
    QByteArray at;
    ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
  } unmount{mountPoint};
  const QString path = folder + QStringLiteral("/settings.ini");
  auto repository = std::make_shared<SettingsRepositoryImpl>(
      std::make_shared<QSettings>(path, QSettings::IniFormat));
  // Settings that take more than a page, so that a page left free cannot hold them.
  auto large = std::make_shared<AppSettings>(*AppSettings::builtIn());
  // Three filters of 1500 characters make 4500 characters, so the file is larger than one
  // 4096-byte page.
  large->savedFilters = {QString(1500, u'a'), QString(1500, u'b'), QString(1500, u'c')};
  await(repository->saveSettings(large));
  ASSERT_GT(QFileInfo(path).size(), 4096);
  // Fill what is left but one page: a probe that checks a page's room instead of the whole write's
  // finds it and blames access.
  QFile filler(folder + QStringLiteral("/filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(4096, 'x');
  // Blocks are written until one falls short or a flush fails, which means the file system is
  // full.
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();
  // The filler's size is rounded up to whole pages and then one page is taken off, freeing exactly
  // one page. For example, 40 000 bytes rounds up to 40 960 and is cut to 36 864.
  ASSERT_TRUE(filler.resize(((filler.size() + 4095) / 4096 - 1) * 4096));
  struct statvfs room {};
  ASSERT_EQ(::statvfs(mountPoint.constData(), &room), 0);
  // The free space is exactly one page, less than the file the save must write.
  ASSERT_EQ(room.f_bavail * room.f_frsize, 4096u) << "one page left free";

  auto changed = std::make_shared<AppSettings>(*large);
  changed->pollingIntervalMs = 5000;
  auto failed = repository->saveSettings(changed);
  ASSERT_TRUE(waitFor(failed));
  try {
    async::takeResult(failed);
    ADD_FAILURE() << "the save succeeded on a full disk";
  } catch (const SettingsWriteError& error) {
    // The reason is the system's text for ENOSPC in both language slots, not a text about access.
    const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
    EXPECT_EQ(error.reason(), (TextInBothLanguages{full, full}));
    EXPECT_EQ(error.path(), path);
  }
  // What was stored before is still there, whole.
  const auto kept = await(std::make_shared<SettingsRepositoryImpl>(
                              std::make_shared<QSettings>(path, QSettings::IniFormat))
                              ->getSettings());
  EXPECT_EQ(kept->savedFilters, large->savedFilters);
  // The old file is read back whole: its filters and its built-in interval of 1000, not the 5000
  // of the failed save.
  EXPECT_EQ(kept->pollingIntervalMs, 1000);
  // Hidden files are listed too, so a temporary file left behind by the failed write would make
  // the list differ.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
            QStringList({QStringLiteral("filler"), QStringLiteral("settings.ini")}));
}

// The real repository, counting the writes it is asked for.
class CountingSettingsRepository final : public SettingsRepositoryImpl {
 public:
  using SettingsRepositoryImpl::SettingsRepositoryImpl;

  // Each call is counted before being passed on, so tests can tell how many writes the service
  // asked for, even while one is still running.
  QFuture<void> saveSettings(AppSettingsPtr settings) override {
    ++saves;
    return SettingsRepositoryImpl::saveSettings(std::move(settings));
  }

  int saves = 0;
};

// The service over the real repository and store, its delayed writes on timers the test advances.
class SettingsServiceTest : public SettingsFixture {
 protected:
  // The service is initialized in SetUp, after the counting subscription is in place, so each test
  // starts from a loaded service.
  void SetUp() override {
    repository = std::make_shared<CountingSettingsRepository>(
        openStore(), [] { return QLocale(QStringLiteral("en_US")); });
    // Passing the manual timers means delayed writes fire only when a test calls advance.
    service = std::make_unique<SettingsServiceImpl>(repository, timers);
    subscription = service->settings().listen([this](const AppSettingsPtr&) { ++publishCount; });
    await(service->initialize());
  }

  const AppSettings& current() const { return *service->settings().value(); }
  // stored() reads through a new repository, so it shows what is on disk rather than what the
  // service holds.
  AppSettingsPtr stored() const { return await(repositoryWithLocale("en_US")->getSettings()); }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  std::shared_ptr<CountingSettingsRepository> repository;
  std::unique_ptr<SettingsServiceImpl> service;
  Subscription subscription;
  int publishCount = 0;
};

TEST_F(SettingsServiceTest, BuiltInValuesBeforeInitialize) {
  // A service that is never initialized holds the built-in values: an interval of 1000, en, and 15
  // columns.
  SettingsServiceImpl fresh(repository);
  EXPECT_EQ(fresh.settings().value()->pollingIntervalMs, 1000);
  EXPECT_EQ(fresh.settings().value()->languageCode, QStringLiteral("en"));
  EXPECT_EQ(fresh.settings().value()->visibleColumns.size(), 15);
  // publishCount counts the fixture's service, which SetUp initialized. The fresh service has no
  // listener.
  EXPECT_EQ(publishCount, 1) << "initialize publishes once";
}

TEST_F(SettingsServiceTest, NormalisedUpdatesAreWrittenThenPublished) {
  struct Case {
    const char* name;
    std::function<QFuture<void>(SettingsService&)> update;
    std::function<void(const AppSettings&)> check;
  };
  // Each update is normalised, written, and only then published, and the same result must appear
  // both in memory and on disk. For example, intervals are clamped to between 250 and 10000.
  const Case cases[] = {
      {"interval below range", [](SettingsService& s) { return s.updatePollingIntervalMs(100); },
       [](const AppSettings& a) { EXPECT_EQ(a.pollingIntervalMs, 250); }},
      {"interval above range", [](SettingsService& s) { return s.updatePollingIntervalMs(600000); },
       [](const AppSettings& a) { EXPECT_EQ(a.pollingIntervalMs, 10000); }},
      {"columns deduplicated",
       [](SettingsService& s) {
         // Duplicates and unknown ids are dropped and "name" is put first, so pid, pid, bogus, cpu
         // becomes name, pid, cpu.
         return s.updateVisibleColumns({"pid", "pid", "bogus", "cpu"});
       },
       [](const AppSettings& a) {
         EXPECT_EQ(a.visibleColumns, (QStringList{"name", "pid", "cpu"}));
       }},
      {"columns empty", [](SettingsService& s) { return s.updateVisibleColumns({}); },
       [](const AppSettings& a) { EXPECT_EQ(a.visibleColumns, QStringList{"name"}); }},
      {"filters",
       [](SettingsService& s) {
         // Texts are trimmed, empty ones dropped, and repeats that differ only in case dropped,
         // keeping the first form: Chrome and mail remain.
         return s.updateSavedFilters({" Chrome ", "chrome", "", "mail"});
       },
       [](const AppSettings& a) {
         EXPECT_EQ(a.savedFilters, (QStringList{"Chrome", "mail"}));
       }},
      {"sort",
       [](SettingsService& s) {
         return s.updateProcessSort(ProcessSortColumn::pid, ProcessSortDirection::ascending);
       },
       [](const AppSettings& a) {
         EXPECT_EQ(a.processSortColumn, ProcessSortColumn::pid);
         EXPECT_EQ(a.processSortDirection, ProcessSortDirection::ascending);
       }},
      {"flags", [](SettingsService& s) { return s.updatePrivacyMode(true); },
       [](const AppSettings& a) { EXPECT_TRUE(a.privacyMode); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = publishCount;
    auto done = c.update(*service);
    // The count is unchanged while the write is still running, because publishing waits for the
    // write to complete.
    EXPECT_EQ(publishCount, before) << "published before the write completed";
    await(done);
    EXPECT_EQ(publishCount, before + 1);
    c.check(current());
    c.check(*stored());
  }
}

// addSavedFilter trims the text, removes a match that differs only in case, puts the new text
// first, and keeps at most five.
TEST_F(SettingsServiceTest, AddSavedFilterMovesToFrontAndKeepsFive) {
  await(service->updateSavedFilters({"alpha", "beta", "Gamma", "delta", "eps"}));
  await(service->addSavedFilter(QStringLiteral("  gAMMA ")));
  // "  gAMMA " replaces Gamma and moves to the front in its new spelling.
  EXPECT_EQ(current().savedFilters, (QStringList{"gAMMA", "alpha", "beta", "delta", "eps"}));

  for (const char* text : {"one", "two", "three", "four", "five", "six"})
    await(service->addSavedFilter(text));
  // After six adds only the last five remain, newest first.
  EXPECT_EQ(current().savedFilters, (QStringList{"six", "five", "four", "three", "two"}));

  const int before = publishCount;
  // A text that is blank after trimming changes nothing, so nothing is published.
  await(service->addSavedFilter(QStringLiteral(" \t ")));
  EXPECT_EQ(publishCount, before);
  EXPECT_EQ(stored()->savedFilters, current().savedFilters);
}

TEST_F(SettingsServiceTest, WidthsPublishAtOnceAndWriteOnceAfterTheLastChange) {
  await(service->updateColumnWidths({{"name", 2000.0}, {"pid", 10.0}, {"bogus", 100.0}}));
  // Widths are clamped and unknown ids dropped: name goes from 2000 to 720, pid from 10 to 52, and
  // bogus is removed.
  EXPECT_EQ(current().columnWidths, (ColumnWidths{{"name", 720.0}, {"pid", 52.0}}));
  EXPECT_TRUE(service->hasPendingWrite());
  const int savesBefore = repository->saves;

  // Each change starts the delay over: the write comes 400 ms after the last one, not the first.
  timers->advance(300);
  await(service->updateInspectorWidth(100.0));
  // Inspector widths are clamped too: 100 becomes 240 here, and 800 becomes 720 below.
  EXPECT_EQ(current().inspectorWidth, 240.0);
  timers->advance(399);
  await(service->updateInspectorWidth(800.0));
  EXPECT_EQ(current().inspectorWidth, 720.0);
  // Since the last change, only 399 ms have passed (300, then 399, then 399 across the three
  // advances), so the write must still be pending.
  timers->advance(399);
  // runQueuedWork lets any queued work run, so a write that started too early would show in the
  // count.
  ASSERT_TRUE(testing::runQueuedWork());
  EXPECT_EQ(repository->saves, savesBefore) << "written before 400 ms passed without a change";
  EXPECT_TRUE(service->hasPendingWrite());
  EXPECT_TRUE(stored()->columnWidths.empty());

  timers->advance(1);
  ASSERT_FALSE(service->hasPendingWrite()) << "not written 400 ms after the last change";
  // The timer only starts the write; waitUntil polls the disk until the write lands.
  ASSERT_TRUE(testing::waitUntil([&] { return stored()->inspectorWidth == 720.0; }));
  EXPECT_EQ(stored()->columnWidths, (ColumnWidths{{"name", 720.0}, {"pid", 52.0}}));
  // Advancing far past the delay checks that the three changes led to one write and nothing more.
  timers->advance(10'000);
  ASSERT_TRUE(testing::runQueuedWork());
  EXPECT_EQ(repository->saves, savesBefore + 1) << "the three changes make one write";
}

TEST_F(SettingsServiceTest, FlushWritesAtOnceAndCancelsTheTimer) {
  await(service->updateInspectorWidth(300.0));
  ASSERT_TRUE(service->hasPendingWrite());
  await(service->flush());
  EXPECT_FALSE(service->hasPendingWrite());
  EXPECT_EQ(stored()->inspectorWidth, 300.0);
  // The timer no longer fires: a change of the store after the flush stays.
  storeRaw([](QSettings& s) { s.setValue("inspector_width", 333.0); });
  const int saves = repository->saves;
  timers->advance(10'000);
  ASSERT_TRUE(testing::runQueuedWork());
  EXPECT_EQ(repository->saves, saves);
  EXPECT_EQ(stored()->inspectorWidth, 333.0);
  await(service->flush());  // Nothing pending: completes at once.
  EXPECT_EQ(repository->saves, saves);
}

// Without a timer source of its own the service writes on the app's timers.
using SettingsServiceOnAppTimersTest = SettingsFixture;

TEST_F(SettingsServiceOnAppTimersTest, AWidthIsWrittenWithoutAFlush) {
  // Without a timer source, the write comes on real timers, so waitUntil must cover the real
  // delay.
  SettingsServiceImpl service(repositoryWithLocale("en_US"));
  await(service.initialize());
  await(service.updateInspectorWidth(512.0));
  EXPECT_TRUE(service.hasPendingWrite());
  EXPECT_TRUE(testing::waitUntil([&] {
    return await(repositoryWithLocale("en_US")->getSettings())->inspectorWidth == 512.0;
  }));
  EXPECT_FALSE(service.hasPendingWrite());
}

TEST_F(SettingsServiceTest, UpdatesOfOneTurnKeepEachOtherAndNeverFlickerBack) {
  std::vector<AppSettingsPtr> published;
  const Subscription watch =
      service->settings().listen([&](const AppSettingsPtr& value) { published.push_back(value); });
  // Clearing drops whatever the subscription received before the updates, so only their
  // publications are checked.
  published.clear();
  // A sort, a width and a flag change in one turn of the event loop.
  auto sort = service->updateProcessSort(ProcessSortColumn::pid, ProcessSortDirection::ascending);
  auto width = service->updateColumnWidths({{"pid", 90.0}});
  auto flag = service->updatePrivacyMode(true);
  await(sort);
  await(width);
  await(flag);
  // flush forces the delayed width write, so the disk check below sees all three changes.
  await(service->flush());

  EXPECT_EQ(current().processSortColumn, ProcessSortColumn::pid);
  EXPECT_EQ(current().columnWidths, (ColumnWidths{{"pid", 90.0}}));
  EXPECT_TRUE(current().privacyMode);
  const auto saved = stored();
  EXPECT_EQ(saved->processSortColumn, ProcessSortColumn::pid);
  EXPECT_EQ(saved->columnWidths, (ColumnWidths{{"pid", 90.0}}));
  EXPECT_TRUE(saved->privacyMode);
  // Once published, neither the sort nor the width goes back to its old value.
  bool sortSeen = false, widthSeen = false;
  // Once a published value shows pid or a width, every later value must keep it; an update built
  // on an older copy would bring the old value back.
  for (const auto& value : published) {
    if (sortSeen) {
      EXPECT_EQ(value->processSortColumn, ProcessSortColumn::pid) << "the sort flickered back";
    }
    if (widthSeen) {
      EXPECT_EQ(value->columnWidths, (ColumnWidths{{"pid", 90.0}})) << "the width was lost";
    }
    sortSeen = sortSeen || value->processSortColumn == ProcessSortColumn::pid;
    widthSeen = widthSeen || !value->columnWidths.empty();
  }
  EXPECT_TRUE(sortSeen && widthSeen);
}

TEST_F(SettingsServiceTest, ChangesTheStoreCannotKeepStayInMemoryAndAreToldOncePerKind) {
  // Root writes through permission bits, so the store is broken by what stands at its paths.
  const QString folder = dir.path() + QStringLiteral("/store");
  const QString path = folder + QStringLiteral("/settings.ini");
  // mkpath on the file's own path turns it into a folder, so every write to the store fails.
  ASSERT_TRUE(QDir().mkpath(path));  // The settings file's path is a folder.
  SettingsServiceImpl failing(std::make_shared<SettingsRepositoryImpl>(
      std::make_shared<QSettings>(path, QSettings::IniFormat)));
  std::vector<std::optional<SettingsStoreFailure>> told;
  const Subscription listening = failing.storeFailure().listen(
      [&told](const std::optional<SettingsStoreFailure>& failure) { told.push_back(failure); });

  struct Step {
    const char* name;
    std::function<void()> breakOrMend;
    std::function<QFuture<void>()> change;
    std::vector<std::optional<SettingsStoreFailure>> toldAfter;
  };
  // Both expected failures name the store's path, with the reason in English and German.
  const SettingsStoreFailure isFolder{path,
                                      {path + QStringLiteral(" is not a regular file"),
                                       path + QStringLiteral(" ist keine reguläre Datei")}};
  const SettingsStoreFailure folderIsFile{
      path,
      {folder + QStringLiteral(" is not a folder"), folder + QStringLiteral(" ist kein Ordner")}};
  // The steps run in order and told builds up. A repeat of the same kind adds nothing, a new kind
  // is reported, a good write publishes an empty failure, and after that the first kind is
  // reported again.
  const Step steps[] = {
      {"a folder in the file's place",
       [] {},
       [&] { return failing.updatePollingIntervalMs(2000); },
       {isFolder}},
      {"the same failure again is not told again",
       [] {},
       [&] {
         return failing.updateProcessSort(ProcessSortColumn::pid, ProcessSortDirection::ascending);
       },
       {isFolder}},
      {"a file in the folder's place is another kind",
       [&] {
         // The folder tree is replaced by a plain file at the folder's name, so the failure
         // changes kind.
         ASSERT_TRUE(QDir(folder).removeRecursively());
         QFile blocker(folder);
         ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
       },
       [&] { return failing.updatePrivacyMode(true); },
       {isFolder, folderIsFile}},
      {"a good write clears the failure",
       [&] {
         // With a real folder again and no file in the way, the next write can succeed.
         ASSERT_TRUE(QFile::remove(folder));
         ASSERT_TRUE(QDir().mkpath(folder));
       },
       [&] { return failing.updateRowHeatmap(false); },
       {isFolder, folderIsFile, std::nullopt}},
      {"after a good write the first kind is told again",
       [&] {
         // The file's path becomes a folder again, which brings back the first kind of failure.
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_TRUE(QDir().mkpath(path));
       },
       [&] { return failing.updateReduceMotion(true); },
       {isFolder, folderIsFile, std::nullopt, isFolder}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.breakOrMend();
    const QFuture<void> change = step.change();
    ASSERT_TRUE(waitFor(change));
    // The change is in effect although the store may not keep it.
    EXPECT_NO_THROW(async::takeResult(change));
    EXPECT_EQ(told, step.toldAfter);
  }
  const AppSettings& held = *failing.settings().value();
  // Every change made during the steps is held in memory, whether or not it was written.
  EXPECT_EQ(held.pollingIntervalMs, 2000);
  EXPECT_EQ(held.processSortColumn, ProcessSortColumn::pid);
  EXPECT_TRUE(held.privacyMode);
  EXPECT_FALSE(held.rowHeatmap);
  EXPECT_TRUE(held.reduceMotion);
  // The good write stored every change made while the store was broken.
  ASSERT_TRUE(QDir(path).removeRecursively());
  // With the store mended, the flush and then a change write the whole set of values held in
  // memory, including those from the broken steps.
  await(failing.flush());
  await(failing.updateReduceMotion(false));
  const AppSettingsPtr kept = await(std::make_shared<SettingsRepositoryImpl>(
                                        std::make_shared<QSettings>(path, QSettings::IniFormat))
                                        ->getSettings());
  EXPECT_EQ(kept->pollingIntervalMs, 2000);
  EXPECT_EQ(kept->processSortColumn, ProcessSortColumn::pid);
  EXPECT_TRUE(kept->privacyMode);
}

// Every entry below `root` with its mode and contents, not following links.
QStringList treeOf(const QString& root) {
  QStringList entries;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // Each entry is the path below root, a space, and the mode in octal, followed by the contents
    // for regular files.
    QString entry = path.mid(root.size()) + u' ' + QString::number(modeOf(path), 8);
    QFile file(path);
    // Links are never opened, so a link's target is not read into the listing.
    if (!it.fileInfo().isSymLink() && it.fileInfo().isFile() && file.open(QIODevice::ReadOnly)) {
      entry += u' ' + QString::fromUtf8(file.readAll());
    }
    entries << entry;
  }
  // Sorting makes the listing independent of the iterator's order, so two listings can be compared
  // as they are.
  entries.sort();
  return entries;
}

// With the configuration home in a folder others can write, nothing planted there gives the
// settings or receives them: a link as the file, as its folder or on the way there, or another
// user's folder or file, leaves the app on the defaults, told once, and nothing is written for as
// long as it runs. A store of the user's own is kept 0600 in a folder of 0700 whatever the umask.
TEST(SettingsStore, PlantedLinksAndOtherUsersFoldersNeverGiveOrReceiveTheSettings) {
  constexpr uid_t kOtherUser = 65534;
  // With umask 022 a new folder would get 0755 and a file 0644, so the 0700 and 0600 checked below
  // must come from the store itself.
  const ScopedUmask mask(022);
  const QByteArray planted = "[General]\npolling_interval_ms=7777\nprivacy_mode=true\n";
  const auto mkpath = [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); };
  const auto link = [](const QString& target, const QString& at) {
    ASSERT_TRUE(QFile::link(target, at)) << at.toStdString();
  };
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  // giveAway opens the path to everyone and hands it to kOtherUser, which needs root.
  const auto giveAway = [](const QString& path) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
  };
  struct Case {
    const char* name;
    bool needsRoot;  // chown to another user
    std::function<void(const QString& config, const QString& victim)> plant;
    // After the shared folder's path, in English and German; empty when the store is used.
    const char* refusal;
    const char* germanRefusal;
    std::int64_t readInterval;
  };
  // Each refusal follows the shared folder's path, which is known only at run time and is
  // prepended to it.
  const Case cases[] = {
      {"nothing planted", false, [](const QString&, const QString&) {}, "", "", 1000},
      {"the user's old store open to others", false,
       [&](const QString& config, const QString&) {
         mkpath(config + QStringLiteral("/Kestrune"));
         ASSERT_EQ(
             ::chmod(QFile::encodeName(config + QStringLiteral("/Kestrune")).constData(), 0755), 0);
         write(config + QStringLiteral("/Kestrune/Kestrune.conf"),
               "[General]\npolling_interval_ms=3000\n");
       },
       "", "", 3000},
      {"a link as the file", false,
       [&](const QString& config, const QString& victim) {
         mkpath(config + QStringLiteral("/Kestrune"));
         link(victim + QStringLiteral("/Kestrune.conf"),
              config + QStringLiteral("/Kestrune/Kestrune.conf"));
       },
       "/config/Kestrune/Kestrune.conf is a link", "/config/Kestrune/Kestrune.conf ist ein Link",
       1000},
      {"a link as the folder", false,
       [&](const QString& config, const QString& victim) {
         mkpath(config);
         link(victim, config + QStringLiteral("/Kestrune"));
       },
       "/config/Kestrune is a link", "/config/Kestrune ist ein Link", 1000},
      {"a link on the way", false,
       [&](const QString& config, const QString& victim) { link(victim, config); },
       "/config is a link", "/config ist ein Link", 1000},
      {"a dangling link as the folder", false,
       [&](const QString& config, const QString& victim) {
         mkpath(config);
         link(victim + QStringLiteral("/missing"), config + QStringLiteral("/Kestrune"));
       },
       "/config/Kestrune is a link", "/config/Kestrune ist ein Link", 1000},
      {"a folder on the way everyone can write", false,
       [&](const QString& config, const QString&) {
         mkpath(config + QStringLiteral("/Kestrune"));
         write(config + QStringLiteral("/Kestrune/Kestrune.conf"), planted);
         ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), 0777), 0);
       },
       "/config can be written by other users", "/config ist für andere Benutzer beschreibbar",
       1000},
      // The rows that need root come last.
      {"another user's folder", true,
       [&](const QString& config, const QString&) {
         mkpath(config + QStringLiteral("/Kestrune"));
         giveAway(config + QStringLiteral("/Kestrune"));
       },
       "/config/Kestrune belongs to another user", "/config/Kestrune gehört einem anderen Benutzer",
       1000},
      {"another user's file", true,
       [&](const QString& config, const QString&) {
         mkpath(config + QStringLiteral("/Kestrune"));
         write(config + QStringLiteral("/Kestrune/Kestrune.conf"), planted);
         giveAway(config + QStringLiteral("/Kestrune/Kestrune.conf"));
       },
       "/config/Kestrune/Kestrune.conf belongs to another user",
       "/config/Kestrune/Kestrune.conf gehört einem anderen Benutzer", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GTEST_SKIP ends the whole test, not just this case, so no case after it runs.
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    QTemporaryDir temp;
    const QString shared = temp.path() + QStringLiteral("/shared");
    const QString victim = temp.path() + QStringLiteral("/victim");
    const QString config = shared + QStringLiteral("/config");
    const QString path = config + QStringLiteral("/Kestrune/Kestrune.conf");
    mkpath(shared);
    // Mode 01777 lets every user create entries in the shared folder, where a planted config path
    // would be placed.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    // Another user's settings, wherever a link could lead.
    mkpath(victim + QStringLiteral("/Kestrune"));
    // The same planted settings are placed where a link as the file, or as the folder, would lead.
    write(victim + QStringLiteral("/Kestrune.conf"), planted);
    write(victim + QStringLiteral("/Kestrune/Kestrune.conf"), planted);
    // The victim's listing is taken before planting, for the check that nothing there is written.
    const QStringList victimBefore = treeOf(victim);
    c.plant(config, victim);

    SettingsServiceImpl service(std::make_shared<SettingsRepositoryImpl>(
        path, [path] { return std::make_shared<QSettings>(path, QSettings::IniFormat); },
        [] { return QLocale(QStringLiteral("en_US")); }));
    int told = 0;
    const Subscription listening = service.storeFailure().listen(
        [&told](const std::optional<SettingsStoreFailure>& failure) { told += failure ? 1 : 0; });
    await(service.initialize());
    EXPECT_EQ(service.settings().value()->pollingIntervalMs, c.readInterval);
    // Privacy mode must stay off: the planted files turn it on, so reading one of them would show
    // here.
    EXPECT_FALSE(service.settings().value()->privacyMode);
    await(service.updatePollingIntervalMs(5000));
    EXPECT_EQ(service.settings().value()->pollingIntervalMs, 5000) << "in effect all the same";

    // An empty refusal means the store is accepted, and the update must reach the file.
    if (QByteArray(c.refusal).isEmpty()) {
      EXPECT_EQ(service.storeFailure().value(), std::nullopt);
      // The folder is 0700 and the file 0600, even in the case where the user's folder was 0755
      // before.
      EXPECT_EQ(modeOf(config + QStringLiteral("/Kestrune")), 0700u);
      EXPECT_EQ(modeOf(path), 0600u);
      QSettings stored(path, QSettings::IniFormat);
      EXPECT_EQ(stored.value(QStringLiteral("polling_interval_ms")).toInt(), 5000);
    } else {
      const TextInBothLanguages reason{shared + QString::fromUtf8(c.refusal),
                                       shared + QString::fromUtf8(c.germanRefusal)};
      // The failure names the store's path and the refusal, with the shared folder's path at the
      // front of each text.
      EXPECT_EQ(service.storeFailure().value(), (SettingsStoreFailure{path, reason, true}));
      EXPECT_EQ(told, 1) << "told at the start and not again at the change";
      // The refusal holds until the app quits, even once the plant is gone: writing now would
      // replace settings that were never read.
      ASSERT_TRUE(QDir(shared).removeRecursively());
      mkpath(shared);
      await(service.updateRowHeatmap(false));
      // The store was refused at the start, so it writes nothing even after the plant is removed.
      EXPECT_FALSE(QFileInfo::exists(path));
      EXPECT_EQ(told, 1);
    }
    // In every case the victim's files keep their modes and contents, so nothing was written
    // through a link.
    EXPECT_EQ(treeOf(victim), victimBefore) << "written where the link points";
  }
}

}  // namespace
}  // namespace kestrune::app
