#include "app/services/process_history_store.h"

#include <utility>

namespace kestrune::app {

std::pair<TreeIndex, TreeIndex> ProcessHistoryStore::place(const ProcessIdentity& identity,
                                                           TreeIndex node) {
  const int held = index_.find(identity);
  TreeIndex slot = 0;
  if (held >= 0) {
    slot = static_cast<TreeIndex>(held);
  } else {
    slot = allocate();
    index_.emplace(identity, static_cast<int>(slot));
    places_[slot].identity = identity;
    places_[slot].inUse = true;
  }
  Place& place = places_[slot];
  if (place.generation == generation_) return {slot, place.node};
  place.generation = generation_;
  ++placed_;
  place.node = node;
  return {slot, kNoTreeIndex};
}

void ProcessHistoryStore::finishAttach(std::vector<TreeNode>& nodes, bool dropVanished) {
  for (TreeNode& node : nodes) {
    CompactState& compact = compact_[node.slot];
    if (compact.record != node.record) {
      ProcessSearchCache::forgetIfChanged(compact.search, *node.record);
      compact.record = node.record;
    }
  }
  // Every slot in use was placed unless the index holds more identities than this rebuild placed.
  constexpr std::size_t kCompactFrom = 1024;
  if (index_.size() > placed_) {
    // After a load shrank (thousands of processes ended), most slots are free: give their room
    // back. The vanished slots then go with the old storage, not one by one.
    const std::size_t freeAfter = free_.size() + (index_.size() - placed_);
    const bool compactNow =
        dropVanished && freeAfter >= kCompactFrom && freeAfter * 4 > histories_.size();
    for (TreeIndex slot = 0; slot < places_.size(); ++slot) {
      const Place& place = places_[slot];
      if (!place.inUse || place.generation == generation_) continue;
      if (dropVanished) {
        index_.erase(place.identity);
        if (!compactNow) release(slot);
      } else {
        // Let the record of a process not listed now go.
        compact_[slot].record = nullptr;
      }
    }
    if (compactNow) {
      compactSlots(nodes);
      return;
    }
  }
  if (dropVanished && free_.size() >= kCompactFrom && free_.size() * 4 > histories_.size()) {
    compactSlots(nodes);
  }
}

void ProcessHistoryStore::compactSlots(std::vector<TreeNode>& nodes) {
  std::vector<TreeIndex> moved(histories_.size(), kNoTreeIndex);
  HistoryRings rings;
  std::deque<Histories> histories;
  std::vector<CompactState> compact;
  compact.reserve(index_.size());
  std::vector<Place> places;
  places.reserve(index_.size());
  FlatIndex<ProcessIdentity> index(index_.size());
  index_.forEach([&](const ProcessIdentity& identity, int slot) {
    const auto to = static_cast<TreeIndex>(histories.size());
    moved[static_cast<TreeIndex>(slot)] = to;
    Histories& kept = histories.emplace_back(histories_[static_cast<TreeIndex>(slot)]);
    for (MetricHistory& ring : kept.rings) ring.moveRing(rings_, rings);
    compact.push_back(std::move(compact_[static_cast<TreeIndex>(slot)]));
    places.push_back(places_[static_cast<TreeIndex>(slot)]);
    index.emplace(identity, static_cast<int>(to));
  });
  for (TreeNode& node : nodes) node.slot = moved[node.slot];
  std::vector<TreeIndex> shown;
  for (const TreeIndex slot : shown_) {
    if (slot < moved.size() && moved[slot] != kNoTreeIndex) shown.push_back(moved[slot]);
  }
  leftovers_.add(std::exchange(histories_, std::move(histories)));
  leftovers_.add(std::exchange(rings_, std::move(rings)));
  leftovers_.add(std::exchange(compact_, std::move(compact)));
  places_ = std::move(places);
  index_ = std::move(index);
  shown_ = std::move(shown);
  free_ = {};
}

TreeIndex ProcessHistoryStore::allocate() {
  if (!free_.empty()) {
    const TreeIndex slot = free_.back();
    free_.pop_back();
    return slot;
  }
  const auto slot = static_cast<TreeIndex>(histories_.size());
  histories_.emplace_back();
  compact_.emplace_back();
  places_.emplace_back();
  return slot;
}

void ProcessHistoryStore::compactRings() {
  HistoryRings rings;
  for (Histories& histories : histories_) {
    for (MetricHistory& ring : histories.rings) ring.moveRing(rings_, rings);
  }
  leftovers_.add(std::exchange(rings_, std::move(rings)));
}

void ProcessHistoryStore::release(TreeIndex slot) {
  for (MetricHistory& ring : histories_[slot].rings) ring.clear(rings_);
  compact_[slot] = CompactState{};
  places_[slot] = Place{};
  free_.push_back(slot);
}

void ProcessHistoryStore::record(const std::vector<TreeNode>& nodes) {
  double scale = 1.0;
  constexpr std::size_t kAhead = 4;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i + kAhead < nodes.size()) {
      // The rings and the record of a later process are far apart in memory: ask for what it
      // will read and write.
      const ProcessRecord& laterRecord = *nodes[i + kAhead].record;
      __builtin_prefetch(&laterRecord.cpuUsage);
      __builtin_prefetch(&laterRecord.networkOutBytesPerSecond);
      const Histories& later = histories_[nodes[i + kAhead].slot];
      for (const MetricHistory& ring : later.rings) {
        __builtin_prefetch(ring.slotAddress(rings_), 1);
      }
    }
    const TreeNode& node = nodes[i];
    Histories& histories = histories_[node.slot];
    CompactState& compact = compact_[node.slot];
    compact.hasHistories = true;
    const ProcessRecord& record = *node.record;
    const TreeMetrics& metrics = node.metrics;
    // One sample per history, in the order of the kinds.
    auto ring = [&histories](HistoryKind kind) -> MetricHistory& {
      return histories.rings[static_cast<std::size_t>(kind)];
    };
    ring(HistoryKind::cpu).add(record.cpuUsage, rings_);
    ring(HistoryKind::gpu).add(record.gpuUsage, rings_);
    ring(HistoryKind::rss).add(static_cast<double>(record.rssBytes), rings_);
    ring(HistoryKind::networkIn).add(record.networkInBytesPerSecond, rings_);
    ring(HistoryKind::networkOut).add(record.networkOutBytesPerSecond, rings_);
    const bool treeCpuMoved = ring(HistoryKind::treeCpu).add(metrics.cpuUsage, rings_);
    ring(HistoryKind::treeGpu).add(metrics.gpuUsage, rings_);
    ring(HistoryKind::treeRss).add(static_cast<double>(metrics.rssBytes), rings_);
    ring(HistoryKind::treeNetworkIn).add(metrics.networkInBytesPerSecond, rings_);
    ring(HistoryKind::treeNetworkOut).add(metrics.networkOutBytesPerSecond, rings_);
    const MetricHistory& treeCpu = ring(HistoryKind::treeCpu);
    // The list of a row still shown whose samples stayed the same (an idle process's) is kept:
    // its rows go on sharing it. Others are dropped, and built again when asked for.
    if (treeCpuMoved || !compact.shownInRows) {
      compact.treeCpuListValid = false;
      compact.treeCpuList = QList<double>();
    }
    if (compact.shownInRows && !compact.treeCpuListValid) {
      // Build the list while the ring is in cache; the next rows share it.
      compact.treeCpuList = treeCpu.asList(rings_);
      compact.treeCpuListValid = true;
    }
    const double treeCpuMax = treeCpu.maxSample();
    if (treeCpuMax > scale) scale = treeCpuMax;
  }
  treeCpuScale_ = scale;
  // After a burst of activity most rings went back when their processes fell idle again.
  constexpr std::size_t kCompactRingsFrom = 4096;
  if (rings_.freeCount() >= kCompactRingsFrom && rings_.freeCount() > 2 * rings_.inUse()) {
    compactRings();
  }
}

const QList<double>& ProcessHistoryStore::treeCpuList(TreeIndex slot) {
  CompactState& compact = compact_[slot];
  if (!compact.treeCpuListValid) {
    compact.treeCpuList = samples(slot, HistoryKind::treeCpu);
    compact.treeCpuListValid = true;
  }
  return compact.treeCpuList;
}

QList<double> ProcessHistoryStore::samples(TreeIndex slot, HistoryKind kind) const {
  return histories_[slot].rings[static_cast<std::size_t>(kind)].asList(rings_);
}

QList<double> ProcessHistoryStore::samples(const ProcessIdentity& identity,
                                           HistoryKind kind) const {
  const int slot = index_.find(identity);
  if (slot < 0 || !compact_[static_cast<TreeIndex>(slot)].hasHistories) return {};
  return samples(static_cast<TreeIndex>(slot), kind);
}

void ProcessHistoryStore::clearShown() {
  for (const TreeIndex slot : shown_) {
    if (slot < compact_.size()) compact_[slot].shownInRows = false;
  }
  shown_.clear();
}

void ProcessHistoryStore::markShown(TreeIndex slot) {
  compact_[slot].shownInRows = true;
  shown_.push_back(slot);
}

std::size_t ProcessHistoryStore::count() const {
  std::size_t count = 0;
  for (const CompactState& entry : compact_) count += entry.hasHistories ? 1 : 0;
  return count;
}

std::size_t ProcessHistoryStore::bytes() const {
  // Every slot, in use or free, plus the index entry and the shared sparkline list of each.
  std::size_t bytes = histories_.size() * (sizeof(Histories) + sizeof(void*)) +
                      compact_.size() * sizeof(CompactState) + places_.size() * sizeof(Place) +
                      index_.size() * 2 * (sizeof(ProcessIdentity) + sizeof(int) + 4);
  for (const CompactState& entry : compact_) {
    if (!entry.treeCpuList.isEmpty()) {
      bytes += static_cast<std::size_t>(entry.treeCpuList.capacity()) * sizeof(double) + 16;
    }
  }
  return bytes + rings_.bytes();
}

}  // namespace kestrune::app
