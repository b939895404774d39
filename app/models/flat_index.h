#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/models/process_identity.h"

namespace kestrune::app {

// Mixes a 64-bit hash so that its low bits are usable as a table index.
inline std::uint64_t mixHash(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

inline std::uint64_t flatHash(const ProcessIdentity& identity) {
  return mixHash(static_cast<std::uint64_t>(identity.pid) * 0x9E3779B97F4A7C15ULL ^
                 static_cast<std::uint64_t>(identity.startTimeUnixMs));
}

inline std::uint64_t flatHash(std::int64_t value) {
  return mixHash(static_cast<std::uint64_t>(value));
}

// A map from keys to non-negative ints in one open-addressed array (linear probing).
template <typename Key>
class FlatIndex {
 public:
  FlatIndex() = default;
  explicit FlatIndex(std::size_t expected) { reset(expected); }

  // Empties the index, sized for `expected` keys.
  void reset(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    if (slots_.capacity() > capacity * 4) {
      // Far smaller than before (a load ended): let the old table go.
      slots_ = std::vector<Slot>(capacity);
    } else {
      slots_.assign(capacity, Slot{});
    }
    mask_ = capacity - 1;
    size_ = 0;
  }

  // Inserts `key` with `value` unless present; returns the held value and whether it was inserted.
  std::pair<int*, bool> emplace(const Key& key, int value) {
    if (slots_.empty() || (size_ + 1) * 2 > slots_.size()) grow();
    std::size_t at = static_cast<std::size_t>(flatHash(key)) & mask_;
    while (slots_[at].value >= 0) {
      if (slots_[at].key == key) return {&slots_[at].value, false};
      at = (at + 1) & mask_;
    }
    slots_[at].key = key;
    slots_[at].value = value;
    ++size_;
    return {&slots_[at].value, true};
  }

  // Returns the value held for `key`, or -1.
  int find(const Key& key) const {
    if (slots_.empty()) return -1;
    std::size_t at = static_cast<std::size_t>(flatHash(key)) & mask_;
    while (slots_[at].value >= 0) {
      if (slots_[at].key == key) return slots_[at].value;
      at = (at + 1) & mask_;
    }
    return -1;
  }

  // Removes `key`; returns whether it was held. The entries after it in its run move back, so
  // every lookup still finds its key without markers of removed ones.
  bool erase(const Key& key) {
    if (slots_.empty()) return false;
    std::size_t hole = static_cast<std::size_t>(flatHash(key)) & mask_;
    while (true) {
      if (slots_[hole].value < 0) return false;
      if (slots_[hole].key == key) break;
      hole = (hole + 1) & mask_;
    }
    for (std::size_t next = (hole + 1) & mask_; slots_[next].value >= 0;
         next = (next + 1) & mask_) {
      // An entry may fill the hole when the hole lies between its home and where it stands.
      const std::size_t home = static_cast<std::size_t>(flatHash(slots_[next].key)) & mask_;
      if (((next - home) & mask_) >= ((next - hole) & mask_)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = Slot{};
    --size_;
    return true;
  }

  // Asks for the memory a lookup of `key` reads first.
  void prefetch(const Key& key) const {
    if (!slots_.empty())
      __builtin_prefetch(&slots_[static_cast<std::size_t>(flatHash(key)) & mask_]);
  }

  bool contains(const Key& key) const { return find(key) >= 0; }
  std::size_t size() const { return size_; }

  // Calls fn(key, value) for every entry.
  template <typename Fn>
  void forEach(Fn&& fn) const {
    for (const Slot& slot : slots_) {
      if (slot.value >= 0) fn(slot.key, slot.value);
    }
  }

 private:
  struct Slot {
    Key key{};
    int value = -1;
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    reset(old.size() < 8 ? 8 : old.size());
    for (const Slot& slot : old) {
      if (slot.value >= 0) emplace(slot.key, slot.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace kestrune::app
