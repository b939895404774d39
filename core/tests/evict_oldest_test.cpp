/*
 * Checks evict_oldest on one four-key map, rebuilt for each case, whose stamp is each key's value,
 * so the lowest values are dropped first.
 */
#include "evict_oldest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kestrune::core {
namespace {

// The surviving keys, in the map's sorted order, to match the expected lists.
std::vector<std::string> keys(const std::map<std::string, int>& map) {
  std::vector<std::string> out;
  for (const auto& [key, stamp] : map) out.push_back(key);
  return out;
}

TEST(EvictOldest, DropsTheOldestStampsDownToTheCapacity) {
  const auto stamp = [](int value) { return value; };
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"within capacity keeps all", 5, {"a", "b", "c", "d"}},
      {"one over drops the oldest", 3, {"a", "b", "d"}},
      // "a" and "d" share a stamp: the first in key order goes first.
      {"equal stamps go in key order", 2, {"b", "d"}},
      {"capacity zero empties", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capacity 3 drops c (stamp 1); capacity 2 also drops a (stamp 5, ahead of d by key), leaving
    // b and d.
    std::map<std::string, int> map = {{"a", 5}, {"b", 9}, {"c", 1}, {"d", 5}};
    evict_oldest(map, c.capacity, stamp);
    EXPECT_EQ(keys(map), c.kept);
  }
}

}  // namespace
}  // namespace kestrune::core
