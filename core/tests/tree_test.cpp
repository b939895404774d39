/*
 * Tests build_tree, which is expected to rewrite each entry's ppid in place and fill in its
 * descendant count and subtree sums of CPU, GPU, resident bytes and network rates. The helper
 * entry builds a listed process, and find looks one up by pid after the list has been rewritten.
 * Fixed cases pin parent resolution, summing, saturation, summing order, parent loops and deep
 * chains. A randomized test then compares build_tree with tree_by_definition, a slower reference
 * built on subtree_totals with maps, field by field.
 */
#include "tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kestrune::core {
namespace {

// tree_rss_bytes starts at the entry's own resident bytes, which is also what a leaf is expected
// to end with.
ProcessEntry entry(std::int32_t pid, std::int32_t ppid, double cpu = 0.0, std::uint64_t rss = 0) {
  ProcessEntry e;
  e.key = ProcessKey{pid, 1000};
  e.ppid = ppid;
  e.cpu_usage = cpu;
  e.rss_bytes = rss;
  e.tree_rss_bytes = rss;
  return e;
}

// Throws for an unlisted pid, so a case that names a pid missing from its list fails instead of
// reading past the end. With a pid listed twice, the first entry wins.
const ProcessEntry& find(const std::vector<ProcessEntry>& list, std::int32_t pid) {
  for (const auto& e : list) {
    if (e.pid() == pid) return e;
  }
  throw std::runtime_error("pid not listed");
}

TEST(BuildTree, ResolvesParents) {
  struct Case {
    const char* label;
    std::vector<ProcessEntry> list;
    std::int32_t pid;
    std::int32_t expected_ppid;
  };
  // The rule these cases pin: a self parent or an unlisted parent goes to pid 1 when 1 is listed,
  // otherwise to 0, and pid 1 never becomes its own parent.
  const std::vector<Case> cases = {
      {"unlisted parent hangs under init", {entry(1, 0), entry(50, 999)}, 50, 1},
      {"unlisted parent without init becomes a root", {entry(2, 0), entry(50, 999)}, 50, 0},
      {"self parent hangs under init", {entry(1, 0), entry(7, 7)}, 7, 1},
      {"self parent without init becomes a root", {entry(7, 7)}, 7, 0},
      {"parent 0 stays a root", {entry(1, 0), entry(9, 0)}, 9, 0},
      {"init with parent 0 is a root", {entry(1, 0)}, 1, 0},
      {"init naming itself is a root", {entry(1, 1)}, 1, 0},
      {"listed parent is kept", {entry(1, 0), entry(5, 1), entry(6, 5)}, 6, 5},
  };
  // Each case is copied because build_tree rewrites its list and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.label);
    build_tree(c.list);
    EXPECT_EQ(find(c.list, c.pid).ppid, c.expected_ppid);
  }
}

// Were init kept as its own parent, it would count as its own descendant. Here 2 is its only
// descendant, and resident bytes are 10 + 20 = 30.
TEST(BuildTree, InitNamingItselfIsARootAndNotItsOwnDescendant) {
  std::vector<ProcessEntry> list = {entry(1, 1, 1.0, 10), entry(2, 1, 2.0, 20)};
  build_tree(list);
  EXPECT_EQ(list[0].ppid, 0);
  EXPECT_EQ(list[0].descendant_count, 1u);
  EXPECT_EQ(list[0].tree_rss_bytes, 30u);
}

// Totals: CPU 1 + 2 + 4 + 8 = 15 and resident bytes 100 + 10 + 1 + 1000 = 1111 at the root; 10 + 1
// = 11 resident bytes under pid 10.
TEST(BuildTree, SumsSubtrees) {
  std::vector<ProcessEntry> list = {entry(1, 0, 1.0, 100), entry(10, 1, 2.0, 10),
                                    entry(11, 10, 4.0, 1), entry(20, 1, 8.0, 1000)};
  list[1].gpu_usage = 0.5;
  list[2].network_in_bytes_per_second = 3.0;
  list[3].network_out_bytes_per_second = 7.0;
  build_tree(list);

  const auto& root = find(list, 1);
  EXPECT_EQ(root.descendant_count, 3u);
  EXPECT_DOUBLE_EQ(root.tree_cpu_usage, 15.0);
  EXPECT_DOUBLE_EQ(root.tree_gpu_usage, 0.5);
  EXPECT_EQ(root.tree_rss_bytes, 1111u);
  EXPECT_DOUBLE_EQ(root.tree_network_in_bytes_per_second, 3.0);
  EXPECT_DOUBLE_EQ(root.tree_network_out_bytes_per_second, 7.0);

  const auto& middle = find(list, 10);
  EXPECT_EQ(middle.descendant_count, 1u);
  EXPECT_EQ(middle.tree_rss_bytes, 11u);
  EXPECT_DOUBLE_EQ(middle.tree_network_in_bytes_per_second, 3.0);

  const auto& leaf = find(list, 20);
  EXPECT_EQ(leaf.descendant_count, 0u);
  EXPECT_DOUBLE_EQ(leaf.tree_cpu_usage, 8.0);
  EXPECT_EQ(leaf.tree_rss_bytes, 1000u);
}

// (max - 5) + max / 2 overflows, so the total is expected to clamp at the maximum instead of
// wrapping.
TEST(BuildTree, ResidentSumSaturates) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  std::vector<ProcessEntry> list = {entry(1, 0, 0.0, 10), entry(2, 1, 0.0, max - 5),
                                    entry(3, 1, 0.0, max / 2)};
  build_tree(list);
  EXPECT_EQ(find(list, 1).tree_rss_bytes, max);
}

TEST(BuildTree, ChildrenAreSummedInAscendingPidOrderWhateverTheListOrder) {
  // 1e16 + 1 + 1 rounds to 1e16 when the large value comes first, to 1e16 + 2 otherwise.
  std::vector<ProcessEntry> list = {entry(100, 0, 0.0), entry(4, 100, 1.0), entry(3, 100, 1.0),
                                    entry(2, 100, 1e16)};
  build_tree(list);
  // Summing in list order (4, then 3, then 2) gives 1 + 1 = 2, then 1e16 + 2, which is
  // representable. Only ascending pid order yields exactly 1e16.
  EXPECT_EQ(find(list, 100).tree_cpu_usage, 1e16);
}

TEST(BuildTree, ParentLoopsEndAndCountTheProcessReachedAgain) {
  std::vector<ProcessEntry> list = {entry(1, 0, 1.0, 1), entry(5, 6, 2.0, 2), entry(6, 5, 4.0, 4)};
  build_tree(list);
  const auto& five = find(list, 5);
  const auto& six = find(list, 6);
  EXPECT_EQ(five.ppid, 6);
  EXPECT_EQ(six.ppid, 5);
  // 5 is computed first: 6 below it counts, and 5 reached again contributes zeros but counts.
  EXPECT_EQ(five.descendant_count, 2u);
  EXPECT_DOUBLE_EQ(five.tree_cpu_usage, 6.0);
  EXPECT_EQ(six.descendant_count, 1u);
  EXPECT_DOUBLE_EQ(six.tree_cpu_usage, 4.0);
  // Init gets no children: 5 and 6 name each other and are not hung under it.
  EXPECT_EQ(find(list, 1).descendant_count, 0u);
}

// A hundred thousand nested parents would exhaust the stack for a walk that recurses once per
// level.
TEST(BuildTree, DeepChainsDoNotExhaustTheStack) {
  constexpr std::int32_t depth = 100'000;
  std::vector<ProcessEntry> list;
  list.reserve(depth);
  for (std::int32_t pid = 1; pid <= depth; ++pid) list.push_back(entry(pid, pid - 1, 1.0, 1));
  build_tree(list);
  // The chain 1 ← 2 ← … ← 100000 gives the head 99999 descendants and 100000 resident bytes, one
  // per process.
  EXPECT_EQ(list.front().descendant_count, static_cast<std::uint64_t>(depth - 1));
  EXPECT_EQ(list.front().tree_rss_bytes, static_cast<std::uint64_t>(depth));
  EXPECT_EQ(list.back().descendant_count, 0u);
}

// The tree of a list as the straightforward definition gives it: parents resolved one by one,
// children kept by pid in ordered lists, and every subtree summed by subtree_totals over maps.
std::vector<ProcessEntry> tree_by_definition(std::vector<ProcessEntry> list) {
  PidPositions positions;
  for (std::size_t i = 0; i < list.size(); ++i) positions.emplace(list[i].pid(), i);
  ChildrenMap children;
  std::vector<std::int32_t> resolved;
  for (const ProcessEntry& e : list) {
    // Order matters. For 7 naming itself without init, 7 first becomes 1, and 1 is unlisted so 7
    // ends at 0. For 1 naming itself, 1 is listed and kept, and the last check then turns it into
    // 0.
    std::int32_t parent = e.ppid == e.pid() ? 1 : e.ppid;
    if (parent != 0 && !positions.contains(parent)) parent = positions.contains(1) ? 1 : 0;
    if (parent == e.pid()) parent = 0;
    resolved.push_back(parent);
    children[parent].push_back(e.pid());
  }
  // Sorted children give the ascending-pid summing order that build_tree is held to.
  for (auto& [parent, kids] : children) std::sort(kids.begin(), kids.end());
  TotalsMemo memo;
  for (std::size_t i = 0; i < list.size(); ++i) {
    PathSet path;
    const TreeTotals t = subtree_totals(list[i].pid(), list, positions, children, memo, path);
    list[i].ppid = resolved[i];
    list[i].tree_cpu_usage = t.cpu_usage;
    list[i].tree_gpu_usage = t.gpu_usage;
    list[i].tree_rss_bytes = t.rss_bytes;
    list[i].tree_network_in_bytes_per_second = t.network_in_bytes_per_second;
    list[i].tree_network_out_bytes_per_second = t.network_out_bytes_per_second;
    list[i].descendant_count = t.descendant_count;
  }
  return list;
}

TEST(BuildTree, MatchesTheDefinitionOnTangledLists) {
  // Lists with parent loops (of two and more, with branches hanging off them), self parents,
  // unlisted parents, with and without init, pids listed twice, shuffled orders and values whose
  // sums depend on the order they are added in: every field must come out bit for bit the same.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const int count = 1 + static_cast<int>(random() % 40);
    const bool with_init = random() % 3 != 0;
    std::vector<ProcessEntry> list;
    for (int i = 0; i < count; ++i) {
      // Every pid after the optional init falls in 2–61, so a list of up to 40 often repeats pids.
      const std::int32_t pid =
          i == 0 && with_init ? 1 : 2 + static_cast<std::int32_t>(random() % 60);
      std::int32_t ppid;
      // Cases: a root, a self parent, a parent in 1000–1004 that is never listed, and three times
      // in six a pid in 1–61 that may be listed and may close a loop.
      switch (random() % 6) {
        case 0:
          ppid = 0;
          break;
        case 1:
          ppid = pid;
          break;
        case 2:
          ppid = 1000 + static_cast<std::int32_t>(random() % 5);
          break;
        default:
          ppid = 1 + static_cast<std::int32_t>(random() % 61);
      }
      // The 1e16 CPU values make sums depend on their order. Four of max / 3 resident bytes
      // overflow, so saturation is exercised too.
      ProcessEntry e =
          entry(pid, ppid, random() % 4 == 0 ? 1e16 : static_cast<double>(random() % 7),
                random() % 5 == 0 ? std::numeric_limits<std::uint64_t>::max() / 3 : random() % 100);
      e.gpu_usage = static_cast<double>(random() % 3) / 3.0;
      e.network_in_bytes_per_second = static_cast<double>(random() % 11) / 7.0;
      e.network_out_bytes_per_second = random() % 2 == 0 ? 1e17 : 0.1;
      list.push_back(e);
    }
    // The shuffle is skipped half the time, so both generated and shuffled orders are tried.
    if (random() % 2 == 0) std::shuffle(list.begin(), list.end(), random);
    const std::vector<ProcessEntry> expected = tree_by_definition(list);
    build_tree(list);
    SCOPED_TRACE("round " + std::to_string(round));
    // ASSERT ends the test at the first mismatching round, which SCOPED_TRACE names.
    ASSERT_EQ(list, expected);
  }
}

TEST(BuildTree, EmptyListIsFine) {
  std::vector<ProcessEntry> list;
  build_tree(list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace kestrune::core
