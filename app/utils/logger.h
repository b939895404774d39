#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace kestrune::app {

// Severity of a log record, lowest first; the file log keeps INFO and above.
enum class LogLevel { finest, finer, fine, config, info, warning, severe, shout };

// Returns the level's value: FINE 500, INFO 800, WARNING 900 (the others in the same scale).
int logLevelValue(LogLevel level);

// Returns the level's upper-case name ("FINE", "WARNING", ...).
QString logLevelName(LogLevel level);

// One log record as sinks receive it.
struct LogRecord {
  // Creation time as local wall-clock time (milliseconds), and the same instant to the microsecond.
  QDateTime time;
  std::chrono::system_clock::time_point createdAt;
  LogLevel level = LogLevel::info;
  QString loggerName;
  QString message;
  std::optional<QString> error;
  std::optional<QString> stackTrace;
};

// A named logger; records go to every registered sink (and to Qt's message handler at WARNING and
// above while no sink is registered). Safe to use from any thread.
class Logger {
 public:
  explicit Logger(QString name) : name_(std::move(name)) {}

  const QString& name() const { return name_; }

  // Emits one record; `error` is written by its text form.
  void log(LogLevel level, const QString& message, const std::exception_ptr& error = nullptr) const;
  void fine(const QString& message, const std::exception_ptr& error = nullptr) const {
    log(LogLevel::fine, message, error);
  }
  void info(const QString& message, const std::exception_ptr& error = nullptr) const {
    log(LogLevel::info, message, error);
  }
  void warning(const QString& message, const std::exception_ptr& error = nullptr) const {
    log(LogLevel::warning, message, error);
  }
  void severe(const QString& message, const std::exception_ptr& error = nullptr) const {
    log(LogLevel::severe, message, error);
  }

  // Registers a sink for every record of every logger; returns its id for removeSink.
  static int addSink(std::function<void(const LogRecord&)> sink);
  static void removeSink(int id);

 private:
  QString name_;
};

}  // namespace kestrune::app
