/*
 * Tests the runtime host that loads the app library and wires platform plugins. The tests cover
 * the order plugins register in and the services they publish, one registrar per plugin name, and
 * lookup failures that name the missing service. They also check the queued app entry, the
 * plain-text message shown when the library is missing, and the real executable printing its
 * startup marks. The last tests check the update-outcome texts and message box, and the Qt save
 * dialog's replaceable runner, look, language and remembered folder.
 */
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTest>

#include "app/l10n/l10n.h"
#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"
#include "runtime/plugins/context_menus_plugin.h"
#include "runtime/plugins/file_dialogs_plugin.h"
#include "runtime/plugins/platform_info_plugins.h"
#include "runtime/plugins/update_feed_plugin.h"
#include "runtime/plugins/window_manager_plugin.h"
#include "runtime/view_host.h"
#include "shell_test_support.h"

namespace kestrune::app {
namespace {

using testing::PrivateHome;
using testing::TestPluginHost;

// The order of names is the order the plugins register in.
TEST(Host, RegistersTheEightPluginsInOrderEachPublishingItsService) {
  TestPluginHost host;
  runtime::RegisterGeneratedPlugins(host);
  EXPECT_EQ(host.pluginNames(),
            QStringList({"UpdateFeedPlugin", "DeviceInformationPlugin", "FileDialogsPlugin",
                         "EngineContextPlugin", "ScreenInformationPlugin", "PreferenceStorePlugin",
                         "ContextMenusPlugin", "WindowManagerPlugin"}));
  EXPECT_TRUE(host.hasService<runtime::UpdateFramework>());
  EXPECT_TRUE(host.hasService<runtime::DeviceInformation>());
  EXPECT_TRUE(host.hasService<runtime::FileDialogs>());
  // The engine context and the window manager both refer to the host window itself.
  EXPECT_EQ(host.service<runtime::EngineContext>().window(), &host);
  EXPECT_TRUE(host.hasService<runtime::ScreenInformation>());
  EXPECT_TRUE(host.hasService<runtime::PreferenceStore>());
  EXPECT_TRUE(host.hasService<runtime::ContextMenus>());
  EXPECT_EQ(&host.service<runtime::WindowManager>().window(), &host);
  // One object publishes both the window manager and the window controls.
  EXPECT_EQ(static_cast<runtime::WindowControls*>(&host.service<runtime::WindowManager>()),
            &host.service<runtime::WindowControls>());
}

TEST(Host, OneRegistrarPerNameAndServicesFailByName) {
  TestPluginHost host;
  // Asking for a registrar with a name it already knows returns the same object, and names are
  // listed in the order they were first asked for.
  runtime::PluginRegistrar& first = host.registrarForPlugin("FileDialogsPlugin");
  EXPECT_EQ(&host.registrarForPlugin("FileDialogsPlugin"), &first);
  EXPECT_NE(&host.registrarForPlugin("OtherPlugin"), &first);
  EXPECT_EQ(host.pluginNames(), QStringList({"FileDialogsPlugin", "OtherPlugin"}));

  try {
    host.service<runtime::FileDialogs>();
    ADD_FAILURE() << "a service nobody published was found";
  } catch (const runtime::PluginError& error) {
    // The error names the missing service by its fully qualified C++ type.
    EXPECT_STREQ(error.what(), "No platform plugin provides kestrune::runtime::FileDialogs.");
  }
  runtime::FileDialogsPlugin::registerWith(first);
  EXPECT_NO_THROW(host.service<runtime::FileDialogs>());
  // Another plugin cannot take over a published service.
  EXPECT_THROW(runtime::FileDialogsPlugin::registerWith(host.registrarForPlugin("OtherPlugin")),
               runtime::PluginError);
}

TEST(Host, TheAppEntryRunsLaterAndItsFirstPluginCallSucceeds) {
  // The host is built on the test app library, whose path comes from the build.
  runtime::ViewHost host(QStringLiteral(KESTRUNE_TEST_APP_PATH));
  ASSERT_TRUE(host.loadError().isEmpty()) << host.loadError().toStdString();
  // Registration in the same step as the host's creation, as the main window does it.
  runtime::RegisterGeneratedPlugins(host);
  // The app entry does not run while the host is being built or the plugins are being registered.
  // It runs later from the event loop, and the label shows the result of its first plugin call.
  EXPECT_FALSE(host.entryRan());
  QTRY_VERIFY_WITH_TIMEOUT(host.entryRan(), testing::liveDeadlineMs());
  auto* label = host.findChild<QLabel*>(QStringLiteral("testAppLabel"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("plugin ok: ") + QSysInfo::kernelType());
}

TEST(Host, AMissingAppLibraryShowsTheLoadersTextAsPlainText) {
  // The path points to no library, so loading fails while the host is being built.
  runtime::ViewHost host(QStringLiteral("/nonexistent/App.framework/App"));
  runtime::RegisterGeneratedPlugins(host);
  EXPECT_FALSE(host.loadError().isEmpty());
  EXPECT_TRUE(host.loadError().contains(QStringLiteral("/nonexistent/App.framework/App")));
  auto* label = qobject_cast<QLabel*>(host.content());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), host.loadError());
  // The loader's text is shown as plain text, so markup in a path or message is never rendered.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  // The entry would have been queued at the host's creation.
  ASSERT_TRUE(testing::runQueuedWork());
  EXPECT_FALSE(host.entryRan());
}

// The real executable starts, loads the real App, draws its first frame and quits by itself; the
// marks come only because the environment asks for them.
TEST(Host, TheExecutableStartsDrawsAndQuitsWithStartupMarks) {
  // PrivateHome gives the child process its own home, so the log file checked at the end belongs
  // to this run.
  PrivateHome home;
  QProcess host;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The offscreen platform lets the executable show and paint without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("KESTRUNE_STARTUP_MARKS"), QStringLiteral("1"));
  env.insert(QStringLiteral("KESTRUNE_QUIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
  host.setProcessEnvironment(env);
  host.start(QStringLiteral(KESTRUNE_HOST_PATH), {});
  ASSERT_TRUE(host.waitForStarted(testing::liveDeadlineMs()));
  ASSERT_TRUE(host.waitForFinished(testing::liveDeadlineMs(60000)))
      << "the app did not quit after its first frame";
  EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.exitCode(), 0);
  const QString err = QString::fromUtf8(host.readAllStandardError());
  // Both marks go to standard error, and the window must be shown before the first paint.
  const qsizetype shown = err.indexOf(QStringLiteral("kestrune-startup window_shown unix_ns="));
  const qsizetype painted = err.indexOf(QStringLiteral("kestrune-startup first_paint unix_ns="));
  EXPECT_GE(shown, 0) << err.toStdString();
  EXPECT_GT(painted, shown) << err.toStdString();
  // Logging was set up in the private home.
  EXPECT_TRUE(QFile::exists(home.appSupport() + QStringLiteral("/logs/kestrune.log")));
}

// Both languages build the available-update sentence from the two versions.
TEST(UpdateFeedPlugin, OutcomesReadInBothLanguages) {
  runtime::UpdateCheckOutcome outcome;
  outcome.kind = runtime::UpdateCheckOutcome::Kind::updateAvailable;
  outcome.currentVersion = QStringLiteral("0.1.0");
  outcome.latestVersion = QStringLiteral("0.2.0");
  EXPECT_EQ(runtime::updateOutcomeText(outcome, QLocale(QLocale::English)).text,
            QStringLiteral("Kestrune 0.2.0 is available; you have 0.1.0."));
  EXPECT_EQ(runtime::updateOutcomeText(outcome, QLocale(QLocale::German)).text,
            QStringLiteral("Kestrune 0.2.0 ist verfügbar; installiert ist 0.1.0."));
  outcome.kind = runtime::UpdateCheckOutcome::Kind::failed;
  outcome.message = QStringLiteral("The update feed could not be reached: <b>host</b>");
  const auto failed = runtime::updateOutcomeText(outcome, QLocale(QLocale::German));
  // A failed check gets a generic translated sentence, and the feed's own message is kept apart as
  // detail.
  EXPECT_EQ(failed.text, QStringLiteral("Die Suche nach Updates ist fehlgeschlagen."));
  EXPECT_EQ(failed.detail, outcome.message);

  QWidget window;
  window.setLocale(QLocale(QLocale::English));
  QMessageBox* box = runtime::UpdateFeedPlugin::showOutcome(&window, outcome);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  // The box joins the sentence and the detail with a blank line and shows them as plain text, so
  // the <b> tags appear literally.
  EXPECT_EQ(box->text(), QStringLiteral("The update check failed.\n\n") + outcome.message);
  box->close();
}

TEST(FileDialogsPlugin, TheTestSeamAnswersAndTheFilterNamesTheExtensions) {
  QWidget window;
  runtime::QtFileDialogs dialogs(&window);
  // The filter label is the extension in capitals followed by its glob. No extensions give no
  // filter at all.
  EXPECT_EQ(runtime::QtFileDialogs::nameFilterFor({"json"}), QStringLiteral("JSON (*.json)"));
  EXPECT_EQ(runtime::QtFileDialogs::nameFilterFor({}), QString());
  runtime::SaveFileRequest seen;
  // The runner replaces the real dialog, gets the request unchanged and answers with a ready
  // future.
  dialogs.setDialogRunner([&seen](QWidget*, const runtime::SaveFileRequest& request) {
    seen = request;
    return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("/tmp/out.json")));
  });
  auto chosen =
      dialogs.saveFile({QStringLiteral("Export"), QStringLiteral("a.json"), {"json"}, {}});
  EXPECT_EQ(chosen.result(), std::optional<QString>(QStringLiteral("/tmp/out.json")));
  EXPECT_EQ(seen.suggestedName, QStringLiteral("a.json"));
}

// The save dialog in the dark, German window: it looks and speaks like the window, opens in the
// home folder (not where the program was started), then where the last file was saved while that
// folder is there; a cancel changes nothing.
TEST(FileDialogsPlugin, TheDialogTakesTheWindowsLookAndOpensWhereTheUserSavedLast) {
  PrivateHome home;
  // The home must differ from the working directory, or the first check could not tell the two
  // folders apart.
  ASSERT_NE(QDir::currentPath(), home.path());
  QWidget window;
  applyThemeContext(&window, KestrunePalette::dark(), false);
  window.setLocale(localeFor(AppLocalization::german));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  runtime::QtFileDialogs dialogs(&window);
  const QString exports = home.path() + QStringLiteral("/exports");
  ASSERT_TRUE(QDir().mkpath(exports));

  // Opens the dialog; `answer` picks a file (a name in a folder) or, when empty, cancels.
  auto save = [&](const QString& answer, std::string& openedIn) {
    // Each call opens a real QFileDialog as a child of the window and waits until it is visible.
    const QFuture<std::optional<QString>> chosen =
        dialogs.saveFile({QStringLiteral("Export"), QStringLiteral("a.json"), {"json"}, {}});
    QFileDialog* dialog = nullptr;
    EXPECT_TRUE(testing::waitUntil([&] {
      dialog = window.findChild<QFileDialog*>();
      return dialog != nullptr && dialog->isVisible();
    }));
    if (dialog == nullptr) return std::optional<QString>();
    // The folder is compared as a canonical path, so symlinks in the temporary home do not break
    // the match.
    openedIn = QDir(dialog->directory()).canonicalPath().toStdString();
    EXPECT_EQ(dialog->palette().color(QPalette::Window).name().toStdString(),
              KestrunePalette::dark().windowBackground.name().toStdString());
    EXPECT_EQ(dialog->palette().color(QPalette::Text).name().toStdString(),
              KestrunePalette::dark().textPrimary.name().toStdString());
    EXPECT_EQ(dialog->locale().language(), QLocale::German);
    if (answer.isEmpty()) {
      dialog->reject();
    } else {
      dialog->selectFile(answer);
      QMetaObject::invokeMethod(dialog, "accept");
    }
    EXPECT_TRUE(testing::waitFor(chosen));
    // Processes pending events once more before the result is read.
    QTest::qWait(0);
    return chosen.isFinished() ? chosen.result() : std::optional<QString>();
  };

  const std::string homeFolder = QDir(home.path()).canonicalPath().toStdString();
  const std::string exportsFolder = QDir(exports).canonicalPath().toStdString();
  std::string openedIn;
  EXPECT_EQ(save(exports + QStringLiteral("/first.json"), openedIn),
            std::optional<QString>(exports + QStringLiteral("/first.json")));
  // A first dialog opens in the home, then in the folder of the last accepted save.
  EXPECT_EQ(openedIn, homeFolder);
  EXPECT_EQ(save(QString(), openedIn), std::nullopt);
  EXPECT_EQ(openedIn, exportsFolder);
  EXPECT_EQ(save(QString(), openedIn), std::nullopt);
  // A cancel leaves the remembered folder unchanged.
  EXPECT_EQ(openedIn, exportsFolder) << "a cancel moved the folder";
  ASSERT_TRUE(QDir(exports).removeRecursively());
  // Once the remembered folder is deleted, the dialog falls back to the home.
  save(QString(), openedIn);
  EXPECT_EQ(openedIn, homeFolder) << "the last folder is gone";
}

}  // namespace
}  // namespace kestrune::app
