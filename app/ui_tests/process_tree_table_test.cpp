#include "app/screens/process_explorer_screen/table/process_tree_table.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <iostream>

#include "app/components/ks_button.h"
#include "app/components/ks_icon_button.h"
#include "app/components/ks_search_field.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/column_definitions.h"
#include "app/screens/process_explorer_screen/table/pinned_process_strip.h"
#include "app/screens/process_explorer_screen/table/process_row_menu.h"
#include "app/screens/process_explorer_screen/table/process_table_header.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/screens/process_explorer_screen/table/table_key_handler.h"
#include "app/screens/process_explorer_screen/table/tree_search_overlay.h"
#include "app/tests/frame_meter.h"
#include "app/tests/process_service_test_support.h"
#include "app/theme/fonts.h"
#include "app/theme/theme_context.h"
#include "app/utils/bounded_text.h"
#include "explorer_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

// The table on a recording process service and real settings in a temporary file, shown
// offscreen at a fixed size.
class ProcessTreeTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    settingsService = settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
    table = std::make_unique<ProcessTreeTable>(service, *settingsService);
    // The key handler and the header, as the screen installs them.
    new TableKeyHandler(*table);
    table->tableView()->installHeader(new ProcessTableHeader(*table));
    table->setLocale(localeFor(AppLocalization::english));
    table->resize(1100, 600);
    EXPECT_TRUE(showActive(*table)) << "the window did not become active";
  }

  void show(std::shared_ptr<ProcessTreeView> view,
            AppSettingsPtr settings = AppSettings::builtIn()) {
    service.publish(view);
    table->setState(view, std::move(settings));
    QCoreApplication::processEvents();
  }

  ProcessTreeTableView& view() { return *table->tableView(); }
  QScrollBar& bar() { return *view().verticalScrollBar(); }

  // The centre of `part` of the name cell of row `row`, in viewport coordinates.
  QPoint namePoint(int row, QRectF NameCellLayout::*part) {
    const QRect cell = view().visualRect(view().model()->index(row, 0));
    const NameCellLayout layout =
        ProcessRowDelegate::nameCellLayoutFor(QRectF(cell), *view().tableModel().rowAt(row));
    return (layout.*part).center().toPoint();
  }

  QTemporaryDir directory;
  RecordingProcessService service;
  std::shared_ptr<SettingsServiceImpl> settingsService;
  std::unique_ptr<ProcessTreeTable> table;
};

TEST_F(ProcessTreeTableTest, EmptyTextReplacesTheTableAndReportsNoHover) {
  show(makeTreeView(0));
  EXPECT_FALSE(table->showsTable());
  EXPECT_EQ(table->emptyText()->text(), "No processes match the current filter.");
  EXPECT_EQ(table->emptyText()->textFormat(), Qt::PlainText);
  table->setLocale(localeFor(AppLocalization::german));
  QCoreApplication::processEvents();
  EXPECT_EQ(table->emptyText()->text(), "Keine Prozesse entsprechen dem aktuellen Filter.");

  show(makeTreeView(3));
  ASSERT_TRUE(table->showsTable());
  QTest::mouseMove(view().viewport(), QPoint(50, 10));
  QTRY_VERIFY_WITH_TIMEOUT(service.allCalls.contains("setTreeHovering true"),
                           testing::liveDeadlineMs());
  service.allCalls.clear();
  show(makeTreeView(0));
  EXPECT_EQ(service.allCalls.count("setTreeHovering false"), 1);
}

// Names are outside text: a letter under a million combining marks, or forty million letters,
// are drawn from a bounded prefix in the cells, the pinned chips and the initials, so a frame
// with them takes about as long as one with short names.
TEST_F(ProcessTreeTableTest, HugeNamesPaintFromABoundedPrefix) {
  const QString marks = QStringLiteral("a") + QString(1'000'000, QChar(0x0301));
  const QString letters(40'000'000, u'n');
  auto tree = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  tree->rows = {makeTreeRow({.pid = 1, .name = marks, .matched = {QStringLiteral("name")}}),
                makeTreeRow({.pid = 2, .name = letters}), makeTreeRow({.pid = 3})};
  tree->treeSearch = QStringLiteral("n");
  tree->selectedIdentity = fixtureIdentity(2);
  tree->pinnedIdentities = {fixtureIdentity(1), fixtureIdentity(2)};
  show(tree);
  ASSERT_EQ(table->pinnedStrip()->chips().size(), 2);

  // Timed without the thread's waits for a processor, which a busy machine makes as long as it
  // likes.
  const ThreadStopwatch painting;
  const QImage picture = table->grab().toImage();
  const double elapsed = painting.ownMs();
  ASSERT_FALSE(picture.isNull());
  std::cout << "[ figures ] table frame with huge names: " << elapsed << " ms of its own, "
            << painting.wallMs() << " ms in all\n";
  // Laying the whole names out took minutes; the bounded prefix takes milliseconds. The bound is
  // loose so that a slow processor (or a sanitizer build) passes.
  EXPECT_LT(elapsed, 3000);
  const QString shown =
      view().model()->data(view().model()->index(1, 0), Qt::DisplayRole).toString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026")));
  EXPECT_LE(shown.size(), kShownNameClusters + 1);
}

TEST_F(ProcessTreeTableTest, PinnedStripHasAChipPerVisiblePinnedRow) {
  auto view = makeTreeView(5);
  view->pinnedIdentities = {fixtureIdentity(4), fixtureIdentity(2), fixtureIdentity(99)};
  show(view);
  PinnedProcessStrip& strip = *table->pinnedStrip();
  ASSERT_TRUE(strip.isVisible());
  ASSERT_EQ(strip.chips().size(), 2);
  EXPECT_EQ(strip.chips()[0]->label(), "proc2");
  EXPECT_EQ(strip.chips()[1]->label(), "proc4");

  show(view, AppSettings::builtIn()->copyWith({.privacyMode = true}));
  EXPECT_EQ(strip.chips()[1]->label(), "Process 4");

  // A chip click selects its row and gives the table the keyboard focus; only the two chips whose
  // selection flipped are told.
  const int before = strip.selection().applyCount();
  QTest::mouseClick(strip.chips()[1], Qt::LeftButton);
  EXPECT_TRUE(service.calls.contains("selectProcess 4"));
  EXPECT_EQ(strip.selection().applyCount(), before + 1);
  QTRY_VERIFY_WITH_TIMEOUT(table->tableView()->hasFocus(), testing::liveDeadlineMs());
  QTest::mouseClick(strip.chips()[0], Qt::LeftButton);
  EXPECT_EQ(strip.selection().applyCount(), before + 3);

  view->pinnedIdentities = {fixtureIdentity(99)};
  show(view);
  EXPECT_FALSE(strip.isVisible());
}

// More pins than the band can hold: every chip keeps its whole (bounded) name and the band scrolls
// sideways, by the wheel in either direction, by a trackpad's swipe and to the chip that takes
// keyboard focus.
TEST_F(ProcessTreeTableTest, PinnedStripScrollsInsteadOfSqueezingItsChips) {
  auto tree = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  QStringList names;
  for (int pid = 1; pid <= 14; ++pid) {
    // Names of different lengths; one longer than a shown name may be.
    names << (pid == 9 ? QString(kShownNameClusters + 40, u'w')
                       : QStringLiteral("kworker/%1:%2-events").arg(pid).arg(QString(pid, u'x')));
    tree->rows.push_back(makeTreeRow({.pid = pid, .name = names.back()}));
    tree->pinnedIdentities.insert(fixtureIdentity(pid));
  }
  show(tree);
  PinnedProcessStrip& strip = *table->pinnedStrip();
  const QList<KsChip*> chips = strip.chips();
  ASSERT_EQ(chips.size(), 14);
  for (int i = 0; i < chips.size(); ++i) {
    SCOPED_TRACE(i);
    const QString shown = i == 8 ? boundedText(names[i], kShownNameClusters) : names[i];
    EXPECT_EQ(chips[i]->label(), shown);
    EXPECT_GE(chips[i]->width(), chips[i]->sizeHint().width()) << "room for the whole label";
  }
  EXPECT_TRUE(chips[8]->label().endsWith(QStringLiteral("\u2026")));

  QScrollArea& area = *strip.scrollArea();
  QScrollBar& sideways = *area.horizontalScrollBar();
  ASSERT_GT(sideways.maximum(), 0) << "the chips are wider than the band";
  EXPECT_EQ(sideways.value(), 0);
  const auto wheel = [&](QPoint angle, QPoint pixels = QPoint()) {
    const QPointF at(40, 16);
    QWheelEvent event(at, area.viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(area.viewport(), &event);
  };
  wheel(QPoint(0, -120));  // a plain mouse's wheel turned down
  const int down = sideways.value();
  EXPECT_GT(down, 0);
  wheel(QPoint(-120, 0));  // a sideways wheel
  EXPECT_GT(sideways.value(), down);
  wheel(QPoint(0, 240));
  wheel(QPoint(120, 0));
  EXPECT_EQ(sideways.value(), 0);
  // A trackpad's sideways swipe comes in pixels with no angle: the chips follow it pixel for pixel,
  // along the swipe's larger axis.
  ASSERT_GT(sideways.maximum(), 100);
  wheel(QPoint(), QPoint(-45, 0));
  EXPECT_EQ(sideways.value(), 45);
  wheel(QPoint(), QPoint(-30, 4));
  EXPECT_EQ(sideways.value(), 75);
  wheel(QPoint(), QPoint(75, -2));
  EXPECT_EQ(sideways.value(), 0);

  // As much of the chip as the band can show is shown (all of it, unless it is wider).
  const auto inView = [&](const KsChip* chip) {
    const QRect shownAt(chip->mapTo(area.viewport(), QPoint(0, 0)), chip->size());
    const QRect band = area.viewport()->rect();
    return band.intersected(shownAt).width() == std::min(shownAt.width(), band.width());
  };
  ASSERT_FALSE(inView(chips.last()));
  chips.last()->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(inView(chips.last()));
  // Back through the chips by keyboard; each one that takes focus is in view.
  for (qsizetype i = chips.size() - 2; i >= 0; --i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), chips[i]) << i;
    EXPECT_TRUE(inView(chips[i])) << i;
  }
  EXPECT_EQ(sideways.value(), 0);
}

TEST_F(ProcessTreeTableTest, RevealScrollsTheLeastAmountAndOnlyWhenNeeded) {
  QSignalSpy revealed(&view(), &ProcessTreeTableView::revealed);
  show(makeTreeView(300));
  const int viewport = view().viewport()->height();
  ASSERT_GT(viewport, 0);

  show(makeTreeView(300, 200));  // the 200th row (index 199)
  QTRY_COMPARE_WITH_TIMEOUT(bar().value(), 200 * 37 - viewport, testing::liveDeadlineMs());
  EXPECT_GT(service.interactionMarks, 0);  // the table's own reveal holds the order too

  show(makeTreeView(300, 1));
  QTRY_COMPARE_WITH_TIMEOUT(bar().value(), 0, testing::liveDeadlineMs());

  revealed.clear();
  show(makeTreeView(300, 5));
  ASSERT_TRUE(runQueuedWork());  // the reveal the new selection asked for
  EXPECT_EQ(revealed.count(), 0);
  EXPECT_EQ(bar().value(), 0);
}

TEST_F(ProcessTreeTableTest, OnlyUserScrollingMarksAnInteraction) {
  show(makeTreeView(300));
  bar().setValue(bar().maximum());
  service.interactionMarks = 0;
  show(makeTreeView(10));  // the rows shrink while scrolled: the view clamps, the user did nothing
  QCoreApplication::processEvents();
  EXPECT_EQ(bar().value(), 0);
  EXPECT_EQ(service.interactionMarks, 0);

  show(makeTreeView(300));
  bar().triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(service.interactionMarks, 1);
  QWheelEvent wheel(QPointF(40, 40), view().viewport()->mapToGlobal(QPointF(40, 40)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view().viewport(), &wheel);
  EXPECT_EQ(service.interactionMarks, 2);
  QTest::keyClick(&view(), Qt::Key_PageDown);
  EXPECT_EQ(service.interactionMarks, 3);
}

TEST_F(ProcessTreeTableTest, PressSelectsAndTheNameCellsButtonsAct) {
  auto view = makeTreeView(0);
  view->rows.push_back(makeTreeRow({.pid = 1, .hasChildren = true, .descendants = 2}));
  view->rows.push_back(makeTreeRow({.pid = 2, .depth = 1}));
  view->rows.push_back(
      makeTreeRow({.pid = 3, .depth = 1, .marker = ProcessChangeMarker::terminated}));
  show(view);
  QWidget* viewport = this->view().viewport();

  QTest::mouseClick(viewport, Qt::LeftButton, {}, namePoint(0, &NameCellLayout::expander));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, namePoint(1, &NameCellLayout::pin));
  EXPECT_EQ(service.calls, QStringList({"selectProcess 1", "toggleExpansion 1", "selectProcess 2",
                                        "togglePin 2"}));

  service.calls.clear();
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, namePoint(1, &NameCellLayout::text));
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, namePoint(2, &NameCellLayout::text));
  EXPECT_TRUE(service.calls.contains("focusSubtree 2"));
  EXPECT_FALSE(service.calls.contains("focusSubtree 3"));  // a ghost row cannot be focused

  // A secondary press does nothing by itself; the context-menu event the platform sends after it
  // selects the row and asks for its menu.
  QSignalSpy menus(&this->view(), &ProcessTreeTableView::rowMenuRequested);
  service.calls.clear();
  const QPoint name = namePoint(0, &NameCellLayout::text);
  QTest::mouseClick(viewport, Qt::RightButton, {}, name);
  EXPECT_TRUE(service.calls.isEmpty());
  QContextMenuEvent click(QContextMenuEvent::Mouse, name, viewport->mapToGlobal(name));
  QCoreApplication::sendEvent(viewport, &click);
  EXPECT_EQ(service.calls, QStringList({"selectProcess 1"}));
  ASSERT_EQ(menus.count(), 1);
  EXPECT_EQ(menus[0][0].value<ProcessIdentity>(), fixtureIdentity(1));
  EXPECT_EQ(menus[0][1].toPoint(), viewport->mapToGlobal(name));
}

// The Menu key (a context-menu event from the keyboard) and Shift+F10 open the selected row's menu
// below its name wherever the pointer is; without a selected row nothing opens.
TEST_F(ProcessTreeTableTest, MenuKeyAndShiftF10OpenTheSelectedRowsMenu) {
  QSignalSpy menus(&view(), &ProcessTreeTableView::rowMenuRequested);
  show(makeTreeView(40));
  view().setFocus();
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(-1000, -1000));
  QCoreApplication::sendEvent(&view(), &key);
  QTest::keyClick(&view(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(menus.count(), 0);

  show(makeTreeView(40, 30));  // row 30 lies below the viewport until revealed
  QTRY_VERIFY_WITH_TIMEOUT(view().isRowInView(fixtureIdentity(30)), testing::liveDeadlineMs());
  bar().setValue(0);
  const struct {
    const char* label;
    std::function<void()> press;
  } cases[] = {
      {"Menu key",
       [&] {
         QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(-1000, -1000));
         QCoreApplication::sendEvent(&view(), &menuKey);
       }},
      {"Shift+F10", [&] { QTest::keyClick(&view(), Qt::Key_F10, Qt::ShiftModifier); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    menus.clear();
    service.calls.clear();
    bar().setValue(0);
    c.press();
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus[0][0].value<ProcessIdentity>(), fixtureIdentity(30));
    // The row was brought into view and the menu opens on it, not at the pointer.
    EXPECT_TRUE(view().isRowInView(fixtureIdentity(30)));
    const QRect row = view().visualRect(view().model()->index(29, 0));
    const QPoint at = view().viewport()->mapFromGlobal(menus[0][1].toPoint());
    EXPECT_TRUE(row.contains(at)) << at.x() << ',' << at.y();
    EXPECT_TRUE(service.calls.isEmpty());  // the row already is the selected one
  }
  // F10 alone or with another modifier is not the menu.
  menus.clear();
  QTest::keyClick(&view(), Qt::Key_F10);
  QTest::keyClick(&view(), Qt::Key_F10, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(menus.count(), 0);
}

// A menu from the keyboard opens beside the selected row it acts on: below it where there is room,
// above it where the screen ends below, never over it and never beside another row.
TEST_F(ProcessTreeTableTest, AKeyboardMenuOpensBesideTheSelectedRow) {
  installProcessRowMenu(*table);
  const QRect area = table->screen()->availableGeometry();
  table->resize(std::min(area.width(), 900), std::min(area.height() - 20, 560));
  table->move(area.left(), area.bottom() + 1 - table->frameGeometry().height());
  QCoreApplication::processEvents();
  const struct {
    const char* label;
    std::int64_t selected;
    bool above;
  } cases[] = {
      {"near the top: below the row", 2, false},
      {"scrolled away, revealed at the bottom: above the row", 38, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    show(makeTreeView(40, c.selected));
    QTRY_VERIFY_WITH_TIMEOUT(view().isRowInView(fixtureIdentity(c.selected)),
                             testing::liveDeadlineMs());
    bar().setValue(0);
    QCoreApplication::processEvents();
    view().setFocus();
    QTest::keyClick(&view(), Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      return menu != nullptr && menu->isVisible();
    })) << "no menu";
    ASSERT_TRUE(view().isRowInView(fixtureIdentity(c.selected)));
    const QRect cell =
        view().visualRect(view().model()->index(static_cast<int>(c.selected) - 1, 0));
    const QRect row(view().viewport()->mapToGlobal(cell.topLeft()), cell.size());
    const QRect shown = menu->geometry();
    // The anchor is the row's bottom line, which the menu may share.
    EXPECT_LE(shown.intersected(row).height(), 1)
        << "the menu covers its row: menu " << shown.top() << ".." << shown.bottom() << ", row "
        << row.top() << ".." << row.bottom() << ", screen to " << area.bottom();
    if (c.above) {
      EXPECT_LE(std::abs(shown.bottom() + 1 - row.top()), 1) << shown.bottom() << " " << row.top();
    } else {
      EXPECT_LE(std::abs(shown.top() - (row.bottom() + 1)), 1)
          << shown.top() << " " << row.bottom();
    }
    menu->close();
    QCoreApplication::processEvents();
  }
}

// Rows that come and go keep a selected row the user can see in view, and leave the view alone
// when the user scrolled away from it; a new selection is always brought into view.
TEST_F(ProcessTreeTableTest, ARowCountChangeRevealsOnlyASelectionThatWasInView) {
  // 300 rows, pids 1..300; `above` new rows (pids 1001...) inserted at the top.
  auto withNewRowsAbove = [](int above, std::int64_t selected) {
    auto view = makeTreeView(0);
    for (int i = 0; i < above; ++i) view->rows.push_back(makeTreeRow({.pid = 1001 + i}));
    for (int i = 1; i <= 300; ++i) view->rows.push_back(makeTreeRow({.pid = i}));
    view->selectedIdentity = fixtureIdentity(selected);
    return view;
  };
  auto settle = [] {
    for (int i = 0; i < 6; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  };
  show(withNewRowsAbove(0, 1));
  settle();
  const int viewport = view().viewport()->height();
  ASSERT_GT(viewport, 3 * 37);
  const int lastShown = viewport / 37;  // the last row wholly shown at offset 0 (1-based pid)
  const struct {
    const char* label;
    std::int64_t selected;
    int scrolledTo;
    bool inViewAfter;
  } cases[] = {
      {"shown at the bottom: follows its row down", lastShown, 0, true},
      {"shown at the top: stays shown", 2, 0, true},
      {"scrolled down past it", 2, 100 * 37, false},
      {"scrolled up away from it", 250, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    show(withNewRowsAbove(0, c.selected));
    settle();
    bar().setValue(c.scrolledTo);  // the user scrolls
    settle();
    const int before = bar().value();
    show(withNewRowsAbove(5, c.selected));
    settle();
    EXPECT_EQ(view().isRowInView(fixtureIdentity(c.selected)), c.inViewAfter);
    if (!c.inViewAfter) {
      EXPECT_EQ(bar().value(), before);
    }
    show(withNewRowsAbove(2, c.selected));  // and some go again
    settle();
    EXPECT_EQ(view().isRowInView(fixtureIdentity(c.selected)), c.inViewAfter);
    if (!c.inViewAfter) {
      EXPECT_EQ(bar().value(), before);
    }
  }

  // A new selection is revealed wherever the user scrolled.
  bar().setValue(100 * 37);
  settle();
  show(withNewRowsAbove(2, 3));
  QTRY_VERIFY_WITH_TIMEOUT(view().isRowInView(fixtureIdentity(3)), testing::liveDeadlineMs());
}

TEST_F(ProcessTreeTableTest, HoverFollowsTheRowNotTheCell) {
  show(makeTreeView(5));
  QWidget* viewport = view().viewport();
  QTest::mouseMove(viewport, QPoint(30, 37 + 10));
  EXPECT_EQ(view().hoveredIdentity(), fixtureIdentity(2));
  QTest::mouseMove(viewport, QPoint(600, 37 + 20));
  EXPECT_EQ(view().hoveredIdentity(), fixtureIdentity(2));
  QTest::mouseMove(viewport, QPoint(600, 3 * 37 + 20));
  EXPECT_EQ(view().hoveredIdentity(), fixtureIdentity(4));
}

TEST_F(ProcessTreeTableTest, ColumnWidthsFlexTheNameAndStoreDraggedWidths) {
  show(makeTreeView(3));
  QHeaderView& header = *view().horizontalHeader();
  EXPECT_EQ(header.sectionSize(0), 440);  // room enough: the widest flexible width
  EXPECT_EQ(header.sectionSize(1), 86);
  table->resize(300, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(header.sectionSize(0), 360);

  // The name column after pid: R is the viewport less the pid column.
  table->resize(500, 600);
  show(makeTreeView(3),
       AppSettings::builtIn()->copyWith({.visibleColumns = QStringList{"pid", "name"}}));
  EXPECT_EQ(header.sectionSize(0), 86);
  EXPECT_EQ(header.sectionSize(1), std::clamp(view().viewport()->width() - 86, 360, 440));

  service.interactionMarks = 0;
  header.resizeSection(0, 10);  // as a drag on the header would
  EXPECT_EQ(service.interactionMarks, 1);
  const ColumnWidths& stored = settingsService->settings().value()->columnWidths;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].columnId, "pid");
  EXPECT_EQ(stored[0].width, 52);
}

// A dragged header stays on the header's line however far the pointer wanders into the rows; the
// column lands before the header under the pointer's x.
TEST_F(ProcessTreeTableTest, ADraggedHeaderMovesAlongTheHeaderLineOnly) {
  const auto columns = [&] { return settingsService->settings().value()->visibleColumns; };
  show(makeTreeView(20),
       AppSettings::builtIn()->copyWith({.visibleColumns = QStringList{"name", "pid", "cpu"}}));
  auto* header = dynamic_cast<ProcessTableHeader*>(view().horizontalHeader());
  ASSERT_NE(header, nullptr);
  QWidget* strip = header->viewport();
  const auto centre = [&](int logical) {
    return QPoint(header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2,
                  header->height() / 2);
  };
  const QPoint grab = centre(2) + QPoint(-10, 0);  // "cpu", grabbed left of its middle
  QTest::mousePress(strip, Qt::LeftButton, {}, grab);
  const QPoint firstStep = grab + QPoint(-30, 0);
  QTest::mouseMove(strip, firstStep);
  QWidget* image = header->dragFeedback();
  ASSERT_NE(image, nullptr) << "no drag started";
  EXPECT_EQ(header->draggedColumnId(), "cpu");
  const QRect band(strip->mapTo(table->window(), QPoint(0, 0)), strip->size());
  const QPoint start = image->pos();
  // The plate's top on the header's top; its shadow reaches a few pixels past it.
  EXPECT_LE(std::abs(image->y() - band.top()), 6) << image->y() << " " << band.top();

  // Down into the rows and left over the name column: the image moves left, never down.
  const QPoint over = QPoint(centre(0).x(), header->height() + 300);
  QTest::mouseMove(strip, over);
  EXPECT_EQ(image->pos().y(), start.y()) << "the image followed the pointer down";
  EXPECT_EQ(image->pos().x() - start.x(), over.x() - firstStep.x());
  EXPECT_EQ(header->dropTargetColumnId(), "name");
  QTest::mouseRelease(strip, Qt::LeftButton, {}, over);
  EXPECT_EQ(header->dragFeedback(), nullptr);
  EXPECT_TRUE(header->draggedColumnId().isEmpty());
  EXPECT_TRUE(waitUntil([&] {
    return columns() == QStringList({"cpu", "name", "pid"});
  })) << columns().join(u',').toStdString();
}

// The column menu holds the pointer while it is open; once it closes, the cell under the pointer is
// lit and the one lit before it is not.
TEST_F(ProcessTreeTableTest, AHeaderCellDoesNotStayLitAfterTheColumnMenu) {
  show(makeTreeView(3),
       AppSettings::builtIn()->copyWith({.visibleColumns = QStringList{"name", "pid", "cpu"}}));
  auto* header = dynamic_cast<ProcessTableHeader*>(view().horizontalHeader());
  ASSERT_NE(header, nullptr);
  QWidget* strip = header->viewport();
  const QPoint onPid(header->sectionViewportPosition(1) + header->sectionSize(1) / 2,
                     header->height() / 2);
  QCursor::setPos(strip->mapToGlobal(onPid));
  QTest::mouseMove(strip, onPid);
  ASSERT_TRUE(waitUntil([&] { return header->hoverLevel(1) == 1.0; })) << "the cell never lit";
  QTest::mousePress(strip, Qt::RightButton, {}, onPid);
  QMenu* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu != nullptr;
  })) << "no column menu";
  // The pointer moves over the menu onto the cpu cell, then the menu closes: the cpu cell lights,
  // the pid cell goes dark.
  const QPoint onCpu(header->sectionViewportPosition(2) + header->sectionSize(2) / 2,
                     header->height() / 2);
  QCursor::setPos(strip->mapToGlobal(onCpu));
  menu->close();
  EXPECT_TRUE(waitUntil([&] { return header->hoverLevel(1) == 0.0; }))
      << "still lit: " << header->hoverLevel(1);
  EXPECT_TRUE(waitUntil([&] { return header->hoverLevel(2) == 1.0; }))
      << "the cell under the pointer: " << header->hoverLevel(2);
}

// Whether `c` is mostly blue, as the accent is (labels and dividers are grey).
bool isAccentInk(const QColor& c) {
  return c.blue() - c.red() > 60 && c.blue() - c.green() > 40;
}

// Accent pixels of `image` inside `area` in its upper and lower half.
std::pair<int, int> accentHalves(const QImage& image, const QRect& area) {
  int top = -1;
  int bottom = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!isAccentInk(image.pixelColor(x, y))) continue;
      if (top < 0) top = y;
      bottom = y;
    }
  }
  if (top < 0) return {0, 0};
  const double middle = (top + bottom) / 2.0;
  int upper = 0;
  int lower = 0;
  for (int y = top; y <= bottom; ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!isAccentInk(image.pixelColor(x, y))) continue;
      (y < middle ? upper : lower) += 1;
    }
  }
  return {upper, lower};
}

TEST_F(ProcessTreeTableTest, HeaderClickSortsAndTheArrowPointsTheSortWay) {
  auto view = makeTreeView(3);
  view->sortColumn = ProcessSortColumn::cpu;
  view->sortDirection = ProcessSortDirection::ascending;
  show(view,
       AppSettings::builtIn()->copyWith({.visibleColumns = QStringList{"name", "pid", "cpu"}}));
  auto* header = dynamic_cast<ProcessTableHeader*>(this->view().horizontalHeader());
  ASSERT_NE(header, nullptr);
  auto section = [&](int logical) {
    return QRect(header->sectionViewportPosition(logical), 0, header->sectionSize(logical),
                 header->height());
  };
  // The arrow's head is its wide end: up for ascending.
  auto arrowHalves = [&] {
    const QImage image = header->viewport()->grab().toImage();
    return accentHalves(image, section(2).adjusted(0, 2, -1, -2));
  };
  auto pointsUp = [&] {
    const auto [upper, lower] = arrowHalves();
    return upper > lower + 5;
  };
  auto pointsDown = [&] {
    const auto [upper, lower] = arrowHalves();
    return lower > upper + 5;
  };
  EXPECT_TRUE(waitUntil(pointsUp)) << "ascending points up";
  // Unsorted columns show no arrow.
  EXPECT_EQ(accentHalves(header->viewport()->grab().toImage(), section(1)), std::make_pair(0, 0));

  auto descending = std::make_shared<ProcessTreeView>(*view);
  descending->sortDirection = ProcessSortDirection::descending;
  show(descending,
       AppSettings::builtIn()->copyWith({.visibleColumns = QStringList{"name", "pid", "cpu"}}));
  // The arrow turns over a short transition; it ends pointing down.
  EXPECT_TRUE(waitUntil(pointsDown)) << "descending points down";

  // A click on a label sorts by its column; the resize strip at its right edge does not.
  service.calls.clear();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, section(1).center());
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(section(2).right() - 2, section(2).center().y()));
  EXPECT_EQ(service.calls, QStringList({"sortBy " + valueName(ProcessSortColumn::pid)}));
}

TEST_F(ProcessTreeTableTest, HeaderHoverPlateFadesInAndOut) {
  show(makeTreeView(3),
       AppSettings::builtIn()->copyWith({.visibleColumns = QStringList{"name", "pid"}}));
  auto* header = dynamic_cast<ProcessTableHeader*>(view().horizontalHeader());
  ASSERT_NE(header, nullptr);
  const QPoint pid(header->sectionViewportPosition(1) + 20, header->height() / 2);
  QTest::mouseMove(header->viewport(), pid);
  // The plate starts from nothing and reaches full strength over the transition.
  EXPECT_LT(header->hoverLevel(1), 1.0);
  EXPECT_TRUE(waitUntil([&] { return header->hoverLevel(1) == 1.0; }));
  QTest::mouseMove(header->viewport(), QPoint(20, header->height() / 2));
  EXPECT_GT(header->hoverLevel(1), 0.0);
  EXPECT_TRUE(
      waitUntil([&] { return header->hoverLevel(1) == 0.0 && header->hoverLevel(0) == 1.0; }));
}

// The width from the first to the last pixel column of `area` holding label ink.
int labelInkWidth(const QImage& image, const QRect& area, const QColor& background) {
  int first = -1;
  int last = -1;
  for (int x = area.left(); x <= area.right(); ++x) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) >
          60) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

TEST_F(ProcessTreeTableTest, GermanHeaderLabelsAreCutOnlyWhereTheColumnIsTooNarrow) {
  registerKestruneFonts();
  table->setLocale(localeFor(AppLocalization::german));
  table->resize(2200, 400);
  auto settings = AppSettings::builtIn()->copyWith({.visibleColumns = defaultVisibleColumnIds()});
  show(makeTreeView(2), settings);
  auto* header = dynamic_cast<ProcessTableHeader*>(view().horizontalHeader());
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(waitUntil([&] { return header->count() == 15; }));
  const QImage image = header->viewport()->grab().toImage();
  const KestrunePalette& p = paletteFor(table.get());
  const TextStyle style = KestruneType::ui(p.textMuted, 11, 600);
  int cut = 0;
  for (int logical = 1; logical < header->count(); ++logical) {
    const QString label = columnLabel(AppLocalization::german, header->columnIdAt(logical));
    SCOPED_TRACE(label.toStdString());
    // The same label drawn whole, alone.
    QImage whole(200, header->height(), QImage::Format_ARGB32);
    whole.fill(p.raisedSurface);
    {
      QPainter painter(&whole);
      paintStyledText(painter, QRectF(10, 0, 180, header->height()),
                      Qt::AlignLeft | Qt::AlignVCenter, label, style);
    }
    const int fullWidth = labelInkWidth(whole, whole.rect(), p.raisedSurface);
    const int section = header->sectionSize(logical);
    const QRect cell(header->sectionViewportPosition(logical) + 1, 2, section - 3,
                     header->height() - 4);
    const int shown = labelInkWidth(image, cell, p.raisedSurface);
    // The plate leaves 8 pixels on either side of the label.
    if (styledTextWidth(style, label) <= section - 16) {
      EXPECT_NEAR(shown, fullWidth, 1) << "drawn whole";
    } else {
      ++cut;
      EXPECT_LT(shown, fullWidth - 2) << "cut";
      EXPECT_LE(shown, section - 16);
    }
  }
  EXPECT_EQ(cut, 1) << "only Baum-Netz Eingang is wider than its column allows";
}

TEST_F(ProcessTreeTableTest, ArrowKeysMoveAndOpenTheTree) {
  show(makeTreeView(3, 2));
  view().setFocus();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* call;
  } cases[] = {
      {Qt::Key_Down, Qt::NoModifier, "selectNextVisible"},
      {Qt::Key_Down, Qt::ShiftModifier, "selectNextVisible"},
      {Qt::Key_Up, Qt::NoModifier, "selectPreviousVisible"},
      {Qt::Key_Right, Qt::NoModifier, "expandSelected"},
      {Qt::Key_Left, Qt::NoModifier, "collapseSelected"},
      {Qt::Key_Right, Qt::AltModifier, "expandSelectedSubtree"},
      {Qt::Key_Left, Qt::AltModifier, "collapseSelectedSubtree"},
      {Qt::Key_Return, Qt::ShiftModifier, "focusSelectedSubtree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    service.calls.clear();
    QTest::keyClick(&view(), c.key, c.modifiers);
    EXPECT_EQ(service.calls, QStringList({QString::fromLatin1(c.call)}));
  }
}

TEST_F(ProcessTreeTableTest, NameCellButtonsShowAHoverPlate) {
  auto view = makeTreeView(0);
  view->rows.push_back(makeTreeRow({.pid = 1, .hasChildren = true, .descendants = 1}));
  view->rows.push_back(makeTreeRow({.pid = 2, .depth = 1}));
  show(view);
  QWidget* viewport = this->view().viewport();
  // A corner of each button's square: wash only, no glyph.
  auto corner = [&](int row, QRectF NameCellLayout::*part) {
    const QRect cell = this->view().visualRect(this->view().model()->index(row, 0));
    const NameCellLayout layout =
        ProcessRowDelegate::nameCellLayoutFor(QRectF(cell), *this->view().tableModel().rowAt(row));
    const QPointF c = (layout.*part).center();
    return QPoint(static_cast<int>(c.x()) - 8, static_cast<int>(c.y()) - 8);
  };
  auto colourAt = [&](QPoint at) { return viewport->grab().toImage().pixelColor(at); };
  for (QRectF NameCellLayout::*part : {&NameCellLayout::expander, &NameCellLayout::pin}) {
    const QPoint at = corner(0, part);
    QTest::mouseMove(viewport, namePoint(0, &NameCellLayout::text));
    const QColor rowOnly = colourAt(at);
    QTest::mouseMove(viewport, namePoint(0, part));
    const QColor plate = colourAt(at);
    // The plate is the hover wash laid once more over the hovered row; held down it deepens.
    EXPECT_LT(plate.lightness(), rowOnly.lightness());
    EXPECT_EQ(this->view().viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mousePress(viewport, Qt::LeftButton, {}, namePoint(0, part));
    EXPECT_LT(colourAt(at).lightness(), plate.lightness());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, namePoint(0, part));
    EXPECT_EQ(colourAt(at), plate);
    QTest::mouseMove(viewport, namePoint(1, &NameCellLayout::text));
    EXPECT_EQ(this->view().viewport()->cursor().shape(), Qt::ArrowCursor);
  }
}

// The find box's counter shows the whole of its text, from a few hits to the six-digit counts of
// a huge snapshot, in both languages; the field keeps its room beside it.
TEST_F(ProcessTreeTableTest, TheSearchCounterIsAsWideAsItsText) {
  auto view = makeTreeView(3010);
  for (ProcessTreeRow& row : view->rows) {
    row.matchedColumnIds = SearchColumnIds::fromIds({QStringLiteral("name")});
    row.isTreeSearchMatch = true;
  }
  view->treeSearch = QStringLiteral("proc");
  view->treeSearchMatchCount = 3010;
  view->treeSearchMatchIndex = 3009;
  view->selectedIdentity = fixtureIdentity(3010);
  show(view);
  auto* overlay = static_cast<TreeSearchOverlay*>(table->treeSearchOverlay());
  ASSERT_TRUE(waitUntil([&] { return overlay->isVisible(); }));
  QLabel* counter = overlay->counter();
  // Whether the counter reads `text` whole: its box holds the text and lies between the field and
  // the previous button, and the box keeps its size.
  auto readsWhole = [&](const QString& text) {
    QCoreApplication::processEvents();
    const int needed = QFontMetrics(counter->font()).horizontalAdvance(text);
    return counter->text() == text && counter->contentsRect().width() >= needed &&
           overlay->field()->geometry().right() < counter->geometry().left() &&
           counter->geometry().right() < overlay->previousButton()->geometry().left() &&
           overlay->field()->width() >= 100 && overlay->width() == 330;
  };
  for (const AppLocalization language : {AppLocalization::english, AppLocalization::german}) {
    SCOPED_TRACE(language == AppLocalization::english ? "English" : "German");
    table->setLocale(localeFor(language));
    show(std::make_shared<ProcessTreeView>(*view));
    EXPECT_TRUE(waitUntil([&] { return readsWhole(QStringLiteral("3010/3010")); }))
        << counter->text().toStdString() << " in " << counter->contentsRect().width() << " px";
    overlay->setMatches(-1, 3010);
    EXPECT_TRUE(waitUntil([&] { return readsWhole(QStringLiteral("0/3010")); }));
    overlay->setMatches(999'998, 999'999);
    EXPECT_TRUE(waitUntil([&] { return readsWhole(QStringLiteral("999999/999999")); }))
        << counter->contentsRect().width() << " px";
    overlay->setMatches(-1, 0);
    EXPECT_TRUE(waitUntil([&] { return readsWhole(QStringLiteral("0/0")); }));
    EXPECT_EQ(counter->width(), TreeSearchOverlay::kCounterMinimumWidth);
  }
}

TEST_F(ProcessTreeTableTest, EachFindRequestAsksForTheFindBox) {
  QSignalSpy requests(table.get(), &ProcessTreeTable::treeSearchRequested);
  table->setTreeSearchRequest(1);
  table->setTreeSearchRequest(1);
  table->setTreeSearchRequest(2);
  EXPECT_EQ(requests.count(), 2);
}

}  // namespace
}  // namespace kestrune::app
