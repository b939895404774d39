/*
 * Checks the text helpers the process explorer uses for byte counts, rates, percentages, fixed
 * decimals, times of day, yes/no flags, blank fields and process names. Each table test feeds its
 * inputs one by one and labels failures with the input through SCOPED_TRACE. The time test runs
 * under a fixture that pins the local zone to Berlin and puts the old zone back afterwards, so its
 * expectations do not depend on the machine's setting.
 */
#include "app/screens/process_explorer_screen/display_formatting.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "app/models/process_record.h"

namespace kestrune::app {
namespace {

// Units step by 1024 and show one decimal from KB up. Negative sizes read as zero. 1280 / 1024 =
// 1.25 shows as "1.3 KB", so halves round up. 1048575 stays "1024.0 KB": the unit is chosen from
// the raw count, before rounding. The int64 maximum is 2^63 / 2^40 = 8388608 TB.
TEST(DisplayFormatting, Bytes) {
  const struct {
    std::int64_t in;
    const char* out;
  } cases[] = {
      {0, "0 B"},
      {-5, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.3 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {1125899906842624, "1024.0 TB"},
      {std::numeric_limits<std::int64_t>::max(), "8388608.0 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formatBytes(c.in), c.out);
  }
}

// Fractions round to whole bytes, so 0.4 gives 0 and 0.5 gives 1. NaN and negative rates read as
// zero. Rates too large for a 64-bit count, 1e300 and infinity among them, show as the int64
// maximum in TB/s.
TEST(DisplayFormatting, RatesIncludingValuesNoCountCanHold) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0.4, "0 B/s"},
      {0.5, "1 B/s"},
      {1535.5, "1.5 KB/s"},
      {-20, "0 B/s"},
      {std::nan(""), "0 B/s"},
      {-INFINITY, "0 B/s"},
      {1e300, "8388608.0 TB/s"},
      {INFINITY, "8388608.0 TB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formatRate(c.in), c.out);
  }
}

// Below 10 the value gets one decimal, and from 10 up none. The choice uses the unrounded value,
// so 9.96 becomes "10.0%" while 10 is "10%". The double 0.15 lies just below 0.15 and gives
// "0.1%", but 1.25 is exact and gives "1.3%". Huge values and infinity are capped at
// "1000000000000000%".
TEST(DisplayFormatting, PercentRoundsTheExactValueWithHalvesAwayFromZero) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0, "0.0%"},
      {-3, "0.0%"},
      {0.04, "0.0%"},
      {0.05, "0.1%"},
      {9.94, "9.9%"},
      {9.96, "10.0%"},
      {10, "10%"},
      {10.5, "11%"},
      {250.2, "250%"},
      {1.25, "1.3%"},
      {0.15, "0.1%"},
      {std::nan(""), "0.0%"},
      {1e300, "1000000000000000%"},
      {INFINITY, "1000000000000000%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formatPercent(c.in), c.out);
  }
}

// Exact ties round away from zero on both signs. A negative value that rounds to zero prints
// without a minus sign.
TEST(DisplayFormatting, FixedPointTiesAndNegativeZero) {
  EXPECT_EQ(formatFixed(2.5, 0), "3");
  EXPECT_EQ(formatFixed(-2.5, 0), "-3");
  EXPECT_EQ(formatFixed(0.125, 2), "0.13");
  EXPECT_EQ(formatFixed(-0.04, 1), "0.0");
}

class LocalTimeZone : public ::testing::Test {
 protected:
  // Keeps the caller's TZ, if it had one, before overriding it. tzset makes the C library read the
  // new zone.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) oldZone_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    // Restores the earlier TZ, or removes it when none was set, so later tests see the machine's
    // zone again.
    if (hadZone_) {
      setenv("TZ", oldZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};

TEST_F(LocalTimeZone, UnixMsReadsAsLocalTimeOfDay) {
  // Zero and negative instants have no time to show.
  EXPECT_EQ(formatUnixMs(0), "Unknown");
  EXPECT_EQ(formatUnixMs(-1), "Unknown");
  // 2024-01-15 06:05:03.999 UTC is 07:05:03 in Berlin (winter time); a day later reads the same.
  const std::int64_t instant = 1705298703999;
  // The .999 ms fraction is dropped rather than rounded, so the seconds stay at 03.
  EXPECT_EQ(formatUnixMs(instant), "07:05:03");
  EXPECT_EQ(formatUnixMs(instant + 86'400'000), "07:05:03");
  // Summer time: 2024-07-15 06:05:03 UTC is 08:05:03 in Berlin.
  EXPECT_EQ(formatUnixMs(1721023503000), "08:05:03");
  // An instant too far out to convert reads as "Unknown" too.
  EXPECT_EQ(formatUnixMs(std::numeric_limits<std::int64_t>::max()), "Unknown");
}

TEST(DisplayFormatting, FlagsDashesAndPrivacyNames) {
  constexpr AppLocalization en = AppLocalization::english;
  constexpr AppLocalization de = AppLocalization::german;
  EXPECT_EQ(formatBool(en, true), "Yes");
  EXPECT_EQ(formatBool(en, false), "No");
  EXPECT_EQ(formatBool(de, true), "Ja");
  EXPECT_EQ(formatBool(de, false), "Nein");
  EXPECT_EQ(dashIfEmpty(""), "-");
  // A field holding only whitespace counts as empty, while other text keeps its own surrounding
  // spaces.
  EXPECT_EQ(dashIfEmpty("   "), "-");
  EXPECT_EQ(dashIfEmpty(" a "), " a ");

  ProcessRecord record;
  record.pid = 123;
  record.name = QStringLiteral("secretd");
  EXPECT_EQ(processDisplayName(record, false, en), "secretd");
  // Privacy mode hides the real name behind a localized word and the pid.
  EXPECT_EQ(processDisplayName(record, true, en), "Process 123");
  EXPECT_EQ(processDisplayName(record, true, de), "Prozess 123");
}

}  // namespace
}  // namespace kestrune::app
