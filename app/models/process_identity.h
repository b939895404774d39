#pragma once

#include <QHashFunctions>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrune::app {

// A process's identity across samples: its pid and its start time, the key of every per-process
// map.
struct ProcessIdentity {
  std::int64_t pid = 0;
  std::int64_t startTimeUnixMs = 0;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;

  // Returns the pid, "@" and the start time in plain decimal ("4711@1700000000000").
  QString toString() const {
    return QString::number(pid) + u'@' + QString::number(startTimeUnixMs);
  }

  // Returns a hash that mixes both fields.
  std::size_t hash() const noexcept {
    const auto a = static_cast<std::uint64_t>(pid);
    const auto b = static_cast<std::uint64_t>(startTimeUnixMs);
    std::uint64_t h = a * 0x9E3779B97F4A7C15ULL;
    h ^= b + 0x6A09E667F3BCC909ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

inline size_t qHash(const ProcessIdentity& identity, size_t seed = 0) noexcept {
  return identity.hash() ^ seed;
}

}  // namespace kestrune::app

template <>
struct std::hash<kestrune::app::ProcessIdentity> {
  std::size_t operator()(const kestrune::app::ProcessIdentity& identity) const noexcept {
    return identity.hash();
  }
};
