/*
 * Schedules allocator trims from the count of held processes at each poll; on glibc, returns freed
 * heap pages with malloc_trim.
 */
#include "app/utils/memory_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrune::app {

bool ShrinkTrimmer::noteHeld(std::size_t count) {
  if (count > peak_) peak_ = count;
  // With a peak of 4000, a count of 3000 gives 12000 <= 12000, so it trims, the peak drops to 3000
  // and the intervals restart at 10.
  if (peak_ >= kMinimumPeak && count * 4 <= peak_ * 3) {
    peak_ = count;
    interval_ = kSettlePolls;
    settle_ = interval_;
    return true;
  }
  if (settle_ > 0 && --settle_ == 0) {
    interval_ *= 2;
    settle_ = interval_ <= kLastSettlePolls ? interval_ : 0;
    return true;
  }
  return false;
}

void trimFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace kestrune::app
