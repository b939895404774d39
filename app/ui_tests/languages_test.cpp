/*
 * Tests, through a fully launched app, how the stored language and appearance settings reach the
 * views. It covers stored language codes, the fallback from the system's preferred languages, the
 * update dialog the host's update plugin shows, in-place changes of language, theme and reduce
 * motion, and the F11 full-screen key. startWith() writes the preferences into the shell's
 * preference file, launches, waits for the launcher to leave its loading phase, and takes the
 * KestruneApp root from the launcher's view. Later changes are published through the registry's
 * SettingsService while the app runs.
 */
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <map>

#include "app/app/kestrune_app.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/l10n.h"
#include "app/services/settings_service.h"
#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"
#include "runtime/plugins/update_feed_plugin.h"
#include "shell_test_support.h"

namespace kestrune::app {
namespace {

using testing::AppShell;

// Starts the app over stored preferences and returns its root.
KestruneApp* startWith(AppShell& shell, const std::map<QString, QVariant>& stored) {
  {
    // The QSettings object lives in an inner scope, so it is destroyed, and its values written
    // out, before launch reads the file.
    QDir().mkpath(QFileInfo(shell.home.preferenceFile()).path());
    QSettings file(shell.home.preferenceFile(), QSettings::IniFormat);
    for (const auto& [key, value] : stored) file.setValue(key, value);
  }
  AppLauncher& launcher = shell.launch();
  // Returns null if loading has not ended by the deadline, or if the view is not a provider tree
  // with a KestruneApp root. Callers assert against null.
  if (!QTest::qWaitFor([&] { return launcher.phase() != AppLauncher::Phase::loading; },
                       testing::liveDeadlineMs()))
    return nullptr;
  auto* tree = qobject_cast<di::ComponentProviderTree*>(launcher.view());
  return tree ? qobject_cast<KestruneApp*>(tree->root()) : nullptr;
}

TEST(Languages, StoredCodesPickEnglishOrGerman) {
  const struct {
    const char* code;
    bool english;
  } cases[] = {{"en", true}, {"de", false}, {"fr", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    AppShell shell;
    KestruneApp* root = startWith(
        shell, {{QString::fromLatin1(settings_keys::languageCode), QString::fromLatin1(c.code)}});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(isEnglish(root->content()), c.english);
    // tx picks the English or the German text by the widget's language.
    EXPECT_EQ(tx(root->content(), "Inspector", "Inspektor"), c.english ? "Inspector" : "Inspektor");
  }
}

// The first "en" or "de" entry in the list decides; "C" gives English. A list with neither, or an
// empty list, gives German.
TEST(Languages, TheStartUpViewsFollowThePreferredLanguagesInOrder) {
  const struct {
    const char* name;
    QStringList languages;
    AppLocalization expected;
  } cases[] = {
      // What QLocale::system().uiLanguages() reports for these environments.
      {"LANGUAGE=fr:en",
       {"fr", "fr-Latn-FR", "fr-FR", "en", "en-Latn-US", "en-US"},
       AppLocalization::english},
      {"LANG=C.UTF-8", {"C"}, AppLocalization::english},
      {"LANGUAGE=fr:de:en", {"fr", "fr-FR", "de", "de-DE", "en", "en-US"}, AppLocalization::german},
      {"LANG=de_DE.UTF-8", {"de-DE", "de-Latn-DE", "de"}, AppLocalization::german},
      {"LANG=en_GB.UTF-8", {"en-GB", "en-Latn-GB", "en"}, AppLocalization::english},
      {"neither German nor English", {"fr-FR", "fr"}, AppLocalization::german},
      {"nothing preferred", {}, AppLocalization::german},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(localizationForPreferredLanguages(c.languages), c.expected);
  }
}

// The update check's dialog belongs to the host's update plugin, outside the app's views; it still
// speaks the stored language, not the system's.
TEST(Languages, TheUpdateDialogSpeaksTheStoredLanguageNotTheSystems) {
  // The default locale is process-wide, so it is saved here and restored after each case.
  const QLocale system = QLocale();
  const struct {
    const char* code;
    QLocale system;
    const char* title;
    const char* text;
  } cases[] = {
      {"en", QLocale::c(), "Software Update", "The update check failed."},
      {"de", QLocale(QLocale::English, QLocale::UnitedStates), "Softwareaktualisierung",
       "Die Suche nach Updates ist fehlgeschlagen."},
      {"en", QLocale(QLocale::German, QLocale::Germany), "Software Update",
       "The update check failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Each case sets a system locale that differs from the stored language, so the check shows
    // that the stored language wins.
    QLocale::setDefault(c.system);
    {
      AppShell shell;
      KestruneApp* root = startWith(
          shell, {{QString::fromLatin1(settings_keys::languageCode), QString::fromLatin1(c.code)}});
      ASSERT_NE(root, nullptr);
      // The host and the root must be visible before the dialog is shown over the host.
      QTRY_VERIFY_WITH_TIMEOUT(shell.host->isVisible() && root->isVisible(),
                               testing::liveDeadlineMs());
      runtime::UpdateCheckOutcome failed;
      failed.kind = runtime::UpdateCheckOutcome::Kind::failed;
      failed.message = QStringLiteral("The update feed could not be reached.");
      QMessageBox* box = runtime::UpdateFeedPlugin::showOutcome(shell.host.get(), failed);
      EXPECT_EQ(box->windowTitle(), QString::fromUtf8(c.title));
      EXPECT_TRUE(box->text().startsWith(QString::fromUtf8(c.text))) << box->text().toStdString();
      box->close();
    }
    QLocale::setDefault(system);
  }
  // A window the app never told its language reads English unless the system speaks German.
  EXPECT_EQ(runtime::updateOutcomeText({}, QLocale::c()).title, "Software Update");
  EXPECT_EQ(runtime::updateOutcomeText({}, QLocale(QLocale::French)).title, "Software Update");
  EXPECT_EQ(runtime::updateOutcomeText({}, QLocale(QLocale::German)).title,
            "Softwareaktualisierung");
}

TEST(Languages, ALanguageChangeReachesTheViewsInPlace) {
  AppShell shell;
  KestruneApp* root =
      startWith(shell, {{QString::fromLatin1(settings_keys::languageCode), QStringLiteral("en")}});
  ASSERT_NE(root, nullptr);
  QWidget* content = root->content();
  // The settings service writes the language only through the preferences; publish a changed value.
  auto settings = shell.registry.getComponentFor<SettingsService>();
  auto changed = std::make_shared<AppSettings>(*settings->settings().value());
  changed->languageCode = QStringLiteral("de");
  settings->settings().set(changed);
  QTRY_VERIFY_WITH_TIMEOUT(!isEnglish(content), testing::liveDeadlineMs());
  // The content widget is the same object, so the views changed in place.
  EXPECT_EQ(root->content(), content);  // the same widgets, not rebuilt
}

TEST(Theme, AppearanceModeAndReduceMotionApplyInPlace) {
  AppShell shell;
  KestruneApp* root = startWith(
      shell, {{QString::fromLatin1(settings_keys::appearanceMode), QStringLiteral("dark")},
              {QString::fromLatin1(settings_keys::reduceMotion), true}});
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->darkTheme());
  // Polled, because the palette reaches the content only after the theme has been applied.
  QTRY_VERIFY_WITH_TIMEOUT(paletteFor(root->content()) == KestrunePalette::dark(),
                           testing::liveDeadlineMs());
  EXPECT_FALSE(motionEnabledFor(root->content()));

  auto settings = shell.registry.getComponentFor<SettingsService>();
  auto light = std::make_shared<AppSettings>(*settings->settings().value());
  light->appearanceMode = AppAppearanceMode::light;
  light->reduceMotion = false;
  settings->settings().set(light);
  // The change runs over 200 ms and ends on the light palette.
  QTRY_VERIFY_WITH_TIMEOUT(paletteFor(root->content()) == KestrunePalette::light(),
                           testing::liveDeadlineMs());
  EXPECT_FALSE(root->darkTheme());
  // Motion is back on after reduce motion is turned off, unless the platform disables animations.
  EXPECT_EQ(motionEnabledFor(root->content()), !KestruneApp::platformDisablesAnimations());

  // "system" follows the platform's palette.
  auto system = std::make_shared<AppSettings>(*light);
  system->appearanceMode = AppAppearanceMode::system;
  settings->settings().set(system);
  QTRY_COMPARE_WITH_TIMEOUT(root->darkTheme(), KestruneApp::platformPrefersDark(),
                            testing::liveDeadlineMs());
}

// The update check's dialog is a window of its own; it still wears the theme the app is in.
TEST(Theme, TheUpdateDialogFollowsTheTheme) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    AppShell shell;
    KestruneApp* root =
        startWith(shell, {{QString::fromLatin1(settings_keys::appearanceMode),
                           dark ? QStringLiteral("dark") : QStringLiteral("light")}});
    ASSERT_NE(root, nullptr);
    // This wait uses a fixed deadline of 30000 ms instead of liveDeadlineMs().
    QTRY_VERIFY_WITH_TIMEOUT(shell.host->isVisible() && root->isVisible(), 30000);
    const KestrunePalette& palette = dark ? KestrunePalette::dark() : KestrunePalette::light();
    QTRY_VERIFY_WITH_TIMEOUT(paletteFor(root->content()) == palette, testing::liveDeadlineMs());
    runtime::UpdateCheckOutcome outcome;
    outcome.kind = runtime::UpdateCheckOutcome::Kind::upToDate;
    outcome.currentVersion = QStringLiteral("0.1.0");
    QMessageBox* box = runtime::UpdateFeedPlugin::showOutcome(shell.host.get(), outcome);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    const QImage image = box->grab().toImage();
    // A corner pixel of the grabbed box must match the palette's window background, with alpha
    // ignored.
    const QColor corner = image.pixelColor(2, 2);
    EXPECT_EQ(corner.rgb(), palette.windowBackground.rgb()) << corner.name().toStdString();
    EXPECT_EQ(box->palette().color(QPalette::WindowText).rgb(), palette.textPrimary.rgb());
    box->close();
  }
}

TEST(Languages, F11TogglesFullScreenAndIgnoresModifiers) {
  AppShell shell;
  KestruneApp* root = startWith(shell, {});
  ASSERT_NE(root, nullptr);
  QWidget* window = shell.host.get();
  QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), testing::liveDeadlineMs());
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, testing::liveDeadlineMs()));
  QWidget* target = root->content();

  QTest::keyClick(target, Qt::Key_F11);
  QTRY_VERIFY_WITH_TIMEOUT(window->isFullScreen(), testing::liveDeadlineMs());
  QTest::keyClick(target, Qt::Key_F11);
  QTRY_VERIFY_WITH_TIMEOUT(!window->isFullScreen(), testing::liveDeadlineMs());

  // F11 with any one of these modifiers must leave the window out of full screen.
  for (Qt::KeyboardModifier modifier :
       {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    QTest::keyClick(target, Qt::Key_F11, modifier);
    // Whatever the key queued (a state change the platform reports back) runs before the check.
    ASSERT_TRUE(testing::runQueuedWork());
    EXPECT_FALSE(window->isFullScreen()) << modifier;
  }
}

}  // namespace
}  // namespace kestrune::app
