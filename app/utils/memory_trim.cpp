#include "app/utils/memory_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrune::app {

bool ShrinkTrimmer::noteHeld(std::size_t count) {
  if (count > peak_) peak_ = count;
  if (peak_ < kMinimumPeak || count * 2 > peak_) return false;
  trimFreedMemory();
  peak_ = count;
  return true;
}

void trimFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace kestrune::app
