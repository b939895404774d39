#pragma once

#include <QList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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

// A ring of the last sixty samples of one metric with an incrementally kept maximum.
//
// Most processes sit still: their samples repeat poll after poll (an idle process's CPU share and
// rates stay 0, its memory stays put). While every held sample has the same bits the ring is not
// allocated and one value stands for all of them; the ring is allocated at the first sample that
// differs and given back once sixty equal samples have filled it again. Either way the samples and
// the maximum are exactly those of a plain ring of sixty doubles.
class MetricHistory {
 public:
  static constexpr int kCapacity = 60;

  MetricHistory() = default;
  MetricHistory(MetricHistory&&) noexcept = default;
  MetricHistory& operator=(MetricHistory&&) noexcept = default;
  MetricHistory(const MetricHistory& other);
  MetricHistory& operator=(const MetricHistory& other);
  ~MetricHistory() = default;

  // Appends one sample, evicting the oldest when the ring is full; returns whether the samples held
  // changed (not when sixty equal samples take one more of the same bits).
  bool add(double sample);

  // Returns the held samples, oldest first; an empty list when nothing is held.
  QList<double> asList() const;

  // Returns the largest sample held (NaN never counts), 0.0 before the first larger sample.
  double maxSample() const { return maxSample_; }
  int sampleCount() const { return sampleCount_; }
  int head() const { return head_; }
  // The address the next sample is written to (for prefetching).
  const void* slotAddress() const {
    return ring_ ? static_cast<const void*>(ring_->data() + head_) : static_cast<const void*>(this);
  }
  // Bytes held outside the object: the ring, while the samples differ.
  std::size_t heapBytes() const { return ring_ ? sizeof(Ring) : 0; }

 private:
  using Ring = std::array<double, kCapacity>;

  bool addToRun(double sample);
  void addToRing(double sample);

  // The slots, once the held samples differ; null while every held sample is `run_`.
  std::unique_ptr<Ring> ring_;
  // The value of every held sample while there is no ring.
  double run_ = 0.0;
  double maxSample_ = 0.0;
  std::uint8_t head_ = 0;
  std::uint8_t sampleCount_ = 0;
  // How many of the newest samples have the newest sample's bits (counted while there is a ring).
  std::uint8_t sameTail_ = 0;
};

}  // namespace kestrune::app
