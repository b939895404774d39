#pragma once

#include <cstddef>

namespace kestrune::app {

// Gives the memory of a large load back to the system once the load has ended. The allocator keeps
// freed pages for later use; after the number of processes held falls well below its peak
// (thousands of processes ended), those pages would stay resident for nothing. Not all of the
// load's memory is free at once: the core's worker threads let go of theirs at their next
// captures, so a second trim follows a few polls later.
class ShrinkTrimmer {
 public:
  // Below this peak nothing is trimmed: the pages kept are few.
  static constexpr std::size_t kMinimumPeak = 2000;
  // How many polls after a trim the second one runs.
  static constexpr int kSettlePolls = 10;

  // Notes how many processes are now held, once a poll; trims when that is at most three
  // quarters of the peak since the last trim, or when a trim is kSettlePolls polls old, and
  // returns whether it did.
  bool noteHeld(std::size_t count);

 private:
  std::size_t peak_ = 0;
  // Polls left before the second trim; 0 when none is due.
  int settle_ = 0;
};

// Returns the free pages of every allocator arena to the system (nothing where the allocator has
// no such call).
void trimFreedMemory();

}  // namespace kestrune::app
