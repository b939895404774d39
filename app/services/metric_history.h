#pragma once

#include <QList>
#include <array>
#include <cstdint>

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
class MetricHistory {
 public:
  static constexpr int kCapacity = 60;

  // Appends one sample, evicting the oldest when the ring is full.
  void add(double sample);

  // Returns the held samples, oldest first; an empty list when nothing is held.
  QList<double> asList() const;

  // Returns the largest sample held (NaN never counts), 0.0 before the first larger sample.
  double maxSample() const { return maxSample_; }
  int sampleCount() const { return sampleCount_; }
  int head() const { return head_; }
  // The address the next sample is written to (for prefetching).
  const double* slotAddress() const { return samples_.data() + head_; }

 private:
  std::array<double, kCapacity> samples_{};
  double maxSample_ = 0.0;
  std::uint8_t head_ = 0;
  std::uint8_t sampleCount_ = 0;
};

}  // namespace kestrune::app
