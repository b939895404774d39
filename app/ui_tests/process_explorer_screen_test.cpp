#include "app/screens/process_explorer_screen/process_explorer_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/inspector/inspector_divider.h"
#include "app/screens/process_explorer_screen/inspector_area.h"
#include "app/screens/process_explorer_screen/notice_host.h"
#include "app/screens/process_explorer_screen/process_action_confirm_dialog.h"
#include "app/screens/process_explorer_screen/process_explorer.h"
#include "app/screens/process_explorer_screen/table/process_table_actions.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"
#include "explorer_test_support.h"
#include "live_explorer_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;
using Action = ProcessExplorerScreen::DestructiveProcessAction;

// The screen over a recording process service and a real settings service on a temporary file.
class ProcessExplorerScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
    screen = std::make_unique<ProcessExplorerScreen>(
        ExplorerScreenDependencies{service, *settings, updates, dialogs});
    screen->setLocale(localeFor(AppLocalization::english));
    screen->resize(1180, 760);
    ASSERT_TRUE(showActive(*screen)) << "the window did not become active";
  }

  void TearDown() override {
    screen.reset();
    QCoreApplication::processEvents();
  }

  ProcessActionConfirmDialog* openDialog() { return openConfirmDialog(*screen); }

  QStringList notices() const { return screen->notices()->history(); }

  QTemporaryDir directory;
  RecordingProcessService service;
  std::shared_ptr<SettingsServiceImpl> settings;
  ScriptedUpdateService updates;
  ScriptedFileDialogs dialogs;
  std::unique_ptr<ProcessExplorerScreen> screen;
};

TEST_F(ProcessExplorerScreenTest, ConfirmationTextsNameTheProcessAndItsPid) {
  auto view = makeTreeView(0);
  view->rows.push_back(makeTreeRow({.pid = 5, .name = "<img src=/etc/passwd>"}));
  view->rows.push_back(makeTreeRow({.pid = 8, .name = "%2 at 100% (%1)"}));
  service.publish(view);
  auto snapshot = std::make_shared<ProcessSnapshot>(*ProcessSnapshot::empty());
  auto record = std::make_shared<ProcessRecord>();
  record->pid = 6;
  record->startTimeUnixMs = fixtureIdentity(6).startTimeUnixMs;
  record->name = QStringLiteral("snapd");
  snapshot->processes.push_back(record);
  auto reversing = std::make_shared<ProcessRecord>();
  reversing->pid = 9;
  reversing->startTimeUnixMs = fixtureIdentity(9).startTimeUnixMs;
  reversing->name = QStringLiteral("abc\u202Edef");
  snapshot->processes.push_back(reversing);
  service.currentSnapshot().set(snapshot);

  struct Case {
    const char* label;
    AppLocalization language;
    Action action;
    std::int64_t pid;
    const char* title;
    const char* message;
    const char* confirm;
    bool destructive;
  };
  const Case cases[] = {
      {"from the rows, unescaped", AppLocalization::english, Action::terminate, 5,
       "Terminate process?",
       "Send SIGTERM to \"\u2068<img src=/etc/passwd>\u2069\" (pid 5). The process can clean up "
       "before "
       "exiting.",
       "Terminate Process", false},
      {"from the snapshot", AppLocalization::english, Action::kill, 6, "Force kill process?",
       "Send SIGKILL to \"\u2068snapd\u2069\" (pid 6). The process is killed immediately and may "
       "leave data in "
       "an inconsistent state.",
       "Force Kill Process", true},
      {"nowhere: the pid", AppLocalization::english, Action::suspend, 4242, "Suspend process?",
       "Send SIGSTOP to \"\u20684242\u2069\" (pid 4242). The process pauses until it is resumed.",
       "Suspend Process", false},
      {"German", AppLocalization::german, Action::terminate, 6, "Prozess beenden?",
       "SIGTERM an „\u2068snapd\u2069“ (PID 6) senden. Der Prozess kann sich vor dem Beenden "
       "bereinigen.",
       "Prozess beenden", false},
      {"place markers in the name", AppLocalization::english, Action::suspend, 8,
       "Suspend process?",
       "Send SIGSTOP to \"\u2068%2 at 100% (%1)\u2069\" (pid 8). The process pauses until it is "
       "resumed.",
       "Suspend Process", false},
      {"place markers in the name, German", AppLocalization::german, Action::kill, 8,
       "Prozess sofort beenden?",
       "SIGKILL an „\u2068%2 at 100% (%1)\u2069“ (PID 8) senden. Der Prozess wird sofort beendet "
       "und Daten "
       "können inkonsistent bleiben.",
       "Prozess sofort beenden", true},
      // A right-to-left override in the name ends inside its isolate: the words after it stay.
      {"an override in the name, German", AppLocalization::german, Action::terminate, 9,
       "Prozess beenden?",
       "SIGTERM an „\u2068abc\u202Edef\u202C\u2069“ (PID 9) senden. Der Prozess kann sich vor dem "
       "Beenden bereinigen.",
       "Prozess beenden", false},
      {"an override in the name", AppLocalization::english, Action::terminate, 9,
       "Terminate process?",
       "Send SIGTERM to \"\u2068abc\u202Edef\u202C\u2069\" (pid 9). The process can clean up "
       "before exiting.",
       "Terminate Process", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    screen->setLocale(localeFor(c.language));
    const QFuture<bool> answer = screen->confirmProcessAction(c.action, fixtureIdentity(c.pid));
    ProcessActionConfirmDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(service.modalOverlayOpen);
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(dialog->messageLabel()->text(), QString::fromUtf8(c.message));
    EXPECT_EQ(dialog->messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog->confirmButton()->text(), QString::fromUtf8(c.confirm));
    EXPECT_EQ(dialog->cancelButton()->text(),
              c.language == AppLocalization::english ? "Cancel" : "Abbrechen");
    EXPECT_EQ(dialog->destructive(), c.destructive);
    EXPECT_EQ(dialog->confirmButton()->isDefault(), !c.destructive);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(await(answer));
    EXPECT_FALSE(service.modalOverlayOpen);
  }
}

TEST_F(ProcessExplorerScreenTest, EnterConfirmsTerminateButNeverForceKill) {
  const QFuture<void> terminate = screen->terminateProcess(fixtureIdentity(7));
  ProcessActionConfirmDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  QTest::keyClick(dialog, Qt::Key_Return);
  await(terminate);
  EXPECT_EQ(service.calls, QStringList({"terminate 7"}));
  EXPECT_EQ(notices(), QStringList({"Terminate signal sent."}));

  const QFuture<void> kill = screen->killProcess(fixtureIdentity(7));
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  QTest::keyClick(dialog, Qt::Key_Return);
  QTest::keyClick(dialog, Qt::Key_Enter);
  QCoreApplication::processEvents();
  EXPECT_FALSE(service.calls.contains("kill 7"));
  if (dialog->isVisible()) QTest::keyClick(dialog, Qt::Key_Escape);
  await(kill);
  EXPECT_FALSE(service.calls.contains("kill 7"));
  EXPECT_EQ(notices().size(), 1);
  EXPECT_FALSE(service.modalOverlayOpen);
}

// The keyboard reaches both buttons: Tab moves between them, the focused one shows the glow, Space
// presses it. Enter presses the default button: the confirm button, or in the force-kill dialog,
// which opens on Cancel, Cancel, even with the red button focused.
TEST_F(ProcessExplorerScreenTest, BothButtonsAreReachedAndPressedFromTheKeyboard) {
  // Whether `button` shows the focus glow: the margin left of its face, where nothing else is
  // drawn, tinted away from the dialog's background in the corner.
  auto glows = [](QPushButton* button) {
    const QImage image = button->grab().toImage();
    const double scale = image.devicePixelRatio();
    const QColor background = image.pixelColor(0, 0);
    const QColor margin = image.pixelColor(static_cast<int>(1 * scale),
                                           static_cast<int>(button->height() / 2 * scale));
    return std::abs(margin.red() - background.red()) +
               std::abs(margin.green() - background.green()) +
               std::abs(margin.blue() - background.blue()) >
           12;
  };
  const struct {
    const char* label;
    Action action;
    bool destructive;
    const char* call;
  } cases[] = {
      {"force kill", Action::kill, true, "kill 7"},
      {"terminate", Action::terminate, false, "terminate 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service.calls.clear();
    const QFuture<void> sent = c.action == Action::kill
                                   ? screen->killProcess(fixtureIdentity(7))
                                   : screen->terminateProcess(fixtureIdentity(7));
    ProcessActionConfirmDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QPushButton* first = c.destructive ? dialog->cancelButton() : dialog->confirmButton();
    QPushButton* second = c.destructive ? dialog->confirmButton() : dialog->cancelButton();
    ASSERT_TRUE(waitUntil([&] { return first->hasFocus(); })) << "the first focus";
    EXPECT_TRUE(glows(first));
    EXPECT_FALSE(glows(second));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus()) << "Tab reaches the other button";
    EXPECT_TRUE(glows(second));
    EXPECT_FALSE(glows(first));
    if (c.destructive) {
      // Enter is the default button's, Cancel's, even with the red button focused.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      await(sent);
      EXPECT_TRUE(service.calls.isEmpty()) << "Enter on the red button sent the signal";
      // Again, with Space on the red button.
      const QFuture<void> again = screen->killProcess(fixtureIdentity(7));
      dialog = openDialog();
      ASSERT_NE(dialog, nullptr);
      ASSERT_TRUE(waitUntil([&] { return dialog->cancelButton()->hasFocus(); }));
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      ASSERT_TRUE(dialog->confirmButton()->hasFocus());
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
      await(again);
      EXPECT_EQ(service.calls, QStringList({c.call}));
    } else {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // Cancel
      await(sent);
      EXPECT_TRUE(service.calls.isEmpty());
    }
    EXPECT_FALSE(service.modalOverlayOpen);
    QCoreApplication::processEvents();
  }
}

// A press anywhere in the window behind answers no and does nothing there; keys and presses never
// reach that window while the dialog is up.
TEST_F(ProcessExplorerScreenTest, APressOutsideTheDialogAnswersNo) {
  service.publish(makeTreeView(5));
  QCoreApplication::processEvents();
  QWidget* rows = screen->table()->tableView()->viewport();
  const QPoint onRow(60, 50);
  const struct {
    const char* label;
    std::function<void()> press;
  } cases[] = {
      {"a row", [&] { QTest::mouseClick(rows, Qt::LeftButton, {}, onRow); }},
      {"a row, secondary", [&] { QTest::mouseClick(rows, Qt::RightButton, {}, onRow); }},
      {"the screen's corner",
       [&] {
         QTest::mouseClick(screen.get(), Qt::LeftButton, {}, {3, 3});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service.calls.clear();
    const QFuture<void> sent = screen->killProcess(fixtureIdentity(3));
    ProcessActionConfirmDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Keys sent to the window behind stay out of it.
    QTest::keyClick(rows, Qt::Key_Down);
    QTest::keyClick(screen.get(), Qt::Key_Delete);
    EXPECT_TRUE(service.calls.isEmpty()) << service.calls.join(u',').toStdString();
    EXPECT_TRUE(dialog->isVisible());
    c.press();
    EXPECT_TRUE(waitFor(sent)) << "the press outside did not answer";
    await(sent);
    EXPECT_TRUE(service.calls.isEmpty()) << service.calls.join(u',').toStdString();
    EXPECT_FALSE(service.modalOverlayOpen);
    EXPECT_TRUE(notices().isEmpty());
    QCoreApplication::processEvents();
  }
  // Afterwards the window takes presses again.
  QTest::mouseClick(rows, Qt::LeftButton, {}, onRow);
  EXPECT_TRUE(waitUntil([&] { return !service.calls.isEmpty(); }));
}

// A signal the table asks for reaches the process as that signal: resume at once, the other three
// after their own confirmation.
TEST_F(ProcessExplorerScreenTest, TheTablesSignalRequestsAreSentAsAsked) {
  const struct {
    ProcessSignal signal;
    const char* title;
    const char* call;
  } cases[] = {
      {ProcessSignal::terminate, "Terminate process?", "terminate 7"},
      {ProcessSignal::kill, "Force kill process?", "kill 7"},
      {ProcessSignal::suspend, "Suspend process?", "suspend 7"},
      {ProcessSignal::resume, nullptr, "resume 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    service.calls.clear();
    screen->table()->actions().requestSignal(c.signal, fixtureIdentity(7));
    if (c.title != nullptr) {
      ProcessActionConfirmDialog* dialog = openDialog();
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
      EXPECT_TRUE(service.calls.isEmpty());
      dialog->accept();
    }
    EXPECT_TRUE(waitUntil([&] { return service.calls == QStringList({c.call}); }))
        << service.calls.join(u',').toStdString();
  }
}

// The confirm button is filled with the palette's colour itself (accent, or red for force kill) and
// labelled in white, in both themes: what the user reads is white on that colour.
TEST_F(ProcessExplorerScreenTest, TheConfirmButtonIsFilledWithThePalettesColour) {
  const struct {
    const char* label;
    bool dark;
    Action action;
    QColor KestrunePalette::*fill;
  } cases[] = {
      {"light terminate", false, Action::terminate, &KestrunePalette::accent},
      {"light force kill", false, Action::kill, &KestrunePalette::dangerRed},
      {"dark suspend", true, Action::suspend, &KestrunePalette::accent},
      {"dark force kill", true, Action::kill, &KestrunePalette::dangerRed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const KestrunePalette& palette = c.dark ? KestrunePalette::dark() : KestrunePalette::light();
    applyThemeContext(screen.get(), palette, false);
    const QFuture<bool> answer = screen->confirmProcessAction(c.action, fixtureIdentity(3));
    ProcessActionConfirmDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QPushButton* button = dialog->confirmButton();
    const QImage image = button->grab().toImage();
    const double scale = image.devicePixelRatio();
    const QColor expected = palette.*c.fill;
    // Inside the face, left of the label and away from the rounded corners.
    const QColor face = image.pixelColor(static_cast<int>(9 * scale),
                                         static_cast<int>(button->height() / 2 * scale));
    EXPECT_EQ(face.rgb(), expected.rgb()) << face.name().toStdString();
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.red() >= 250 && pixel.green() >= 250 && pixel.blue() >= 250) ++white;
      }
    }
    EXPECT_GT(white, 20) << "no white label on the fill";
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(await(answer));
  }
}

TEST_F(ProcessExplorerScreenTest, TheModalFlagDropsHoweverTheDialogEnds) {
  const std::vector<std::pair<const char*, std::function<void(QDialog*)>>> endings = {
      {"confirm",
       [](QDialog* d) { static_cast<ProcessActionConfirmDialog*>(d)->confirmButton()->click(); }},
      {"cancel",
       [](QDialog* d) { static_cast<ProcessActionConfirmDialog*>(d)->cancelButton()->click(); }},
      {"escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"window closed", [](QDialog* d) { d->close(); }},
      {"dialog destroyed", [](QDialog* d) { delete d; }},
  };
  for (const auto& [label, end] : endings) {
    SCOPED_TRACE(label);
    service.allCalls.clear();
    const QFuture<bool> answer = screen->confirmProcessAction(Action::suspend, fixtureIdentity(3));
    ProcessActionConfirmDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    end(dialog);
    EXPECT_TRUE(waitFor(answer));
    EXPECT_EQ(await(answer), std::string(label) == "confirm");
    EXPECT_FALSE(service.modalOverlayOpen);
    EXPECT_EQ(service.allCalls,
              QStringList({"setModalOverlayOpen true", "setModalOverlayOpen false"}));
    QCoreApplication::processEvents();
  }

  // The screen going away with a dialog up.
  service.allCalls.clear();
  const QFuture<bool> answer = screen->confirmProcessAction(Action::kill, fixtureIdentity(3));
  ASSERT_NE(openDialog(), nullptr);
  screen.reset();
  EXPECT_FALSE(service.modalOverlayOpen);
  EXPECT_TRUE(answer.isFinished());
}

TEST_F(ProcessExplorerScreenTest, ResumeSendsAtOnceAndFailuresBecomeNotices) {
  await(screen->resumeProcess(fixtureIdentity(9)));
  EXPECT_EQ(service.calls, QStringList({"resume 9"}));
  service.failWith = QStringLiteral("No such process.");
  await(screen->resumeProcess(fixtureIdentity(9)));
  EXPECT_EQ(notices(), QStringList({"Resume signal sent.",
                                    "Process action failed: \u2068No such process.\u2069"}));
}

// The core's refusals, in its own words, become one true sentence in the user's language: a
// zombie cannot be reached by a signal, and no prefix or error number is said twice.
TEST_F(ProcessExplorerScreenTest, RefusedSignalsAreToldOnceInTheUsersLanguage) {
  struct Case {
    const char* core;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {"process action failed: No such process (os error 3)",
       "The signal was not sent: the process has already exited. An exited process stays listed "
       "as a zombie until its parent collects it.",
       "Das Signal wurde nicht gesendet: Der Prozess ist bereits beendet. Ein beendeter Prozess "
       "bleibt als Zombie aufgeführt, bis sein Elternprozess ihn abholt."},
      {"process action failed: Operation not permitted (os error 1)",
       "The signal was not sent: you are not allowed to signal this process.",
       "Das Signal wurde nicht gesendet: Sie dürfen diesem Prozess kein Signal senden."},
      {"process is no longer running", "The signal was not sent: the process is no longer running.",
       "Das Signal wurde nicht gesendet: Der Prozess läuft nicht mehr."},
      {"process identity changed before action could run",
       "The signal was not sent: the process has ended and its pid belongs to another process "
       "now.",
       "Das Signal wurde nicht gesendet: Der Prozess ist beendet und seine PID gehört jetzt "
       "einem anderen Prozess."},
      {"process action failed: Invalid argument (os error 22)",
       "Process action failed: \u2068Invalid argument\u2069",
       "Prozessaktion fehlgeschlagen: \u2068Invalid argument\u2069"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.core);
    service.failWith = QString::fromUtf8(c.core);
    screen->setLocale(localeFor(AppLocalization::english));
    await(screen->resumeProcess(fixtureIdentity(9)));
    screen->setLocale(localeFor(AppLocalization::german));
    await(screen->resumeProcess(fixtureIdentity(9)));
    const QStringList told = notices();
    ASSERT_GE(told.size(), 2);
    EXPECT_EQ(told.mid(told.size() - 2),
              QStringList({QString::fromUtf8(c.english), QString::fromUtf8(c.german)}));
  }
}

TEST_F(ProcessExplorerScreenTest, SnapshotAndUpdateActionsReportEveryOutcome) {
  auto entry = std::make_shared<SnapshotEntry>();
  entry->generatedAtUnixMs = 1700000000123;
  await(screen->takeSnapshot());
  await(screen->loadSnapshot(QStringLiteral("/tmp/a.json")));
  await(screen->deleteSnapshot(entry));
  await(screen->checkForUpdates());
  EXPECT_EQ(notices(), QStringList({"Snapshot taken", "Snapshot loaded", "Snapshot deleted"}));

  service.failWith = QStringLiteral("disk full");
  updates.failWith = QStringLiteral("offline");
  screen->setLocale(localeFor(AppLocalization::german));
  await(screen->takeSnapshot());
  await(screen->loadSnapshot(QStringLiteral("/tmp/a.json")));
  await(screen->deleteSnapshot(entry));
  await(screen->checkForUpdates());
  EXPECT_EQ(notices().mid(3), QStringList({"Schnappschuss fehlgeschlagen: \u2068disk full\u2069",
                                           "Laden fehlgeschlagen: \u2068disk full\u2069",
                                           "Löschen fehlgeschlagen: \u2068disk full\u2069",
                                           "Update-Suche fehlgeschlagen: \u2068offline\u2069"}));
  EXPECT_EQ(updates.checks, 2);
}

TEST_F(ProcessExplorerScreenTest, SettingsTheStoreCannotKeepAreToldOnceInTheUsersLanguage) {
  // A folder where the settings file belongs: no write succeeds, root's included.
  const QString path = directory.filePath(QStringLiteral("settings.ini"));
  QFile::remove(path);
  ASSERT_TRUE(QDir().mkpath(path));
  struct Case {
    AppLocalization language;
    const char* expected;
    const char* reason;
  };
  const Case cases[] = {
      {AppLocalization::english,
       "Settings cannot be saved to %1: %2. Changes stay in effect until Kestrune quits.",
       "%1 is not a regular file"},
      {AppLocalization::german,
       "Einstellungen können nicht in %1 gespeichert werden: %2. Änderungen gelten, bis Kestrune "
       "beendet wird.",
       "%1 ist keine reguläre Datei"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    screen->setLocale(localeFor(c.language));
    const qsizetype before = notices().size();
    await(settings->updatePollingIntervalMs(2000));
    await(settings->updateProcessSort(ProcessSortColumn::pid, ProcessSortDirection::ascending));
    ASSERT_TRUE(waitUntil([&] { return notices().size() > before; }));
    ASSERT_TRUE(runQueuedWork());  // Delivers a second notice if one had been queued.
    const auto isolated = [](const QString& text) {
      return QStringLiteral("\u2068") + text + QStringLiteral("\u2069");
    };
    EXPECT_EQ(
        notices().mid(before),
        QStringList{QString::fromUtf8(c.expected)
                        .arg(isolated(path), isolated(QString::fromUtf8(c.reason).arg(path)))});
    EXPECT_EQ(settings->settings().value()->pollingIntervalMs, 2000);
    // A good write ends the failure, so the next one is told again.
    ASSERT_TRUE(QDir(path).removeRecursively());
    await(settings->updatePollingIntervalMs(1000));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
  }
}

// A settings store refused at start-up (its folder is a link) is told by the screen that comes up
// after it, once, in the user's language, naming the file and why.
TEST_F(ProcessExplorerScreenTest, ASettingsStoreRefusedAtStartIsToldWhenTheScreenComesUp) {
  const QString folder = directory.filePath(QStringLiteral("config/Kestrune"));
  const QString elsewhere = directory.filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_TRUE(QDir().mkpath(directory.filePath(QStringLiteral("config"))));
  ASSERT_TRUE(QFile::link(elsewhere, folder));
  const QString path = folder + QStringLiteral("/Kestrune.conf");
  const auto isolated = [](const QString& text) {
    return QStringLiteral("\u2068") + text + QStringLiteral("\u2069");
  };
  struct Case {
    AppLocalization language;
    const char* expected;
    const char* reason;
  };
  const Case cases[] = {
      {AppLocalization::english,
       "Settings cannot be read from or saved to %1: %2. Kestrune started with the default "
       "settings; changes stay in effect until it quits.",
       "%1 is a link"},
      {AppLocalization::german,
       "Einstellungen können nicht aus %1 gelesen oder dort gespeichert werden: %2. Kestrune "
       "startet mit den Standardeinstellungen; Änderungen gelten, bis Kestrune beendet wird.",
       "%1 ist ein Link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    const auto refused = settingsServiceAt(path);
    ProcessExplorerScreen shown(ExplorerScreenDependencies{service, *refused, updates, dialogs});
    shown.setLocale(localeFor(c.language));
    ASSERT_TRUE(runQueuedWork());
    const QStringList expected{
        QString::fromUtf8(c.expected)
            .arg(isolated(path), isolated(QString::fromUtf8(c.reason).arg(folder)))};
    EXPECT_EQ(shown.notices()->history(), expected);
    // Given before the screen had its size, the notice sits at the bottom centre once it has one.
    shown.resize(1180, 760);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    const QRect notice = shown.notices()->geometry();
    EXPECT_TRUE(shown.notices()->isVisible());
    EXPECT_EQ(notice.width(), 560);
    EXPECT_EQ(notice.center().x(), shown.rect().center().x());
    EXPECT_EQ(notice.bottom(), shown.height() - 16 - 1);
    // A change is in effect though the store cannot keep it, and the refusal is not told again.
    await(refused->updatePollingIntervalMs(2000));
    ASSERT_TRUE(runQueuedWork());
    EXPECT_EQ(refused->settings().value()->pollingIntervalMs, 2000);
    EXPECT_EQ(shown.notices()->history(), expected);
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "written where the link points";
  }
}

TEST_F(ProcessExplorerScreenTest, ExportAsksForAPathAndCancellingSaysNothing) {
  auto entry = std::make_shared<SnapshotEntry>();
  entry->generatedAtUnixMs = 1700000000123;
  await(screen->exportSnapshot(entry));
  ASSERT_EQ(dialogs.requests.size(), 1u);
  EXPECT_EQ(dialogs.requests[0].dialogTitle, QString::fromUtf8("Export snapshot…"));
  EXPECT_EQ(dialogs.requests[0].suggestedName, "snapshot-1700000000123.kestrune-snapshot.json");
  EXPECT_EQ(dialogs.requests[0].allowedExtensions, QStringList({"json"}));
  EXPECT_TRUE(dialogs.requests[0].initialDirectory.isEmpty());
  EXPECT_TRUE(service.calls.isEmpty());
  EXPECT_TRUE(notices().isEmpty());

  dialogs.answer = QStringLiteral("/tmp/out dir/<b>x</b>.json");
  await(screen->exportSnapshot(entry));
  EXPECT_EQ(service.calls, QStringList({"exportSnapshot /tmp/out dir/<b>x</b>.json"}));
  EXPECT_EQ(notices(), QStringList({"Exported \u2068/tmp/out dir/<b>x</b>.json\u2069"}));
  EXPECT_EQ(screen->notices()->findChild<QLabel*>()->textFormat(), Qt::PlainText);
}

TEST_F(ProcessExplorerScreenTest, PreferencesHoldTheModalFlagWhileOpen) {
  QPointer<QDialog> shown;
  screen = std::make_unique<ProcessExplorerScreen>(
      ExplorerScreenDependencies{service, *settings, updates, dialogs},
      ExplorerScreenParts{.preferencesDialog = [&shown](QWidget* parent) {
        shown = new QDialog(parent);
        return shown.data();
      }});
  screen->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  const QFuture<void> closed = screen->openPreferences();
  ASSERT_TRUE(waitUntil([&] { return shown && shown->isVisible(); }));
  EXPECT_TRUE(service.modalOverlayOpen);
  shown->reject();
  await(closed);
  EXPECT_FALSE(service.modalOverlayOpen);
}

TEST_F(ProcessExplorerScreenTest, CtrlFAnywhereIsANewFindRequest) {
  QSignalSpy requests(screen->table(), &ProcessTreeTable::treeSearchRequested);
  service.publish(makeTreeView(3));
  ASSERT_TRUE(waitUntil([&] { return screen->table()->showsTable(); }));
  // The table answers Ctrl+F itself (the find box opens); anywhere else it is a screen request.
  QTest::keyClick(screen->table()->tableView(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(screen->treeSearchRequest(), 0);
  ASSERT_TRUE(waitUntil([&] { return screen->table()->treeSearchOverlay()->isVisible(); }));
  ASSERT_TRUE(waitForKeysIn(*screen)) << "the window did not get the keys";
  QTest::keyClick(screen->notices(), Qt::Key_F, Qt::ControlModifier);
  QTest::keyClick(screen->notices(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(screen->treeSearchRequest(), 2);
  EXPECT_EQ(requests.count(), 2);
}

TEST_F(ProcessExplorerScreenTest, InspectorSlidesOutWithMotionAndVanishesWithout) {
  InspectorArea& area = *screen->inspectorArea();
  EXPECT_EQ(area.currentWidth(), 360);
  screen->setInspectorVisible(false);
  EXPECT_TRUE(area.isAnimating());
  // Halfway through, held there: a loaded machine may let the whole motion pass between two turns
  // of the event loop, so its middle is not waited for.
  auto* motion = area.findChild<QVariantAnimation*>();
  ASSERT_NE(motion, nullptr);
  motion->pause();
  motion->setCurrentTime(kMotionMs / 2);
  EXPECT_GT(area.currentWidth(), 0);
  EXPECT_LT(area.currentWidth(), 360);
  motion->resume();
  QTRY_COMPARE_WITH_TIMEOUT(area.currentWidth(), 0.0, testing::liveDeadlineMs());
  EXPECT_DOUBLE_EQ(area.currentOpacity(), 0.0);
  EXPECT_NEAR(area.currentSlide(), 0.04 * 360, 1e-9);

  await(settings->updateReduceMotion(true));
  QCoreApplication::processEvents();
  screen->setInspectorVisible(true);
  EXPECT_FALSE(area.isAnimating());
  EXPECT_EQ(area.currentWidth(), 360);
  EXPECT_DOUBLE_EQ(area.currentOpacity(), 1.0);
}

// The whole explorer over the real services, started with an inspector width of 600 stored in
// the preference file.
class InspectorWidthTest : public LiveExplorerTest {
 protected:
  void beforeServiceStarts() override {
    const QString path = directory.filePath(QStringLiteral("settings.ini"));
    {
      QSettings file(path, QSettings::IniFormat);
      file.setValue(QString::fromLatin1(settings_keys::inspectorWidth), 600.0);
    }
    settings = settingsServiceAt(path);
  }
  ExplorerScreenParts screenParts() override { return processExplorerParts(dependencies()); }

  // The inspector width the preference file holds.
  double storedWidth() {
    await(settings->flush());
    QSettings file(directory.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    return file.value(QString::fromLatin1(settings_keys::inspectorWidth)).toDouble();
  }

  // Resizes the window and waits until the inspector is `width` wide.
  bool showsInspectorAt(QSize window, double width) {
    screen->resize(window);
    return waitUntil([&] {
      return screen->inspectorArea()->currentWidth() == width &&
             screen->inspectorArea()->width() == width;
    });
  }

  // The width of the table's first `count` columns.
  int firstColumns(int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i)
      sum += screen->table()->tableView()->horizontalHeader()->sectionSize(i);
    return sum;
  }

  // Drags the divider by `dx` pixels on the screen (right narrows the inspector).
  void dragDivider(int dx) {
    auto* divider = screen->findChild<InspectorDivider*>();
    ASSERT_NE(divider, nullptr);
    const QPointF local(3, 100);
    const double x = divider->mapToGlobal(QPoint(3, 100)).x();
    const auto send = [&](QEvent::Type type, double globalX, Qt::MouseButtons buttons) {
      QMouseEvent event(type, local, local, QPointF(globalX, 300), Qt::LeftButton, buttons,
                        Qt::NoModifier);
      QApplication::sendEvent(divider, &event);
    };
    send(QEvent::MouseButtonPress, x, Qt::LeftButton);
    send(QEvent::MouseMove, x + dx, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, x + dx, Qt::NoButton);
  }
};

// A stored width the window has no room for gives way to the table's name column and two more;
// the stored width stays and comes back once the window is wide enough again. The rail (198 and
// its line) and the divider (6) take 205 of the window; name, PID and CPU need 440 + 86 + 82.
TEST_F(InspectorWidthTest, AStoredWidthLeavesTheTableItsFirstColumns) {
  ASSERT_TRUE(waitUntil([&] { return screen->table()->showsTable(); }));
  const struct {
    const char* name;
    QSize window;
    double inspector;
  } cases[] = {
      {"the first window", {1180, 760}, 1180 - 205 - 608},
      {"the smallest window: the inspector at its narrowest", {900, 560}, 240},
      {"a wide window: the stored width", {1600, 1000}, 600},
      {"the first window again", {1180, 760}, 1180 - 205 - 608},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(showsInspectorAt(c.window, c.inspector))
        << "shown at " << screen->inspectorArea()->width();
    // The pane inside is laid out at the width shown, not cut from a wider one.
    EXPECT_EQ(screen->inspectorArea()->inspector()->width(), c.inspector);
    const int room = c.inspector > 240 ? firstColumns(3) : firstColumns(1);
    // The app's scroll bars lie over the rows: the table's whole width shows its columns.
    EXPECT_GE(screen->table()->width(), room);
    EXPECT_EQ(settings->settings().value()->inspectorWidth, 600);
  }
  EXPECT_EQ(storedWidth(), 600);
}

// A drag starts from the width shown, and stores what the user leaves it at: never more than the
// table leaves.
TEST_F(InspectorWidthTest, ADragStartsFromTheShownWidthAndStoresIt) {
  ASSERT_TRUE(waitUntil([&] { return screen->table()->showsTable(); }));
  const double squeezed = 1180 - 205 - 608;
  ASSERT_TRUE(showsInspectorAt({1180, 760}, squeezed));
  dragDivider(40);
  EXPECT_TRUE(showsInspectorAt({1180, 760}, squeezed - 40));
  EXPECT_EQ(storedWidth(), squeezed - 40);
  EXPECT_TRUE(showsInspectorAt({1600, 1000}, squeezed - 40)) << "the dragged width is kept";

  ASSERT_TRUE(showsInspectorAt({1180, 760}, squeezed - 40));
  dragDivider(-100);
  EXPECT_TRUE(showsInspectorAt({1180, 760}, squeezed)) << "the table keeps its room";
  EXPECT_EQ(storedWidth(), squeezed);
  dragDivider(10);
  EXPECT_TRUE(showsInspectorAt({1180, 760}, squeezed - 10)) << "the way back starts at once";
}

// Notes when each expiry of a timer arrives, before the timer's own handlers run (a handler that
// starts the next period runs after this note, however late a loaded machine delivers it).
class ExpiryClock : public QObject {
 public:
  explicit ExpiryClock(QTimer& timer) {
    timer.installEventFilter(this);
    clock.start();
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) arrivals.push_back(clock.elapsed());
    return false;
  }
  QElapsedTimer clock;
  std::vector<qint64> arrivals;
};

TEST_F(ProcessExplorerScreenTest, NoticesShowOneAtATimeInOrder) {
  NoticeHost& host = *screen->notices();
  EXPECT_EQ(host.displayDuration(), 4000);
  constexpr int kDisplayMs = 150;
  host.setDisplayDuration(kDisplayMs);
  // What is on screen after each time a notice's time is up, and when each expiry arrived after
  // the first notice was asked for.
  auto* timer = host.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  QStringList expiries;
  QObject::connect(timer, &QTimer::timeout, &host, [&] { expiries << host.currentText(); });
  ExpiryClock arrivals(*timer);

  host.showNotice(QStringLiteral("first"));
  host.showNotice(QStringLiteral("second"));
  EXPECT_EQ(host.currentText(), "first");
  EXPECT_TRUE(host.isVisible());
  ASSERT_TRUE(waitUntil([&] { return expiries.size() == 2; }));
  EXPECT_EQ(expiries, QStringList({QStringLiteral("second"), QString()}));
  EXPECT_FALSE(host.isVisible());
  // Each stays its whole time (a coarse timer may fire up to 5% early).
  ASSERT_EQ(arrivals.arrivals.size(), 2u);
  EXPECT_GE(arrivals.arrivals[0], kDisplayMs * 95 / 100);
  EXPECT_GE(arrivals.arrivals[1] - arrivals.arrivals[0], kDisplayMs * 95 / 100);
}

// A notice on screen when the theme changes takes the new theme's text colour, not only its card.
TEST(NoticeLook, AShownNoticeFollowsAThemeChange) {
  const struct {
    const char* name;
    KestrunePalette from;
    KestrunePalette to;
  } cases[] = {{"light to dark", KestrunePalette::light(), KestrunePalette::dark()},
               {"dark to light", KestrunePalette::dark(), KestrunePalette::light()}};
  ASSERT_NE(KestrunePalette::light().textPrimary, KestrunePalette::dark().textPrimary);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget page;
    page.resize(800, 400);
    applyThemeContext(&page, c.from, false);
    auto* host = new NoticeHost(&page);
    page.show();
    host->showNotice(QStringLiteral("Snapshot taken"));
    auto* text = host->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(host->isVisible());
    EXPECT_EQ(text->palette().color(QPalette::WindowText), c.from.textPrimary);
    applyThemeContext(&page, c.to, false);
    EXPECT_EQ(host->currentText(), "Snapshot taken") << "still the same notice";
    EXPECT_EQ(text->palette().color(QPalette::WindowText), c.to.textPrimary);
  }
}

}  // namespace
}  // namespace kestrune::app
