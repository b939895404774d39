/*
 * Launches the app inside a test shell and checks each path the launcher takes. A good launch goes
 * from loading to running, shows the explorer root in a sized, centred, frameless window, and
 * wires the root to the registry's own services. A failed launch shows an error view whose detail
 * is the failure text, a blank line and a stack trace. A refused or unparsable settings file still
 * lets the app run on the defaults, with a notice in the window saying why. AppShell supplies the
 * registry, the host window and a throwaway home folder, and each test changes registry factories,
 * initializers or planted files before calling launch() so that the launch sees them.
 * runningScreen and expectErrorView are the shared checks; the tests then read the notice history,
 * the stored settings file or the log state.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <functional>
#include <optional>

#include "app/app/bootstrap_screens.h"
#include "app/app/desktop_window.h"
#include "app/app/kestrune_app.h"
#include "app/app/logging_utils.h"
#include "app/l10n/l10n.h"
#include "app/repositories/impl/settings_repository_impl.h"
#include "app/repositories/settings_repository.h"
#include "app/screens/process_explorer_screen/inspector/inspector.h"
#include "app/screens/process_explorer_screen/inspector/inspector_divider.h"
#include "app/screens/process_explorer_screen/inspector_area.h"
#include "app/screens/process_explorer_screen/navigation_rail/navigation_rail_pane.h"
#include "app/screens/process_explorer_screen/notice_host.h"
#include "app/screens/process_explorer_screen/preferences/preferences_dialog.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/screens/process_explorer_screen/toolbar/toolbar.h"
#include "app/screens/process_explorer_screen/window_header/subtree_focus_bar.h"
#include "app/screens/process_explorer_screen/window_header/window_header.h"
#include "app/services/app_update_service.h"
#include "app/services/process_service.h"
#include "app/services/settings_service.h"
#include "app/tests/test_support.h"
#include "app/utils/async.h"
#include "runtime/plugins/preference_store_plugin.h"
#include "runtime/plugins/window_controls.h"
#include "runtime/plugins/window_manager_plugin.h"
#include "shell_test_support.h"

namespace kestrune::app {
namespace {

using testing::AppShell;
using testing::await;

// The explorer screen of a launch that reached the running phase; null (with the failure said)
// when the launch did not run or its root is not the whole explorer.
ProcessExplorerScreen* runningScreen(AppLauncher& launcher) {
  // Polls until the live deadline. On timeout it records a non-fatal failure and returns null, so
  // every caller must still ASSERT_NE on the result before using it.
  if (!QTest::qWaitFor([&] { return launcher.phase() == AppLauncher::Phase::running; },
                       testing::liveDeadlineMs())) {
    // ADD_FAILURE does not leave the function, which is why the explicit null return follows.
    ADD_FAILURE() << "the launch did not reach the running phase";
    return nullptr;
  }
  // Each qobject_cast yields null on a wrong type, and the chained ternaries carry a null forward.
  // A single check at the end therefore covers the view, the root and the content.
  auto* tree = qobject_cast<di::ComponentProviderTree*>(launcher.view());
  auto* root = tree ? qobject_cast<KestruneApp*>(tree->root()) : nullptr;
  auto* screen = root ? qobject_cast<ProcessExplorerScreen*>(root->content()) : nullptr;
  if (!screen) ADD_FAILURE() << "the running view holds no explorer screen";
  return screen;
}

// The error view in both languages; `german` is the detail German mode shows when it differs.
void expectErrorView(AppLauncher& launcher, const QString& detail,
                     std::optional<QString> german = std::nullopt) {
  // The view is read only after the launcher reports the failed phase; before that it can still be
  // the loading screen.
  QTRY_COMPARE_WITH_TIMEOUT(launcher.phase(), AppLauncher::Phase::failed,
                            testing::liveDeadlineMs());
  auto* view = qobject_cast<BootstrapErrorScreen*>(launcher.view());
  // ASSERT_NE in this void helper returns from the helper only, and the calling test goes on with
  // its later checks.
  ASSERT_NE(view, nullptr);
  auto* box = view->findChild<QPlainTextEdit*>(QStringLiteral("bootstrapErrorDetail"));
  ASSERT_NE(box, nullptr);
  // The box that holds the detail text may not be edited.
  EXPECT_TRUE(box->isReadOnly());
  // The same screen is switched between locales and re-read after each switch. The English title
  // and explanation are fixed sentences, while the detail is compared both through detailText()
  // and through the box's plain text, so the two must agree.
  view->setLocale(localeFor(AppLocalization::english));
  EXPECT_EQ(view->titleText(), QStringLiteral("Kestrune could not finish starting."));
  EXPECT_EQ(view->explanationText(),
            QStringLiteral("The app window is alive, but one of the startup services failed."));
  EXPECT_EQ(view->detailText(), detail);
  EXPECT_EQ(box->toPlainText(), detail);
  view->setLocale(localeFor(AppLocalization::german));
  EXPECT_EQ(view->titleText(), QStringLiteral("Kestrune konnte nicht gestartet werden."));
  // When no German detail is given, the detail must read the same in both languages, as for an
  // untranslated exception text such as "no preference store".
  EXPECT_EQ(view->detailText(), german.value_or(detail));
  EXPECT_EQ(box->toPlainText(), german.value_or(detail));
}

TEST(Startup, ShowsTheLoadingViewThenTheRootInTheAppsWindow) {
  AppShell shell;
  AppLauncher& launcher = shell.launch();
  // Right after launch() the phase is still loading and the view is the loading screen, so the
  // root is built after launch() returns.
  EXPECT_EQ(launcher.phase(), AppLauncher::Phase::loading);
  EXPECT_NE(qobject_cast<BootstrapLoadingScreen*>(launcher.view()), nullptr);
  QTRY_COMPARE_WITH_TIMEOUT(launcher.phase(), AppLauncher::Phase::running,
                            testing::liveDeadlineMs());
  // Once running, the launcher's view is the provider tree, whose root must be the app widget.
  auto* tree = qobject_cast<di::ComponentProviderTree*>(launcher.view());
  ASSERT_NE(tree, nullptr);
  EXPECT_NE(qobject_cast<KestruneApp*>(tree->root()), nullptr);

  // The ready step shows the window; the options were applied before.
  QTRY_VERIFY_WITH_TIMEOUT(shell.host->isVisible(), testing::liveDeadlineMs());
  // These are the window options applied before the ready step shows the host: the size 1180x760,
  // a minimum of 900x560, the title and no system frame.
  EXPECT_EQ(shell.host->size(), QSize(1180, 760));
  EXPECT_EQ(shell.host->minimumSize(), QSize(900, 560));
  EXPECT_EQ(shell.host->windowTitle(), QStringLiteral("Kestrune"));
  EXPECT_TRUE(shell.host->windowFlags().testFlag(Qt::FramelessWindowHint));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The frame's centre must lie within 2 pixels (Manhattan distance) of the centre of the primary
  // screen's available area, which leaves room for a pixel of rounding on each axis.
  EXPECT_LE((shell.host->frameGeometry().center() - screen.center()).manhattanLength(), 2);
}

// The root the composition root makes: the shell around the whole explorer, on the registry's
// services, with every piece in place (none left a plain surface) and the preferences at hand.
TEST(Startup, TheRootHoldsTheWholeExplorerOnTheRegistrysServices) {
  AppShell shell;
  AppLauncher& launcher = shell.launch();
  QTRY_COMPARE_WITH_TIMEOUT(launcher.phase(), AppLauncher::Phase::running,
                            testing::liveDeadlineMs());
  auto* tree = qobject_cast<di::ComponentProviderTree*>(launcher.view());
  ASSERT_NE(tree, nullptr);
  auto* root = qobject_cast<KestruneApp*>(tree->root());
  ASSERT_NE(root, nullptr);
  auto* screen = qobject_cast<ProcessExplorerScreen*>(root->content());
  ASSERT_NE(screen, nullptr);
  // The explorer screen must be the root's direct child, not nested deeper.
  EXPECT_EQ(screen->parentWidget(), root);

  const ExplorerScreenDependencies& deps = screen->dependencies();
  // The services are compared by address, so the screen must hold the very instances the registry
  // hands out; a second instance built elsewhere fails these checks.
  EXPECT_EQ(&deps.processService, shell.registry.getComponentFor<ProcessService>().get());
  EXPECT_EQ(&deps.settingsService, shell.registry.getComponentFor<SettingsService>().get());
  EXPECT_EQ(&deps.updateService, shell.registry.getComponentFor<AppUpdateService>().get());
  // The window controls come from the host window's services, not from the registry.
  EXPECT_EQ(deps.window, &shell.host->service<runtime::WindowControls>());

  // findChild searches the whole subtree, so each pane only has to exist somewhere under the
  // screen.
  EXPECT_NE(screen->findChild<NavigationRailPane*>(), nullptr);
  EXPECT_NE(screen->findChild<WindowHeader*>(), nullptr);
  EXPECT_NE(screen->findChild<Toolbar*>(), nullptr);
  EXPECT_NE(screen->findChild<SubtreeFocusBar*>(), nullptr);
  EXPECT_NE(screen->findChild<InspectorDivider*>(), nullptr);
  // The inspector area must carry the real Inspector type, not a plain surface.
  EXPECT_NE(qobject_cast<Inspector*>(screen->inspectorArea()->inspector()), nullptr);

  // The returned future finishes only when the dialog closes. The dialog shows up later than the
  // call returns, so the test waits for it to be visible.
  const QFuture<void> closed = screen->openPreferences();
  PreferencesDialog* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    dialog = screen->findChild<PreferencesDialog*>();
    return dialog != nullptr && dialog->isVisible();
  }));
  // reject() closes the dialog as a cancel; the future opened above must then finish.
  dialog->reject();
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed.isFinished(); }));
}

TEST(Startup, AFailingInitializerShowsItsErrorAndTraceBelowABlankLine) {
  AppShell shell;
  std::optional<QString> trace;
  // The SettingsService entry's initializer is replaced before launch. It records the error's own
  // stack trace, so the test can compare the exact detail text shown.
  shell.registry.findEntry<SettingsService>()->initializer = [&trace](SettingsService&) {
    const StateError error(QStringLiteral("The preference store is locked."));
    trace = error.stackTrace();
    // A future that is already failed makes the launch end in the failed phase instead of running.
    return async::failed<void>(error);
  };
  AppLauncher& launcher = shell.launch();
  QTRY_COMPARE_WITH_TIMEOUT(launcher.phase(), AppLauncher::Phase::failed,
                            testing::liveDeadlineMs());
  // Without a non-empty trace the expected detail would be only the message and a blank line, and
  // the check below would prove less.
  ASSERT_TRUE(trace && !trace->isEmpty());
  // The detail is the message, one blank line ("\n\n") and then the trace as raised, character for
  // character.
  expectErrorView(launcher, QStringLiteral("The preference store is locked.\n\n") + *trace);
  // No root, so no exit hook: a close goes ahead at once.
  shell.host->close();
  EXPECT_FALSE(shell.host->isVisible());
}

TEST(Startup, AFailureWithoutATraceShowsTheTextAlone) {
  AppShell shell;
  // A factory that throws a std::runtime_error fails the launch. Such an exception carries no
  // trace, so the detail is its text alone, with no blank line, and it is the same in German.
  shell.registry.replaceFactory<SettingsRepository>([]() -> std::shared_ptr<SettingsRepository> {
    throw std::runtime_error("no preference store");
  });
  AppLauncher& launcher = shell.launch();
  expectErrorView(launcher, QStringLiteral("no preference store"));
}

// Nothing that stands in the settings' place is read or written through: a folder or a pipe in
// the file's place, a link in the folder's place (to another user's settings) or a folder on the
// way that others can write starts the app on the defaults without hanging, and the window says
// why.
TEST(Startup, AnUnusableSettingsPlaceStartsOnTheDefaultsAndSaysWhy) {
  // One way to spoil the settings place, with the English and German reason templates whose %1 is
  // the refused path that plant returns.
  struct Case {
    const char* name;
    // Plants in the configuration folder; returns the refused part.
    std::function<QString(const QString& file, const QString& victim)> plant;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {"a folder in the file's place",
       [](const QString& file, const QString&) {
         // mkpath on the file's own path puts a directory where the settings file belongs.
         EXPECT_TRUE(QDir().mkpath(file));
         return file;
       },
       "%1 is not a regular file", "%1 ist keine reguläre Datei"},
      {"a pipe in the file's place",
       [](const QString& file, const QString&) {
         EXPECT_TRUE(QDir().mkpath(QFileInfo(file).path()));
         // A named pipe with mode 0600 stands in the file's place. Opening it for reading could
         // block while no writer exists, which is the hang the startup has to avoid.
         EXPECT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
         return file;
       },
       "%1 is not a regular file", "%1 ist keine reguläre Datei"},
      {"a link in the folder's place",
       [](const QString& file, const QString& victim) {
         // The configuration folder itself becomes a symbolic link to the victim folder, which
         // holds a valid settings file; the refused path is the folder, not the file.
         const QString folder = QFileInfo(file).path();
         EXPECT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
         EXPECT_TRUE(QFile::link(victim, folder));
         return folder;
       },
       "%1 is a link", "%1 ist ein Link"},
      {"a folder on the way everyone can write",
       [](const QString& file, const QString&) {
         // The refused path is the folder two levels above the file; chmod 0777 makes it writable
         // by every user.
         const QString way = QFileInfo(QFileInfo(file).path()).path();
         EXPECT_TRUE(QDir().mkpath(QFileInfo(file).path()));
         EXPECT_EQ(::chmod(QFile::encodeName(way).constData(), 0777), 0);
         return way;
       },
       "%1 can be written by other users", "%1 ist für andere Benutzer beschreibbar"},
  };
  // The settings are not read, so the language is the system's.
  const struct {
    // Each expected app language is paired with the system locale handed to the repository.
    AppLocalization language;
    QLocale system;
  } languages[] = {{AppLocalization::english, QLocale(QLocale::English, QLocale::UnitedStates)},
                   {AppLocalization::german, QLocale(QLocale::German, QLocale::Germany)}};
  // Two languages times four cases gives eight launches, each in a fresh AppShell so that no
  // planted file carries over to the next.
  for (const auto& language : languages) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(language.system.name().toStdString());
      AppShell shell;
      // The repository is rebuilt with a fixed system locale instead of the machine's, so the
      // language the app picks is known. The path and the settings still come from the host's
      // preference store.
      shell.registry.replaceFactory<SettingsRepository>(
          [&shell, system = language.system]() -> std::shared_ptr<SettingsRepository> {
            auto store = shell.host->sharedService<runtime::PreferenceStore>();
            const QString path = store->filePath();
            return std::make_shared<SettingsRepositoryImpl>(
                path, [store] { return store->settings(); }, [system] { return system; });
          });
      const QString file = shell.home.preferenceFile();
      // The victim folder holds a settings file with polling_interval_ms=7777. If the link were
      // followed, the app would start at 7777 instead of the default 1000, and a save would change
      // that file.
      const QString victim = shell.home.path() + QStringLiteral("/victim");
      ASSERT_TRUE(QDir().mkpath(victim));
      {
        QFile planted(victim + QStringLiteral("/Kestrune.conf"));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("[General]\npolling_interval_ms=7777\n");
      }
      // The plant runs after the victim is written and before launch, so the store meets the
      // spoiled place on its first read.
      const QString refused = c.plant(file, victim);
      ProcessExplorerScreen* screen = runningScreen(shell.launch());
      ASSERT_NE(screen, nullptr);
      // ASSERT rather than EXPECT, because the notice text built below is only right for this
      // language.
      ASSERT_EQ(localizationOf(screen), language.language);
      auto settings = shell.registry.getComponentFor<SettingsService>();
      // 1000 is what the service reports here, not the planted 7777, so the defaults were used.
      EXPECT_EQ(settings->settings().value()->pollingIntervalMs, 1000);

      const QString told =
          language.language == AppLocalization::english
              ? QStringLiteral(
                    "Settings cannot be read from or saved to \u2068%1\u2069: "
                    "\u2068%2\u2069. Kestrune started with the default settings; "
                    "changes stay in effect until it quits.")
                    .arg(file, QString::fromUtf8(c.english).arg(refused))
              : QStringLiteral(
                    "Einstellungen können nicht aus \u2068%1\u2069 gelesen oder dort "
                    "gespeichert werden: \u2068%2\u2069. Kestrune startet mit den "
                    "Standardeinstellungen; Änderungen gelten, bis Kestrune beendet "
                    "wird.")
                    .arg(file, QString::fromUtf8(c.german).arg(refused));
      // The notice can arrive after the running phase, hence the wait; the whole history is
      // printed when it is missing.
      EXPECT_TRUE(testing::waitUntil([&] { return screen->notices()->history().contains(told); }))
          << screen->notices()->history().join(u'|').toStdString();
      // A save through the service must not write through the refused place: the victim's file
      // must still hold the planted bytes exactly.
      await(settings->updatePollingIntervalMs(2000));
      QFile planted(victim + QStringLiteral("/Kestrune.conf"));
      ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
      EXPECT_EQ(planted.readAll(), QByteArray("[General]\npolling_interval_ms=7777\n"));
    }
  }
}

// A settings file the store cannot parse is set aside and Kestrune starts on the defaults; the
// window tells once, in the user's language (the system's, as the settings were not read), where
// the old file went: beside it under ".corrupt", or nowhere when a folder holds that name.
TEST(Startup, AnUnparsableSettingsFileIsToldWhereItWentOnce) {
  // The section header lacks its closing bracket, so the store cannot parse the file.
  const QByteArray unparsable = "[General\npolling_interval_ms=7777\n";
  struct Case {
    const char* name;
    // Whether the unreadable file can be moved to the ".corrupt" name; when false, a folder takes
    // that name.
    bool kept;
    QLocale system;
    // %1 the settings file, %2 where it was kept.
    const char* told;
  };
  const Case cases[] = {
      {"kept, in English", true, QLocale(QLocale::English, QLocale::UnitedStates),
       "The settings in \u2068%1\u2069 could not be read and were moved to \u2068%2\u2069. "
       "Kestrune started with the default settings."},
      {"kept, in German", true, QLocale(QLocale::German, QLocale::Germany),
       "Die Einstellungen in \u2068%1\u2069 konnten nicht gelesen werden und wurden nach "
       "\u2068%2\u2069 verschoben. Kestrune startet mit den Standardeinstellungen."},
      {"removed, in English", false, QLocale(QLocale::English, QLocale::UnitedStates),
       "The settings in \u2068%1\u2069 could not be read and were removed. Kestrune started "
       "with the default settings."},
      {"removed, in German", false, QLocale(QLocale::German, QLocale::Germany),
       "Die Einstellungen in \u2068%1\u2069 konnten nicht gelesen werden und wurden entfernt. "
       "Kestrune startet mit den Standardeinstellungen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppShell shell;
    // The same locale-pinning repository as in the test above, so the notice's language follows
    // c.system.
    shell.registry.replaceFactory<SettingsRepository>(
        [&shell, system = c.system]() -> std::shared_ptr<SettingsRepository> {
          auto store = shell.host->sharedService<runtime::PreferenceStore>();
          const QString path = store->filePath();
          return std::make_shared<SettingsRepositoryImpl>(
              path, [store] { return store->settings(); }, [system] { return system; });
        });
    const QString file = shell.home.preferenceFile();
    const QString corrupt = file + QStringLiteral(".corrupt");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    {
      QFile stored(file);
      ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
      stored.write(unparsable);
    }
    // A folder already at the ".corrupt" name leaves no place to move the file to, so the notice
    // must say it was removed.
    if (!c.kept) {
      ASSERT_TRUE(QDir().mkpath(corrupt));
    }
    ProcessExplorerScreen* screen = runningScreen(shell.launch());
    ASSERT_NE(screen, nullptr);
    auto settings = shell.registry.getComponentFor<SettingsService>();
    EXPECT_EQ(settings->settings().value()->pollingIntervalMs, 1000);

    // The removed texts carry only %1, so for them the second argument finds no place to go.
    const QString told = QString::fromUtf8(c.told).arg(file, corrupt);
    EXPECT_TRUE(testing::waitUntil([&] { return screen->notices()->history().contains(told); }))
        << screen->notices()->history().join(u'|').toStdString();
    // A save plus the queued work gives the app further chances to tell the notice again; the
    // count must stay at exactly one.
    await(settings->updatePollingIntervalMs(2000));
    ASSERT_TRUE(testing::runQueuedWork());
    EXPECT_EQ(screen->notices()->history().count(told), 1)
        << screen->notices()->history().join(u'|').toStdString();
    if (c.kept) {
      // A kept file must hold the unparsable bytes unchanged.
      QFile kept(corrupt);
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_EQ(kept.readAll(), unparsable);
    }
    // The settings path then holds a fresh file that a plain QSettings reads, with the saved 2000
    // in it.
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("polling_interval_ms")),
              2000);
  }
}

// Saved snapshot files the listing at start cannot read (a pipe, a device, a cut-off document, a
// document that is no object) are told once the window is up, in the user's language, and not
// again when a later listing finds them as they were.
TEST(Startup, SavedSnapshotsThatCannotBeReadAtStartAreToldOnce) {
  // code is the language stored in the settings, taken is the notice that a snapshot was taken,
  // and told lists the expected unreadable-file notices in order.
  struct Language {
    const char* code;
    const char* taken;
    QStringList told;  // %1 the snapshot folder
  };
  const Language languages[] = {
      {"en",
       "Snapshot taken",
       {"The saved snapshot \u2068snapshot-1800000000004.kestrune-snapshot.json\u2069 cannot be "
        "listed: \u2068Could not read %1/snapshot-1800000000004.kestrune-snapshot.json: it is "
        "not a regular file.\u2069",
        "The saved snapshot \u2068snapshot-1800000000003.kestrune-snapshot.json\u2069 cannot be "
        "listed: \u2068Could not read %1/snapshot-1800000000003.kestrune-snapshot.json: it is "
        "not a regular file.\u2069",
        "The saved snapshot \u2068snapshot-1800000000002.kestrune-snapshot.json\u2069 cannot be "
        "listed: The snapshot file is damaged: it ends too early, at line 1, column 73.",
        "1 more saved snapshot cannot be listed."}},
      {"de",
       "Schnappschuss aufgenommen",
       {"Der gespeicherte Schnappschuss \u2068snapshot-1800000000004.kestrune-snapshot.json\u2069 "
        "kann nicht aufgeführt werden: \u2068%1/snapshot-1800000000004.kestrune-snapshot.json "
        "konnte nicht gelesen werden: es ist keine reguläre Datei.\u2069",
        "Der gespeicherte Schnappschuss \u2068snapshot-1800000000003.kestrune-snapshot.json\u2069 "
        "kann nicht aufgeführt werden: \u2068%1/snapshot-1800000000003.kestrune-snapshot.json "
        "konnte nicht gelesen werden: es ist keine reguläre Datei.\u2069",
        "Der gespeicherte Schnappschuss \u2068snapshot-1800000000002.kestrune-snapshot.json\u2069 "
        "kann nicht aufgeführt werden: Die Schnappschussdatei ist beschädigt: Sie endet zu früh, "
        "in Zeile 1, Spalte 73.",
        "1 weiterer gespeicherter Schnappschuss kann nicht aufgeführt werden."}},
  };
  for (const Language& language : languages) {
    SCOPED_TRACE(language.code);
    AppShell shell;
    const QString file = shell.home.preferenceFile();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    // Writing the language code before launch makes the app start in that language, whatever the
    // system's.
    QSettings(file, QSettings::IniFormat)
        .setValue(QString::fromLatin1(settings_keys::languageCode),
                  QString::fromLatin1(language.code));
    const QString folder = shell.home.appSupport() + QStringLiteral("/snapshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // named(4) yields <folder>/snapshot-1800000000004.kestrune-snapshot.json; only the last digit
    // changes between files.
    const auto named = [&folder](int last) {
      return folder + QStringLiteral("/snapshot-180000000000%1.kestrune-snapshot.json").arg(last);
    };
    const auto write = [](const QString& path, const QByteArray& bytes) {
      QFile planted(path);
      ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
      planted.write(bytes);
    };
    // File 4 is a named pipe, file 3 a link to /dev/null (a device), file 2 JSON cut off
    // mid-array, and file 1 the array "[]" instead of an object.
    ASSERT_EQ(::mkfifo(QFile::encodeName(named(4)).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), named(3)));
    write(named(2),
          "{\"schemaVersion\": 1, \"snapshot\": {\"generatedAtUnixMs\": 5, \"processes\": [");
    write(named(1), "[]");

    ProcessExplorerScreen* screen = runningScreen(shell.launch());
    ASSERT_NE(screen, nullptr);
    QStringList told;
    for (const QString& text : language.told)
      told << (text.contains(QStringLiteral("%1")) ? text.arg(folder) : text);
    // The history without the snapshot-taken notice, so that only the unreadable-file notices
    // remain.
    const auto unreadableNotices = [&] {
      QStringList found = screen->notices()->history();
      found.removeAll(QString::fromUtf8(language.taken));
      return found;
    };
    // The wait ends as soon as at least as many notices as expected are in, and the exact compare
    // that follows also fails on extra ones. The order runs from file 4 down, and the fourth
    // unreadable file folds into the "1 more" sentence.
    EXPECT_TRUE(testing::waitUntil([&] { return unreadableNotices().size() >= told.size(); }))
        << unreadableNotices().join(u'|').toStdString();
    EXPECT_EQ(unreadableNotices(), told);

    // Taking a snapshot triggers a later listing that meets the same four files.
    await(screen->takeSnapshot());
    EXPECT_TRUE(testing::waitUntil(
        [&] { return screen->notices()->history().contains(QString::fromUtf8(language.taken)); }));
    // runQueuedWork lets that listing finish before the history is compared again.
    ASSERT_TRUE(testing::runQueuedWork());
    EXPECT_EQ(unreadableNotices(), told) << "told again by the listing after the snapshot";
  }
}

// The preference store is a plugin: its failure (a file too large for any settings; what stands
// in the file's place is refused above, before the store reads it) shows its sentence in the
// view's language and, below a blank line, the call stack that raised it.
TEST(Startup, AnUnreadablePreferenceFileFailsStartupInsteadOfHanging) {
  struct Case {
    const char* what;
    // spoil returns false when the file could not be put in place, which stops the case.
    std::function<bool(const QString&)> spoil;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {"a file larger than any settings",
       [](const QString& path) {
         QFile file(path);
         // The file is made one byte longer than the store's limit and is never read as settings.
         return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
                file.resize(runtime::PreferenceStore::kMaxFileBytes + 1);
       },
       "The preference file %1 is larger than 1048576 bytes.",
       "Die Einstellungsdatei %1 ist größer als 1048576 Bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppShell shell;
    ASSERT_TRUE(c.spoil(shell.home.preferenceFile()));
    AppLauncher& launcher = shell.launch();
    QTRY_COMPARE_WITH_TIMEOUT(launcher.phase(), AppLauncher::Phase::failed,
                              testing::liveDeadlineMs());
    auto* view = qobject_cast<BootstrapErrorScreen*>(launcher.view());
    ASSERT_NE(view, nullptr);
    view->setLocale(localeFor(AppLocalization::english));
    const QString path = shell.home.preferenceFile();
    // The English message plus the blank line is the prefix; whatever follows it is taken as the
    // trace.
    const QString english = QString::fromUtf8(c.english).arg(path) + QStringLiteral("\n\n");
    ASSERT_TRUE(view->detailText().startsWith(english)) << view->detailText().toStdString();
    const QString trace = view->detailText().mid(english.size());
    const QStringList frames = trace.split(u'\n');
    // A real call stack has at least three lines, and the first starts with frame "#0 ".
    EXPECT_GE(frames.size(), 3);
    EXPECT_TRUE(frames.front().startsWith(QStringLiteral("#0 "))) << frames.front().toStdString();
    // The German detail must be the German sentence followed by the very same trace.
    expectErrorView(launcher, english + trace,
                    QString::fromUtf8(c.german).arg(path) + QStringLiteral("\n\n") + trace);
  }
}

TEST(Startup, RebuildingTheLauncherDoesNotBuildAgain) {
  // builds counts calls of the builder. The promise is started but not finished, so the launcher
  // stays in loading while rebuild() runs twice.
  int builds = 0;
  QPromise<QWidget*> root;
  root.start();
  AppLauncher launcher([&] {
    ++builds;
    return root.future();
  });
  launcher.rebuild();
  launcher.rebuild();
  // Finishing the promise with a widget moves the launcher to running.
  root.addResult(new QWidget);
  root.finish();
  QTRY_COMPARE_WITH_TIMEOUT(launcher.phase(), AppLauncher::Phase::running,
                            testing::liveDeadlineMs());
  launcher.rebuild();
  // Neither the rebuilds during loading nor the one after running may call the builder again.
  EXPECT_EQ(builds, 1);
}

TEST(Startup, ABlockedLogFolderStillStarts) {
  AppShell shell;
  ASSERT_TRUE(QDir().mkpath(shell.home.appSupport()));
  // A regular file named "logs" in the app support folder stands where the log folder would go.
  QFile blocker(shell.home.appSupport() + QStringLiteral("/logs"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  AppLauncher& launcher = shell.launch();
  QTRY_COMPARE_WITH_TIMEOUT(launcher.phase(), AppLauncher::Phase::running,
                            testing::liveDeadlineMs());
  // The launch still reaches running, and logging reports that it has no log file.
  EXPECT_FALSE(LoggingUtils::hasLogFile());
}

TEST(Startup, ClosingWithAPendingWidthWriteWritesItBeforeQuitting) {
  AppShell shell;
  AppLauncher& launcher = shell.launch();
  QTRY_COMPARE_WITH_TIMEOUT(launcher.phase(), AppLauncher::Phase::running,
                            testing::liveDeadlineMs());
  QTRY_VERIFY_WITH_TIMEOUT(shell.host->isVisible(), testing::liveDeadlineMs());
  auto settings = shell.registry.getComponentFor<SettingsService>();
  // Both updates are left without await, so they are still pending when the close comes.
  settings->updateColumnWidths({{QStringLiteral("name"), 333.0}});
  settings->updateInspectorWidth(420.0);
  shell.host->close();
  // The close waits for the write, then goes ahead.
  QTRY_VERIFY_WITH_TIMEOUT(!shell.host->isVisible(), testing::liveDeadlineMs());
  // The file is read directly, after the window has hidden, to show the writes reached disk before
  // quitting.
  QSettings stored(shell.home.preferenceFile(), QSettings::IniFormat);
  EXPECT_EQ(stored.value(QString::fromLatin1(settings_keys::inspectorWidth)).toDouble(), 420.0);
  // The column widths are stored as one string; it only has to contain the width 333.
  EXPECT_TRUE(stored.value(QString::fromLatin1(settings_keys::columnWidths))
                  .toString()
                  .contains(QStringLiteral("333")));
}

}  // namespace
}  // namespace kestrune::app
