/*
 * Tests how log records are spelled, where the log file lives and how it grows, and when logging
 * stays off. Each fixture test arranges the private home first and then calls initLogging, which
 * opens, reopens or gives up the file according to what it finds there. A second call on the same
 * home appends to the same file, and the fixture's teardown calls it once more on a data home
 * elsewhere so that the file is let go. The planted-file cases check that setup refuses a log path
 * reached through links or owned by another user.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "app/app/logging_utils.h"
#include "shell_test_support.h"

namespace kestrune::app {
namespace {

using testing::PrivateHome;

// The time since the epoch is local's whole milliseconds times 1000 plus extraMicros, so
// extraMicros supplies the digits printed past the milliseconds: 123 ms with 456 spells ".123456",
// and with 0 spells ".123".
LogRecord recordAt(const QDateTime& local, int extraMicros, LogLevel level, const char* message) {
  LogRecord record;
  record.time = local;
  record.createdAt = std::chrono::system_clock::time_point(
      std::chrono::microseconds(local.toMSecsSinceEpoch() * 1000 + extraMicros));
  record.level = level;
  record.loggerName = QStringLiteral("ProcessService");
  record.message = QString::fromUtf8(message);
  return record;
}

// An unopenable or missing file reads as an empty string rather than failing the test.
QString readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Detaches the file after each test so later tests' records do not land in a deleted home.
class LoggingTest : public ::testing::Test {
 protected:
  // Runs while home_ still exists, since members are destroyed only after TearDown returns.
  void TearDown() override {
    qputenv("XDG_DATA_HOME", QByteArray("/nonexistent-kestrune-test"));
    LoggingUtils::initLogging();
  }
  PrivateHome home_;
};

// A plain TEST, since formatRecord needs no home or file.
TEST(LogFormat, RecordsSpellTimeLevelLoggerMessageErrorAndTrace) {
  const QDateTime local(QDate(2026, 3, 4), QTime(5, 6, 7, 123));
  LogRecord warning =
      recordAt(local, 456, LogLevel::warning, "Failed to refresh process snapshot.");
  warning.error = QStringLiteral("The core library is not loaded.");
  warning.stackTrace = QStringLiteral("#0 a()\n#1 b()");
  // The layout is the ISO local time, the level in capitals, the logger in brackets, the message,
  // then "error=" with the error and the trace on the following lines.
  EXPECT_EQ(
      LoggingUtils::formatRecord(warning),
      QStringLiteral(
          "2026-03-04T05:06:07.123456 WARNING [ProcessService] Failed to refresh process snapshot. "
          "error=The core library is not loaded.\n#0 a()\n#1 b()"));

  // Whole milliseconds carry no microsecond digits; absent error and trace read "null".
  const LogRecord info = recordAt(local, 0, LogLevel::info, "Bridge started.");
  EXPECT_EQ(LoggingUtils::formatRecord(info),
            QStringLiteral(
                "2026-03-04T05:06:07.123 INFO [ProcessService] Bridge started. error=null\nnull"));
}

TEST_F(LoggingTest, WritesInfoAndAboveToTheLogFileAndAppendsAcrossRuns) {
  LoggingUtils::initLogging();
  // The log sits under the private home's app-support folder, in logs/kestrune.log.
  const QString path = home_.appSupport() + QStringLiteral("/logs/kestrune.log");
  EXPECT_EQ(LoggingUtils::logFilePath(), path);
  ASSERT_TRUE(LoggingUtils::hasLogFile());

  const Logger logger(QStringLiteral("ProcessService"));
  // fine ranks below info, so this record must not reach the file (checked just below).
  logger.fine(QStringLiteral("Fetched 412 processes."));
  // With an exception attached, the error text is the exception's message and a stack trace
  // follows it.
  logger.warning(QStringLiteral("Failed to refresh process snapshot."),
                 std::make_exception_ptr(CoreError(QStringLiteral("engine stopped"))));
  // Written record by record: the file has it before anything closes it.
  const QString first = readAll(path);
  EXPECT_FALSE(first.contains(QStringLiteral("FINE")));
  // The match starts at a space and ends at the first frame "#0 ", so the timestamp is not pinned
  // and only the frame's presence is checked.
  const qsizetype at = first.indexOf(QStringLiteral(
      " WARNING [ProcessService] Failed to refresh process snapshot. error=engine stopped\n#0 "));
  EXPECT_GE(at, 0) << first.toStdString();
  // The trace names the functions on the raiser's stack, demangled.
  EXPECT_TRUE(first.contains(QStringLiteral("testing::Test::Run()"))) << first.toStdString();
  // "_ZN" starts an Itanium-mangled name, so its absence shows that no frame was left mangled.
  EXPECT_FALSE(first.contains(QStringLiteral("_ZN"))) << first.toStdString();

  // A second run appends after the first.
  LoggingUtils::initLogging();
  Logger(QStringLiteral("AppBootstrap")).info(QStringLiteral("Second run."));
  const QString both = readAll(path);
  // The old content must survive intact as a prefix, so reopening neither truncates nor rewrites.
  EXPECT_TRUE(both.startsWith(first));
  // Each record ends with a newline; absent error and trace are spelled "null".
  EXPECT_TRUE(both.endsWith(QStringLiteral(" INFO [AppBootstrap] Second run. error=null\nnull\n")))
      << both.toStdString();
}

TEST_F(LoggingTest, AFileWhereTheLogFolderBelongsLeavesLoggingOffAndQuiet) {
  // A plain file at the logs folder's name blocks the folder from being made.
  ASSERT_TRUE(QDir().mkpath(home_.appSupport()));
  QFile blocker(home_.appSupport() + QStringLiteral("/logs"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QFuture<void> done = LoggingUtils::initLogging();
  // When setup cannot make the folder, the returned future is already finished, so the caller is
  // never left waiting.
  EXPECT_TRUE(done.isFinished());
  EXPECT_FALSE(LoggingUtils::hasLogFile());
  Logger(QStringLiteral("ProcessService")).warning(QStringLiteral("Dropped."));
  // The warning goes nowhere, so the blocking file stays empty.
  EXPECT_EQ(QFileInfo(blocker.fileName()).size(), 0);
}

// With the data home in a folder others can write, another user's plant never receives the log:
// a link at the log's name or on the way, or a folder or file of theirs, is refused.
TEST_F(LoggingTest, PlantedLinksAndOtherUsersFilesNeverReceiveTheLog) {
  // A uid other than the tester's; handing files to it needs root, hence needsRoot.
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* name;
    bool needsRoot;  // chown to another user
    std::function<void(const QString& logs, const QString& victim)> plant;
    // Whether initLogging is expected to open a log file in this case.
    bool logs;
  };
  // A failed ASSERT inside a lambda only returns from the lambda; the test still records the
  // failure.
  const auto mkpath = [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); };
  // Makes `path` writable by all and hands it to the other user, as someone sharing the folder
  // might leave it.
  const auto giveAway = [](const QString& path) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
  };
  const Case cases[] = {
      {"nothing planted", false, [](const QString&, const QString&) {}, true},
      {"a link at the log's name", false,
       [&](const QString& logs, const QString& victim) {
         // A link named kestrune.log that points at the victim's file: writing through it would
         // overwrite "precious".
         mkpath(logs);
         ASSERT_TRUE(QFile::link(victim + QStringLiteral("/precious"),
                                 logs + QStringLiteral("/kestrune.log")));
       },
       false},
      {"a link on the way", false,
       [&](const QString& logs, const QString& victim) {
         // data/Kestrune, above data/Kestrune/Kestrune/logs.
         ASSERT_TRUE(QFile::link(victim, QFileInfo(QFileInfo(logs).path()).path()));
       },
       false},
      {"another user's log folder", true,
       [&](const QString& logs, const QString&) {
         mkpath(logs);
         // The log folder exists but belongs to someone else, so the setup must not log into it.
         giveAway(logs);
       },
       false},
      {"another user's log file", true,
       [&](const QString& logs, const QString&) {
         mkpath(logs);
         QFile planted(logs + QStringLiteral("/kestrune.log"));
         ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
         planted.close();
         // The log file itself belongs to someone else, so the setup must not append to it.
         giveAway(planted.fileName());
       },
       false},
  };
  const QString shared = home_.path() + QStringLiteral("/data");
  const QString victim = home_.path() + QStringLiteral("/victim");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Root-only cases are skipped without notice when not running as root.
    if (c.needsRoot && ::geteuid() != 0) continue;
    // Each case starts from freshly made folders, so one case's plant cannot affect the next.
    ASSERT_TRUE(QDir(shared).removeRecursively());
    ASSERT_TRUE(QDir(victim).removeRecursively());
    mkpath(shared);
    mkpath(victim);
    // Mode 01777 lets everyone write the shared data folder, with the sticky bit set.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    QFile precious(victim + QStringLiteral("/precious"));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write("precious");
    precious.close();
    c.plant(home_.appSupport() + QStringLiteral("/logs"), victim);

    LoggingUtils::initLogging();
    EXPECT_EQ(LoggingUtils::hasLogFile(), c.logs);
    Logger(QStringLiteral("ProcessService")).warning(QStringLiteral("Planted."));
    // The victim folder must be untouched: its one file keeps its content and nothing new appears
    // there, hidden entries included.
    EXPECT_EQ(readAll(precious.fileName()), QStringLiteral("precious"));
    EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({QStringLiteral("precious")}));
    if (c.logs) {
      EXPECT_TRUE(readAll(LoggingUtils::logFilePath()).contains(QStringLiteral("Planted.")));
      // A log that is written must have no group or other permission bits.
      EXPECT_EQ(QFileInfo(LoggingUtils::logFilePath()).permissions() & 0x0077, 0);
    }
    LoggingUtils::initLogging();  // lets go of the file before the folders go
  }
}

}  // namespace
}  // namespace kestrune::app
