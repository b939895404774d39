#pragma once

#include <QLocale>
#include <QPointer>

#include "runtime/plugin_registry.h"
#include "runtime/update/feed_update_framework.h"

class QMessageBox;
#include <QWidget>

namespace kestrune::runtime {

// The text of the outcome dialog in the language of `locale` (German for "de", English otherwise).
struct UpdateOutcomeText {
  QString title;
  QString text;
  // Technical detail (a failed check's reason) shown below the text; empty when none.
  QString detail;
};
UpdateOutcomeText updateOutcomeText(const UpdateCheckOutcome& outcome, const QLocale& locale);

// Publishes the feed-based update framework (UpdateFramework); each reported outcome is shown in a
// small dialog over the app's window, in the window's language and palette. It never downloads,
// opens or runs anything.
class UpdateFeedPlugin {
 public:
  static void registerWith(PluginRegistrar& registrar);

  // Shows `outcome` over `window`; returns the dialog (deleted when closed).
  static QMessageBox* showOutcome(QWidget* window, const UpdateCheckOutcome& outcome);
};

}  // namespace kestrune::runtime
