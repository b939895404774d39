/*
 * Checks that compareNodes and sortSiblings order two processes by each column's own key, in both
 * directions. Each case starts from two processes that agree on every key and lets makeSmaller
 * lower one field, on the record or on the tree metrics, of the second process only. Its higher
 * pid means a column that reads the wrong field ties and falls back to the pid, which puts it
 * last. Both nodes are then sorted as one sibling list, and the expected index order is checked.
 */
#include "app/services/process_tree_sort.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kestrune::app {
namespace {

// One column and how to give the second process the smaller value in it.
struct ColumnCase {
  ProcessSortColumn column;
  // It edits the record or the metrics, whichever holds that column's key.
  std::function<void(ProcessRecord& record, TreeMetrics& metrics)> makeSmaller;
};

// The node holds its own copy of the record, so later edits to the source do not reach it.
TreeNode nodeOf(const ProcessRecord& record, const TreeMetrics& metrics) {
  TreeNode node;
  node.identity = record.identity();
  node.record = std::make_shared<const ProcessRecord>(record);
  node.metrics = metrics;
  return node;
}

// Every column sorts by its own key: the second process has the smaller value in that column only
// and a higher pid, so a key read from the wrong field falls back to the pid and fails.
TEST(ProcessTreeSortTest, EachColumnSortsByItsOwnKeyInBothDirections) {
  const std::vector<ColumnCase> cases = {
      {ProcessSortColumn::tree, [](ProcessRecord& r, TreeMetrics&) { r.pid = 5; }},
      {ProcessSortColumn::name, [](ProcessRecord& r, TreeMetrics&) { r.name = "Alpha"; }},
      {ProcessSortColumn::pid, [](ProcessRecord& r, TreeMetrics&) { r.pid = 5; }},
      {ProcessSortColumn::cpu, [](ProcessRecord& r, TreeMetrics&) { r.cpuUsage = 1.0; }},
      {ProcessSortColumn::treeCpu, [](ProcessRecord&, TreeMetrics& m) { m.cpuUsage = 1.0; }},
      {ProcessSortColumn::gpu, [](ProcessRecord& r, TreeMetrics&) { r.gpuUsage = 1.0; }},
      {ProcessSortColumn::treeGpu, [](ProcessRecord&, TreeMetrics& m) { m.gpuUsage = 1.0; }},
      {ProcessSortColumn::memory, [](ProcessRecord& r, TreeMetrics&) { r.rssBytes = 1; }},
      {ProcessSortColumn::treeMemory, [](ProcessRecord&, TreeMetrics& m) { m.rssBytes = 1; }},
      {ProcessSortColumn::networkIn,
       [](ProcessRecord& r, TreeMetrics&) { r.networkInBytesPerSecond = 1.0; }},
      {ProcessSortColumn::networkOut,
       [](ProcessRecord& r, TreeMetrics&) { r.networkOutBytesPerSecond = 1.0; }},
      {ProcessSortColumn::treeNetworkIn,
       [](ProcessRecord&, TreeMetrics& m) { m.networkInBytesPerSecond = 1.0; }},
      {ProcessSortColumn::treeNetworkOut,
       [](ProcessRecord&, TreeMetrics& m) { m.networkOutBytesPerSecond = 1.0; }},
      {ProcessSortColumn::startTime, [](ProcessRecord& r, TreeMetrics&) { r.startTimeUnixMs = 1; }},
      {ProcessSortColumn::status,
       [](ProcessRecord& r, TreeMetrics&) { r.status = ProcessStatus::running; }},
      {ProcessSortColumn::uid, [](ProcessRecord& r, TreeMetrics&) { r.uid = 1; }},
  };
  for (const ColumnCase& testCase : cases) {
    SCOPED_TRACE(valueName(testCase.column).toStdString());
    ProcessRecord high;
    high.pid = 10;
    high.name = QStringLiteral("beta");
    high.cpuUsage = high.gpuUsage = 2.0;
    high.rssBytes = 2;
    high.networkInBytesPerSecond = high.networkOutBytesPerSecond = 2.0;
    high.startTimeUnixMs = 2;
    high.status = ProcessStatus::sleeping;
    high.uid = 2;
    TreeMetrics highMetrics{2.0, 2.0, 2, 2.0, 2.0, 0};
    ProcessRecord low = high;
    // Pid 20 is above 10, so a pid fallback would put high first and the ascending check would
    // fail.
    low.pid = 20;
    TreeMetrics lowMetrics = highMetrics;
    testCase.makeSmaller(low, lowMetrics);
    const std::vector<TreeNode> nodes = {nodeOf(high, highMetrics), nodeOf(low, lowMetrics)};

    // High's key is the larger one, so it compares greater ascending; descending reverses the
    // sign.
    EXPECT_GT(compareNodes(nodes[0], nodes[1], testCase.column, ProcessSortDirection::ascending),
              0);
    EXPECT_LT(compareNodes(nodes[0], nodes[1], testCase.column, ProcessSortDirection::descending),
              0);
    // Both processes are roots: the last sibling list.
    const TreeChildren children{{0, 0, 0, 2}, {0, 1}};
    std::vector<TreeIndex> order;
    sortSiblings(nodes, children, testCase.column, ProcessSortDirection::ascending, order);
    // Ascending puts index 1, the process with the smaller key, first; descending puts index 0
    // first.
    EXPECT_EQ(order, (std::vector<TreeIndex>{1, 0}));
    sortSiblings(nodes, children, testCase.column, ProcessSortDirection::descending, order);
    EXPECT_EQ(order, (std::vector<TreeIndex>{0, 1}));
  }
}

}  // namespace
}  // namespace kestrune::app
