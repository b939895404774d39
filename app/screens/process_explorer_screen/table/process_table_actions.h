#pragma once

#include <QObject>
#include <QStringList>

#include "app/models/app_settings.h"
#include "app/models/process_enums.h"
#include "app/models/process_identity.h"

namespace kestrune::app {

class ProcessService;
class SettingsService;

// The one way out of the process table, shared by its view, header, key handler and row menu.
// Tree commands (selection, expansion, tree search, sort, pins, subtree focus, the order lock) go
// straight to the process service; column edits go to the settings service, a failed write logged;
// a signal for a process leaves as signalRequested, so whoever shows the confirmation and the
// outcome (the screen) decides how it is sent.
class ProcessTableActions : public QObject {
  Q_OBJECT

 public:
  // `process` and `settings` outlive the actions.
  ProcessTableActions(ProcessService& process, SettingsService& settings,
                      QObject* parent = nullptr);

  ProcessService& process() const { return process_; }

  void updateVisibleColumns(QStringList columnIds);
  void updateColumnWidths(ColumnWidths widths);
  void requestSignal(ProcessSignal signal, ProcessIdentity identity);

 signals:
  void signalRequested(ProcessSignal signal, ProcessIdentity identity);

 private:
  ProcessService& process_;
  SettingsService& settings_;
};

}  // namespace kestrune::app
