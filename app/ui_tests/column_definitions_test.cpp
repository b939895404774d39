/*
 * Checks the table's column rules: the catalogue's order and which column flexes, labels in both
 * languages, and how stored column lists are cleaned. It also covers toggling and moving columns,
 * width limits, and the difference between stored and default widths. Each rule is called directly
 * with small id lists built by the helper, and the results are compared with the exact lists and
 * numbers expected.
 */
#include "app/screens/process_explorer_screen/column_definitions.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "app/models/app_settings.h"

namespace kestrune::app {
namespace {

// Builds a QStringList from Latin-1 ids so the cases below stay short.
QStringList ids(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* id : list) out << QString::fromLatin1(id);
  return out;
}

TEST(ColumnCatalogue, FollowsTheSettingsDefaultOrderAndFlexesOnlyTheName) {
  QStringList catalogueIds;
  for (const auto& column : processColumnCatalogue()) {
    catalogueIds << QString(column.columnId);
    // The name column is the only one that flexes; every other column has a fixed width.
    EXPECT_EQ(column.isFlexible(), column.columnId == QLatin1String("name"));
    EXPECT_EQ(valueName(column.sortColumn), QString(column.columnId));
  }
  // The catalogue's order is the settings' default visible order.
  EXPECT_EQ(catalogueIds, defaultVisibleColumnIds());
}

TEST(ColumnCatalogue, LabelsInBothLanguages) {
  EXPECT_EQ(columnLabel(AppLocalization::english, u"treeNetworkOut"), "Tree Net Out");
  EXPECT_EQ(columnLabel(AppLocalization::german, u"treeNetworkOut"), "Baum-Netz Ausgang");
  EXPECT_EQ(columnLabel(AppLocalization::german, u"status"), "Status");
  EXPECT_EQ(columnLabel(AppLocalization::english, u"status"), "State");
  // An unknown id has no label, so its label is the id itself.
  EXPECT_EQ(columnLabel(AppLocalization::german, u"bogus"), "bogus");
}

TEST(ColumnLists, NormalisationKeepsKnownFirstOccurrencesAndAddsName) {
  struct Case {
    const char* label;
    QStringList in;
    QStringList out;
  };
  const Case cases[] = {
      {"unknown and duplicate dropped", ids({"pid", "bogus", "pid", "cpu"}),
       ids({"name", "pid", "cpu"})},
      {"name stays where it is", ids({"cpu", "name"}), ids({"cpu", "name"})},
      {"empty gives name alone", {}, ids({"name"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(normalizedVisibleColumnIds(c.in), c.out);
  }
}

TEST(ColumnLists, ToggleNeverHidesNameAndAppendsKnownColumns) {
  const QStringList base = ids({"name", "pid", "gpu", "cpu"});
  // Toggling name or an unknown id leaves the list unchanged; hiding gpu and then showing it again
  // moves it to the end.
  EXPECT_EQ(toggleColumn(base, u"name"), base);
  EXPECT_EQ(toggleColumn(base, u"bogus"), base);
  EXPECT_EQ(toggleColumn(toggleColumn(base, u"gpu"), u"gpu"), ids({"name", "pid", "cpu", "gpu"}));
  // The result is normalised, so a list lacking name gains it at the front.
  EXPECT_EQ(toggleColumn(ids({"pid"}), u"cpu"), ids({"name", "pid", "cpu"}));
}

TEST(ColumnLists, MovesBeforeATargetAndByOneStep) {
  const QStringList base = ids({"name", "pid", "cpu"});
  EXPECT_EQ(moveColumnBefore(base, u"cpu", u"name"), ids({"cpu", "name", "pid"}));
  EXPECT_EQ(moveColumnBefore(base, u"name", u"cpu"), ids({"pid", "name", "cpu"}));
  // The input is normalised before moving, so a duplicated pid collapses and name is added.
  EXPECT_EQ(moveColumnBefore(ids({"pid", "pid"}), u"pid", u"pid"), ids({"name", "pid"}));
  EXPECT_EQ(moveColumnBefore(base, u"gpu", u"cpu"), base);
  // moveColumn shifts an index by the signed step; a step past either end, such as 2 by +1 here,
  // leaves the list unchanged.
  EXPECT_EQ(moveColumn(base, 0, 1), ids({"pid", "name", "cpu"}));
  EXPECT_EQ(moveColumn(base, 2, -1), ids({"name", "cpu", "pid"}));
  EXPECT_EQ(moveColumn(base, 2, 1), base);
}

TEST(ColumnWidths, ClampAndStoredOrDefaultWidths) {
  // Each column has its own limits: name 180–960, pid 52–360.
  EXPECT_EQ(clampColumnWidth(u"name", 100), 180);
  EXPECT_EQ(clampColumnWidth(u"name", 2000), 960);
  EXPECT_EQ(clampColumnWidth(u"pid", 10), 52);
  EXPECT_EQ(clampColumnWidth(u"pid", 500), 360);

  const ProcessColumn& uid = *findProcessColumn(u"uid");
  const ProcessColumn& name = *findProcessColumn(u"name");
  AppSettings settings;
  // With nothing stored, uid gets its default of 76; a stored 40 is clamped up to 52.
  EXPECT_EQ(columnWidth(uid, settings), 76);
  EXPECT_TRUE(usesFlexibleWidth(name, settings));
  settings.columnWidths = {{QStringLiteral("uid"), 40}, {QStringLiteral("name"), 500}};
  EXPECT_EQ(columnWidth(uid, settings), 52);
  // A stored width for name replaces its flexible sizing with that fixed value.
  EXPECT_FALSE(usesFlexibleWidth(name, settings));
  EXPECT_EQ(columnWidth(name, settings), 500);

  // The flexible name width follows the space given but stays within 360 and 440 for these inputs.
  EXPECT_EQ(flexibleNameColumnWidth(0), 360);
  EXPECT_EQ(flexibleNameColumnWidth(400), 400);
  EXPECT_EQ(flexibleNameColumnWidth(1200), 440);
}

TEST(ColumnLists, VisibleDefinitionsFollowTheNormalisedSettings) {
  AppSettings settings;
  // After normalisation, bogus and the second cpu are dropped and name is put first.
  settings.visibleColumns = ids({"cpu", "bogus", "uid", "cpu"});
  const auto columns = visibleColumnDefinitions(settings);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].columnId, QLatin1String("name"));
  EXPECT_EQ(columns[1].columnId, QLatin1String("cpu"));
  EXPECT_EQ(columns[2].columnId, QLatin1String("uid"));
}

}  // namespace
}  // namespace kestrune::app
