// Every text the window's dialogs, popups and panels show can be read against what is painted
// behind it, in the light and in the dark theme.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <functional>

#include "app/app/app_launcher.h"
#include "app/app/kestrune_app.h"
#include "app/components/ks_popup_button.h"
#include "app/di/di.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/inspector/inspector.h"
#include "app/screens/process_explorer_screen/inspector_area.h"
#include "app/screens/process_explorer_screen/notice_host.h"
#include "app/screens/process_explorer_screen/preferences/preferences_dialog.h"
#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/screens/process_explorer_screen/table/process_icon.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/screens/process_explorer_screen/toolbar/toolbar.h"
#include "app/services/process_service.h"
#include "app/services/settings_service.h"
#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"
#include "app/utils/async.h"
#include "painted_texts.h"
#include "runtime/plugins/update_feed_plugin.h"
#include "shell_test_support.h"

namespace kestrune::app {
namespace {

using testing::AppShell;
using testing::PaintedText;

// Every text must reach 4.5:1 against what is behind it, except where the palette itself sets the
// pair lower: its muted grey (hints, eyebrows, disabled entries) is meant to recede and must stay
// 2.5:1 clear of its surfaces; the accent and danger colours as text, and white on an accent or
// danger fill, reach about 3.6:1 on the palette's surfaces and are held to 3:1, the mark for
// controls and large text.
constexpr double kReadable = 4.5;
constexpr double kAccentReadable = 3.0;
constexpr double kMutedReadable = 2.5;

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
             std::abs(a.blue() - b.blue()) <=
         24;
}

double requiredContrast(const PaintedText& text, const KestrunePalette& palette) {
  if ((text.widget && !text.widget->isEnabled()) || text.pen.rgb() == palette.textMuted.rgb())
    return kMutedReadable;
  for (const QColor& accent : {palette.accent, palette.dangerRed}) {
    if (text.pen.rgb() == accent.rgb()) return kAccentReadable;
    if (text.pen.rgb() == QColor(Qt::white).rgb() && near(text.background, accent))
      return kAccentReadable;
  }
  return kReadable;
}

// Checks every text `window` paints now; `what` names it in failures.
void expectEveryTextReadable(QWidget& window, const KestrunePalette& palette, const QString& what) {
  SCOPED_TRACE(what.toStdString());
  const std::vector<PaintedText> texts = testing::paintedTexts(window);
  ASSERT_FALSE(texts.empty()) << "no text was painted";
  for (const PaintedText& text : texts) {
    // A process's icon shows its initial when it has no picture: an icon, not a text to read.
    if (dynamic_cast<const ProcessIcon*>(text.widget.data()) != nullptr) continue;
    const double floor = requiredContrast(text, palette);
    EXPECT_GE(text.contrast, floor)
        << '"' << text.text.toStdString() << "\" in " << text.widgetClass.toStdString() << ": ink "
        << text.ink.name().toStdString() << " (pen " << text.pen.name(QColor::HexArgb).toStdString()
        << ") on " << text.background.name().toStdString();
  }
}

template <typename T>
T* waitForShown(const std::function<T*()>& find) {
  T* found = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] {
        found = find();
        return found != nullptr && found->isVisible() && !found->size().isEmpty();
      },
      testing::liveDeadlineMs());
  if (!shown) return nullptr;
  // One more turn for the first paint and any queued redraw.
  QTest::qWait(20);
  return found;
}

// The app in the given appearance, started in the test's host window.
struct ThemedApp {
  explicit ThemedApp(bool inDark) : dark(inDark) {
    QSettings store(shell.home.preferenceFile(), QSettings::IniFormat);
    store.setValue(QStringLiteral("appearance_mode"),
                   dark ? QStringLiteral("dark") : QStringLiteral("light"));
    store.setValue(QStringLiteral("language_code"), QStringLiteral("en"));
    store.sync();
  }

  // Starts the app; false when it did not come up.
  bool start() {
    AppLauncher& launcher = shell.launch();
    if (!QTest::qWaitFor([&] { return launcher.phase() == AppLauncher::Phase::running; },
                         testing::liveDeadlineMs()))
      return false;
    auto* tree = qobject_cast<di::ComponentProviderTree*>(launcher.view());
    auto* root = tree ? qobject_cast<KestruneApp*>(tree->root()) : nullptr;
    screen = root ? qobject_cast<ProcessExplorerScreen*>(root->content()) : nullptr;
    if (screen == nullptr) return false;
    return QTest::qWaitFor([&] { return shell.host->isVisible(); }, testing::liveDeadlineMs()) &&
           QTest::qWaitForWindowExposed(shell.host.get());
  }

  const KestrunePalette& palette() const {
    return dark ? KestrunePalette::dark() : KestrunePalette::light();
  }

  bool dark;
  AppShell shell;
  ProcessExplorerScreen* screen = nullptr;
};

// The inspector with nothing to show, on tab `tab`.
QWidget* emptyInspectorOn(ThemedApp& app, int tab) {
  auto* inspector = qobject_cast<Inspector*>(app.screen->inspectorArea()->inspector());
  if (inspector == nullptr) return nullptr;
  // A filter that no process matches leaves nothing to select.
  app.screen->dependencies().processService.setFilter(QStringLiteral("no-process-is-named-so"));
  if (!QTest::qWaitFor([&] { return inspector->subtitleText() == "No process selected"; },
                       testing::liveDeadlineMs()))
    return nullptr;
  inspector->setCurrentTab(tab);
  QTest::qWait(20);
  return inspector;
}

// What the window opens: how to open it, and how to close it again.
struct Opener {
  const char* name;
  std::function<QWidget*(ThemedApp&)> open;
  std::function<void(QWidget*)> close;
};

TEST(ContrastTest, EveryTextTheWindowOpensReadsInBothThemes) {
  const Opener openers[] = {
      {"preferences",
       [](ThemedApp& app) -> QWidget* {
         app.screen->openPreferences();
         return waitForShown<QWidget>([&] { return app.screen->findChild<PreferencesDialog*>(); });
       },
       [](QWidget* w) { static_cast<QDialog*>(w)->reject(); }},
      {"confirm dialog",
       [](ThemedApp& app) -> QWidget* {
         app.screen->confirmProcessAction(
             ProcessExplorerScreen::DestructiveProcessAction::terminate,
             {QCoreApplication::applicationPid(), 0});
         return waitForShown<QWidget>(
             [&] { return app.screen->findChild<ProcessActionConfirmDialog*>(); });
       },
       [](QWidget* w) { static_cast<QDialog*>(w)->reject(); }},
      {"notice",
       [](ThemedApp& app) -> QWidget* {
         app.screen->notices()->showNotice(QStringLiteral("Snapshot taken"));
         return waitForShown<QWidget>([&] { return app.screen->notices(); });
       },
       [](QWidget* w) { w->hide(); }},
      {"update dialog",
       [](ThemedApp& app) -> QWidget* {
         runtime::UpdateCheckOutcome outcome;
         outcome.kind = runtime::UpdateCheckOutcome::Kind::updateAvailable;
         outcome.currentVersion = QStringLiteral("0.1.0");
         outcome.latestVersion = QStringLiteral("0.2.0");
         QMessageBox* box = runtime::UpdateFeedPlugin::showOutcome(app.shell.host.get(), outcome);
         return waitForShown<QWidget>([box] { return box; });
       },
       [](QWidget* w) { w->close(); }},
      {"polling menu",
       [](ThemedApp& app) -> QWidget* {
         auto* toolbar = app.screen->findChild<Toolbar*>();
         if (toolbar == nullptr) return nullptr;
         toolbar->pollingButton()->showMenu();
         return waitForShown<QWidget>([toolbar] { return toolbar->pollingButton()->menu(); });
       },
       [](QWidget* w) { w->close(); }},
      {"row menu",
       [](ThemedApp& app) -> QWidget* {
         ProcessTreeTableView* view = app.screen->table()->tableView();
         if (!QTest::qWaitFor([&] { return view->model()->rowCount() > 0; },
                              testing::liveDeadlineMs()))
           return nullptr;
         view->setFocus();
         QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                               view->viewport()->mapToGlobal(QPoint(5, 5)));
         QCoreApplication::sendEvent(view, &key);
         return waitForShown<QWidget>([] { return QApplication::activePopupWidget(); });
       },
       [](QWidget* w) { w->close(); }},
      {"export dialog",
       [](ThemedApp& app) -> QWidget* {
         ProcessService& service = app.screen->dependencies().processService;
         if (!testing::waitFor(service.takeSnapshot())) return nullptr;
         const SnapshotEntryListPtr& saved = service.savedSnapshots().value();
         if (!saved || saved->empty()) return nullptr;
         app.screen->exportSnapshot(saved->front());
         return waitForShown<QWidget>([&] { return app.shell.host->findChild<QFileDialog*>(); });
       },
       [](QWidget* w) { static_cast<QDialog*>(w)->reject(); }},
      {"inspector overview without a process",
       [](ThemedApp& app) { return emptyInspectorOn(app, Inspector::overview); }, [](QWidget*) {}},
      {"inspector details without a process",
       [](ThemedApp& app) { return emptyInspectorOn(app, Inspector::details); }, [](QWidget*) {}},
      {"inspector network without a process",
       [](ThemedApp& app) { return emptyInspectorOn(app, Inspector::network); }, [](QWidget*) {}},
      {"inspector threads without a process",
       [](ThemedApp& app) { return emptyInspectorOn(app, Inspector::threads); }, [](QWidget*) {}},
      {"inspector files without a process",
       [](ThemedApp& app) { return emptyInspectorOn(app, Inspector::filesAndSockets); },
       [](QWidget*) {}},
  };
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    {
      ThemedApp app(dark);
      ASSERT_TRUE(app.start()) << "the app did not start";
      for (const Opener& opener : openers) {
        QWidget* shown = opener.open(app);
        ASSERT_NE(shown, nullptr) << opener.name << " did not open";
        expectEveryTextReadable(*shown, app.palette(), QString::fromLatin1(opener.name));
        opener.close(shown);
        QTest::qWait(20);
      }
    }
    // A start that fails shows its error in the window instead.
    ThemedApp failing(dark);
    failing.shell.registry.findEntry<SettingsService>()->initializer = [](SettingsService&) {
      return async::failed<void>(StateError(QStringLiteral("The preference store is locked.")));
    };
    AppLauncher& launcher = failing.shell.launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.phase() == AppLauncher::Phase::failed; },
                                testing::liveDeadlineMs()));
    QWidget* error = waitForShown<QWidget>([&] { return launcher.view(); });
    ASSERT_NE(error, nullptr);
    expectEveryTextReadable(*error, paletteFor(error), QStringLiteral("error view"));
  }
}

}  // namespace
}  // namespace kestrune::app
