#include "runtime/plugins/update_feed_plugin.h"

#include <QMessageBox>
#include <QWidget>

namespace kestrune::runtime {

UpdateOutcomeText updateOutcomeText(const UpdateCheckOutcome& outcome, const QLocale& locale) {
  // The app tells the window its language; a window it never told falls back to English unless
  // the system speaks German.
  const bool english = locale.language() != QLocale::German;
  UpdateOutcomeText text;
  text.title =
      english ? QStringLiteral("Software Update") : QStringLiteral("Softwareaktualisierung");
  switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::updateAvailable:
      text.text = (english ? QStringLiteral("Kestrune %1 is available; you have %2.")
                           : QStringLiteral("Kestrune %1 ist verfügbar; installiert ist %2."))
                      .arg(outcome.latestVersion, outcome.currentVersion);
      break;
    case UpdateCheckOutcome::Kind::upToDate:
      text.text = (english ? QStringLiteral("Kestrune %1 is up to date.")
                           : QStringLiteral("Kestrune %1 ist auf dem neuesten Stand."))
                      .arg(outcome.currentVersion);
      break;
    case UpdateCheckOutcome::Kind::failed:
      text.text = english ? QStringLiteral("The update check failed.")
                          : QStringLiteral("Die Suche nach Updates ist fehlgeschlagen.");
      text.detail = outcome.message;
      break;
  }
  return text;
}

QMessageBox* UpdateFeedPlugin::showOutcome(QWidget* window, const UpdateCheckOutcome& outcome) {
  const QLocale locale = window ? window->locale() : QLocale();
  const UpdateOutcomeText text = updateOutcomeText(outcome, locale);
  auto* box = new QMessageBox(window);
  // A dialog is a window of its own and would take the application's palette: it takes the look
  // the app gave its window instead, so it is dark in the dark theme.
  if (window != nullptr) box->setPalette(window->palette());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(text.title);
  box->setIcon(outcome.kind == UpdateCheckOutcome::Kind::failed ? QMessageBox::Warning
                                                                : QMessageBox::Information);
  // The detail carries network error texts: never rich text.
  box->setTextFormat(Qt::PlainText);
  box->setText(text.detail.isEmpty() ? text.text
                                     : text.text + QStringLiteral("\n\n") + text.detail);
  box->setStandardButtons(QMessageBox::Ok);
  box->open();
  return box;
}

void UpdateFeedPlugin::registerWith(PluginRegistrar& registrar) {
  QPointer<QWidget> view = registrar.view();
  auto framework = std::make_shared<FeedUpdateFramework>(
      QStringLiteral(KESTRUNE_APP_VERSION), [view](const UpdateCheckOutcome& outcome) {
        showOutcome(view ? view->window() : nullptr, outcome);
      });
  // Failure sentences are written in the window's language, as the dialog and the app's notice
  // are.
  framework->setLocaleSource([view] { return view ? view->window()->locale() : QLocale(); });
  registrar.publish<UpdateFramework>(framework);
  registrar.publish<FeedUpdateFramework>(framework);
}

}  // namespace kestrune::runtime
