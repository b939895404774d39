#include "app/models/snapshot_summary.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "app/models/snapshot_document.h"

namespace kestrune::app {
namespace {

// Thrown to abandon the quick read; the caller reads the whole document instead.
struct GiveUp {};

// Bytes that end a run of plain bytes inside a skipped container.
constexpr std::array<bool, 256> kStructural = [] {
  std::array<bool, 256> table{};
  for (const char c : {'"', '{', '}', '[', ']'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

class SummaryReader {
 public:
  explicit SummaryReader(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {}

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
          summary.processCount = whitespace() == '[' ? countRecords() : (skipValue(), 0);
        } else if (key == "error") {
          summary.hasError = whitespace() == '"';
          skipValue();
        } else {
          skipValue();
        }
      } while (take(','));
      expect('}');
    }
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
        if (++count > SnapshotDocument::kMaxProcessRecords) throwTooManyProcessRecords();
      }
      skipValue();
    } while (take(','));
    expect(']');
    return count;
  }

  // Skips whitespace and returns the next byte (0 at the end).
  char whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    return p_ == end_ ? '\0' : *p_;
  }

  bool take(char c) {
    if (whitespace() != c || p_ == end_) return false;
    ++p_;
    return true;
  }

  void expect(char c) {
    if (!take(c)) throw GiveUp{};
  }

  bool takeLiteral(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool takeNull() {
    whitespace();
    return takeLiteral("null");
  }

  // Reads a string without escapes or control bytes; anything else is left to the whole read.
  std::string_view plainString() {
    if (whitespace() != '"') throw GiveUp{};
    const char* start = ++p_;
    while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
    if (p_ == end_ || *p_ != '"') throw GiveUp{};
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
        if (depth == open.size()) throw GiveUp{};
        open[depth++] = c;
        ++p_;
      } else {
        if (depth == 0 || open[--depth] != (c == '}' ? '{' : '[')) throw GiveUp{};
        ++p_;
        if (depth == 0) return;
      }
    }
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
        if (!takeLiteral("true")) throw GiveUp{};
        return;
      case 'f':
        if (!takeLiteral("false")) throw GiveUp{};
        return;
      case 'n':
        if (!takeLiteral("null")) throw GiveUp{};
        return;
      default:
        numberToken();
        return;
    }
  }

  // Reads a number token by the JSON grammar; `integer` tells whether it has no fraction or
  // exponent.
  std::string_view numberToken(bool* integer = nullptr) {
    const char* start = p_;
    auto digits = [&] {
      const char* before = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ != before;
    };
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ != end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      throw GiveUp{};
    }
    bool plain = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      plain = false;
      if (!digits()) throw GiveUp{};
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      plain = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) throw GiveUp{};
    }
    if (integer) *integer = plain;
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  // Reads a number as an integer (a real truncated toward zero, clamped), or none for null.
  std::optional<std::int64_t> optionalInteger() {
    if (takeNull()) return std::nullopt;
    bool integer = false;
    const std::string_view token = numberToken(&integer);
    const char* first = token.data();
    const char* last = first + token.size();
    if (integer) {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return value;
    }
    double real = 0.0;
    if (std::from_chars(first, last, real).ec != std::errc() || !std::isfinite(real))
      throw GiveUp{};
    real = std::trunc(real);
    if (real >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (real < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(real);
  }

  const char* p_;
  const char* end_;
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
    summary.hasError = document.snapshot->error.has_value();
    summary.generatedAtUnixMs = document.snapshot->generatedAtUnixMs;
    summary.processCount = static_cast<std::int64_t>(document.snapshot->processes.size());
    return summary;
  }
}

}  // namespace kestrune::app
