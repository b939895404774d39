#pragma once

#include <cstddef>

namespace kestrune::app {

// Gives the memory of a large load back to the system once the load has ended. The allocator keeps
// freed pages for later use, in every thread's arena; after the number of processes held falls to
// a fraction of its peak (thousands of processes ended), those pages would stay resident for
// nothing.
class ShrinkTrimmer {
 public:
  // Below this peak nothing is trimmed: the pages kept are few.
  static constexpr std::size_t kMinimumPeak = 2000;

  // Notes how many processes are now held; trims when that is at most half the peak since the
  // last trim, and returns whether it did.
  bool noteHeld(std::size_t count);

 private:
  std::size_t peak_ = 0;
};

// Returns the free pages of every allocator arena to the system (nothing where the allocator has
// no such call).
void trimFreedMemory();

}  // namespace kestrune::app
