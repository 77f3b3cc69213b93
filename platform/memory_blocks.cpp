#include "platform/memory_blocks.h"

#include <malloc.h>

#include <mutex>

namespace platform {

void KeepHeapFromGrowingPerThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Hub threads spend their time waiting on their hubs, not allocating: four arenas keep
    // them from contending.
    mallopt(M_ARENA_MAX, 4);
    // Setting the bound at all turns off its adjustment; 128 KiB is the C library's own start.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  });
}

}  // namespace platform
