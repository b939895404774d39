#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <exception>
#include <optional>

namespace kestrune::app {

// A failure carrying one of the system's error texts; every failure the app library raises derives
// from it. It keeps the call stack of the place that raised it, for the log and the start-up error
// view.
class AppError : public std::exception {
 public:
  explicit AppError(QString message);
  // An error whose text exists in both of the interface's languages (see app/l10n's `txBoth`);
  // `message` is the English one, which the log keeps.
  AppError(QString message, QString germanMessage);

  // Returns the error text exactly as it is shown to the user (in English).
  const QString& message() const noexcept { return message_; }
  // Returns the German text of an error raised in both languages; the English one otherwise.
  const QString& germanMessage() const noexcept {
    return germanMessage_.isEmpty() ? message_ : germanMessage_;
  }
  const char* what() const noexcept override { return utf8_.constData(); }

  // Returns the call stack where the error was made, one demangled frame per line.
  QString stackTrace() const;

 private:
  QString message_;
  QString germanMessage_;
  QByteArray utf8_;
  std::array<void*, 32> frames_{};
  int frameCount_ = 0;
};

// An operation was called in a state that does not allow it (bridge not started, library missing).
class StateError : public AppError {
  using AppError::AppError;
};

// Text that is not in the expected format (JSON that does not parse, a document that is not an
// object).
class FormatError : public AppError {
  using AppError::AppError;
};

// A stored or received value has another type than the one expected.
class TypeError : public AppError {
  using AppError::AppError;
};

// A file-system operation failed.
class FileError : public AppError {
  using AppError::AppError;
};

// An error value the core returned; its text is the core's text unchanged.
class CoreError : public AppError {
  using AppError::AppError;
};

// A failure of the bridge runtime: undecodable replies, unknown actions, failures inside the core.
class BridgeError : public AppError {
  using AppError::AppError;
};

// A value the bridge does not implement (for example an unknown section tag); carries an empty
// message.
class UnimplementedError : public BridgeError {
 public:
  UnimplementedError() : BridgeError(QString()) {}
};

// An operation whose future was cancelled before it produced a value.
class CancelledError : public AppError {
  using AppError::AppError;
};

// Returns the text form of a failure: an AppError's message, any other exception's what().
QString errorText(const std::exception_ptr& error);

// Returns the call stack an AppError or a plugin's failure carries; none for other failures.
std::optional<QString> stackTraceOf(const std::exception_ptr& error);

}  // namespace kestrune::app
