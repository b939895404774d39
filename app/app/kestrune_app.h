#pragma once

#include <QVariantAnimation>
#include <QWidget>
#include <functional>

#include "app/models/app_settings.h"
#include "app/theme/app_theme_data.h"
#include "app/utils/observable.h"

namespace kestrune::runtime {
class WindowControls;
}  // namespace kestrune::runtime

namespace kestrune::app {

class DesktopWindowShortcuts;
class SettingsService;

// The root of the running interface, under the component provider tree: it holds the content the
// composition root gives it (the explorer screen) and applies the settings' theme mode (animated),
// language and reduce-motion switch to it in place whenever they change; F11 toggles full screen.
class KestruneApp : public QWidget {
  Q_OBJECT

 public:
  // Makes the content inside `root` (already under the provider tree, so it can look up
  // components).
  using ContentFactory = std::function<QWidget*(QWidget* root)>;

  // `parent` is the component provider tree, where the services come from.
  KestruneApp(QWidget* parent, const ContentFactory& makeContent);
  ~KestruneApp() override;

  // Whether the dark palette is (or is becoming) the one in force.
  bool darkTheme() const { return dark_; }
  // Whether the larger motions run.
  bool motionEnabled() const { return motion_; }
  // The palette the theme is moving to (the one in force once the change animation ends).
  const KestrunePalette& targetPalette() const { return to_; }
  // The content (the explorer screen).
  QWidget* content() const { return content_; }

  // Whether the platform's palette is a dark one (what the "system" appearance follows).
  static bool platformPrefersDark();
  // Whether the desktop asks to leave out animations (never on Qt 6.4, which passes on no such
  // request).
  static bool platformDisablesAnimations();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applySettings(const AppSettings& settings);
  void shareLocaleWithWindow();
  void shareLookWithWindow();
  void applyTheme(bool dark, bool animate);

  SettingsService& settingsService_;
  runtime::WindowControls* windowControls_ = nullptr;
  Subscription settingsSubscription_;
  DesktopWindowShortcuts* shortcuts_ = nullptr;
  QWidget* content_ = nullptr;
  QVariantAnimation themeAnimation_;
  KestrunePalette from_;
  KestrunePalette to_;
  KestrunePalette shown_;
  AppAppearanceMode appearanceMode_ = AppAppearanceMode::system;
  bool dark_ = false;
  bool motion_ = true;
  bool themeApplied_ = false;
};

}  // namespace kestrune::app
