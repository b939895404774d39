/*
 * Captures a backtrace when an AppError is built, and turns raw frames into numbered, demangled
 * lines. stackTraceOf and errorText rethrow an exception_ptr and pick their result by the caught
 * type. An empty formatted trace is reported as no trace.
 */
#include "app/utils/errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <QStringList>
#include <cstdlib>
#include <memory>

#include "runtime/plugin_registry.h"

namespace kestrune::app {
namespace {

// "/path/App(_ZN8kestrune3app4mainEv+0x1c) [0x7f...]" -> "kestrune::app::main() (App+0x1c)".
QString readableFrame(const char* symbol) {
  const QString text = QString::fromLocal8Bit(symbol);
  const qsizetype open = text.indexOf(QLatin1Char('('));
  // Searching from the parenthesis ignores any '+' inside the path.
  const qsizetype plus = text.indexOf(QLatin1Char('+'), open);
  const qsizetype close = text.indexOf(QLatin1Char(')'), open);
  if (open < 0 || close < 0) return text;
  const QString module = text.left(open).section(QLatin1Char('/'), -1);
  // The name ends at '+' only when that '+' lies inside the parentheses, otherwise at ')'.
  const qsizetype nameEnd = plus >= 0 && plus < close ? plus : close;
  const QByteArray mangled = text.mid(open + 1, nameEnd - open - 1).toLocal8Bit();
  const QString offset = plus >= 0 && plus < close ? text.mid(plus, close - plus) : QString();
  // A frame such as "App(+0x1c)" has no symbol and becomes "App+0x1c".
  if (mangled.isEmpty()) return QStringLiteral("%1%2").arg(module, offset);
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, released here with std::free.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), std::free);
  // When demangling fails (nonzero status), the raw symbol text is shown as it is.
  const QString function =
      status == 0 && name ? QString::fromUtf8(name.get()) : QString::fromLatin1(mangled);
  return QStringLiteral("%1 (%2%3)").arg(function, module, offset);
}

// One demangled frame per line, numbered from 0, leaving out the first `skip` frames.
QString formatFrames(void* const* frames, int count, int skip) {
  // Also covers a failed backtrace; callers treat the empty result as no trace.
  if (count <= skip) return {};
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
  if (!symbols) return {};
  QStringList lines;
  for (int i = skip; i < count; ++i) {
    // A field width of -2 left-aligns the frame number, as in "#0 ".
    lines.push_back(
        QStringLiteral("#%1 %2").arg(i - skip, -2).arg(readableFrame(symbols.get()[i])));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

// utf8_ is read from message_, so it relies on message_ being declared first.
AppError::AppError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {
  // Records at most frames_.size() return addresses.
  frameCount_ = backtrace(frames_.data(), static_cast<int>(frames_.size()));
}

AppError::AppError(QString message, QString germanMessage)
    : message_(std::move(message)),
      germanMessage_(std::move(germanMessage)),
      utf8_(message_.toUtf8()) {
  frameCount_ = backtrace(frames_.data(), static_cast<int>(frames_.size()));
}

QString AppError::stackTrace() const {
  // The first frame is this constructor; the raiser comes after it.
  return formatFrames(frames_.data(), frameCount_, 1);
}

std::optional<QString> stackTraceOf(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const AppError& e) {
    QString trace = e.stackTrace();
    if (trace.isEmpty()) return std::nullopt;
    return trace;
  } catch (const runtime::PluginError& e) {
    // Plugin errors keep their own frames, formatted with none skipped.
    QString trace = formatFrames(e.frames().data(), e.frameCount(), 0);
    if (trace.isEmpty()) return std::nullopt;
    return trace;
  } catch (...) {
    return std::nullopt;
  }
}

QString errorText(const std::exception_ptr& error) {
  // A null pointer gives the text "null" rather than throwing.
  if (!error) return QStringLiteral("null");
  try {
    std::rethrow_exception(error);
  } catch (const AppError& e) {
    // Caught before std::exception, so an AppError's own message is used.
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace kestrune::app
