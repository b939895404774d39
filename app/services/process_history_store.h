#pragma once

#include <QList>
#include <array>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "app/models/flat_index.h"
#include "app/models/process_identity.h"
#include "app/services/leftovers.h"
#include "app/services/metric_history.h"
#include "app/services/process_search_cache.h"
#include "app/services/process_tree_nodes.h"

namespace kestrune::app {

// What the pipeline keeps about each identity from poll to poll, in stable slots: its ten metric
// histories and its search cache, dropped with its record.
class ProcessHistoryStore {
 public:
  // The small, often read part of a slot, kept apart from the large histories so that a walk over
  // many rows stays in few cache lines: search texts and results, and the subtree-CPU list every
  // row shares.
  struct CompactState {
    bool hasHistories = false;
    bool treeCpuListValid = false;
    // Whether the last row build showed the process: its list is then built while recording.
    bool shownInRows = false;
    // Whether the expanded set holds the process, as found while the set's generation was
    // `expandedGeneration` (0: never asked). Both fit beside the flags above.
    bool expanded = false;
    std::uint32_t expandedGeneration = 0;
    QList<double> treeCpuList;
    SearchCacheEntry search;
    // The record the search texts were checked against at the last attach, null for a slot that
    // attach did not reach. A process that sat still keeps its record object, and its texts need
    // no second look. Held, not only remembered by address: a record freed in between could leave
    // its address to a new record with other texts.
    ProcessRecordPtr record;
  };

  // Placing the nodes of a rebuild: `beginAttach`, then `place` for each identity in node order,
  // then `finishAttach` with the nodes.
  void beginAttach() {
    ++generation_;
    placed_ = 0;
  }
  // The slot of `identity`, taken when it has none, placed at node `node`; and the node placed
  // there before in this rebuild (the identity repeats), else kNoTreeIndex.
  std::pair<TreeIndex, TreeIndex> place(const ProcessIdentity& identity, TreeIndex node);
  // Forgets search texts a node's record no longer has. The slots of identities not placed are
  // freed when `dropVanished`, else kept; when most slots go, the old slots wait in the leftovers
  // whole.
  void finishAttach(std::vector<TreeNode>& nodes, bool dropVanished);
  // Takes the slots and rings let go of since the last call.
  Leftovers takeLeftovers() { return std::exchange(leftovers_, {}); }
  // The node placed for `identity` by the last rebuild, or kNoTreeIndex.
  TreeIndex nodeOf(const ProcessIdentity& identity) const {
    const int slot = index_.find(identity);
    return slot < 0 ? kNoTreeIndex : nodeAt(static_cast<TreeIndex>(slot));
  }
  // Asks for the memory a later `place` of `identity` reads first.
  void prefetchPlace(const ProcessIdentity& identity) const { index_.prefetch(identity); }

  // The slot of `identity`, or -1; slots change only when nodes are placed.
  int slotOf(const ProcessIdentity& identity) const { return index_.find(identity); }
  // The node the last rebuild placed at `slot`, or kNoTreeIndex.
  TreeIndex nodeAt(TreeIndex slot) const {
    const Place& place = places_[slot];
    return place.generation == generation_ ? place.node : kNoTreeIndex;
  }
  // Marks slots, forgetting the marks made before.
  void beginMarks() { ++markGeneration_; }
  void mark(TreeIndex slot) { places_[slot].mark = markGeneration_; }
  bool marked(TreeIndex slot) const { return places_[slot].mark == markGeneration_; }

  // Appends one sample of each metric to every node's histories and takes the new subtree-CPU
  // scale.
  void record(const std::vector<TreeNode>& nodes);

  CompactState& compact(TreeIndex slot) { return compact_[slot]; }
  // The subtree-CPU samples of a slot as the list its rows share.
  const QList<double>& treeCpuList(TreeIndex slot);
  // The samples of one history of a slot, oldest first.
  QList<double> samples(TreeIndex slot, HistoryKind kind) const;
  // The samples of one history of an identity, empty without one.
  QList<double> samples(const ProcessIdentity& identity, HistoryKind kind) const;

  // Forgets which slots the last row build showed; the build marks those it shows again.
  void clearShown();
  void markShown(TreeIndex slot);

  double treeCpuScale() const { return treeCpuScale_; }
  // How many slots hold histories.
  std::size_t count() const;
  // Bytes held by the histories (the rings, their map entries and the shared sparkline lists).
  std::size_t bytes() const;

 private:
  // The ten histories of one process.
  struct Histories {
    std::array<MetricHistory, kHistoryKindCount> rings;
  };

  // Where a slot's identity stands in the rebuilds.
  struct Place {
    ProcessIdentity identity;
    // The rebuild that last placed it, and at which node.
    std::uint32_t generation = 0;
    TreeIndex node = kNoTreeIndex;
    // The marking that last marked it.
    std::uint32_t mark = 0;
    bool inUse = false;
  };

  TreeIndex allocate();
  void release(TreeIndex slot);
  // Moves the slots of the indexed identities into fresh storage, after a load shrank; the old
  // storage goes to the leftovers with the slots of the vanished identities still in it.
  void compactSlots(std::vector<TreeNode>& nodes);
  // Moves the rings in use into fresh chunks, once most of the rings taken were given back.
  void compactRings();

  std::deque<Histories> histories_;
  HistoryRings rings_;
  std::vector<CompactState> compact_;
  std::vector<Place> places_;
  std::vector<TreeIndex> shown_;
  std::vector<TreeIndex> free_;
  // Identity to slot, for every slot in use.
  FlatIndex<ProcessIdentity> index_;
  // Numbers the rebuilds and the markings; 0 is none.
  std::uint32_t generation_ = 0;
  std::uint32_t markGeneration_ = 0;
  // Identities the rebuild under way placed so far.
  std::size_t placed_ = 0;
  double treeCpuScale_ = 1.0;
  Leftovers leftovers_;
};

}  // namespace kestrune::app
