/*
 * Parses the comma-separated output of a network-statistics tool line by line into frames of
 * per-pid byte counters, then turns consecutive frames into rates. A FrameParser gathers rows
 * until a header line closes the current frame. feed_line returns the finished frame at that
 * point, and flush_frame yields whatever is pending. apply_frame compares each row with the
 * counters stored from the previous frame, then replaces the stored counters with this frame's.
 */
#include "network_frames.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <type_traits>
#include <utility>

#include "utf8.h"

namespace kestrune::core {
namespace {

// One decoded character at an end of a text and its length in bytes.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0U) == 0x80U;
}

// The first character of `text`, when it starts with a well-formed UTF-8 sequence.
std::optional<CodePoint> first_code_point(std::string_view text) {
  const std::size_t length = text::utf8_sequence_length(text);
  if (length == 0) {
    return std::nullopt;
  }
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte carries 7, 5, 4 or 3 value bits for sequences of 1 to 4 bytes.
  char32_t value = length == 1 ? lead : lead & (0xFFU >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    // Each continuation byte adds 6 bits; for example, C3 A9 gives (3 << 6) | 0x29, which is 0xE9.
    value = (value << 6U) | (static_cast<unsigned char>(text[i]) & 0x3FU);
  }
  return CodePoint{value, length};
}

// The last character of `text`, when it ends with a well-formed UTF-8 sequence.
std::optional<CodePoint> last_code_point(std::string_view text) {
  std::size_t start = text.size();
  // Looks back at most four bytes for a non-continuation byte, which must start a sequence ending
  // exactly at the end of the text.
  while (start > 0 && text.size() - start < 4) {
    --start;
    if (!is_continuation(static_cast<unsigned char>(text[start]))) {
      auto decoded = first_code_point(text.substr(start));
      // A lead byte whose sequence length does not match the bytes after it means the text does
      // not end in one whole character.
      if (decoded && decoded->length == text.size() - start) {
        return decoded;
      }
      return std::nullopt;
    }
  }
  // Empty text, or four trailing continuation bytes, give no character.
  return std::nullopt;
}

// Unicode's control characters (general category Cc).
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` without the characters matching `drop` at both ends.
template <typename Predicate>
std::string_view trim(std::string_view text, Predicate drop) {
  // Trimming stops at the first kept character or at bytes that do not decode, so invalid UTF-8 at
  // either end is never removed.
  while (auto c = first_code_point(text)) {
    if (!drop(c->value)) {
      break;
    }
    text.remove_prefix(c->length);
  }
  while (auto c = last_code_point(text)) {
    if (!drop(c->value)) {
      break;
    }
    text.remove_suffix(c->length);
  }
  return text;
}

// A whole decimal integer with an optional sign, as the tool writes them.
template <typename T>
std::optional<T> parse_integer(std::string_view text) {
  bool negative = false;
  // The sign is removed before the digit check, so a lone "+" or "-" fails as empty.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  // from_chars reports an error for magnitudes beyond 64 bits, giving nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if constexpr (std::is_signed_v<T>) {
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    // A negative value may reach one past the maximum; for example, for int32 the magnitude
    // 2147483648 is accepted only with "-".
    if (magnitude > limit + (negative ? 1 : 0)) {
      return std::nullopt;
    }
    return negative ? static_cast<T>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<T>(magnitude);
  } else {
    // Unsigned targets reject any "-", even "-0".
    if (negative) {
      return std::nullopt;
    }
    return static_cast<T>(magnitude);
  }
}

// The fields of a line split at every ","; empty fields count, fields are not trimmed.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(',');
    // substr with npos keeps the rest. So a line without commas is one field, and "a," gives "a"
    // plus an empty field.
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) {
      return fields;
    }
    line.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string clean_line(std::string_view line) {
  // Control characters, "^" and "D" are stripped from both ends first, then white space. For
  // example, "\x04^Dtime,5" becomes "time,5". A control run that follows leading white space is
  // kept, since each pass runs only once.
  line = trim(line, [](char32_t c) { return is_control(c) || c == U'^' || c == U'D'; });
  line = trim(line, is_white_space);
  return std::string(line);
}

bool is_header_line(std::string_view line) {
  const std::string cleaned = clean_line(line);
  // After cleaning, a header starts with a comma or with "time,".
  return cleaned.starts_with(',') || cleaned.starts_with("time,");
}

std::optional<std::uint64_t> header_sample_time(std::string_view line) {
  if (!is_header_line(line)) {
    return std::nullopt;
  }
  const std::string cleaned = clean_line(line);
  constexpr std::string_view kKey = "sampled_unix_ms=";
  // The first field with the key decides; a bad value there gives nullopt without trying later
  // fields.
  for (const std::string_view field : split_fields(cleaned)) {
    if (field.starts_with(kKey)) {
      return parse_integer<std::uint64_t>(field.substr(kKey.size()));
    }
  }
  return std::nullopt;
}

std::optional<NettopRow> parse_nettop_row(std::string_view line) {
  const std::string cleaned = clean_line(line);
  const std::vector<std::string_view> fields = split_fields(cleaned);

  // The process name is tried in field 0, then in field 1, so a row may carry one extra leading
  // field.
  for (std::size_t start = 0; start <= 1; ++start) {
    if (fields.size() < start + 3) {
      continue;
    }
    const std::string_view process = fields[start];
    const auto dot = process.rfind('.');
    if (dot == std::string_view::npos) {
      // A candidate without a dot ends the parse at once, whereas a bad pid or counter moves on to
      // the next start. For example, "x.5,10,20" gives pid 5 with 10 in and 20 out. By contrast,
      // "a,b.5,1,2" stops here because "a" has no dot.
      return std::nullopt;
    }
    // The pid is the text after the last dot, so "app.v2.431" gives pid 431.
    const auto pid = parse_integer<std::int32_t>(process.substr(dot + 1));
    if (!pid) {
      continue;
    }
    const auto bytes_in = parse_integer<std::uint64_t>(fields[start + 1]);
    const auto bytes_out = parse_integer<std::uint64_t>(fields[start + 2]);
    if (!bytes_in || !bytes_out) {
      continue;
    }
    return NettopRow{*bytes_in, *bytes_out, *pid};
  }
  return std::nullopt;
}

std::optional<NettopFrame> feed_line(FrameParser& parser, std::string_view line,
                                     std::uint64_t now_unix_ms) {
  if (is_header_line(line)) {
    // The pending frame is closed before the new time is set, so rows never mix across headers. A
    // header without a usable time leaves the time empty until a row supplies the caller's clock.
    auto frame = flush_frame(parser);
    parser.frame_time = header_sample_time(line);
    return frame;
  }
  if (const auto row = parse_nettop_row(line)) {
    if (!parser.frame_time) {
      parser.frame_time = now_unix_ms;
    }
    // A second row for the same pid in one frame replaces the first.
    parser.rows[row->pid] = *row;
  }
  return std::nullopt;
}

std::optional<NettopFrame> flush_frame(FrameParser& parser) {
  if (!parser.frame_time) {
    return std::nullopt;
  }
  if (parser.rows.empty()) {
    // A timed header that gathered no rows yields no frame and drops its time.
    parser.frame_time.reset();
    return std::nullopt;
  }
  NettopFrame frame;
  frame.time_unix_ms = *parser.frame_time;
  frame.rows.reserve(parser.rows.size());
  for (const auto& [pid, row] : parser.rows) {
    frame.rows.push_back(row);  // the map keeps pids in ascending order
  }
  parser.rows.clear();
  parser.frame_time.reset();
  return frame;
}

NetworkRatesMap apply_frame(NettopCountersMap& counters, const NettopFrame& frame) {
  NetworkRatesMap rates;
  NettopCountersMap next;
  for (const NettopRow& row : frame.rows) {
    const auto stored = counters.find(row.pid);
    // A pid with no stored counters gets no rate yet, only stored counters.
    if (stored != counters.end()) {
      const NettopCounters& last = stored->second;
      const std::uint64_t dt =
          frame.time_unix_ms > last.time_unix_ms ? frame.time_unix_ms - last.time_unix_ms : 0;
      // Zero elapsed time, or a counter that went down, gives zero rates together with the new
      // totals.
      if (dt == 0 || row.bytes_in < last.bytes_in || row.bytes_out < last.bytes_out) {
        rates[row.pid] = NetworkRates{0.0, 0.0, row.bytes_in, row.bytes_out};
      } else {
        // For example, bytes in going from 1000 to 1500 over 2000 ms give 250 bytes per second.
        const double seconds = static_cast<double>(dt) / 1000.0;
        rates[row.pid] = NetworkRates{static_cast<double>(row.bytes_in - last.bytes_in) / seconds,
                                      static_cast<double>(row.bytes_out - last.bytes_out) / seconds,
                                      row.bytes_in, row.bytes_out};
      }
    }
    next[row.pid] = NettopCounters{frame.time_unix_ms, row.bytes_in, row.bytes_out};
  }
  // Only this frame's pids are kept, so a pid missing from one frame gets no rate when it returns.
  counters = std::move(next);
  return rates;
}

}  // namespace kestrune::core
