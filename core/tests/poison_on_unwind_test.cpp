/*
 * Checks that PoisonOnUnwind sets its flag only when its own scope is left by an exception. It
 * covers a normal exit, a throw inside the guarded block, and a guard built in a destructor while
 * another exception unwinds.
 */
#include "poison_on_unwind.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrune::core {
namespace {

// Runs a guarded scope inside a destructor, that is while another exception unwinds the stack.
struct GuardedScopeDuringUnwind {
  bool& poisoned;
  bool throw_inside;
  ~GuardedScopeDuringUnwind() {
    try {
      // This guard is created while the outer exception is already in flight. Only the inner
      // throw, caught just below, may set the flag.
      PoisonOnUnwind guard(poisoned);
      if (throw_inside) throw std::runtime_error("inner");
    } catch (const std::runtime_error&) {
    }
  }
};

TEST(PoisonOnUnwind, MarksOnlyScopesLeftByTheirOwnException) {
  bool poisoned = false;
  { PoisonOnUnwind guard(poisoned); }
  EXPECT_FALSE(poisoned) << "a normal exit leaves the flag alone";

  EXPECT_THROW(
      {
        PoisonOnUnwind guard(poisoned);
        throw std::runtime_error("failed pass");
      },
      std::runtime_error);
  EXPECT_TRUE(poisoned);

  for (const bool throw_inside : {false, true}) {
    SCOPED_TRACE(throw_inside ? "inner scope throws" : "inner scope ends normally");
    bool inner_poisoned = false;
    try {
      GuardedScopeDuringUnwind scope{inner_poisoned, throw_inside};
      throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
    }
    // With throw_inside false, the flag stays false even though "outer" is unwinding. With true,
    // only the inner throw sets it.
    EXPECT_EQ(inner_poisoned, throw_inside) << "an exception already in flight does not count";
  }
}

}  // namespace
}  // namespace kestrune::core
