#pragma once

#include <QList>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune::app {

// The ten metric histories of one process.
enum class HistoryKind {
  cpu,
  gpu,
  rss,
  networkIn,
  networkOut,
  treeCpu,
  treeGpu,
  treeRss,
  treeNetworkIn,
  treeNetworkOut,
};
inline constexpr int kHistoryKindCount = 10;

// The rings of many metric histories: sixty slots each, in chunks, handed out by number and taken
// back into a free list, so that a history switching between a run and a ring costs no allocation
// and the rings of neighbouring histories lie close together.
class HistoryRings {
 public:
  static constexpr int kSlots = 60;
  static constexpr std::uint32_t kNone = 0xffffffffU;

  HistoryRings() = default;
  HistoryRings(HistoryRings&&) noexcept = default;
  HistoryRings& operator=(HistoryRings&&) noexcept = default;
  HistoryRings(const HistoryRings&) = delete;
  HistoryRings& operator=(const HistoryRings&) = delete;

  // A ring whose slots hold any value.
  std::uint32_t take();
  void give(std::uint32_t ring) { free_.push_back(ring); }

  double* ringData(std::uint32_t ring) {
    return chunks_[ring >> kChunkShift].get() + (ring & kChunkMask) * kSlots;
  }
  const double* ringData(std::uint32_t ring) const {
    return chunks_[ring >> kChunkShift].get() + (ring & kChunkMask) * kSlots;
  }

  // Rings handed out and not given back.
  std::size_t inUse() const { return handedOut_ - free_.size(); }
  std::size_t freeCount() const { return free_.size(); }
  // Bytes held: every chunk, whether its rings are in use or free, and the bookkeeping.
  std::size_t bytes() const;

 private:
  static constexpr int kChunkShift = 5;
  static constexpr std::uint32_t kChunkMask = (1U << kChunkShift) - 1;

  std::vector<std::unique_ptr<double[]>> chunks_;
  std::vector<std::uint32_t> free_;
  // Rings ever handed out from the chunks: the next new one is this.
  std::uint32_t handedOut_ = 0;
};

// The last sixty samples of one metric with an incrementally kept maximum.
//
// Most processes sit still: their samples repeat poll after poll (an idle process's CPU share and
// rates stay 0, its memory stays put). While every held sample has the same bits no ring is taken
// and one value stands for all of them; a ring is taken from the shared rings at the first sample
// that differs and given back once sixty equal samples have filled it again. Either way the
// samples and the maximum are exactly those of a plain ring of sixty doubles.
class MetricHistory {
 public:
  static constexpr int kCapacity = HistoryRings::kSlots;

  // Appends one sample, evicting the oldest when sixty are held; returns whether the samples held
  // changed (not when sixty equal samples take one more of the same bits).
  bool add(double sample, HistoryRings& rings) {
    if (ring_ == HistoryRings::kNone) {
      if (count_ == kCapacity && sameBits(sample, newest_)) {
        // Every held sample is this one: only a maximum of the other zero's sign can move.
        head_ = nextSlot(head_);
        if (sample >= max_) max_ = sample;
        return false;
      }
      return addWithoutRing(sample, rings);
    }
    addToRing(sample, rings);
    return true;
  }

  // Gives the ring back and forgets every sample.
  void clear(HistoryRings& rings);
  // Moves the ring (if any) into `to`, for a compaction of the rings.
  void moveRing(const HistoryRings& from, HistoryRings& to);

  // Returns the held samples, oldest first; an empty list when nothing is held.
  QList<double> asList(const HistoryRings& rings) const;

  // Returns the largest sample held (NaN never counts), 0.0 before the first larger sample.
  double maxSample() const { return max_; }
  int sampleCount() const { return count_; }
  bool holdsRing() const { return ring_ != HistoryRings::kNone; }
  // The address the next sample is written to (for prefetching).
  const void* slotAddress(const HistoryRings& rings) const {
    return ring_ == HistoryRings::kNone ? static_cast<const void*>(this)
                                        : static_cast<const void*>(rings.ringData(ring_) + head_);
  }

 private:
  static std::uint8_t nextSlot(std::uint8_t slot) {
    return slot + 1 == kCapacity ? 0 : static_cast<std::uint8_t>(slot + 1);
  }
  // Bit equality, so that a run of NaN stays a run and 0.0 and -0.0 stay apart.
  static bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  }

  bool addWithoutRing(double sample, HistoryRings& rings);
  inline void addToRing(double sample, HistoryRings& rings);
  void rescanMaximum(const double* samples);
  void giveRingBack(HistoryRings& rings);

  // The newest sample; without a ring, the value of every held sample.
  double newest_ = 0.0;
  double max_ = 0.0;
  // The ring while the held samples differ.
  std::uint32_t ring_ = HistoryRings::kNone;
  // The slot the next sample goes to. It moves without a ring too: which of two equal maxima of
  // different signs a rescan finds depends on where each sits.
  std::uint8_t head_ = 0;
  std::uint8_t count_ = 0;
  // How many of the newest samples have the newest sample's bits (kept with a ring).
  std::uint8_t sameTail_ = 0;
};

inline void MetricHistory::addToRing(double sample, HistoryRings& rings) {
  double* held = rings.ringData(ring_);
  sameTail_ = sameBits(sample, newest_) ? static_cast<std::uint8_t>(sameTail_ + 1) : 1;
  newest_ = sample;
  const double evicted = held[head_];
  held[head_] = sample;
  head_ = nextSlot(head_);
  if (count_ < kCapacity) {
    ++count_;
    if (sample > max_) max_ = sample;
  } else if (sample >= max_) {
    max_ = sample;
  } else if (evicted >= max_) {
    // The maximum left the ring.
    rescanMaximum(held);
  }
  // Every held sample the same again: one value stands for them.
  if (sameTail_ >= count_) giveRingBack(rings);
}

}  // namespace kestrune::app
