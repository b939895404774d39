/*
 * Checks the starting values of the process tree and inspector views, the fixed numbers and text
 * forms of two enumerations, and how SearchColumnIds filters and orders the ids it is given.
 * ProcessTreeView::empty() gives a new view on each call, while ProcessInspectorView::empty()
 * gives one shared value, so callers can compare inspector views by pointer.
 */
#include "app/services/process_tree_view.h"

#include <gtest/gtest.h>

namespace kestrune::app {
namespace {

TEST(ProcessTreeViewTest, EmptyFormsHoldTheStartingValues) {
  const ProcessTreeViewPtr first = ProcessTreeView::empty();
  const ProcessTreeViewPtr second = ProcessTreeView::empty();
  // The two calls must give different pointers, so each caller of empty() can change or compare
  // its own view without affecting another.
  EXPECT_NE(first, second) << "views compare by identity";
  EXPECT_TRUE(first->rows.empty());
  EXPECT_EQ(first->treeSearchMatchIndex, -1);
  EXPECT_EQ(first->treeCpuScale, 1.0);
  EXPECT_EQ(first->sortColumn, ProcessSortColumn::tree);
  EXPECT_EQ(first->sortDirection, ProcessSortDirection::ascending);
  EXPECT_EQ(first->snapshot->platform, QStringLiteral("unknown"));
  EXPECT_FALSE(first->snapshot->error.has_value());

  EXPECT_EQ(ProcessInspectorView::empty(), ProcessInspectorView::empty()) << "one shared value";
  const ProcessInspectorView& inspector = *ProcessInspectorView::empty();
  // All four section states start unavailable with the same prompt, so an inspector with no
  // process shows that text in every section.
  for (const InspectorSectionState* state : {&inspector.filesState, &inspector.socketsState,
                                             &inspector.threadsState, &inspector.securityState}) {
    EXPECT_EQ(state->availability, InspectorAvailability::unavailable);
    EXPECT_EQ(state->stateMessage, QStringLiteral("Select a process to inspect it."));
  }
  EXPECT_EQ(inspector.record, nullptr);
  EXPECT_FALSE(inspector.identity.has_value());
}

TEST(ProcessTreeViewTest, EnumerationsKeepTheirIndexesAndTextForms) {
  // These asserts pin the underlying numbers, so inserting or reordering enumerators before these
  // two makes the test fail.
  EXPECT_EQ(static_cast<int>(InspectorAvailability::reserved), 3);
  EXPECT_EQ(static_cast<int>(InspectorAvailability::unavailable), 4);
  EXPECT_EQ(toString(InspectorAvailability::requiresPermission),
            QStringLiteral("InspectorAvailability.requiresPermission"));
  EXPECT_EQ(toString(ProcessChangeMarker::terminated),
            QStringLiteral("ProcessChangeMarker.terminated"));
  EXPECT_EQ(toString(ProcessChangeMarker::none), QStringLiteral("ProcessChangeMarker.none"));
}

TEST(ProcessTreeViewTest, SearchColumnIdsKeepOnlyKnownIds) {
  const SearchColumnIds ids =
      SearchColumnIds::fromIds({QStringLiteral("uid"), QStringLiteral("cpu"),
                                QStringLiteral("name"), QStringLiteral("bogus")});
  // The list comes out in the set's own order, not the order given: "name" comes before "uid".
  // Both "cpu" and "bogus" are dropped because fromIds does not accept them.
  EXPECT_EQ(ids.toList(), (QStringList{QStringLiteral("name"), QStringLiteral("uid")}));
  EXPECT_TRUE(ids.contains(u"uid"));
  EXPECT_FALSE(ids.contains(u"cpu"));
  EXPECT_EQ(ids.size(), 2);
}

}  // namespace
}  // namespace kestrune::app
