#include "app/screens/process_explorer_screen/table/process_tree_table_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "explorer_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

AppSettingsPtr settingsWithColumns(const QStringList& ids, bool privacy = false) {
  return AppSettings::builtIn()->copyWith({.visibleColumns = ids, .privacyMode = privacy});
}

TEST(ProcessTreeTableModel, PublishesMoveTheTailAndResetOnlyForNewColumns) {
  ProcessTreeTableModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const AppSettingsPtr columns = AppSettings::builtIn();

  model.setState(makeTreeView(5), columns, true);
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.columnCount(), 15);
  EXPECT_EQ(inserted.count(), 1);
  model.setState(makeTreeView(120), columns, true);
  model.setState(makeTreeView(3), columns, true);
  model.setState(makeTreeView(3), columns, true);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(removed.count(), 1);
  // One dataChanged per publish over the whole table.
  EXPECT_EQ(changed.count(), 4);
  EXPECT_EQ(changed.last().at(1).toModelIndex(), model.index(2, 14));

  model.setState(makeTreeView(4), settingsWithColumns({"uid", "name", "pid"}), true);
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "UID");
  model.setState(makeTreeView(2), settingsWithColumns({"pid", "name", "uid"}), false);
  EXPECT_EQ(resets.count(), 2);
  model.setState(makeTreeView(0), settingsWithColumns({"pid", "name", "uid"}), false);
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(ProcessTreeTableModel, CellTextsRawValuesAndPrivacy) {
  ProcessTreeTableModel model;
  auto view = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  view->rows.push_back(makeTreeRow(
      {.pid = 123, .name = "secretd", .treeCpu = 9.96, .status = ProcessStatus::running}));
  model.setState(view, settingsWithColumns({"name", "pid", "treeCpu", "status", "memory"}), true);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "secretd");
  EXPECT_EQ(model.data(model.index(0, 1)).toString(), "123");
  EXPECT_EQ(model.data(model.index(0, 2)).toString(), "10.0%");
  EXPECT_EQ(model.data(model.index(0, 3)).toString(), "Running");
  EXPECT_EQ(model.data(model.index(0, 4), ProcessTreeTableModel::RawValueRole).toLongLong(),
            1'500'000 + 123 * 1024);
  EXPECT_EQ(
      model.data(model.index(0, 2), ProcessTreeTableModel::RowRole).value<const ProcessTreeRow*>(),
      &view->rows[0]);
  EXPECT_EQ(
      model.data(model.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
      Qt::AlignRight);

  model.setState(view, settingsWithColumns({"name", "pid", "treeCpu", "status", "memory"}, true),
                 false);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "Prozess 123");
  EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Baum-CPU");
}

}  // namespace
}  // namespace kestrune::app
