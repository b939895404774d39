#pragma once

#include <cstddef>

namespace kestrune::app {

// Gives the memory of a large load back to the system once the load has ended. The allocator keeps
// freed pages for later use; after the number of processes held falls well below its peak
// (thousands of processes ended), those pages would stay resident for nothing. Not all of the
// load's memory is free at once (the core's worker threads let go of theirs at their next
// captures), and the polls that follow touch some of the given-back pages again as the allocator
// hands out pieces of the large free room, so more trims follow the first at doubling intervals.
class ShrinkTrimmer {
 public:
  // Below this peak nothing is trimmed: the pages kept are few.
  static constexpr std::size_t kMinimumPeak = 2000;
  // Polls from a trim after a fall to the next trim; each later interval is twice the one before,
  // up to kLastSettlePolls.
  static constexpr int kSettlePolls = 10;
  static constexpr int kLastSettlePolls = 160;

  // Notes how many processes are now held, once a poll; returns whether to trim now (with
  // trimFreedMemory, where it does not hold up the window): when that is at most three quarters of
  // the peak since the last such trim, or when the next trim after one is due.
  bool noteHeld(std::size_t count);

 private:
  std::size_t peak_ = 0;
  // Polls left before the next trim; 0 when none is due.
  int settle_ = 0;
  // The length of the interval that settle_ counts down.
  int interval_ = 0;
};

// Returns the free pages of every allocator arena to the system (nothing where the allocator has
// no such call).
void trimFreedMemory();

}  // namespace kestrune::app
