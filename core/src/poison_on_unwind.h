// A guard that marks shared state as damaged when an exception leaves the scope it guards.
#pragma once

#include <exception>

namespace kestrune::core {

// Marks the flag when the scope it guards is left by an exception.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& poisoned)
      : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) {
      poisoned_ = true;
    }
  }

 private:
  bool& poisoned_;
  int exceptions_;
};

}  // namespace kestrune::core
