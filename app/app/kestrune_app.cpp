#include "app/app/kestrune_app.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/app/desktop_window.h"
#include "app/components/ks_menu.h"
#include "app/di/di.h"
#include "app/l10n/app_localizations.h"
#include "app/services/settings_service.h"
#include "app/theme/theme_context.h"
#include "runtime/plugins/context_menus_plugin.h"
#include "runtime/plugins/window_controls.h"

namespace kestrune::app {

KestruneApp::KestruneApp(QWidget* parent, const ContentFactory& makeContent)
    : QWidget(parent), settingsService_(di::componentFor<SettingsService>(parent)) {
  auto& plugins = di::providerTreeFor(parent).plugins();
  // Context menus in the app's own style.
  if (plugins.hasService<runtime::ContextMenus>()) {
    plugins.service<runtime::ContextMenus>().setMenuFactory(
        [](QWidget* p) -> QMenu* { return new KsMenu(p); });
  }
  if (plugins.hasService<runtime::WindowControls>())
    windowControls_ = &plugins.service<runtime::WindowControls>();
  if (windowControls_) shortcuts_ = new DesktopWindowShortcuts(this, *windowControls_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  content_ = makeContent ? makeContent(this) : nullptr;
  if (content_) layout->addWidget(content_);

  themeAnimation_.setDuration(kThemeChangeMs);
  themeAnimation_.setStartValue(0.0);
  themeAnimation_.setEndValue(1.0);
  connect(&themeAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shown_ = from_.lerp(to_, value.toDouble());
    applyThemeContext(this, shown_, motion_);
    if (value.toDouble() >= 1.0) shareLookWithWindow();
  });

  applySettings(*settingsService_.settings().value());
  // Listeners run inside the service's publish: only schedule the work.
  QPointer<KestruneApp> self(this);
  settingsSubscription_ =
      settingsService_.settings().listen([self](const AppSettingsPtr& settings) {
        if (!self || !settings) return;
        QMetaObject::invokeMethod(
            self,
            [self, settings] {
              if (self) self->applySettings(*settings);
            },
            Qt::QueuedConnection);
      });
}

KestruneApp::~KestruneApp() = default;

bool KestruneApp::platformPrefersDark() {
  const QPalette platform = QGuiApplication::palette();
  return platform.color(QPalette::Window).lightness() <
         platform.color(QPalette::WindowText).lightness();
}

bool KestruneApp::platformDisablesAnimations() {
  // Qt 6.4 passes on no desktop request for reduced motion: QStyleHints has no such hint, and its
  // Linux desktop themes answer the UI-effects hint with a fixed value (general effects off) that
  // is not the user's choice. Reading that would turn motion off on every desktop session.
  return false;
}

void KestruneApp::applySettings(const AppSettings& settings) {
  appearanceMode_ = settings.appearanceMode;
  motion_ = kestruneMotionEnabled(settings.reduceMotion, platformDisablesAnimations());

  const AppLocalization localization = lookupAppLocalization(settings.languageCode);
  const QLocale locale = localeFor(localization);
  if (locale != this->locale() || !testAttribute(Qt::WA_SetLocale)) {
    installToolkitTranslations(localization);
    setLocale(locale);
  }
  shareLocaleWithWindow();

  const bool dark = appearanceMode_ == AppAppearanceMode::dark ||
                    (appearanceMode_ == AppAppearanceMode::system && platformPrefersDark());
  applyTheme(dark, themeApplied_ && isVisible());
}

void KestruneApp::shareLocaleWithWindow() {
  // The platform plugins' own dialogs (the update check's) speak the window's language. The root is
  // built before it is placed in the window, so this runs again once it is shown there.
  QWidget* host = window();
  if (host != this && host->locale() != locale()) host->setLocale(locale());
}

void KestruneApp::shareLookWithWindow() {
  // The same for the look: the plugins' dialogs take the window's palette. Only the end of a theme
  // change is shared, since a new window palette reaches every widget in the window.
  QWidget* host = window();
  if (host != this && host->palette() != palette()) host->setPalette(palette());
}

void KestruneApp::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  shareLocaleWithWindow();
  if (themeAnimation_.state() != QAbstractAnimation::Running) shareLookWithWindow();
}

void KestruneApp::applyTheme(bool dark, bool animate) {
  const KestrunePalette& target = dark ? KestrunePalette::dark() : KestrunePalette::light();
  dark_ = dark;
  if (themeApplied_ && target == to_) {
    // Same palette: only the motion switch may have changed.
    if (themeAnimation_.state() != QAbstractAnimation::Running)
      applyThemeContext(this, shown_, motion_);
    return;
  }
  themeApplied_ = true;
  themeAnimation_.stop();
  from_ = shown_;
  to_ = target;
  if (!animate) {
    shown_ = to_;
    applyThemeContext(this, shown_, motion_);
    shareLookWithWindow();
    return;
  }
  themeAnimation_.start();
}

void KestruneApp::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), paletteFor(this).windowBackground);
}

void KestruneApp::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ApplicationPaletteChange &&
      appearanceMode_ == AppAppearanceMode::system) {
    applyTheme(platformPrefersDark(), isVisible());
  }
}

}  // namespace kestrune::app
