/*
 * Checks MetricHistory, which keeps the latest sixty samples and their maximum in rings drawn from
 * a shared HistoryRings pool. Table cases pin down eviction, rescans of the maximum, NaN and
 * negative samples. A randomized test compares every sample and the maximum bit for bit with
 * PlainRing, a plain-array reference. Two more tests check that a history holding only equal
 * values gives its ring back, and that rings given back are taken again.
 */
#include "app/services/metric_history.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace kestrune::app {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RingCase {
  const char* name;
  std::vector<double> samples;
  std::vector<double> expectedTail;  // the last samples of the list, oldest first
  int expectedCount;
  double expectedMax;
};

std::vector<double> repeat(double value, int times) {
  return std::vector<double>(times, value);
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<double> ramp(int from, int to) {
  std::vector<double> values;
  for (int i = from; i <= to; ++i) values.push_back(i);
  return values;
}

TEST(MetricHistoryTest, RingKeepsSixtySamplesAndItsMaximum) {
  // Each case starts from a fresh history. In the rescan case, 5 followed by 59 ones fills the
  // ring, and the 2 then evicts the 5, so the maximum is found again as 2. Negative samples never
  // raise the maximum above its starting 0.
  const RingCase cases[] = {
      {"empty", {}, {}, 0, 0.0},
      {"one sample", {3.5}, {3.5}, 1, 3.5},
      {"61 rising samples drop the first", ramp(1, 61), ramp(2, 61), 60, 61.0},
      {"evicted maximum is found again by a rescan",
       concat(concat({5.0}, repeat(1.0, 59)), {2.0}),
       {1.0, 1.0, 2.0},
       60,
       2.0},
      {"full ring keeps a maximum that is still held",
       concat(concat({1.0}, repeat(4.0, 59)), {3.0}),
       {4.0, 3.0},
       60,
       4.0},
      {"a sample equal to the maximum keeps it",
       concat(repeat(2.0, 60), {2.0}),
       {2.0, 2.0},
       60,
       2.0},
      {"negative samples leave the starting maximum", {-3.0, -1.0}, {-3.0, -1.0}, 2, 0.0},
      {"NaN is stored but never the maximum", {1.0, kNaN, 0.5}, {1.0, kNaN, 0.5}, 3, 1.0},
      {"a rescan skips NaN in slot 0",
       concat(concat({9.0}, repeat(1.0, 59)), {kNaN}),
       {1.0, kNaN},
       60,
       1.0},
      {"a ring of NaN has no NaN maximum",
       concat(concat({7.0}, repeat(kNaN, 59)), {kNaN}),
       {kNaN},
       60,
       0.0},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryRings rings;
    MetricHistory history;
    for (double sample : c.samples) history.add(sample, rings);
    const QList<double> list = history.asList(rings);
    EXPECT_EQ(history.sampleCount(), c.expectedCount);
    ASSERT_EQ(list.size(), c.expectedCount);
    ASSERT_GE(list.size(), static_cast<qsizetype>(c.expectedTail.size()));
    // Only the newest samples are checked, matched from the end of the list.
    const qsizetype offset = list.size() - static_cast<qsizetype>(c.expectedTail.size());
    for (std::size_t i = 0; i < c.expectedTail.size(); ++i) {
      const double got = list[offset + static_cast<qsizetype>(i)];
      if (std::isnan(c.expectedTail[i])) {
        EXPECT_TRUE(std::isnan(got)) << "at " << i;
      } else {
        EXPECT_EQ(got, c.expectedTail[i]) << "at " << i;
      }
    }
    // The maximum is never NaN, even for a ring holding only NaN, where it falls back to 0.
    EXPECT_FALSE(std::isnan(history.maxSample()));
    EXPECT_EQ(history.maxSample(), c.expectedMax);
  }
}

TEST(MetricHistoryTest, ListStaysOldestFirstAcrossManyWraps) {
  HistoryRings rings;
  MetricHistory history;
  for (int i = 1; i <= 1000; ++i) history.add(i % 97, rings);
  const QList<double> list = history.asList(rings);
  ASSERT_EQ(list.size(), 60);
  // The last sixty samples come from i = 941..1000, so the oldest is 941 % 97 = 68.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(list[i], (941 + i) % 97) << "at " << i;
  double largest = 0;
  for (double value : list) largest = std::max(largest, value);
  EXPECT_EQ(history.maxSample(), largest);
}

// The ring as a plain array of sixty doubles, the way the histories are defined.
class PlainRing {
 public:
  void add(double x) {
    // Until the ring is full, each sample is appended at head_ and can raise the maximum only
    // through a strict >, so NaN never becomes the maximum.
    if (count_ < MetricHistory::kCapacity) {
      slots_[head_] = x;
      if (x > max_) max_ = x;
      head_ = (head_ + 1) % MetricHistory::kCapacity;
      ++count_;
      return;
    }
    const double evicted = slots_[head_];
    slots_[head_] = x;
    head_ = (head_ + 1) % MetricHistory::kCapacity;
    // Once the ring is full, >= lets an equal value replace the maximum, so -0.0 arriving at a
    // maximum of 0.0 makes the maximum -0.0; the bitwise comparison in the randomized test depends
    // on this.
    if (x >= max_) {
      max_ = x;
    } else if (evicted >= max_) {
      bool found = false;
      double largest = 0.0;
      // Scans by slot index, not by age. It takes the first non-NaN value and after that only
      // strictly larger ones, so slot order decides which signed zero wins. A ring of only NaN
      // leaves 0.
      for (double held : slots_) {
        if (std::isnan(held)) continue;
        if (!found || held > largest) largest = held, found = true;
      }
      max_ = largest;
    }
  }
  std::vector<double> list() const {
    std::vector<double> out;
    for (int i = 0; i < count_; ++i) {
      out.push_back(
          slots_[(head_ - count_ + i + 2 * MetricHistory::kCapacity) % MetricHistory::kCapacity]);
    }
    return out;
  }
  double max() const { return max_; }

 private:
  std::array<double, MetricHistory::kCapacity> slots_{};
  int head_ = 0;
  int count_ = 0;
  double max_ = 0.0;
};

std::uint64_t bitsOf(double value) {
  // Comparing bits treats NaN as equal to NaN and tells 0.0 from -0.0.
  return std::bit_cast<std::uint64_t>(value);
}

// Long runs of one value are held without a ring; the samples and the maximum are still exactly a
// plain ring's, through every switch between a run and a ring, NaN and signed zeros included.
TEST(MetricHistoryTest, RunsAndRingsHoldExactlyWhatAPlainRingHolds) {
  const std::vector<double> values = {0.0, -0.0, 1.0, 3.0, kNaN, 2.5, -1.0, 1e300};
  // A fixed seed makes every run see the same sequence.
  std::mt19937 random(7);
  HistoryRings rings;
  MetricHistory history;
  PlainRing plain;
  for (int step = 0; step < 20000; ++step) {
    // Runs of random length, some longer than the ring, so that rings are taken and given back.
    const double value = values[random() % values.size()];
    // A third of the runs are 0 to 129 long, so some exceed the sixty slots and let the history
    // drop its ring. The rest are 0 to 3 long, which keeps rings in use.
    const int run = static_cast<int>(random() % 3 == 0 ? random() % 130 : random() % 4);
    for (int i = 0; i < run; ++i) {
      history.add(value, rings);
      plain.add(value);
    }
    const QList<double> got = history.asList(rings);
    const std::vector<double> want = plain.list();
    ASSERT_EQ(got.size(), static_cast<qsizetype>(want.size())) << "step " << step;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(bitsOf(got[static_cast<qsizetype>(i)]), bitsOf(want[i]))
          << "step " << step << " at " << i;
    }
    ASSERT_EQ(bitsOf(history.maxSample()), bitsOf(plain.max())) << "step " << step;
  }
}

TEST(MetricHistoryTest, RingIsTakenWhenSamplesDifferAndGivenBackAfterSixtyEqualOnes) {
  HistoryRings rings;
  MetricHistory history;
  for (int i = 0; i < 200; ++i) history.add(0.0, rings);
  EXPECT_FALSE(history.holdsRing()) << "an idle process's samples need no ring";
  EXPECT_EQ(rings.inUse(), 0u);
  history.add(5.0, rings);
  EXPECT_TRUE(history.holdsRing());
  MetricHistory other;
  other.add(1.0, rings);
  other.add(9.0, rings);
  EXPECT_EQ(rings.inUse(), 2u);
  EXPECT_EQ(history.asList(rings).back(), 5.0) << "two histories share a ring";
  EXPECT_EQ(other.asList(rings), (QList<double>{1.0, 9.0}));
  // The ring now holds the 5 and 59 sevens; the next seven evicts the 5 and leaves sixty equal
  // values.
  for (int i = 0; i < 59; ++i) history.add(7.0, rings);
  EXPECT_TRUE(history.holdsRing()) << "the 5 is still held";
  history.add(7.0, rings);
  EXPECT_FALSE(history.holdsRing());
  EXPECT_EQ(rings.inUse(), 1u);
  EXPECT_EQ(history.asList(rings), QList<double>(60, 7.0));
  EXPECT_EQ(history.maxSample(), 7.0);
  EXPECT_EQ(other.asList(rings), (QList<double>{1.0, 9.0})) << "a ring given back was still used";
}

// Histories that keep switching between a run and a ring take the rings given back: the rings
// held grow with the histories that differ at once, not with the switches.
TEST(MetricHistoryTest, RingsGivenBackAreTakenAgain) {
  HistoryRings rings;
  std::vector<MetricHistory> histories(50);
  for (int round = 0; round < 20; ++round) {
    for (MetricHistory& history : histories) history.add(round, rings);
    for (int i = 0; i < MetricHistory::kCapacity; ++i) {
      for (MetricHistory& history : histories) history.add(round + 0.5, rings);
    }
    // Sixty equal samples after each differing one let every history give its ring back by the end
    // of each round.
    ASSERT_EQ(rings.inUse(), 0u) << "round " << round;
  }
  // Rings given back are taken again, so at most one ring per history was ever made.
  EXPECT_EQ(rings.inUse() + rings.freeCount(), histories.size()) << "rings taken anew";
  for (MetricHistory& history : histories) {
    EXPECT_EQ(history.asList(rings), QList<double>(60, 19.5));
  }
}

}  // namespace
}  // namespace kestrune::app
