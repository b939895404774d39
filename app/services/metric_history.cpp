#include "app/services/metric_history.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrune::app {

std::uint32_t HistoryRings::take() {
  if (!free_.empty()) {
    const std::uint32_t ring = free_.back();
    free_.pop_back();
    return ring;
  }
  if (handedOut_ == chunks_.size() << kChunkShift) {
    chunks_.push_back(
        std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(kSlots) << kChunkShift));
  }
  return handedOut_++;
}

std::size_t HistoryRings::bytes() const {
  return (chunks_.size() << kChunkShift) * kSlots * sizeof(double) +
         chunks_.capacity() * sizeof(chunks_[0]) + free_.capacity() * sizeof(std::uint32_t);
}

bool MetricHistory::addWithoutRing(double sample, HistoryRings& rings) {
  // Sixty equal samples taking one more of the same bits never come here.
  if (count_ == 0 || sameBits(sample, newest_)) {
    newest_ = sample;
    head_ = nextSlot(head_);
    if (sample > max_) max_ = sample;
    ++count_;
    return true;
  }
  // The first sample that differs: every slot the run stood for takes its value. Slots not yet
  // held take it too, so a slot is never read before it was written.
  ring_ = rings.take();
  std::fill_n(rings.ringData(ring_), kCapacity, newest_);
  sameTail_ = count_;
  addToRing(sample, rings);
  return true;
}

void MetricHistory::rescanMaximum(const double* samples) {
  // The largest number still held; NaN samples never qualify.
  bool found = false;
  double largest = 0.0;
  for (int i = 0; i < kCapacity; ++i) {
    const double value = samples[i];
    if (std::isnan(value)) continue;
    if (!found || value > largest) {
      largest = value;
      found = true;
    }
  }
  max_ = largest;
}

void MetricHistory::giveRingBack(HistoryRings& rings) {
  rings.give(ring_);
  ring_ = HistoryRings::kNone;
  sameTail_ = 0;
}

void MetricHistory::clear(HistoryRings& rings) {
  if (ring_ != HistoryRings::kNone) rings.give(ring_);
  *this = MetricHistory();
}

void MetricHistory::moveRing(const HistoryRings& from, HistoryRings& to) {
  if (ring_ == HistoryRings::kNone) return;
  const std::uint32_t moved = to.take();
  std::memcpy(to.ringData(moved), from.ringData(ring_), sizeof(double) * kCapacity);
  ring_ = moved;
}

QList<double> MetricHistory::asList(const HistoryRings& rings) const {
  if (count_ == 0) return {};
  // Sized at construction: one allocation of exactly the samples, no growth path.
  if (ring_ == HistoryRings::kNone) return QList<double>(count_, newest_);
  const double* held = rings.ringData(ring_);
  const int start = (head_ - count_ + kCapacity) % kCapacity;
  const int firstPart = std::min<int>(count_, kCapacity - start);
  QList<double> list(count_);
  double* out = list.data();
  std::copy_n(held + start, firstPart, out);
  std::copy_n(held, count_ - firstPart, out + firstPart);
  return list;
}

}  // namespace kestrune::app
