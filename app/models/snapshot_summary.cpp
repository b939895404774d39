/*
 * Reads the summary of a snapshot document in one forward pass, counting process records and
 * skipping their contents instead of building them. SummaryReader reads the envelope object, goes
 * into the "snapshot" member, reads its members and skips everything else. Anything it does not
 * read plainly throws GiveUp. readSnapshotSummary catches GiveUp and runs
 * SnapshotDocument::fromText on the same bytes, so those inputs get the whole read's rules and
 * errors.
 */
#include "app/models/snapshot_summary.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "app/models/json_cursor.h"
#include "app/models/snapshot_document.h"

namespace kestrune::app {
namespace {

// Bytes that end a run of plain bytes inside a skipped container.
constexpr std::array<bool, 256> kStructural = [] {
  std::array<bool, 256> table{};
  // Only these five bytes change what a skip does; commas, colons, numbers and literals inside a
  // skipped container are passed over one byte at a time.
  for (const char c : {'"', '{', '}', '[', ']'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

class SummaryReader : JsonCursor {
 public:
  explicit SummaryReader(QByteArrayView text) : JsonCursor(text) {}

  // A null "snapshot" member gives an empty summary, and a repeated "snapshot" key replaces the
  // summary read for the earlier one.
  SnapshotSummary document() {
    SnapshotSummary summary;
    expect('{');
    if (!take('}')) {
      do {
        const std::string_view key = plainString();
        expect(':');
        if (key == "schema_version" || key == "exported_at_unix_ms") {
          optionalInteger();
        } else if (key == "source") {
          if (!takeNull()) plainString();
        } else if (key == "snapshot") {
          summary = takeNull() ? SnapshotSummary{} : snapshot();
        } else {
          skipValue();
        }
      } while (take(','));
      expect('}');
    }
    whitespace();
    // Bytes left after the closing brace give up, so the whole read decides how to report them.
    if (p_ != end_) throw GiveUp{};
    return summary;
  }

 private:
  SnapshotSummary snapshot() {
    SnapshotSummary summary;
    expect('{');
    if (!take('}')) {
      do {
        const std::string_view key = plainString();
        expect(':');
        if (key == "generated_at_unix_ms") {
          summary.generatedAtUnixMs = optionalInteger().value_or(0);
        } else if (key == "platform") {
          if (!takeNull()) plainString();
        } else if (key == "processes") {
          // An array is counted; any other value is skipped and counts as zero processes.
          summary.processCount = whitespace() == '[' ? countRecords() : (skipValue(), 0);
        } else if (key == "error") {
          // Only a string marks an error; null or another value is skipped without setting the
          // flag.
          summary.hasError = whitespace() == '"';
          skipValue();
        } else {
          skipValue();
        }
      } while (take(','));
      expect('}');
    }
    // Done after every member is read, because "error" may come after "processes".
    if (summary.hasError) summary.processCount = 0;
    return summary;
  }

  // Counts the object elements of the array at the read position.
  std::int64_t countRecords() {
    expect('[');
    std::int64_t count = 0;
    if (take(']')) return 0;
    do {
      if (whitespace() == '{') {
        // Only object elements are counted; other elements are skipped uncounted, and the count
        // stops as soon as it passes the cap.
        if (++count > SnapshotDocument::kMaxProcessRecords) throwTooManyProcessRecords();
      }
      skipValue();
    } while (take(','));
    expect(']');
    return count;
  }

  // Reads a string without escapes or control bytes; anything else is left to the whole read.
  std::string_view plainString() {
    if (whitespace() != '"') throw GiveUp{};
    const char* start = ++p_;
    while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
    if (p_ == end_ || *p_ != '"') throw GiveUp{};
    // For `"abc"`, start points at `a`, the loop stops on the closing quote, the view has length
    // 3, and the read position moves past the quote.
    return {start, static_cast<std::size_t>(p_++ - start)};
  }

  // Skips a string at the read position: finds the closing quote that no backslash escapes.
  void skipString() {
    ++p_;
    while (true) {
      const auto* quote =
          static_cast<const char*>(std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_)));
      if (!quote) throw GiveUp{};
      std::size_t backslashes = 0;
      // An even run of backslashes before the quote escapes only itself, so `"a\\"` ends there; an
      // odd run, as in `"a\"b"`, escapes the quote and the search goes on after it.
      while (quote - backslashes > p_ &&
             quote[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\')
        ++backslashes;
      p_ = quote + 1;
      if (backslashes % 2 == 0) return;
    }
  }

  // Skips an object or array, checking that its brackets pair up and its strings end.
  void skipContainer() {
    std::array<char, SnapshotDocument::kMaxNestingDepth> open{};
    std::size_t depth = 0;
    while (p_ != end_) {
      const char c = *p_;
      if (!kStructural[static_cast<unsigned char>(c)]) {
        ++p_;
      } else if (c == '"') {
        skipString();
      } else if (c == '{' || c == '[') {
        // Nesting deeper than kMaxNestingDepth gives up, so the whole read applies its own depth
        // rule.
        if (depth == open.size()) throw GiveUp{};
        open[depth++] = c;
        ++p_;
      } else {
        // A closer must match the innermost open bracket; the skip ends when the container it
        // started on is closed.
        if (depth == 0 || open[--depth] != (c == '}' ? '{' : '[')) throw GiveUp{};
        ++p_;
        if (depth == 0) return;
      }
    }
    // The text ended before the container closed.
    throw GiveUp{};
  }

  void skipValue() {
    switch (whitespace()) {
      case '"':
        skipString();
        return;
      case '{':
      case '[':
        skipContainer();
        return;
      case 't':
      case 'f':
      case 'n':
        skipLiteral();
        return;
      default: {
        bool integer = false;
        // Anything else is read as a number token; whether it was an integer does not matter here.
        numberToken(integer);
        return;
      }
    }
  }
};

}  // namespace

SnapshotSummary readSnapshotSummary(QByteArrayView text) {
  try {
    return SummaryReader(text).document();
  } catch (const GiveUp&) {
    // Anything the quick read does not read plainly gets the whole read, with its caps and its
    // errors.
    const SnapshotDocument document = SnapshotDocument::fromText(text);
    SnapshotSummary summary;
    // The fallback copies the generated-at time even when the snapshot carries an error.
    summary.hasError = document.snapshot->error.has_value();
    summary.generatedAtUnixMs = document.snapshot->generatedAtUnixMs;
    summary.processCount = static_cast<std::int64_t>(document.snapshot->processes.size());
    return summary;
  }
}

}  // namespace kestrune::app
