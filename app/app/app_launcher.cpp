/*
 * Shows one of three views in a stack, chosen from the root's future: the loading screen while it
 * runs, the error screen when it failed, or the built root. The constructor calls the builder once
 * and shows a first view at once. It calls rebuild again when the future finishes. rebuild checks
 * the phase, so repeated calls keep the view already shown.
 */
#include "app/app/app_launcher.h"

#include "app/app/bootstrap_screens.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/theme_context.h"
#include "app/utils/async.h"

namespace kestrune::app {
namespace {

// The start-up views' surroundings: the light palette, motion on, the system's language.
QWidget* asFallbackView(QWidget* view) {
  applyThemeContext(view, KestrunePalette::light(), true);
  const AppLocalization localization = systemLocalization();
  // The toolkit's own strings follow the system language as well.
  installToolkitTranslations(localization);
  view->setLocale(localeFor(localization));
  return view;
}

}  // namespace

AppLauncher::AppLauncher(RootBuilder buildRoot, QWidget* parent)
    : QStackedWidget(parent), appRootFuture_(buildRoot()) {
  setObjectName(QStringLiteral("appLauncher"));
  rebuild();
  async::whenFinished(appRootFuture_, this, [this](const QFuture<QWidget*>&) { rebuild(); });
}

void AppLauncher::rebuild() {
  if (!appRootFuture_.isFinished()) {
    // While the future is pending, a spinner is created only if no view was ever shown, so
    // repeated calls keep the same loading screen.
    if (!shownOnce_) showView(asFallbackView(new BootstrapLoadingScreen));
    return;
  }
  // Saving the phase lets this call emit phaseChanged at most once, and only when it moved the
  // phase.
  const Phase before = phase_;
  if (auto error = async::failureOf(appRootFuture_)) {
    if (phase_ != Phase::failed) {
      phase_ = Phase::failed;
      showView(asFallbackView(new BootstrapErrorScreen(
          {errorText(error, AppLocalization::english), errorText(error, AppLocalization::german)},
          stackTraceOf(error))));
    }
  } else if (phase_ != Phase::running) {
    phase_ = Phase::running;
    QWidget* root = appRootFuture_.result();
    showView(root);
    root->setFocus();
  }
  if (phase_ != before) emit phaseChanged(phase_);
}

void AppLauncher::showView(QWidget* view) {
  shownOnce_ = true;
  QWidget* old = currentWidget();
  // The new view is added and made current before the old one is removed, so the stack never goes
  // empty; deleteLater defers the old view's destruction to the event loop.
  addWidget(view);
  setCurrentWidget(view);
  if (old && old != view) {
    removeWidget(old);
    old->deleteLater();
  }
}

}  // namespace kestrune::app
