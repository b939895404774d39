// Bounding a keyed cache by dropping its least recently stamped entries.
#pragma once

#include <algorithm>
#include <cstddef>

namespace kestrune::core {

// Erases the entry with the oldest stamp until `map` holds at most `capacity` entries; of equal
// stamps the first in key order goes first.
template <typename Map, typename Stamp>
void evict_oldest(Map& map, std::size_t capacity, Stamp stamp) {
  while (map.size() > capacity) {
    map.erase(std::min_element(map.begin(), map.end(), [&](const auto& a, const auto& b) {
      return stamp(a.second) < stamp(b.second);
    }));
  }
}

}  // namespace kestrune::core
