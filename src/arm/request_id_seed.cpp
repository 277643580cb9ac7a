/*
 * Mixes a thread id with a clock reading, so that connections tend to start from different request
 * ids.
 */
#include "arm/request_id_seed.h"

#include "os/thread_id.h"

namespace tavrin::usb {

uint32_t requestIdSeed(uint32_t thread_id, uint64_t steady_clock_ns) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 4; ++i) {
    // Shifting picks the bytes by value, so the host's byte order doesn't matter.
    hash ^= (thread_id >> (8 * i)) & 0xFF;
    hash *= 0x100000001b3ULL;
  }
  const uint32_t seed = static_cast<uint32_t>((hash ^ steady_clock_ns) & 0x7FFFFFFF);
  return seed == 0 ? 1 : seed;
}

uint32_t currentThreadId() {
  return osThreadId();
}

}  // namespace tavrin::usb
