/*
 * Tests for ProcessTreeTableModel, each feeding a ProcessTreeView through setState and reading
 * back through the item-model API. They check how a publish signals changes (row inserts, tail
 * removals, dataChanged, resets), what each column shows and in which role, that sorting on
 * RawValueRole agrees with the service's compareNodes, and which search match a cell reports.
 * SortFixture builds the same six processes both as table rows and as TreeNodes, so one proxy sort
 * can be compared against the service order.
 */
#include "app/screens/process_explorer_screen/table/process_tree_table_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <algorithm>
#include <numeric>

#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/services/process_tree_sort.h"
#include "explorer_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

// Built-in settings with only `ids` visible, in that order, and privacy mode as given; every other
// setting keeps its built-in value.
AppSettingsPtr settingsWithColumns(const QStringList& ids, bool privacy = false) {
  return AppSettings::builtIn()->copyWith({.visibleColumns = ids, .privacyMode = privacy});
}

// Row count changes are published as inserts or removals at the end, and only a change of the
// visible columns is expected to reset the model.
TEST(ProcessTreeTableModel, PublishesMoveTheTailAndResetOnlyForNewColumns) {
  ProcessTreeTableModel model;
  // The tester checks the model's invariants on every signal, and Fatal aborts at the first broken
  // one.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const AppSettingsPtr columns = AppSettings::builtIn();

  // From empty to 5 rows: one rowsInserted, and 15 columns because built-in settings show every
  // column.
  model.setState(makeTreeView(5), columns, AppLocalization::english);
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.columnCount(), 15);
  EXPECT_EQ(inserted.count(), 1);
  // 5 to 120 is one insert of 115 rows, 120 to 3 one removal of 117 rows, and 3 to 3 neither, so
  // the counts stay at two inserts and one removal.
  model.setState(makeTreeView(120), columns, AppLocalization::english);
  model.setState(makeTreeView(3), columns, AppLocalization::english);
  model.setState(makeTreeView(3), columns, AppLocalization::english);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(removed.count(), 1);
  // One dataChanged per publish over the whole table.
  EXPECT_EQ(changed.count(), 4);
  // The last dataChanged ends at the bottom-right cell: 3 rows and 15 columns give index (2, 14).
  EXPECT_EQ(changed.last().at(1).toModelIndex(), model.index(2, 14));

  // A new column list resets the model, and the header then reads from the new first column.
  model.setState(makeTreeView(4), settingsWithColumns({"uid", "name", "pid"}),
                 AppLocalization::english);
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "UID");
  model.setState(makeTreeView(2), settingsWithColumns({"pid", "name", "uid"}),
                 AppLocalization::german);
  EXPECT_EQ(resets.count(), 2);
  model.setState(makeTreeView(0), settingsWithColumns({"pid", "name", "uid"}),
                 AppLocalization::german);
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(ProcessTreeTableModel, CellTextsRawValuesAndPrivacy) {
  ProcessTreeTableModel model;
  auto view = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  view->rows.push_back(makeTreeRow(
      {.pid = 123, .name = "secretd", .treeCpu = 9.96, .status = ProcessStatus::running}));
  model.setState(view, settingsWithColumns({"name", "pid", "treeCpu", "status", "memory"}),
                 AppLocalization::english);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "secretd");
  EXPECT_EQ(model.data(model.index(0, 1)).toString(), "123");
  // 9.96 shown with one decimal rounds to "10.0%".
  EXPECT_EQ(model.data(model.index(0, 2)).toString(), "10.0%");
  EXPECT_EQ(model.data(model.index(0, 3)).toString(), "Running");
  // The test expects the memory raw value for pid 123 to be 1'500'000 + 123 × 1024 = 1'625'952, as
  // a number and not as the formatted text.
  EXPECT_EQ(model.data(model.index(0, 4), ProcessTreeTableModel::RawValueRole).toLongLong(),
            1'500'000 + 123 * 1024);
  // The test expects RowRole to point into the view passed to setState, so the row pointer stays
  // valid only while that view lives.
  EXPECT_EQ(
      model.data(model.index(0, 2), ProcessTreeTableModel::RowRole).value<const ProcessTreeRow*>(),
      &view->rows[0]);
  EXPECT_EQ(
      model.data(model.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
      Qt::AlignRight);

  // The same view with privacy on and German texts: the name becomes a generic label with the pid,
  // and headers follow the language.
  model.setState(view, settingsWithColumns({"name", "pid", "treeCpu", "status", "memory"}, true),
                 AppLocalization::german);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "Prozess 123");
  EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Baum-CPU");
}

// Six processes whose record values, subtree values, names and start times each order them
// differently, with ties (names equal but for case, equal uids) that fall back to the pid.
struct SortFixture {
  // Copied from the empty view, so the fixture owns a view it can change.
  std::shared_ptr<ProcessTreeView> view =
      std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  // The same processes as TreeNodes, the input compareNodes takes.
  std::vector<TreeNode> nodes;

  SortFixture() {
    // "beta" appears twice (pids 1 and 6) and "Alpha"/"alpha" differ only in case (pids 2 and 4),
    // which forces ties.
    const char* names[] = {"beta", "Alpha", "gamma", "alpha", "Delta", "beta"};
    const double cpu[] = {5, 1, 3, 3, 0, 2};
    const double treeCpu[] = {0, 4, 1, 5, 2, 3};
    const double gpu[] = {2, 2, 0, 1, 5, 3};
    const double treeGpu[] = {3, 0, 2, 2, 1, 4};
    const std::int64_t rss[] = {300, 100, 600, 200, 500, 400};
    const std::int64_t treeRss[] = {100, 600, 500, 300, 400, 200};
    const double netIn[] = {10, 50, 20, 40, 30, 60};
    const double netOut[] = {60, 10, 50, 20, 40, 30};
    const double treeNetIn[] = {5, 3, 1, 6, 2, 4};
    const double treeNetOut[] = {1, 2, 6, 5, 3, 4};
    // Minutes after a fixed base, so pid 1 starts 40 × 60'000 = 2'400'000 ms after it.
    const std::int64_t started[] = {40, 10, 60, 20, 50, 30};
    const ProcessStatus status[] = {ProcessStatus::running,  ProcessStatus::zombie,
                                    ProcessStatus::sleeping, ProcessStatus::stopped,
                                    ProcessStatus::unknown,  ProcessStatus::running};
    const std::int64_t uid[] = {501, 0, 1000, 0, 65534, 33};
    for (std::size_t i = 0; i < 6; ++i) {
      auto record = std::make_shared<ProcessRecord>();
      // Pids run 1 to 6 in insertion order, so the source order is the pid order.
      record->pid = static_cast<std::int64_t>(i) + 1;
      record->startTimeUnixMs = 1'700'000'000'000 + started[i] * 60'000;
      record->name = QString::fromLatin1(names[i]);
      record->cpuUsage = cpu[i];
      record->gpuUsage = gpu[i];
      record->rssBytes = rss[i];
      record->networkInBytesPerSecond = netIn[i];
      record->networkOutBytesPerSecond = netOut[i];
      record->status = status[i];
      record->uid = uid[i];
      ProcessTreeRow row;
      row.identity = record->identity();
      row.record = record;
      row.treeCpuUsage = treeCpu[i];
      row.treeGpuUsage = treeGpu[i];
      row.treeRssBytes = treeRss[i];
      row.treeNetworkInBytesPerSecond = treeNetIn[i];
      row.treeNetworkOutBytesPerSecond = treeNetOut[i];
      view->rows.push_back(row);
      TreeNode node;
      node.identity = row.identity;
      node.record = record;
      // Listed in the same order as the row's tree fields above, so both sides sort on equal
      // values.
      node.metrics = {treeCpu[i], treeGpu[i], treeRss[i], treeNetIn[i], treeNetOut[i], 0};
      nodes.push_back(node);
    }
  }

  // The pids in the order the service sorts them by `column`.
  std::vector<std::int64_t> serviceOrder(ProcessSortColumn column, ProcessSortDirection direction) {
    std::vector<std::size_t> order(nodes.size());
    std::iota(order.begin(), order.end(), 0);
    // std::sort is not stable, so this order is well defined only if compareNodes never returns 0
    // for two different pids.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return compareNodes(nodes[a], nodes[b], column, direction) < 0;
    });
    std::vector<std::int64_t> pids;
    for (std::size_t i : order) pids.push_back(nodes[i].identity.pid);
    return pids;
  }
};

// A proxy sorting on the raw value role orders every column as the service's sort does, so the
// raw values read the same fields as the sort keys.
TEST(ProcessTreeTableModel, RawValuesSortEveryColumnAsTheService) {
  SortFixture fixture;
  ProcessTreeTableModel model;
  model.setState(fixture.view, AppSettings::builtIn(), AppLocalization::english);
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&model);
  // Sorting on the raw value compares numbers as numbers, not their formatted text.
  proxy.setSortRole(ProcessTreeTableModel::RawValueRole);
  // Case-insensitive, so "Alpha" and "alpha" tie as they do in the service's sort.
  proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Built-in settings show the whole catalogue, so the loop covers every column.
  ASSERT_EQ(model.columnCount(), static_cast<int>(processColumnCatalogue().size()));
  for (int c = 0; c < model.columnCount(); ++c) {
    const ProcessColumn& column = model.columns()[static_cast<std::size_t>(c)];
    for (const auto direction :
         {ProcessSortDirection::ascending, ProcessSortDirection::descending}) {
      SCOPED_TRACE(QString(column.columnId).toStdString() + " " +
                   valueName(direction).toStdString());
      // From the source order, so that ties keep the pid order as the service's ties do.
      proxy.sort(-1);
      proxy.sort(c, direction == ProcessSortDirection::ascending ? Qt::AscendingOrder
                                                                 : Qt::DescendingOrder);
      std::vector<std::int64_t> shown;
      for (int r = 0; r < proxy.rowCount(); ++r) {
        // Read the pid back through the proxy, which maps each sorted row to its source row.
        const auto* row =
            proxy.index(r, c).data(ProcessTreeTableModel::RowRole).value<const ProcessTreeRow*>();
        ASSERT_NE(row, nullptr);
        shown.push_back(row->identity.pid);
      }
      EXPECT_EQ(shown, fixture.serviceOrder(column.sortColumn, direction));
    }
  }
}

// Each column shows its own field, formatted, with the alignment of its kind.
TEST(ProcessTreeTableModel, EveryColumnShowsItsOwnFieldWithItsAlignment) {
  SortFixture fixture;
  ProcessTreeTableModel model;
  model.setState(fixture.view, AppSettings::builtIn(), AppLocalization::english);
  const QString started = formatUnixMs(fixture.view->rows[0].record->startTimeUnixMs);
  // Expected texts of row 0 (pid 1): cpu 5 shows as "5.0%", rss 300 as "300 B", netOut 60 as "60
  // B/s". Text columns align left, numeric ones right.
  const struct {
    const char* columnId;
    QString text;
    bool right;
  } cases[] = {
      {"name", "beta", false},
      {"pid", "1", true},
      {"cpu", "5.0%", true},
      {"treeCpu", "0.0%", true},
      {"gpu", "2.0%", true},
      {"treeGpu", "3.0%", true},
      {"memory", "300 B", true},
      {"treeMemory", "100 B", true},
      {"networkIn", "10 B/s", true},
      {"networkOut", "60 B/s", true},
      {"treeNetworkIn", "5 B/s", true},
      {"treeNetworkOut", "1 B/s", true},
      {"startTime", started, false},
      {"status", "Running", false},
      {"uid", "501", true},
  };
  // One case per catalogue column, so a column added without a case fails here.
  ASSERT_EQ(std::size(cases), processColumnCatalogue().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columnId);
    int column = -1;
    // Columns are found by the id the header reports, not by position.
    for (int i = 0; i < model.columnCount(); ++i) {
      if (model.headerData(i, Qt::Horizontal, ProcessTreeTableModel::ColumnIdRole) ==
          QLatin1String(c.columnId)) {
        column = i;
      }
    }
    ASSERT_GE(column, 0);
    const QModelIndex index = model.index(0, column);
    EXPECT_EQ(index.data().toString(), c.text);
    const auto alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    // Only the horizontal bits are compared; the role may carry vertical flags too.
    EXPECT_EQ(alignment & Qt::AlignHorizontal_Mask, c.right ? Qt::AlignRight : Qt::AlignLeft);
    EXPECT_EQ(
        model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
        alignment);
  }
}

// The search match a cell highlights: only in a column the row matched, found in the text the
// cell shows, under the search options.
TEST(ProcessTreeTableModel, SearchMatchesFollowTheMatchedColumnsAndTheShownText) {
  struct Case {
    const char* label;
    const char* columnId;
    QStringList matched;
    const char* query;
    ProcessSearchOptions options;
    bool privacy;
    std::optional<TextRange> expected;
  };
  // The row is pid 4242 named "github". "24" is found in "4242" at {1, 3}, and with privacy the
  // shown "Process 4242" holds "cess" at {3, 7}, although the record's name does not.
  const Case cases[] = {
      {"name, substring", "name", {"name"}, "git", {}, false, TextRange{0, 3}},
      {"name, whole word misses inside a word",
       "name",
       {"name"},
       "git",
       {.wholeWord = true},
       false,
       std::nullopt},
      {"status label ignoring case", "status", {"status"}, "RUN", {}, false, TextRange{0, 3}},
      {"status label with match case",
       "status",
       {"status"},
       "RUN",
       {.matchCase = true},
       false,
       std::nullopt},
      {"pid", "pid", {"pid"}, "24", {}, false, TextRange{1, 3}},
      {"uid", "uid", {"uid"}, "00", {}, false, TextRange{1, 3}},
      {"a column the row did not match", "name", {"status"}, "git", {}, false, std::nullopt},
      {"a column the search never tests", "treeCpu", {"name", "pid"}, "4", {}, false, std::nullopt},
      {"privacy: the shown name, not the record's",
       "name",
       {"name"},
       "cess",
       {},
       true,
       TextRange{3, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto view = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
    // treeCpu 42 contains "4", but the search does not test that column, so no match is expected
    // there.
    view->rows.push_back(makeTreeRow({.pid = 4242,
                                      .name = "github",
                                      .treeCpu = 42,
                                      .matched = c.matched,
                                      .status = ProcessStatus::running}));
    view->treeSearch = QString::fromLatin1(c.query);
    view->searchOptions = c.options;
    ProcessTreeTableModel model;
    model.setState(view, settingsWithColumns({QString::fromLatin1(c.columnId)}, c.privacy),
                   AppLocalization::english);
    // The test expects name at column 0 and any other requested column at 1, after a name column
    // shown even when the settings list only the other one.
    const int column = QLatin1String(c.columnId) == QLatin1String("name") ? 0 : 1;
    const QVariant match =
        model.data(model.index(0, column), ProcessTreeTableModel::SearchMatchRole);
    // An invalid QVariant means the cell has no match.
    const std::optional<TextRange> got =
        match.isValid() ? std::optional(match.value<TextRange>()) : std::nullopt;
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace kestrune::app
