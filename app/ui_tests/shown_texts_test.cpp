// The fixed texts the window shows, pinned as literals in both languages: a text changed, swapped
// between places or left in English in German mode fails here.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QHostAddress>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <functional>
#include <memory>

#include "app/components/ks_icon_button.h"
#include "app/components/ks_popup_button.h"
#include "app/components/ks_search_field.h"
#include "app/components/ks_segmented_button.h"
#include "app/components/ks_tab_bar.h"
#include "app/l10n/l10n.h"
#include "app/repositories/impl/file_snapshot_repository.h"
#include "app/screens/process_explorer_screen/column_definitions.h"
#include "app/screens/process_explorer_screen/inspector/detail_tab_items.h"
#include "app/screens/process_explorer_screen/inspector/graph_rows.h"
#include "app/screens/process_explorer_screen/inspector/inspector.h"
#include "app/screens/process_explorer_screen/inspector/metric_card.h"
#include "app/screens/process_explorer_screen/inspector/overview_tab.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"
#include "app/screens/process_explorer_screen/navigation_rail/navigation_rail_pane.h"
#include "app/screens/process_explorer_screen/navigation_rail/rail_elements.h"
#include "app/screens/process_explorer_screen/notice_host.h"
#include "app/screens/process_explorer_screen/preferences/column_preferences.h"
#include "app/screens/process_explorer_screen/process_explorer.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/screens/process_explorer_screen/table/order_locked_hint.h"
#include "app/screens/process_explorer_screen/table/process_row_delegate.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_model.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/screens/process_explorer_screen/toolbar/toolbar.h"
#include "app/screens/process_explorer_screen/window_header/window_header.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "explorer_test_support.h"
#include "runtime/update/feed_update_framework.h"

namespace kestrune::app {
namespace {

using namespace testing;

// Short aliases for the two languages; every case table below picks its expected column with
// `language == kEn`, so any language other than English is checked against the German literal.
constexpr AppLocalization kEn = AppLocalization::english;
constexpr AppLocalization kDe = AppLocalization::german;

// The text of a tooltip as the user reads it (the widgets hand Qt escaped rich text).
QString plain(const QString& toolTip) {
  // Parses the tooltip as HTML and keeps only its text, so escaped entities such as "&amp;" read
  // back as "&" and any markup drops away before the comparison.
  return QTextDocumentFragment::fromHtml(toolTip).toPlainText();
}

// The text of the failure `future` ended with; empty when it did not fail.
std::string failureOf(QFuture<void> future) {
  // QFuture::waitForFinished rethrows the exception the future stored, so a failed future lands in
  // the catch below; a failure that is not a std::exception is not caught here and escapes to the
  // test.
  try {
    future.waitForFinished();
  } catch (const std::exception& error) {
    return error.what();
  }
  // A future that finished normally gives the empty string, which the update test compares against
  // the outcome's message.
  return {};
}

// The whole explorer as the app builds it, over a recording process service.
class ShownTextsTest : public ::testing::Test {
 protected:
  // The settings file lives in a fresh temporary directory, so each test starts from default
  // settings and leaves none behind; a failed ASSERT in SetUp stops the test before its body runs.
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    settings = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
    // The screen is built from the fixture's own recording process service, settings, scripted
    // update service and scripted dialogs, so each test can feed data and failures in through
    // those members.
    screen.reset(
        buildProcessExplorer(ExplorerScreenDependencies{service, *settings, updates, dialogs}));
    screen->resize(1280, 800);
    // The window is shown and must be exposed before the panes are looked up, because the tooltip
    // and cell-geometry tests need real, laid-out widgets.
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    // findChild returns the first matching descendant; the assertion below requires all five
    // panes, since every test reads at least one of them through these pointers.
    header = screen->findChild<WindowHeader*>();
    toolbar = screen->findChild<Toolbar*>();
    rail = screen->findChild<NavigationRailPane*>();
    inspector = screen->findChild<Inspector*>();
    table = screen->findChild<ProcessTreeTable*>();
    ASSERT_TRUE(header && toolbar && rail && inspector && table);
  }

  void TearDown() override {
    // Destroying the screen here and then processing events lets deferred deletions and queued
    // deliveries run while the service, settings, update service and dialogs it was built over
    // still exist.
    screen.reset();
    QCoreApplication::processEvents();
  }

  // Switches the whole screen's locale; runQueuedWork must succeed before any text is read,
  // otherwise a pane could still show the previous language.
  void speak(AppLocalization language) {
    screen->setLocale(localeFor(language));
    ASSERT_TRUE(runQueuedWork());
  }

  // A copy of the notice history; the tests take its size before an action and wait for it to
  // grow, then read the newest entry.
  QStringList notices() const { return screen->notices()->history(); }

  // Declared before `settings`, whose file path is taken from this directory in SetUp.
  QTemporaryDir directory;
  RecordingProcessService service;
  std::shared_ptr<SettingsServiceImpl> settings;
  ScriptedUpdateService updates;
  ScriptedFileDialogs dialogs;
  // Owns the screen; the raw pane pointers below point into it and are valid only while it lives.
  std::unique_ptr<ProcessExplorerScreen> screen;
  WindowHeader* header = nullptr;
  Toolbar* toolbar = nullptr;
  NavigationRailPane* rail = nullptr;
  Inspector* inspector = nullptr;
  ProcessTreeTable* table = nullptr;
};

TEST_F(ShownTextsTest, HeaderToolbarRailAndInspectorInBothLanguages) {
  using Get = std::function<QString()>;
  // Widgets are looked up when read: a pane may rebuild its pieces.
  const auto tip = [](std::function<QWidget*()> widget) -> Get {
    return [widget] {
      QWidget* w = widget();
      return w ? plain(w->toolTip()) : QStringLiteral("<none>");
    };
  };
  const auto railTitle = [this](int i) -> Get {
    return [this, i] {
      const auto titles = rail->findChildren<RailSectionLabel*>();
      return i < titles.size() ? titles[i]->title() : QStringLiteral("<none>");
    };
  };
  const auto tab = [this](int i) -> Get {
    // Reads the label of the inspector's i-th tab at the moment of the comparison.
    return [this, i] { return inspector->tabBar()->tabs().value(i)->label(); };
  };
  struct Case {
    const char* place;
    Get text;
    const char* english;
    const char* german;
  };
  // Each case names its place for the failure trace, a getter read after the language switch, and
  // the English and German texts as UTF-8 literals.
  const Case cases[] = {
      {"header subtitle",
       [this] {
         // The subtitle is found by its object name and checked through its accessible name.
         auto* subtitle = header->findChild<QWidget*>(QStringLiteral("windowHeaderSubtitle"));
         return subtitle ? subtitle->accessibleName() : QStringLiteral("<none>");
       },
       "Process Explorer", "Prozess-Explorer"},
      {"update button", tip([this] { return header->updateButton(); }), "Check for updates",
       "Nach Updates suchen"},
      {"inspector button", tip([this] { return header->inspectorButton(); }), "Hide inspector",
       "Inspektor ausblenden"},
      {"polling", tip([this] { return toolbar->pollingButton(); }), "Polling interval",
       "Abfrageintervall"},
      {"search hint", [this] { return toolbar->searchField()->lineEdit()->placeholderText(); },
       "Search name, PID, or path", "Name, PID oder Pfad suchen"},
      {"clear search", tip([this] { return toolbar->searchField()->clearButton(); }),
       "Clear search", "Suche löschen"},
      {"match case", tip([this] { return toolbar->matchCaseButton(); }), "Match case",
       "Groß-/Kleinschreibung beachten"},
      {"whole word", tip([this] { return toolbar->wholeWordButton(); }), "Whole word",
       "Ganzes Wort"},
      {"save filter", tip([this] { return toolbar->saveFilterButton(); }), "Save current filter",
       "Aktuellen Filter speichern"},
      {"saved filters", tip([this] { return toolbar->savedFiltersButton(); }), "Saved filters",
       "Gespeicherte Filter"},
      {"lock", tip([this] { return toolbar->lockButton(); }), "Lock process tree",
       "Prozessbaum sperren"},
      {"preferences", tip([this] { return toolbar->preferencesButton(); }), "Preferences",
       "Einstellungen"},
      {"rail section 1", railTitle(0), "Pinned", "Angeheftet"},
      {"rail section 2", railTitle(1), "Snapshots", "Schnappschüsse"},
      {"rail section 3", railTitle(2), "Filters", "Filter"},
      {"take snapshot", tip([this] { return rail->takeSnapshotButton(); }), "Take snapshot",
       "Schnappschuss aufnehmen"},
      {"tab 1", tab(0), "Overview", "Übersicht"},
      {"tab 2", tab(1), "Details", "Details"},
      {"tab 3", tab(2), "Network", "Netzwerk"},
      {"tab 4", tab(3), "Threads", "Threads"},
      {"tab 5", tab(4), "Files & Sockets", "Dateien & Sockets"},
  };
  // English, German, then English again: the third pass fails any text that stays German after
  // switching back.
  for (AppLocalization language : {kEn, kDe, kEn}) {
    speak(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.place);
      // fromUtf8 is needed because the German literals carry umlauts, such as "Übersicht" for the
      // first tab.
      EXPECT_EQ(c.text(), QString::fromUtf8(language == kEn ? c.english : c.german));
    }
  }
}

// Every column's header label, German pinned literally (the labels are also the menu's entries).
TEST(ShownColumnTexts, EveryColumnLabelInBothLanguages) {
  // `id` is the column's identifier as passed to columnLabel; the two texts are its header label
  // in each language.
  struct Case {
    const char* id;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {"name", "Name", "Name"},
      {"pid", "PID", "PID"},
      {"cpu", "CPU", "CPU"},
      {"treeCpu", "Tree CPU", "Baum-CPU"},
      {"gpu", "GPU", "GPU"},
      {"treeGpu", "Tree GPU", "Baum-GPU"},
      {"memory", "RSS", "RSS"},
      {"treeMemory", "Tree RSS", "Baum-RSS"},
      {"networkIn", "Net In", "Netz Eingang"},
      {"networkOut", "Net Out", "Netz Ausgang"},
      {"treeNetworkIn", "Tree Net In", "Baum-Netz Eingang"},
      {"treeNetworkOut", "Tree Net Out", "Baum-Netz Ausgang"},
      {"startTime", "Started", "Gestartet"},
      {"status", "State", "Status"},
      {"uid", "UID", "UID"},
  };
  // The case count must equal the catalogue's size, so a column added to the catalogue without a
  // row here fails before any label is compared.
  ASSERT_EQ(processColumnCatalogue().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // fromLatin1 suffices since every id is plain ASCII.
    const QString id = QString::fromLatin1(c.id);
    EXPECT_EQ(columnLabel(kEn, id), QString::fromUtf8(c.english));
    EXPECT_EQ(columnLabel(kDe, id), QString::fromUtf8(c.german));
  }
}

TEST_F(ShownTextsTest, TheTableHeaderAndCellsSpeakGerman) {
  auto view = makeTreeView(0, 7);
  // Two rows: pid 7 running and pid 8 stopped; the expectations below read them as rows 0 and 1 in
  // this order.
  view->rows.push_back(makeTreeRow({.pid = 7, .status = ProcessStatus::running}));
  view->rows.push_back(makeTreeRow({.pid = 8, .status = ProcessStatus::stopped}));
  // The second row's record is copied, given a start time of zero and put back, so the shared
  // record from makeTreeRow is not changed; that row's start cell is expected to read "Unknown" or
  // "Unbekannt".
  auto unknownStart = std::make_shared<ProcessRecord>(*view->rows[1].record);
  unknownStart->startTimeUnixMs = 0;
  view->rows[1].record = unknownStart;
  service.publish(view);
  QAbstractItemModel* model = table->tableView()->model();
  // Finds a column by its id role rather than its position, because the positions depend on which
  // columns are visible; -1 means the column is not shown.
  const auto columnOf = [&](const char* id) {
    for (int c = 0; c < model->columnCount(); ++c) {
      if (model->headerData(c, Qt::Horizontal, ProcessTreeTableModel::ColumnIdRole).toString() ==
          QLatin1StringView(id))
        return c;
    }
    return -1;
  };
  // Shows exactly these four columns, so both the status and start-time columns exist in the
  // model.
  await(settings->updateVisibleColumns({"name", "pid", "startTime", "status"}));
  struct Case {
    AppLocalization language;
    const char* statusHeader;
    const char* running;
    const char* stopped;
    const char* unknownTime;
  };
  const Case cases[] = {{kEn, "State", "Running", "Stopped", "Unknown"},
                        {kDe, "Status", "Läuft", "Angehalten", "Unbekannt"}};
  for (const Case& c : cases) {
    speak(c.language);
    // The model fills asynchronously after the publish and after each locale switch, so the test
    // waits until both rows and the status column are present.
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 2 && columnOf("status") >= 0; }));
    const int status = columnOf("status");
    const int started = columnOf("startTime");
    EXPECT_EQ(model->headerData(status, Qt::Horizontal).toString(),
              QString::fromUtf8(c.statusHeader));
    EXPECT_EQ(model->index(0, status).data().toString(), QString::fromUtf8(c.running));
    EXPECT_EQ(model->index(1, status).data().toString(), QString::fromUtf8(c.stopped));
    // Only the second row's start time is checked, because only its record had the start time set
    // to zero.
    EXPECT_EQ(model->index(1, started).data().toString(), QString::fromUtf8(c.unknownTime));
  }
}

TEST_F(ShownTextsTest, PinAndOrderTooltipsInBothLanguages) {
  // The first pinned identity is set on the view before it is published, so the table shows one
  // row that can be pinned and one that can be unpinned.
  auto view = makeTreeView(2, 1);
  view->pinnedIdentities = {fixtureIdentity(2)};
  service.publish(view);
  ProcessTreeTableView* tree = table->tableView();
  // Waits for both rows before any pin area is measured.
  ASSERT_TRUE(waitUntil([&] { return tree->model()->rowCount() == 2; }));
  // Computes where the delegate draws the pin inside the row's name cell, using the same cell
  // rectangle the view reports, and asks for a tooltip at that point's centre.
  const auto pinTip = [&](int row) {
    const QModelIndex index = tree->model()->index(row, 0);
    const QRect cell = tree->visualRect(index);
    const NameCellLayout layout =
        ProcessRowDelegate::nameCellLayoutFor(QRectF(cell), view->rows[static_cast<size_t>(row)]);
    const QPoint at = layout.pin.center().toPoint();
    // The help event carries both the viewport-local point and its global position; sendEvent
    // delivers it at once, so the tooltip text is set when the call returns.
    QHelpEvent event(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &event);
    return plain(QToolTip::text());
  };
  struct Case {
    AppLocalization language;
    const char* pin;
    const char* unpin;
    const char* orderLocked;
    const char* earlier;
    const char* later;
  };
  const Case cases[] = {
      {kEn, "Pin process", "Unpin process",
       "Live ordering is paused while the pointer is over the tree", "Move column earlier",
       "Move column later"},
      {kDe, "Prozess anheften", "Prozess lösen",
       "Live-Sortierung ist pausiert, solange der Zeiger über dem Baum ist",
       "Spalte nach oben verschieben", "Spalte nach unten verschieben"},
  };
  // The column preferences and the order-locked hint are built standalone here, outside the
  // screen, so their locale is set directly in each pass rather than through speak.
  ColumnPreferences columns;
  columns.setVisibleColumns({"name", "pid"});
  OrderLockedHint hint;
  for (const Case& c : cases) {
    // The language enum is printed as its integer in the failure trace.
    SCOPED_TRACE(static_cast<int>(c.language));
    speak(c.language);
    EXPECT_EQ(pinTip(0), QString::fromUtf8(c.pin));
    EXPECT_EQ(pinTip(1), QString::fromUtf8(c.unpin));
    // Hides the tooltip so the next pass does not read the text left showing from this one.
    QToolTip::hideText();
    hint.setLocale(localeFor(c.language));
    EXPECT_EQ(hint.toolTipText(), QString::fromUtf8(c.orderLocked));
    columns.setLocale(localeFor(c.language));
    // The buttons of the second visible column ("pid") are used, which has a column before it to
    // move past.
    EXPECT_EQ(plain(columns.earlierButtonAt(1)->toolTip()), QString::fromUtf8(c.earlier));
    EXPECT_EQ(plain(columns.laterButtonAt(1)->toolTip()), QString::fromUtf8(c.later));
  }
}

// The notices of the screen's actions, success and failure, in both languages.
TEST_F(ShownTextsTest, ActionNoticesInBothLanguages) {
  auto view = makeTreeView(0);
  // The single row with pid 31 is the process every process action below targets through
  // fixtureIdentity(31).
  view->rows.push_back(makeTreeRow({.pid = 31, .name = "worker"}));
  service.publish(view);
  auto entry = std::make_shared<SnapshotEntry>();
  // A fixed generation time, so the export and delete actions have a complete entry to work with.
  entry->generatedAtUnixMs = 1700000000123;
  // The scripted save dialog answers with this path, which the export notice is expected to quote.
  dialogs.answer = QStringLiteral("/tmp/out.json");
  const ProcessIdentity id = fixtureIdentity(31);

  // Answers the confirmation the action opens, if it opens one.
  const auto confirmed = [this](QFuture<void> action, bool asks) {
    // For an action that asks first, the confirmation dialog is answered with its confirm button;
    // if no dialog opened, the action is not awaited and the wait for a new notice below is what
    // fails.
    if (asks) {
      ProcessActionConfirmDialog* dialog = openConfirmDialog(*screen);
      if (dialog == nullptr) return;
      dialog->confirmButton()->click();
    }
    await(action);
  };
  struct Case {
    const char* what;
    std::function<QFuture<void>()> run;
    bool asks;
    bool fails;
    const char* english;
    const char* german;
  };
  // Terminate, kill and suspend ask for confirmation, resume does not; the cases with `fails` set
  // expect the failure sentence with the injected text "E1".
  const Case cases[] = {
      {"terminate", [&] { return screen->terminateProcess(id); }, true, false,
       "Terminate signal sent.", "Beenden-Signal gesendet."},
      {"kill", [&] { return screen->killProcess(id); }, true, false, "Kill signal sent.",
       "Kill-Signal gesendet."},
      {"suspend", [&] { return screen->suspendProcess(id); }, true, false, "Suspend signal sent.",
       "Anhalten-Signal gesendet."},
      {"resume", [&] { return screen->resumeProcess(id); }, false, false, "Resume signal sent.",
       "Fortsetzen-Signal gesendet."},
      {"resume fails", [&] { return screen->resumeProcess(id); }, false, true,
       "Process action failed: \u2068E1\u2069", "Prozessaktion fehlgeschlagen: \u2068E1\u2069"},
      {"export", [&] { return screen->exportSnapshot(entry); }, false, false,
       "Exported \u2068/tmp/out.json\u2069", "Exportiert nach \u2068/tmp/out.json\u2069"},
      {"export fails", [&] { return screen->exportSnapshot(entry); }, false, true,
       "Export failed: \u2068E1\u2069", "Export fehlgeschlagen: \u2068E1\u2069"},
      {"snapshot", [&] { return screen->takeSnapshot(); }, false, false, "Snapshot taken",
       "Schnappschuss aufgenommen"},
      {"load", [&] { return screen->loadSnapshot(QStringLiteral("/tmp/a.json")); }, false, false,
       "Snapshot loaded", "Schnappschuss geladen"},
      {"delete", [&] { return screen->deleteSnapshot(entry); }, false, false, "Snapshot deleted",
       "Schnappschuss gelöscht"},
      {"update fails", [&] { return screen->checkForUpdates(); }, false, true,
       "Update check failed: \u2068E1\u2069", "Update-Suche fehlgeschlagen: \u2068E1\u2069"},
  };
  // Two passes only; the action notices are not checked again after a switch back.
  for (AppLocalization language : {kEn, kDe}) {
    speak(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Sets the same failure on the process service and the update service before every case, and
      // clears it for the successful ones, so one case's failure never carries into the next.
      service.failWith = updates.failWith = c.fails ? QStringLiteral("E1") : QString();
      // The history length before the action; the new notice is the one that makes the list grow.
      const qsizetype before = notices().size();
      confirmed(c.run(), c.asks);
      ASSERT_TRUE(waitUntil([&] { return notices().size() > before; }));
      EXPECT_EQ(notices().last(), QString::fromUtf8(language == kEn ? c.english : c.german));
    }
  }
}

// A failure of the snapshot files reaches the notice in the window's language, the sentence inside
// as well as the notice around it.
TEST_F(ShownTextsTest, FileFailuresInNoticesInBothLanguages) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // The real file repository over a temporary folder, used only to produce genuine failures that
  // the recording service then replays to the screen.
  FileSnapshotRepository files(folder.path());
  const QString notes = folder.filePath(QStringLiteral("notes.txt"));
  // Creates an empty, non-snapshot file; the temporary QFile closes it at the end of the
  // statement.
  QFile(notes).open(QIODevice::WriteOnly);
  // Deleting that file through the repository is expected to fail, and the captured failure is
  // reused for the delete, load and snapshot cases.
  auto refused =
      files.deleteSnapshot(std::make_shared<const SnapshotEntry>(SnapshotEntry{notes, 0, 0}));
  // Up to 60 seconds for the repository's background work to finish.
  ASSERT_TRUE(waitFor(refused, 60000));
  auto entry = std::make_shared<SnapshotEntry>();
  entry->path = notes;
  // The repository's refusal sentence, filled with the file's path; the German one below is the
  // same sentence the window must show in German.
  const QString notSnapshot = QStringLiteral("Refusing to delete %1: it is not a saved snapshot.");
  const QString notSnapshotDe = QStringLiteral(
      "%1 wird nicht gelöscht: Es ist kein gespeicherter "
      "Schnappschuss.");
  // A snapshot folder that is a link: the walk's reason is told in the window's language too.
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  // A "snapshots" folder that is a symbolic link into another temporary directory, so listing the
  // snapshots through this second repository is expected to fail.
  const QString support = folder.filePath(QStringLiteral("support"));
  const QString linked = support + QStringLiteral("/snapshots");
  ASSERT_TRUE(QDir().mkpath(support));
  ASSERT_TRUE(QFile::link(elsewhere.path(), linked));
  FileSnapshotRepository linkedFiles(support);
  auto unusable = linkedFiles.listSnapshots();
  ASSERT_TRUE(waitFor(unusable, 60000));
  // `%1` appears twice; QString::arg replaces every occurrence of the lowest marker, so both
  // places receive the link's path.
  const QString linkedEn = QStringLiteral("Could not use the snapshot folder %1: %1 is a link.");
  const QString linkedDe =
      QStringLiteral("Der Schnappschuss-Ordner %1 kann nicht verwendet werden: %1 ist ein Link.");
  struct Case {
    const char* what;
    std::exception_ptr failure;
    std::function<QFuture<void>()> run;
    const char* english;
    const char* german;
    QString englishSentence;
    QString germanSentence;
  };
  // Each case pairs a captured failure with the action that should report it, the notice's frame
  // with a `%1` for the inner sentence, and that sentence in each language.
  const Case cases[] = {
      {"delete", async::failureOf(refused), [&] { return screen->deleteSnapshot(entry); },
       "Delete failed: %1", "Löschen fehlgeschlagen: %1", notSnapshot.arg(notes),
       notSnapshotDe.arg(notes)},
      {"load", async::failureOf(refused), [&] { return screen->loadSnapshot(notes); },
       "Load failed: %1", "Laden fehlgeschlagen: %1", notSnapshot.arg(notes),
       notSnapshotDe.arg(notes)},
      {"snapshot", async::failureOf(refused), [&] { return screen->takeSnapshot(); },
       "Snapshot failed: %1", "Schnappschuss fehlgeschlagen: %1", notSnapshot.arg(notes),
       notSnapshotDe.arg(notes)},
      {"snapshot folder is a link", async::failureOf(unusable),
       [&] { return screen->takeSnapshot(); }, "Snapshot failed: %1",
       "Schnappschuss fehlgeschlagen: %1", linkedEn.arg(linked), linkedDe.arg(linked)},
  };
  for (AppLocalization language : {kEn, kDe}) {
    speak(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Both repository calls above must really have failed, otherwise there is no failure to
      // replay.
      ASSERT_TRUE(c.failure);
      // The recording service throws this exact failure from the next call, so the screen has to
      // translate a failure it did not create.
      service.failWithError = c.failure;
      const qsizetype before = notices().size();
      QFuture<void> action = c.run();
      ASSERT_TRUE(waitFor(action, 60000));
      ASSERT_TRUE(waitUntil([&] { return notices().size() > before; }, 60000)) << "no notice";
      // The path may be set off as outside text; the words around it are what is checked.
      QString shown = notices().last();
      // Removes the directional isolate marks around the path, so only the words are compared.
      shown.remove(QChar(0x2068)).remove(QChar(0x2069));
      const QString sentence = language == kEn ? c.englishSentence : c.germanSentence;
      // For the German delete case this expects "Löschen fehlgeschlagen: " followed by the German
      // refusal sentence with the notes file's path.
      EXPECT_EQ(shown, QString::fromUtf8(language == kEn ? c.english : c.german).arg(sentence));
    }
  }
  // Cleared after the last case, before TearDown destroys the screen.
  service.failWithError = nullptr;
}

// The overview's card labels with their values' units, its scope switch and its charts' titles
// and legend, in both languages. The subtree's sums all differ from the process's own values.
TEST(ShownOverviewTexts, CardsSwitchAndChartsInBothLanguages) {
  // The process's own values (3.5% CPU, 5 MB RSS, 2048 and 5120 B/s) all differ from the subtree's
  // sums set on the row below, so a card that shows its own value instead of the tree's fails.
  auto record = std::make_shared<ProcessRecord>();
  record->pid = 4101;
  record->startTimeUnixMs = 1700000004101;
  record->cpuUsage = 3.5;
  record->gpuUsage = 12.0;
  record->rssBytes = 5 * 1024 * 1024;
  record->networkInBytesPerSecond = 2048;
  record->networkOutBytesPerSecond = 5120;
  auto view = std::make_shared<ProcessInspectorView>();
  view->record = record;
  view->identity = record->identity();
  ProcessTreeRow row;
  row.identity = record->identity();
  row.record = record;
  row.treeCpuUsage = 45.0;
  row.treeGpuUsage = 22.0;
  // 11 * 1024 * 1024 bytes is expected as "11.0 MB", 6144 B/s as "6.0 KB/s" and 8192 B/s as "8.0
  // KB/s".
  row.treeRssBytes = 11 * 1024 * 1024;
  row.treeNetworkInBytesPerSecond = 6144;
  row.treeNetworkOutBytesPerSecond = 8192;
  // Three descendants; with them the tab is expected to choose the tree scope and to show the
  // descendants card.
  row.descendantCount = 3;
  OverviewTab tab;
  tab.resize(360, 900);
  tab.setData(view, row);
  // Asserted first, because every expected value below is a tree sum.
  ASSERT_EQ(tab.effectiveScope(), MetricScope::tree);

  using Get = std::function<QString()>;
  // Reads a card as "label = value", e.g. "CPU = 45%".
  const auto card = [](const InspectorMetricCard* shown) -> Get {
    return [shown] { return shown->labelText() + QStringLiteral(" = ") + shown->valueText(); };
  };
  const auto segment = [&tab](int i) -> Get {
    return [&tab, i] {
      const auto* scopeSwitch = qobject_cast<KsSegmentedButton*>(tab.scopeSwitch());
      return scopeSwitch && i < scopeSwitch->segments().size() ? scopeSwitch->segments()[i]->label()
                                                               : QStringLiteral("<none>");
    };
  };
  const auto chart = [](const MetricGraphRow* graph) -> Get {
    return [graph] { return graph->labelText() + QStringLiteral(" ") + graph->valueText(); };
  };
  struct Case {
    const char* place;
    Get text;
    const char* english;
    const char* german;
  };
  // The units and the decimal point stay the same in German; only words such as "NET IN" and
  // "DESCENDANTS" change.
  const Case cases[] = {
      {"card 1", card(tab.cards()[0]), "CPU = 45%", "CPU = 45%"},
      {"card 2", card(tab.cards()[1]), "RSS = 11.0 MB", "RSS = 11.0 MB"},
      {"card 3", card(tab.cards()[2]), "GPU = 22%", "GPU = 22%"},
      {"card 4", card(tab.cards()[3]), "NET IN = 6.0 KB/s", "NETZ EINGANG = 6.0 KB/s"},
      {"descendants card", card(tab.descendantsCard()), "DESCENDANTS = 3", "NACHKOMMEN = 3"},
      {"scope 1", segment(0), "Tree", "Baum"},
      {"scope 2", segment(1), "Process", "Prozess"},
      {"CPU chart", chart(tab.cpuGraph()), "CPU 45%", "CPU 45%"},
      {"RSS chart", chart(tab.rssGraph()), "RSS 11.0 MB", "RSS 11.0 MB"},
      {"GPU chart", chart(tab.gpuGraph()), "GPU 22%", "GPU 22%"},
      {"network chart", [&tab] { return tab.networkGraph()->labelText(); }, "Network", "Netzwerk"},
      {"network legend", [&tab] { return tab.networkGraph()->legendTexts().join(u'|'); },
       "Network Out 8.0 KB/s|Network In 6.0 KB/s",
       "Netzwerk Ausgang 8.0 KB/s|Netzwerk Eingang 6.0 KB/s"},
  };
  // English, German, English again, so the switch back to English is checked as well.
  for (AppLocalization language : {kEn, kDe, kEn}) {
    tab.setLocale(localeFor(language));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.place);
      EXPECT_EQ(c.text(), QString::fromUtf8(language == kEn ? c.english : c.german));
    }
    // The descendants card stays visible across every language switch.
    EXPECT_FALSE(tab.descendantsCard()->isHidden());
  }

  // Without a process the tab says so, in English in either language.
  tab.setData(ProcessInspectorView::empty(), std::nullopt);
  for (AppLocalization language : {kEn, kDe}) {
    tab.setLocale(localeFor(language));
    ASSERT_EQ(tab.currentWidget(), static_cast<QWidget*>(tab.stateTab()));
    EXPECT_EQ(tab.stateTab()->banner()->message(),
              QStringLiteral("Select a process to inspect it."));
  }
}

// Every sentence that states a count takes the singular for exactly one, in both languages.
TEST_F(ShownTextsTest, CountSentencesTakeTheSingularForOne) {
  // The toolbar's count of processes, with and without a poll held back by a freeze.
  struct Status {
    // The number of processes published and the count of polls held back, with the toolbar's
    // expected status line.
    int processes;
    std::int64_t queued;
    const char* english;
    const char* german;
  };
  // Zero takes the plural, exactly one the singular; a queued count is appended, e.g. "1 process -
  // queued 3".
  const Status statuses[] = {
      {0, 0, "0 processes", "0 Prozesse"},
      {1, 0, "1 process", "1 Prozess"},
      {2, 0, "2 processes", "2 Prozesse"},
      {1, 3, "1 process - queued 3", "1 Prozess - 3 in Warteschlange"},
      {2, 1, "2 processes - queued 1", "2 Prozesse - 1 in Warteschlange"},
  };
  // Saved snapshot files the listing cannot read: the first three are named, the rest counted.
  struct Unreadable {
    std::size_t files;
    const char* english;
    const char* german;
  };
  // Four unreadable files give three named notices and "1 more"; five give "2 more", in the
  // plural.
  const Unreadable unreadable[] = {
      {4, "1 more saved snapshot cannot be listed.",
       "1 weiterer gespeicherter Schnappschuss kann nicht aufgeführt werden."},
      {5, "2 more saved snapshots cannot be listed.",
       "2 weitere gespeicherte Schnappschüsse können nicht aufgeführt werden."},
  };
  for (AppLocalization language : {kEn, kDe}) {
    SCOPED_TRACE(static_cast<int>(language));
    speak(language);
    for (const Status& c : statuses) {
      auto view = makeTreeView(0);
      // A copy of the empty snapshot, so the shared empty instance is not changed; the same
      // records go into the view rows and the snapshot's process list.
      auto snapshot = std::make_shared<ProcessSnapshot>(*ProcessSnapshot::empty());
      for (int pid = 1; pid <= c.processes; ++pid) {
        view->rows.push_back(makeTreeRow({.pid = pid}));
        snapshot->processes.push_back(view->rows.back().record);
      }
      view->snapshot = snapshot;
      // The first two flags are on exactly when something is queued, and the third field carries
      // the queued count.
      view->treeLockState = {c.queued > 0, c.queued > 0, c.queued, false};
      service.publish(view);
      const QString expected = QString::fromUtf8(language == kEn ? c.english : c.german);
      // EXPECT rather than ASSERT, so a wrong text is reported with the text actually shown and
      // the remaining cases still run.
      EXPECT_TRUE(waitUntil([&] { return toolbar->statusText() == expected; }))
          << toolbar->statusText().toStdString() << " for " << c.english;
    }
    for (const Unreadable& c : unreadable) {
      auto files = std::make_shared<UnreadableSnapshotList>();
      for (std::size_t i = 0; i < c.files; ++i) {
        // Each unreadable file has its own numbered path and the same file error "E1".
        files->push_back({QStringLiteral("/s/snapshot-%1.kestrune-snapshot.json").arg(i),
                          std::make_exception_ptr(FileError(QStringLiteral("E1")))});
      }
      const qsizetype before = notices().size();
      // Setting the source makes the screen post its notices for the newly unreadable files.
      service.newlyUnreadableSnapshots().set(files);
      // Waits for four new notices, then checks there are exactly four, so a fifth notice also
      // fails.
      ASSERT_TRUE(waitUntil([&] { return notices().size() >= before + 4; }));
      EXPECT_EQ(notices().mid(before).size(), 4) << "three named files and the rest counted";
      EXPECT_EQ(notices().last(), QString::fromUtf8(language == kEn ? c.english : c.german));
    }
  }
}

// The thread summary's counts, one or many of each, in both languages; only macOS counts Mach
// system calls.
TEST(ShownDetailTexts, TaskSummaryCountsInBothLanguages) {
  // `withSyscalls` is off for the cases without Mach system calls, so their count of 7 must not
  // appear in the text.
  struct Case {
    std::int64_t threads;
    std::int64_t syscalls;
    bool withSyscalls;
    const char* english;
    const char* german;
  };
  // Zero takes the plural like two ("~0 threads"), and each count chooses its own form, e.g. one
  // thread with nine system calls.
  const Case cases[] = {
      {1, 7, false, "~1 thread", "~1 Thread"},
      {0, 7, false, "~0 threads", "~0 Threads"},
      {2, 7, false, "~2 threads", "~2 Threads"},
      {1, 1, true, "~1 thread · ~1 mach syscall", "~1 Thread · ~1 Mach-Systemaufruf"},
      {1, 9, true, "~1 thread · ~9 mach syscalls", "~1 Thread · ~9 Mach-Systemaufrufe"},
      {3, 1, true, "~3 threads · ~1 mach syscall", "~3 Threads · ~1 Mach-Systemaufruf"},
      {3, 9, true, "~3 threads · ~9 mach syscalls", "~3 Threads · ~9 Mach-Systemaufrufe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    // The summary is built from the case's two counts; the English and German texts are checked
    // against the same summary.
    const TaskSummaryInfo summary{c.threads, c.syscalls};
    EXPECT_EQ(taskSummaryText(summary, c.withSyscalls, kEn), QString::fromUtf8(c.english));
    EXPECT_EQ(taskSummaryText(summary, c.withSyscalls, kDe), QString::fromUtf8(c.german));
  }
}

// A socket's TCP state in both languages, in the socket list and in the open files' socket rows,
// whose description the core writes with the state's wire name last; the state the core sends
// stays as it is on the wire and in snapshots, and a name it did not list is shown as it came.
TEST(ShownDetailTexts, ConnectionStatesInBothLanguages) {
  struct State {
    const char* wire;
    const char* german;
  };
  // Each wire name with its German word; "bound" is not a listed name and is expected as it came
  // in both languages.
  const State states[] = {
      {"closed", "geschlossen"},
      {"listen", "lauscht"},
      {"syn_sent", "SYN gesendet"},
      {"syn_received", "SYN empfangen"},
      {"established", "verbunden"},
      {"close_wait", "wartet auf Schließen"},
      {"fin_wait_1", "FIN-Wartezustand 1"},
      {"closing", "wird geschlossen"},
      {"last_ack", "wartet auf letzte Bestätigung"},
      {"fin_wait_2", "FIN-Wartezustand 2"},
      {"time_wait", "Wartezeit nach Schließen"},
      {"unknown", "unbekannt"},
      {"bound", "bound"},
  };
  auto record = std::make_shared<ProcessRecord>();
  record->pid = 41;
  record->startTimeUnixMs = 1700000000041;
  auto detail = std::make_shared<ProcessDetail>();
  detail->identity = record->identity();
  std::vector<NetworkEndpointInfo> sockets;
  std::vector<FileDescriptorInfo> files;
  // Each state gets a local port and the next one as remote port, starting at 1000 and stepping by
  // two, so the fifth state, "established", uses 1008 → 1009, which the last check reads.
  int port = 1000;
  for (const State& state : states) {
    sockets.push_back({QStringLiteral("tcp4"), QStringLiteral("10.0.0.1"), port, false,
                       QStringLiteral("10.0.0.2"), port + 1, false,
                       QString::fromLatin1(state.wire)});
    // The file row's description ends with the state's wire name after the last " · ", as the core
    // writes it.
    files.push_back({port, QStringLiteral("socket"),
                     QStringLiteral("tcp/4 · 10.0.0.1:%1 → 10.0.0.2:%2 · %3")
                         .arg(QString::number(port), QString::number(port + 1),
                              QString::fromLatin1(state.wire))});
    port += 2;
  }
  // Only a socket's last part is its state: a unix socket's path that ends like one, a UDP
  // socket's state number and a file whose name ends like a state stay as they came.
  const std::vector<FileDescriptorInfo> untouched{
      {7, QStringLiteral("socket"), QStringLiteral("unix · /run/a · listen · —")},
      {8, QStringLiteral("socket"), QStringLiteral("udp/4 · 0.0.0.0:5353 → 0.0.0.0:0 · state=2")},
      {9, QStringLiteral("vnode"), QStringLiteral("/tmp/notes · listen")},
  };
  // The untouched rows follow the TCP rows, and the expected list keeps that order.
  files.insert(files.end(), untouched.begin(), untouched.end());
  detail->files = ProcessDetailAvailable<std::vector<FileDescriptorInfo>>{files};
  detail->sockets = ProcessDetailAvailable<std::vector<NetworkEndpointInfo>>{sockets};
  ProcessInspectorView view;
  view.record = record;
  view.identity = record->identity();
  view.processDetail = detail;
  for (AppLocalization language : {kEn, kDe}) {
    SCOPED_TRACE(static_cast<int>(language));
    QStringList shown;
    // Only row items are collected; other item kinds in the tab are skipped.
    for (const DetailItem& item : filesAndSocketsTabItems(view, language)) {
      if (const auto* row = std::get_if<DetailRowItem>(&item)) shown << row->value;
    }
    QStringList fileRows;
    QStringList socketRows;
    // The port counter is reset so the expected rows rebuild the same port pairs as the input.
    port = 1000;
    for (const State& state : states) {
      const QString shownState = QString::fromUtf8(language == kEn ? state.wire : state.german);
      fileRows << QStringLiteral("tcp/4 · 10.0.0.1:%1 → 10.0.0.2:%2 · %3")
                      .arg(QString::number(port), QString::number(port + 1), shownState);
      // The socket list shows each address between the directional isolate marks and uses "->"
      // between the ends, unlike the file rows' "→".
      socketRows << QStringLiteral("\u206810.0.0.1\u2069:%1 -> \u206810.0.0.2\u2069:%2 · %3")
                        .arg(QString::number(port), QString::number(port + 1), shownState);
      port += 2;
    }
    for (const FileDescriptorInfo& file : untouched) fileRows << file.description;
    // All file rows, the untouched ones included, come before the socket rows.
    EXPECT_EQ(shown, fileRows + socketRows);
  }
  // After both languages the input still holds the wire name, so translating for display leaves
  // the data unchanged.
  EXPECT_EQ(sockets[4].connectionState, QStringLiteral("established")) << "the record is kept";
  EXPECT_EQ(files[4].description,
            QStringLiteral("tcp/4 · 10.0.0.1:1008 → 10.0.0.2:1009 · established"))
      << "the record is kept";
}

// The words of the detail tabs that come from the system's own names, in both languages, and
// only words that are true on Linux.
TEST(ShownDetailTexts, StatesKindsAndSummaryInBothLanguages) {
  auto record = std::make_shared<ProcessRecord>();
  record->pid = 40;
  record->startTimeUnixMs = 1700000000040;
  auto detail = std::make_shared<ProcessDetail>();
  detail->identity = record->identity();
  ThreadInspectionInfo threads;
  // Five threads and no system calls, expected as "~5 threads".
  threads.taskSummary = TaskSummaryInfo{5, 0};
  const char* states[] = {"running", "stopped", "waiting", "uninterruptible", "halted"};
  // Thread ids 100 to 104, each at 1.0% CPU, one per state name.
  for (int i = 0; i < 5; ++i)
    threads.threads.push_back({100 + i, 1.0, false, QString::fromLatin1(states[i])});
  detail->threads = ProcessDetailAvailable<ThreadInspectionInfo>{threads};
  const char* kinds[] = {"vnode", "socket", "pipe", "pshm", "psem", "kqueue", "other"};
  std::vector<FileDescriptorInfo> files;
  for (int i = 0; i < 7; ++i)
    files.push_back({10 + i, QString::fromLatin1(kinds[i]), QStringLiteral("d%1").arg(i)});
  detail->files = ProcessDetailAvailable<std::vector<FileDescriptorInfo>>{files};
  // Sockets and security are present but empty, so the tabs have no rows from them until the
  // security cases set one.
  detail->sockets = ProcessDetailAvailable<std::vector<NetworkEndpointInfo>>{};
  detail->security = ProcessDetailAvailable<SecurityDetailInfo>{};
  ProcessInspectorView view;
  view.record = record;
  view.identity = record->identity();
  view.processDetail = detail;

  struct Language {
    AppLocalization language;
    const char* summary;
    const char* states[5];
    const char* kinds[7];
    const char* statuses[5];
    // The signature's and the architecture's rows, label and value.
    const char* signings[4];
    const char* architectures[2];
  };
  // The core names a signature "signed", "unsigned" or "unknown"; a name it did not list, and an
  // architecture's own name, stay as they came.
  const char* signings[] = {"signed", "unsigned", "unknown", "adhoc"};
  // With i % 2 the four signing cases alternate between the two architectures: "signed" with
  // "unknown", "unsigned" with "arm64", and so on.
  const char* architectures[] = {"unknown", "arm64"};
  const Language cases[] = {
      {kEn,
       "~5 threads",
       {"running", "stopped", "waiting", "uninterruptible", "halted"},
       {"file", "socket", "pipe", "shared memory", "semaphore", "epoll", "other"},
       {"running", "sleeping", "stopped", "zombie", "unknown"},
       {"Signing = signed", "Signing = unsigned", "Signing = unknown", "Signing = adhoc"},
       {"Architecture = unknown", "Architecture = arm64"}},
      {kDe,
       "~5 Threads",
       {"läuft", "angehalten", "wartet", "nicht unterbrechbar", "beendet"},
       {"Datei", "Socket", "Pipe", "gemeinsamer Speicher", "Semaphor", "epoll", "sonstige"},
       {"läuft", "schläft", "angehalten", "Zombie", "unbekannt"},
       {"Signatur = signiert", "Signatur = nicht signiert", "Signatur = unbekannt",
        "Signatur = adhoc"},
       {"Architektur = unbekannt", "Architektur = arm64"}},
  };
  // Reduces a tab to its row items as "label = value" strings, in the tab's order.
  const auto labels = [](const DetailItems& items) {
    QStringList found;
    for (const DetailItem& item : items) {
      if (const auto* row = std::get_if<DetailRowItem>(&item))
        found << row->label + " = " + row->value;
    }
    return found;
  };
  for (const Language& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    QStringList expected{
        QString::fromUtf8(c.language == kEn ? "Summary = " : "Zusammenfassung = ") +
        QString::fromUtf8(c.summary)};
    for (int i = 0; i < 5; ++i)
      expected << QStringLiteral("tid %1 = 1.0% · %2")
                      .arg(QString::number(100 + i), QString::fromUtf8(c.states[i]));
    EXPECT_EQ(labels(threadsTabItems(view, c.language)), expected);

    QStringList fileRows;
    for (int i = 0; i < 7; ++i)
      fileRows << QStringLiteral("%1 · %2 = d%3")
                      .arg(QString::number(10 + i), QString::fromUtf8(c.kinds[i]),
                           QString::number(i));
    EXPECT_EQ(labels(filesAndSocketsTabItems(view, c.language)), fileRows);

    const ProcessStatus statuses[] = {ProcessStatus::running, ProcessStatus::sleeping,
                                      ProcessStatus::stopped, ProcessStatus::zombie,
                                      ProcessStatus::unknown};
    for (int i = 0; i < 5; ++i) {
      // The view holds the same record pointer, so changing its status here is what the details
      // tab reads next.
      record->status = statuses[i];
      const QStringList rows = labels(detailsTabItems(view, false, c.language));
      EXPECT_TRUE(rows.contains(QStringLiteral("Status = ") + QString::fromUtf8(c.statuses[i])))
          << rows.join(u'|').toStdString();
      // No application bundle or bundle identifier exists on Linux: no rows for them.
      for (const QString& row : rows) {
        // No row may start with any of these words in either language.
        EXPECT_FALSE(row.startsWith(QStringLiteral("Application bundle")) ||
                     row.startsWith(QStringLiteral("Anwendungspaket")) ||
                     row.startsWith(QStringLiteral("Bundle")))
            << row.toStdString();
      }
    }

    for (int i = 0; i < 4; ++i) {
      SecurityDetailInfo security;
      security.signing = QString::fromLatin1(signings[i]);
      security.architecture = QString::fromLatin1(architectures[i % 2]);
      // The security detail is replaced for each case, so each call reads only that case's signing
      // and architecture.
      detail->security = ProcessDetailAvailable<SecurityDetailInfo>{security};
      const QStringList rows = labels(detailsTabItems(view, false, c.language));
      EXPECT_TRUE(rows.contains(QString::fromUtf8(c.signings[i]))) << rows.join(u'|').toStdString();
      EXPECT_TRUE(rows.contains(QString::fromUtf8(c.architectures[i % 2])))
          << rows.join(u'|').toStdString();
    }
    // Resets security to empty before the next language's pass.
    detail->security = ProcessDetailAvailable<SecurityDetailInfo>{};
  }
}

// The update check's failure sentence speaks the language of the window the framework is told.
TEST(ShownUpdateTexts, AFailedCheckIsToldInTheWindowsLanguage) {
  // A port that refuses: a server that is closed again at once.
  QTcpServer server;
  // The listening port is taken and the server closed again, so a connection to that port is
  // refused.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  const quint16 port = server.serverPort();
  server.close();
  // A feed that answers with a document that is not an appcast.
  QTcpServer feed;
  ASSERT_TRUE(feed.listen(QHostAddress::LocalHost));
  // Every connection gets a fixed HTTP 200 answer whose 30-byte body,
  // "<rss><channel></channel></rss>", is a feed channel with no items.
  QObject::connect(&feed, &QTcpServer::newConnection, &feed, [&feed] {
    while (QTcpSocket* socket = feed.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        // The request is drained without being read; the answer is written on the first data and
        // the connection closed.
        socket->readAll();
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: 30\r\n"
            "Connection: close\r\n\r\n<rss><channel></channel></rss>");
        socket->disconnectFromHost();
      });
    }
  });
  struct Case {
    QLocale locale;
    quint16 port;
    const char* prefix;
  };
  // The refused port checks the "could not be reached" sentence, the feed port the "names no
  // version" sentence, each in both locales.
  const Case cases[] = {
      {QLocale(QLocale::English), port, "The update feed could not be reached: "},
      {QLocale(QLocale::German), port, "Der Update-Feed war nicht erreichbar: "},
      {QLocale(QLocale::English), feed.serverPort(), "The update feed names no version."},
      {QLocale(QLocale::German), feed.serverPort(), "Der Update-Feed nennt keine Version."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::vector<runtime::UpdateCheckOutcome> outcomes;
    // A new framework for each case, reporting to its own outcome list; the locale source hands it
    // the case's locale.
    runtime::FeedUpdateFramework framework(
        QStringLiteral("1.0"),
        [&](const runtime::UpdateCheckOutcome& outcome) { outcomes.push_back(outcome); });
    framework.setLocaleSource([&] { return c.locale; });
    // The feed URL points at localhost on the case's port.
    await(framework.setFeedUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(c.port)));
    const QFuture<void> check = framework.checkForUpdates();
    // Up to 30 seconds for the check to finish.
    ASSERT_TRUE(waitUntil([&] { return check.isFinished(); }, 30000)) << "no answer in 30 s";
    // Each check reports exactly one outcome.
    ASSERT_EQ(outcomes.size(), 1u);
    // Only the start is compared, because the unreachable sentence goes on after its colon with
    // further text.
    EXPECT_TRUE(outcomes[0].message.startsWith(QString::fromUtf8(c.prefix)))
        << outcomes[0].message.toStdString();
    // The notice the app shows carries the failure's own text.
    EXPECT_EQ(QString::fromStdString(failureOf(check)), outcomes[0].message);
  }
}

}  // namespace
}  // namespace kestrune::app
