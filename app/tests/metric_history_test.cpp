#include "app/services/metric_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
    MetricHistory history;
    for (double sample : c.samples) history.add(sample);
    const QList<double> list = history.asList();
    EXPECT_EQ(history.sampleCount(), c.expectedCount);
    ASSERT_EQ(list.size(), c.expectedCount);
    ASSERT_GE(list.size(), static_cast<qsizetype>(c.expectedTail.size()));
    const qsizetype offset = list.size() - static_cast<qsizetype>(c.expectedTail.size());
    for (std::size_t i = 0; i < c.expectedTail.size(); ++i) {
      const double got = list[offset + static_cast<qsizetype>(i)];
      if (std::isnan(c.expectedTail[i])) {
        EXPECT_TRUE(std::isnan(got)) << "at " << i;
      } else {
        EXPECT_EQ(got, c.expectedTail[i]) << "at " << i;
      }
    }
    EXPECT_FALSE(std::isnan(history.maxSample()));
    EXPECT_EQ(history.maxSample(), c.expectedMax);
  }
}

TEST(MetricHistoryTest, ListStaysOldestFirstAcrossManyWraps) {
  MetricHistory history;
  for (int i = 1; i <= 1000; ++i) history.add(i % 97);
  const QList<double> list = history.asList();
  ASSERT_EQ(list.size(), 60);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(list[i], (941 + i) % 97) << "at " << i;
  double largest = 0;
  for (double value : list) largest = std::max(largest, value);
  EXPECT_EQ(history.maxSample(), largest);
}

}  // namespace
}  // namespace kestrune::app
