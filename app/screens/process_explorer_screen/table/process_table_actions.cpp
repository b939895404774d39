/*
 * Implements the table's action hub. Column edits become settings writes that nobody awaits; their
 * failures are logged under the ProcessTable logger. Signal requests are only re-emitted as
 * signalRequested for a listener to act on.
 */
#include "app/screens/process_explorer_screen/table/process_table_actions.h"

#include "app/services/settings_service.h"
#include "app/utils/async.h"
#include "app/utils/logger.h"

namespace kestrune::app {
namespace {

// A function-local static, so the logger is created on first use and shared by every write.
const Logger& actionsLogger() {
  static const Logger logger(QStringLiteral("ProcessTable"));
  return logger;
}

// Starts a settings write nobody awaits; its failure (also one thrown before it started) is logged.
template <typename F>
void storeSetting(F&& write, const char* failure) {
  QFuture<void> written;
  try {
    written = write();
  } catch (...) {
    // A write that throws before it returns a future becomes a failed future, so one logging path
    // covers both kinds of failure.
    written = async::failedWith<void>(std::current_exception());
  }
  async::logFailure(written, actionsLogger(), QString::fromLatin1(failure));
}

}  // namespace

ProcessTableActions::ProcessTableActions(ProcessService& process, SettingsService& settings,
                                         QObject* parent)
    : QObject(parent), process_(process), settings_(settings) {}

void ProcessTableActions::updateVisibleColumns(QStringList columnIds) {
  // The lambda runs before storeSetting returns, so the by-reference capture of the parameter is
  // still alive when it is moved into the call.
  storeSetting([&] { return settings_.updateVisibleColumns(std::move(columnIds)); },
               "Storing the visible columns failed.");
}

void ProcessTableActions::updateColumnWidths(ColumnWidths widths) {
  storeSetting([&] { return settings_.updateColumnWidths(std::move(widths)); },
               "Storing the column widths failed.");
}

// Nothing is sent here; only a listener to signalRequested acts on the request.
void ProcessTableActions::requestSignal(ProcessSignal signal, ProcessIdentity identity) {
  emit signalRequested(signal, identity);
}

}  // namespace kestrune::app
