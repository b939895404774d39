// The token reading shared by the quick snapshot readers: a cursor over JSON text that reads
// punctuation, literals and numbers and gives up (throws GiveUp) on anything it does not read
// plainly, so the caller can fall back to the full JSON reader with its errors.
#pragma once

#include <QByteArrayView>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace kestrune::app {

// Thrown to abandon a quick read.
struct GiveUp {};

// A real truncated toward zero and clamped to the 64-bit integers.
inline std::int64_t clampToInteger(double value) {
  const double truncated = std::trunc(value);
  if (truncated >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (truncated < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(truncated);
}

class JsonCursor {
 public:
  explicit JsonCursor(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {}

 protected:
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

  // Reads the true, false or null at the read position.
  void skipLiteral() {
    if (!takeLiteral("true") && !takeLiteral("false") && !takeLiteral("null")) throw GiveUp{};
  }

  // Reads a number token by the JSON grammar; `integer` tells whether it has no fraction or
  // exponent.
  std::string_view numberToken(bool& integer) {
    whitespace();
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
    integer = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      integer = false;
      if (!digits()) throw GiveUp{};
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) throw GiveUp{};
    }
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  // A number token as a finite double.
  static double toDouble(std::string_view token) {
    double value = 0.0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    if (result.ec != std::errc() || !std::isfinite(value)) throw GiveUp{};
    return value;
  }

  // Reads a number as an integer (a real truncated toward zero, clamped), or none for null.
  std::optional<std::int64_t> optionalInteger() {
    if (takeNull()) return std::nullopt;
    bool integer = false;
    const std::string_view token = numberToken(integer);
    if (integer) {
      std::int64_t value = 0;
      const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
      if (result.ec == std::errc()) return value;
      if (token.front() != '-') {
        std::uint64_t large = 0;
        if (std::from_chars(token.data(), token.data() + token.size(), large).ec == std::errc()) {
          return std::numeric_limits<std::int64_t>::max();
        }
      }
    }
    return clampToInteger(toDouble(token));
  }

  const char* p_;
  const char* end_;
};

}  // namespace kestrune::app
