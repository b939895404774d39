// Turning the network-statistics tool's output lines into frames, and frames into rates.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "network.h"

namespace kestrune::core {

// One process's byte counters in one frame.
struct NettopRow {
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::int32_t pid = 0;

  friend bool operator==(const NettopRow&, const NettopRow&) = default;
};

// One sample of the tool: one row per pid in ascending pid order, stamped with the time the tool
// took the sample when its header gives one, else with the time its first row was read.
struct NettopFrame {
  std::vector<NettopRow> rows;
  std::uint64_t time_unix_ms = 0;

  friend bool operator==(const NettopFrame&, const NettopFrame&) = default;
};

// The frame being read by the reader thread; `frame_time` is set by a header that carries the
// sample time, else by the frame's first row.
struct FrameParser {
  std::optional<std::uint64_t> frame_time;
  std::map<std::int32_t, NettopRow> rows;
};

// The counters of one pid in the last applied frame.
struct NettopCounters {
  std::uint64_t time_unix_ms = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  friend bool operator==(const NettopCounters&, const NettopCounters&) = default;
};

// Counters per pid.
using NettopCountersMap = std::unordered_map<std::int32_t, NettopCounters>;

// The line without control characters, "^" and "D" at both ends, then without white space.
std::string clean_line(std::string_view line);
// Whether the line is a header ("time,..." or ",..."), which ends the frame being read.
bool is_header_line(std::string_view line);
// The time the tool took the sample that follows a header, in milliseconds since the Unix epoch,
// from a field "sampled_unix_ms=N" of the header line; nothing when the line gives none.
std::optional<std::uint64_t> header_sample_time(std::string_view line);
// The pid and byte counters of a row line ("time,name.pid,in,out," or "name.pid,in,out,").
std::optional<NettopRow> parse_nettop_row(std::string_view line);

// Adds one output line read at `now_unix_ms`; returns the frame a header line completes. The frame
// after a header is timed by the header's sample time where it gives one, so frames read late or
// several at once keep the times they were sampled at.
std::optional<NettopFrame> feed_line(FrameParser& parser, std::string_view line,
                                     std::uint64_t now_unix_ms);
// Completes the frame being read, if it has rows.
std::optional<NettopFrame> flush_frame(FrameParser& parser);

// Rates of every pid present in both the stored counters and the frame; `counters` becomes the
// frame's counters (pids missing from the frame are forgotten).
NetworkRatesMap apply_frame(NettopCountersMap& counters, const NettopFrame& frame);

}  // namespace kestrune::core
