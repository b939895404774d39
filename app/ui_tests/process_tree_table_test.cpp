#include "app/screens/process_explorer_screen/table/process_tree_table.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "app/app/theme_context.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/components/ks_button.h"
#include "app/screens/process_explorer_screen/table/pinned_process_strip.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "explorer_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

// The table on a recording service, shown offscreen at a fixed size.
class ProcessTreeTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessTreeTableOperations ops;
    ops.selectProcess = [this](ProcessIdentity id) { service.selectProcess(id); };
    ops.toggleExpansion = [this](ProcessIdentity id) { service.toggleExpansion(id); };
    ops.togglePin = [this](ProcessIdentity id) { service.togglePin(id); };
    ops.focusSubtree = [this](ProcessIdentity id) { service.focusSubtree(id); };
    ops.setTreeHovering = [this](bool on) { service.setTreeHovering(on); };
    ops.markTreeInteraction = [this] { service.markTreeInteraction(); };
    ops.updateColumnWidths = [this](ColumnWidths widths) { storedWidths = std::move(widths); };
    table = std::make_unique<ProcessTreeTable>(std::move(ops), service.selectedIdentity());
    table->setLocale(localeFor(AppLocalization::english));
    table->resize(1100, 600);
    table->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(table.get()));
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

  RecordingProcessService service;
  std::unique_ptr<ProcessTreeTable> table;
  ColumnWidths storedWidths;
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
  QTRY_VERIFY_WITH_TIMEOUT(service.allCalls.contains("setTreeHovering true"), 5000);
  service.allCalls.clear();
  show(makeTreeView(0));
  EXPECT_EQ(service.allCalls.count("setTreeHovering false"), 1);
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
  QTRY_VERIFY_WITH_TIMEOUT(table->tableView()->hasFocus(), 5000);
  QTest::mouseClick(strip.chips()[0], Qt::LeftButton);
  EXPECT_EQ(strip.selection().applyCount(), before + 3);

  view->pinnedIdentities = {fixtureIdentity(99)};
  show(view);
  EXPECT_FALSE(strip.isVisible());
}

TEST_F(ProcessTreeTableTest, RevealScrollsTheLeastAmountAndOnlyWhenNeeded) {
  QSignalSpy revealed(&view(), &ProcessTreeTableView::revealed);
  show(makeTreeView(300));
  const int viewport = view().viewport()->height();
  ASSERT_GT(viewport, 0);

  show(makeTreeView(300, 200));  // the 200th row (index 199)
  QTRY_COMPARE_WITH_TIMEOUT(bar().value(), 200 * 37 - viewport, 5000);
  EXPECT_GT(service.interactionMarks, 0);  // the table's own reveal holds the order too

  show(makeTreeView(300, 1));
  QTRY_COMPARE_WITH_TIMEOUT(bar().value(), 0, 5000);

  revealed.clear();
  show(makeTreeView(300, 5));
  QTest::qWait(50);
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
  QTRY_VERIFY_WITH_TIMEOUT(view().isRowInView(fixtureIdentity(30)), 5000);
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
  QTRY_VERIFY_WITH_TIMEOUT(view().isRowInView(fixtureIdentity(3)), 5000);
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
  ASSERT_EQ(storedWidths.size(), 1u);
  EXPECT_EQ(storedWidths[0].columnId, "pid");
  EXPECT_EQ(storedWidths[0].width, 52);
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
