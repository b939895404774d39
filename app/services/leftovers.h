#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrune::app {

// State let go of at once in large amounts (the records, markers and histories of a hundred
// thousand processes that left together), held until its owner frees it. Freeing that much takes
// long enough to be felt in the window, so the owner chooses where it happens.
class Leftovers {
 public:
  // Entries let go of at once from this many on are large enough to be put aside.
  static constexpr std::size_t kLargeDrop = 4096;

  // Keeps `value` until this object is freed.
  template <typename T>
  void add(T&& value) {
    parts_.push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
  }
  // Takes over everything `other` holds.
  void add(Leftovers&& other) {
    for (std::shared_ptr<void>& part : other.parts_) parts_.push_back(std::move(part));
    other.parts_.clear();
  }
  bool empty() const { return parts_.empty(); }

 private:
  std::vector<std::shared_ptr<void>> parts_;
};

}  // namespace kestrune::app
