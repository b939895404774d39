/*
 * Routes records from every Logger to one process-wide sink table guarded by a mutex. log() stamps
 * a record, copies the sinks under the lock and calls them after releasing it, so a sink may log,
 * add or remove sinks without deadlocking. With no sink registered, records at WARNING and above
 * go to qWarning and the rest are dropped. addSink hands out ids that removeSink erases by.
 */
#include "app/utils/logger.h"

#include <QtGlobal>
#include <map>
#include <mutex>
#include <vector>

#include "app/utils/errors.h"

namespace kestrune::app {
namespace {

struct Sinks {
  std::mutex mutex;
  // Ids start at 1 and only grow, so an id freed by removeSink is never handed out again.
  int nextId = 1;
  std::map<int, std::function<void(const LogRecord&)>> sinks;
};

// Never destroyed, so loggers stay usable while the process exits.
Sinks& sinks() {
  static auto* instance = new Sinks();
  return *instance;
}

}  // namespace

int logLevelValue(LogLevel level) {
  switch (level) {
    case LogLevel::finest:
      return 300;
    case LogLevel::finer:
      return 400;
    case LogLevel::fine:
      return 500;
    case LogLevel::config:
      return 700;
    case LogLevel::info:
      return 800;
    case LogLevel::warning:
      return 900;
    case LogLevel::severe:
      return 1000;
    case LogLevel::shout:
      return 1200;
  }
  // Reached only for a value outside the enumerators, which is then scored as INFO.
  return 800;
}

QString logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::finest:
      return QStringLiteral("FINEST");
    case LogLevel::finer:
      return QStringLiteral("FINER");
    case LogLevel::fine:
      return QStringLiteral("FINE");
    case LogLevel::config:
      return QStringLiteral("CONFIG");
    case LogLevel::info:
      return QStringLiteral("INFO");
    case LogLevel::warning:
      return QStringLiteral("WARNING");
    case LogLevel::severe:
      return QStringLiteral("SEVERE");
    case LogLevel::shout:
      return QStringLiteral("SHOUT");
  }
  return QStringLiteral("INFO");
}

void Logger::log(LogLevel level, const QString& message, const std::exception_ptr& error) const {
  LogRecord record;
  record.createdAt = std::chrono::system_clock::now();
  // The same instant truncated to whole milliseconds, so time and createdAt differ only in
  // precision.
  record.time = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(record.createdAt.time_since_epoch())
          .count());
  record.level = level;
  record.loggerName = name_;
  record.message = message;
  if (error) {
    record.error = errorText(error);
    record.stackTrace = stackTraceOf(error);
  }
  std::vector<std::function<void(const LogRecord&)>> targets;
  {
    auto& all = sinks();
    std::lock_guard lock(all.mutex);
    // The map is ordered by id, so sinks run in the order they were added.
    for (const auto& [id, sink] : all.sinks) targets.push_back(sink);
  }
  if (targets.empty()) {
    // Compares enumerator order, so warning, severe and shout pass.
    if (level >= LogLevel::warning) {
      qWarning("%s [%s] %s error=%s", qPrintable(logLevelName(level)), qPrintable(name_),
               qPrintable(message), qPrintable(record.error.value_or(QStringLiteral("null"))));
    }
    return;
  }
  for (const auto& sink : targets) sink(record);
}

int Logger::addSink(std::function<void(const LogRecord&)> sink) {
  auto& all = sinks();
  std::lock_guard lock(all.mutex);
  const int id = all.nextId++;
  all.sinks.emplace(id, std::move(sink));
  return id;
}

void Logger::removeSink(int id) {
  auto& all = sinks();
  std::lock_guard lock(all.mutex);
  all.sinks.erase(id);
}

}  // namespace kestrune::app
