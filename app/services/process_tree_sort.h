#pragma once

#include <vector>

#include "app/models/process_enums.h"
#include "app/models/process_identity.h"
#include "app/services/process_tree_nodes.h"
#include "app/services/process_tree_view.h"

namespace kestrune::app {

// Orders by pid, then by start time: negative when a goes first.
int compareByPid(const ProcessIdentity& a, const ProcessIdentity& b);

// The sibling comparison for a column and direction: negative when a goes first; ties go by pid
// and start time, ascending.
int compareNodes(const TreeNode& a, const TreeNode& b, ProcessSortColumn column,
                 ProcessSortDirection direction);

// Sets `order` to `children.order` with every sibling list sorted by the column and direction,
// reusing its storage from poll to poll.
void sortSiblings(const std::vector<TreeNode>& nodes, const TreeChildren& children,
                  ProcessSortColumn column, ProcessSortDirection direction,
                  std::vector<TreeIndex>& order);

// Returns `sorted` with each sibling list in the order of the previous rows: the previously
// visible siblings keep their order, the newcomers follow them in sort order.
std::vector<TreeIndex> keepPreviousOrder(const std::vector<TreeNode>& nodes,
                                         const TreeChildren& children,
                                         std::vector<TreeIndex> sorted,
                                         const std::vector<ProcessTreeRow>& previousRows);

}  // namespace kestrune::app
