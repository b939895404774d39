#include "app/services/metric_history.h"

#include <algorithm>
#include <cmath>

namespace kestrune::app {

void MetricHistory::add(double sample) {
  if (sampleCount_ < kCapacity) {
    samples_[head_] = sample;
    if (sample > maxSample_) {
      maxSample_ = sample;
    }
    head_ = static_cast<std::uint8_t>((head_ + 1) % kCapacity);
    ++sampleCount_;
    return;
  }
  const double evicted = samples_[head_];
  samples_[head_] = sample;
  head_ = static_cast<std::uint8_t>((head_ + 1) % kCapacity);
  if (sample >= maxSample_) {
    maxSample_ = sample;
  } else if (evicted >= maxSample_) {
    // The maximum left the ring: take the largest number still held; NaN samples never qualify.
    bool found = false;
    double largest = 0.0;
    for (double held : samples_) {
      if (std::isnan(held)) {
        continue;
      }
      if (!found || held > largest) {
        largest = held;
        found = true;
      }
    }
    maxSample_ = largest;
  }
}

QList<double> MetricHistory::asList() const {
  QList<double> list;
  if (sampleCount_ == 0) {
    return list;
  }
  const int start = (head_ - sampleCount_ + kCapacity) % kCapacity;
  const int firstPart = std::min<int>(sampleCount_, kCapacity - start);
  list.resize(sampleCount_);
  double* out = list.data();
  std::copy_n(samples_.data() + start, firstPart, out);
  std::copy_n(samples_.data(), sampleCount_ - firstPart, out + firstPart);
  return list;
}

}  // namespace kestrune::app
