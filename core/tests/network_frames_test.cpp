// Line cleaning, row parsing, frame assembly and rate computation of the network sampler.
#include "network_frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "network.h"

namespace kestrune::core {
namespace {

// One clean_line case: a name for the failure trace, the raw line and the text expected back.
struct CleanCase {
  const char* name;
  std::string line;
  std::string cleaned;
};

TEST(NetworkFrames, CleanLineStripsControlCaretAndDThenWhiteSpace) {
  // By these cases, clean_line removes control characters, the echoed ^D, a D at the very start or
  // right after removed controls, and white space, from both ends. A space before a D keeps that
  // D. A byte sequence that is not valid UTF-8 stops the trimming on the side where it is met.
  const std::vector<CleanCase> cases = {
      {"end-of-input echo", "^D\b\btime,,bytes_in,bytes_out,", "time,,bytes_in,bytes_out,"},
      {"carriage return", "12:00:00.1,a.1,2,3,\r", "12:00:00.1,a.1,2,3,"},
      {"leading D of a name", "Dock.77,10,20,", "ock.77,10,20,"},
      {"white space after control", "\x01  x.1,2,3  \x7f", "x.1,2,3"},
      {"space shields D", " Dx.1,2,3", "Dx.1,2,3"},
      {"C1 control and no-break space", "\xc2\x85\xc2\xa0y.2,3,4,\xc2\x9f", "y.2,3,4,"},
      {"only removable characters", "^D^D\t", ""},
      {"invalid byte stops trimming", "\xff^D", "\xff"},
      {"overlong form stops trimming", "\xc0\x80x\xed\xa0\x80", "\xc0\x80x\xed\xa0\x80"},
      {"four-byte character is kept", "\xf0\x9f\x98\x80\xe3\x80\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_line(c.line), c.cleaned);
  }
}

TEST(NetworkFrames, HeaderLines) {
  // By these cases a header is recognised after the same cleaning, with a first field of time or
  // nothing, so an echoed prefix does not hide it but the word timestamp does.
  EXPECT_TRUE(is_header_line("time,,bytes_in,bytes_out,"));
  EXPECT_TRUE(is_header_line(",,bytes_in,bytes_out,"));
  EXPECT_TRUE(is_header_line("^D\x08\x08time,,bytes_in"));
  EXPECT_FALSE(is_header_line("timestamp,,bytes_in"));
  EXPECT_FALSE(is_header_line("12:00:00.5,proc.1,2,3,"));
  EXPECT_FALSE(is_header_line(""));
}

// One parse_nettop_row case; row is nullopt where the line must be rejected.
struct RowCase {
  const char* name;
  std::string line;
  std::optional<NettopRow> row;
};

TEST(NetworkFrames, ParseRowFromEitherStartColumn) {
  // NettopRow holds bytes in, bytes out and the pid, which is read after the last dot of the name
  // field. Byte counters take the full 64-bit range, so 18446744073709551615 passes and one more
  // fails. The pid must fit a signed 32-bit integer, so 2147483648 fails. A leading plus is
  // allowed and a space is not. The line is cleaned first, so Dropbox loses its D but its pid
  // still parses.
  const std::vector<RowCase> cases = {
      {"time column, start 1", "12:34:56.789012,Safari.456,1200,3400,", NettopRow{1200, 3400, 456}},
      {"no time column, start 0", "curl.42,5,6", NettopRow{5, 6, 42}},
      {"dots in the name: last one counts", "13:00:00.1,com.app.helper.9,1,2,", NettopRow{1, 2, 9}},
      {"first field without a dot rejects the line", "abc,x.1,2,3,", std::nullopt},
      {"too few fields", "12:00:00.1,a.1", std::nullopt},
      {"byte field not a number", "x.1,ten,2,", std::nullopt},
      {"negative byte count", "x.1,-5,2,", std::nullopt},
      {"byte counter beyond 64 bits", "x.1,18446744073709551616,2", std::nullopt},
      {"largest byte counter", "x.1,18446744073709551615,0",
       NettopRow{18446744073709551615ULL, 0, 1}},
      {"plus sign accepted", "x.+7,+1,+2", NettopRow{1, 2, 7}},
      {"pid beyond 32 bits", "x.2147483648,1,2", std::nullopt},
      {"fields are not trimmed", "x.1, 1,2", std::nullopt},
      {"D-name loses its D, pid still parses", "Dropbox.3,4,5,", NettopRow{4, 5, 3}},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_nettop_row(c.line), c.row);
  }
}

// Feeds lines at the given times and collects the frames they complete.
std::vector<NettopFrame> feed(FrameParser& parser,
                              const std::vector<std::pair<std::string, std::uint64_t>>& lines) {
  // Each line is paired with the millisecond time it is read at, which stamps a frame whose header
  // gives no sample time.
  std::vector<NettopFrame> frames;
  for (const auto& [line, now] : lines) {
    // feed_line returns a frame only when a line closes one.
    if (auto frame = feed_line(parser, line, now)) {
      frames.push_back(*frame);
    }
  }
  return frames;
}

TEST(NetworkFrames, HeaderCompletesFrameStampedAtItsFirstRow) {
  FrameParser parser;
  // The first header closes nothing, as no rows came before it. The row read at 200 stamps the
  // frame and the unparseable line is skipped. The header at 500 closes the frame, and the header
  // at 600 finds no rows and yields nothing.
  const auto frames = feed(parser, {{"time,,bytes_in,bytes_out,", 100},
                                    {"t.0,b.20,1,1,", 200},
                                    {"garbage without fields", 250},
                                    {"t.0,a.10,5,6,", 300},
                                    {"t.0,b.20,7,8,", 400},
                                    {"time,,bytes_in,bytes_out,", 500},
                                    {"time,,bytes_in,bytes_out,", 600},
                                    {"t.0,c.30,9,9,", 700}});
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0].time_unix_ms, 200U);
  // Ascending pids; the later row of pid 20 replaced the earlier one.
  EXPECT_EQ(frames[0].rows, (std::vector<NettopRow>{{5, 6, 10}, {7, 8, 20}}));

  // flush_frame hands out the rows still pending, stamped by their first row at 700, and resets
  // the parser, so a second flush is empty and no frame time remains.
  const auto last = flush_frame(parser);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->time_unix_ms, 700U);
  EXPECT_EQ(last->rows, (std::vector<NettopRow>{{9, 9, 30}}));
  EXPECT_FALSE(flush_frame(parser).has_value());
  EXPECT_FALSE(parser.frame_time.has_value());
}

TEST(NetworkFrames, HeadersWithoutRowsYieldNoFrame) {
  FrameParser parser;
  // Neither line adds a row, so there is nothing to close or to flush.
  EXPECT_TRUE(feed(parser, {{"time,,bytes_in,bytes_out,", 1}, {",,x", 2}}).empty());
  EXPECT_FALSE(flush_frame(parser).has_value());
}

struct SampleTimeCase {
  const char* name;
  std::string line;
  std::optional<std::uint64_t> time;
};

TEST(NetworkFrames, HeaderSampleTime) {
  // The sample time is the digits after sampled_unix_ms= on a header line. An empty, non-numeric
  // or over-64-bit value gives nullopt, and so does the same text on a line that is not a header.
  const std::vector<SampleTimeCase> cases = {
      {"the tool's header", "time,,bytes_in,bytes_out,sampled_unix_ms=1765849200123",
       1765849200123ULL},
      {"header without a time column name", ",,bytes_in,bytes_out,sampled_unix_ms=7", 7ULL},
      {"carriage return and echo around it", "^D\b\btime,,bytes_in,bytes_out,sampled_unix_ms=42\r",
       42ULL},
      {"a header without a sample time", "time,,bytes_in,bytes_out,", std::nullopt},
      {"not a number", "time,,bytes_in,bytes_out,sampled_unix_ms=12x", std::nullopt},
      {"empty number", "time,,bytes_in,bytes_out,sampled_unix_ms=", std::nullopt},
      {"beyond 64 bits", "time,,bytes_in,bytes_out,sampled_unix_ms=18446744073709551616",
       std::nullopt},
      {"a row is no header", "12:00:00.1,sampled_unix_ms=5.1,2,3,", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(header_sample_time(c.line), c.time);
  }
}

// Frames read together or long after they were sampled keep the tool's sample times, so their
// rates span the time between the two samples; a header without a time falls back to the time
// its frame's first row was read.
TEST(NetworkFrames, FramesAreTimedByTheirSampleTime) {
  FrameParser parser;
  // Each header with a sample time closes the previous frame and stamps the next one with that
  // time, however late it is read. The plain header at 120000 closes the 13000 frame, so the next
  // frame is stamped by its first row at 120500.
  const auto frames = feed(parser, {{"time,,bytes_in,bytes_out,sampled_unix_ms=10000", 90000},
                                    {"t.0,a.7,1000,100,", 90000},
                                    {"time,,bytes_in,bytes_out,sampled_unix_ms=11000", 90000},
                                    {"t.0,a.7,5000,300,", 90000},
                                    {"time,,bytes_in,bytes_out,sampled_unix_ms=12000", 90001},
                                    {"t.0,a.7,9000,500,", 90001},
                                    // Read half a minute late.
                                    {"time,,bytes_in,bytes_out,sampled_unix_ms=13000", 120000},
                                    {"t.0,a.7,11000,600,", 120000},
                                    {"time,,bytes_in,bytes_out,", 120000},
                                    {"t.0,a.7,12000,700,", 120500},
                                    {"time,,bytes_in,bytes_out,sampled_unix_ms=121500", 121500}});
  ASSERT_EQ(frames.size(), 5U);
  std::vector<std::uint64_t> times;
  for (const auto& frame : frames) times.push_back(frame.time_unix_ms);
  EXPECT_EQ(times, (std::vector<std::uint64_t>{10000, 11000, 12000, 13000, 120500}));

  NettopCountersMap counters;
  std::vector<NetworkRates> rates;
  for (const auto& frame : frames) {
    const auto applied = apply_frame(counters, frame);
    if (applied.contains(7)) rates.push_back(applied.at(7));
  }
  // The first frame only records pid 7's counters. Each later frame divides the byte deltas by the
  // seconds between frame times: (5000 - 1000) / 1 s = 4000 in, (11000 - 9000) / 1 s = 2000, and
  // the last spans 120500 - 13000 = 107.5 s for 1000 bytes in.
  EXPECT_EQ(rates, (std::vector<NetworkRates>{{4000.0, 200.0, 5000, 300},
                                              {4000.0, 200.0, 9000, 500},
                                              {2000.0, 100.0, 11000, 600},
                                              {1000.0 / 107.5, 100.0 / 107.5, 12000, 700}}));
  // The last header's time is the pending frame's, which has no rows yet.
  EXPECT_EQ(parser.frame_time, 121500U);
  // No rows came after the last header, so flushing yields nothing even though a frame time is
  // pending.
  EXPECT_FALSE(flush_frame(parser).has_value());
}

TEST(NetworkFrames, ApplyFrameSequence) {
  // counters keeps what each pid reported in the last frame; the next apply_frame call measures
  // against it.
  NettopCountersMap counters;
  const auto frame = [](std::uint64_t time, std::vector<NettopRow> rows) {
    return NettopFrame{std::move(rows), time};
  };

  // The first frame only records counters.
  EXPECT_TRUE(apply_frame(counters, frame(1000, {{1000, 500, 7}, {10, 10, 8}})).empty());
  EXPECT_EQ(counters.at(7), (NettopCounters{1000, 1000, 500}));

  // One second later: rates from the differences; pid 8 is missing and forgotten, pid 9 new.
  auto rates = apply_frame(counters, frame(2000, {{3000, 1500, 7}, {1, 1, 9}}));
  ASSERT_EQ(rates.size(), 1U);
  // Pid 7 gained 2000 bytes in and 1000 out over 2000 - 1000 = 1000 ms, giving 2000 and 1000 per
  // second. Pid 9 has no earlier counters, so it gets no rates yet.
  EXPECT_EQ(rates.at(7), (NetworkRates{2000.0, 1000.0, 3000, 1500}));
  EXPECT_FALSE(counters.contains(8));

  // Pid 8 returns: listed in only one of two consecutive frames, so no rates yet.
  rates = apply_frame(counters, frame(2500, {{4000, 1500, 7}, {20, 20, 8}}));
  // Over half a second, 1000 more bytes in makes 2000 per second, and no bytes out makes 0.
  EXPECT_EQ(rates.at(7), (NetworkRates{2000.0, 0.0, 4000, 1500}));
  EXPECT_FALSE(rates.contains(8));

  // Counters going down (a reused pid): zero rates with the new totals ...
  rates = apply_frame(counters, frame(3500, {{100, 2000, 7}}));
  // Bytes in fell from 4000 to 100, so both rates are zero, even though bytes out rose.
  EXPECT_EQ(rates.at(7), (NetworkRates{0.0, 0.0, 100, 2000}));
  // ... and the next frame measures from the new values.
  rates = apply_frame(counters, frame(4000, {{600, 2100, 7}}));
  // From 100 and 2000 at 3500 to 600 and 2100 at 4000 is 500 and 100 bytes in 0.5 s, so 1000 and
  // 200 per second.
  EXPECT_EQ(rates.at(7), (NetworkRates{1000.0, 200.0, 600, 2100}));

  // A frame with the same time, or an older one, gives zero rates.
  rates = apply_frame(counters, frame(4000, {{700, 2200, 7}}));
  // Even with no time passed, the new totals are still reported.
  EXPECT_EQ(rates.at(7), (NetworkRates{0.0, 0.0, 700, 2200}));
  rates = apply_frame(counters, frame(3000, {{800, 2300, 7}}));
  EXPECT_EQ(rates.at(7), (NetworkRates{0.0, 0.0, 800, 2300}));
}

TEST(NetworkFrames, SamplePeriodIsHalfTheIntervalAtLeastOneSecond) {
  // The period is interval_ms / 2000 rounded down, with a floor of 1: 3999 gives 1 s, 4000 gives 2
  // s and 10000 gives 5 s.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 1}, {250, 1}, {1000, 1}, {1500, 1}, {3999, 1}, {4000, 2}, {5000, 2}, {10000, 5}};
  for (const auto& [interval_ms, secs] : cases) {
    SCOPED_TRACE(interval_ms);
    EXPECT_EQ(nettop_interval_secs(interval_ms), secs);
  }
}

}  // namespace
}  // namespace kestrune::core
