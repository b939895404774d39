#pragma once

// The app's log file: every record of every named logger at INFO or above goes, one text record
// each, to <application-support>/logs/kestrune.log (appended, flushed record by record so a crash
// keeps the last warning). Records carry the logger's name, the message and the error's text and
// stack trace; callers never put a process's fields (command lines can hold secrets) in a message.

#include <QFuture>
#include <QString>

#include "app/utils/logger.h"

namespace kestrune::app {

class LoggingUtils {
 public:
  // The lowest level written (INFO).
  static constexpr LogLevel kThreshold = LogLevel::info;

  // Attaches the loggers to the log file, replacing an earlier attachment. Never fails: when the
  // folder or the file cannot be made or is refused (a link, a pipe, another user's), a warning
  // says why on the standard error, where later warnings go too, and the app runs on.
  static QFuture<void> initLogging();

  // The text of one record, without the final line break: "<local time> <LEVEL> [<logger>]
  // <message> error=<error or null>\n<stack trace or null>".
  static QString formatRecord(const LogRecord& record);

  // The log file's path (the application-support folder + "/logs/kestrune.log").
  static QString logFilePath();

  // Whether a log file is open.
  static bool hasLogFile();
};

}  // namespace kestrune::app
