#include "app/services/metric_history.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kestrune::app {
namespace {

// Bit equality, so that a run of NaN stays a run and 0.0 and -0.0 stay apart.
bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The slot after `slot`, wrapping at the end of the ring.
std::uint8_t nextSlot(std::uint8_t slot) {
  return slot + 1 == MetricHistory::kCapacity ? 0 : static_cast<std::uint8_t>(slot + 1);
}

}  // namespace

MetricHistory::MetricHistory(const MetricHistory& other)
    : ring_(other.ring_ ? std::make_unique<Ring>(*other.ring_) : nullptr),
      run_(other.run_),
      maxSample_(other.maxSample_),
      head_(other.head_),
      sampleCount_(other.sampleCount_),
      sameTail_(other.sameTail_) {}

MetricHistory& MetricHistory::operator=(const MetricHistory& other) {
  if (this != &other) *this = MetricHistory(other);
  return *this;
}

bool MetricHistory::add(double sample) {
  if (!ring_) {
    if (sampleCount_ == 0 || sameBits(sample, run_)) return addToRun(sample);
    // The first sample that differs: every slot the run stood for takes its value. Slots not yet
    // held are overwritten before a full ring is ever scanned, so their value does not matter.
    ring_ = std::make_unique<Ring>();
    ring_->fill(run_);
    sameTail_ = sampleCount_;
  }
  addToRing(sample);
  return true;
}

bool MetricHistory::addToRun(double sample) {
  // Every slot holds `run_`, the sample included, so the evicted sample equals the new one and
  // the maximum can only rise.
  run_ = sample;
  head_ = nextSlot(head_);
  if (sampleCount_ < kCapacity) {
    if (sample > maxSample_) maxSample_ = sample;
    ++sampleCount_;
    return true;
  }
  if (sample >= maxSample_) maxSample_ = sample;
  return false;
}

void MetricHistory::addToRing(double sample) {
  Ring& samples = *ring_;
  const double newest = samples[head_ == 0 ? kCapacity - 1 : head_ - 1];
  sameTail_ = sameBits(sample, newest) ? static_cast<std::uint8_t>(sameTail_ + 1) : 1;
  if (sampleCount_ < kCapacity) {
    samples[head_] = sample;
    if (sample > maxSample_) {
      maxSample_ = sample;
    }
    head_ = nextSlot(head_);
    ++sampleCount_;
  } else {
    const double evicted = samples[head_];
    samples[head_] = sample;
    head_ = nextSlot(head_);
    if (sample >= maxSample_) {
      maxSample_ = sample;
    } else if (evicted >= maxSample_) {
      // The maximum left the ring: take the largest number still held; NaN samples never qualify.
      bool found = false;
      double largest = 0.0;
      for (double held : samples) {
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
  if (sameTail_ >= sampleCount_) {
    // Every held sample is the same again: one value stands for them.
    run_ = sample;
    ring_.reset();
    sameTail_ = 0;
  }
}

QList<double> MetricHistory::asList() const {
  QList<double> list;
  if (sampleCount_ == 0) {
    return list;
  }
  if (!ring_) {
    list.fill(run_, sampleCount_);
    return list;
  }
  const int start = (head_ - sampleCount_ + kCapacity) % kCapacity;
  const int firstPart = std::min<int>(sampleCount_, kCapacity - start);
  list.resize(sampleCount_);
  double* out = list.data();
  std::copy_n(ring_->data() + start, firstPart, out);
  std::copy_n(ring_->data(), sampleCount_ - firstPart, out + firstPart);
  return list;
}

}  // namespace kestrune::app
