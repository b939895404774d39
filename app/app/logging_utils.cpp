#include "app/app/logging_utils.h"

#include <fcntl.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <memory>
#include <mutex>

#include "app/utils/async.h"
#include "private_folder.h"

namespace kestrune::app {
namespace {

// The open log file and the sink registration; records may come from any thread.
struct LogTarget {
  std::mutex mutex;
  std::unique_ptr<QFile> file;
  int sinkId = 0;
};

LogTarget& target() {
  static auto* instance = new LogTarget();
  return *instance;
}

void write(const LogRecord& record) {
  if (logLevelValue(record.level) < logLevelValue(LoggingUtils::kThreshold)) return;
  const QByteArray text = (LoggingUtils::formatRecord(record) + QLatin1Char('\n')).toUtf8();
  auto& t = target();
  std::lock_guard lock(t.mutex);
  if (!t.file) return;
  t.file->write(text);
  t.file->flush();
}

// Opens the log for appending inside a folder of the user's own, reached without following a link
// (another user could otherwise point it at a file of this user's); a link, a pipe or another
// user's file in the log's place is refused. Null with `refusal` set when it cannot be opened.
std::unique_ptr<QFile> openLogFile(QString& refusal) {
  const QString path = LoggingUtils::logFilePath();
  if (path.isEmpty()) {
    refusal = QStringLiteral("there is no application support folder");
    return nullptr;
  }
  const QFileInfo info(path);
  const folders::PrivateHandle folder =
      folders::open_private_folder(QFile::encodeName(info.path()).toStdString());
  if (!folder.ok()) {
    refusal = QString::fromStdString(folder.describe());
    return nullptr;
  }
  folders::PrivateHandle fd = folders::open_private_file(
      folder.fd(), QFile::encodeName(info.fileName()).toStdString(), O_WRONLY | O_APPEND | O_CREAT,
      0600, QFile::encodeName(path).toStdString());
  if (!fd.ok()) {
    refusal = QString::fromStdString(fd.describe());
    return nullptr;
  }
  auto file = std::make_unique<QFile>();
  if (!file->open(fd.fd(), QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                  QFileDevice::AutoCloseHandle)) {
    refusal = file->errorString();
    return nullptr;
  }
  fd.release();
  return file;
}

}  // namespace

QString LoggingUtils::logFilePath() {
  const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (support.isEmpty()) return {};
  return support + QStringLiteral("/logs") + QStringLiteral("/kestrune.log");
}

bool LoggingUtils::hasLogFile() {
  auto& t = target();
  std::lock_guard lock(t.mutex);
  return t.file != nullptr;
}

QFuture<void> LoggingUtils::initLogging() {
  auto& t = target();
  int oldSink = 0;
  {
    std::lock_guard lock(t.mutex);
    oldSink = std::exchange(t.sinkId, 0);
    if (t.file) {
      t.file->flush();
      t.file->close();
      t.file.reset();
    }
  }
  if (oldSink) Logger::removeSink(oldSink);
  std::unique_ptr<QFile> file;
  QString refusal;
  try {
    file = openLogFile(refusal);
  } catch (...) {
    file.reset();
  }
  if (!file) {
    // Without a file of its own the loggers keep their fallback: warnings go to the standard
    // error, this one first.
    Logger(QStringLiteral("LoggingUtils"))
        .warning(QStringLiteral("The log is not written: %1.").arg(refusal));
    return async::ready();
  }
  {
    std::lock_guard lock(t.mutex);
    t.file = std::move(file);
  }
  const int sink = Logger::addSink(&write);
  {
    std::lock_guard lock(t.mutex);
    t.sinkId = sink;
  }
  return async::ready();
}

QString LoggingUtils::formatRecord(const LogRecord& record) {
  using namespace std::chrono;
  const auto sinceEpoch = record.createdAt.time_since_epoch();
  const bool haveMicros = sinceEpoch.count() != 0;
  const QDateTime local =
      haveMicros ? QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(sinceEpoch).count())
                 : record.time.toLocalTime();
  QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (haveMicros) {
    const auto micros = duration_cast<microseconds>(sinceEpoch).count() % 1000;
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  }
  text += QLatin1Char(' ') + logLevelName(record.level) + QStringLiteral(" [") + record.loggerName +
          QStringLiteral("] ") + record.message;
  text += QStringLiteral(" error=") + record.error.value_or(QStringLiteral("null"));
  text += QLatin1Char('\n') + record.stackTrace.value_or(QStringLiteral("null"));
  return text;
}

}  // namespace kestrune::app
