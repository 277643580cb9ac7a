/*
 * Tosses a coin for each frame and counts down a random gap of clean bytes for bit flips; both
 * draw on one generator, so a seed repeats a run only if the calls come in the same order.
 */
#include "sim/fault_injector.h"

#include <limits>

namespace tavrin::sim {

FaultInjector::FaultInjector(double drop_rate, double corrupt_rate, uint64_t seed)
    : random_(seed), drop_(drop_rate), corrupt_rate_(corrupt_rate) {
  drawNextFlip();
}

bool FaultInjector::dropFrame() {
  return drop_(random_);
}

void FaultInjector::drawNextFlip() {
  if (corrupt_rate_ <= 0.0) {
    clean_bytes_left_ = std::numeric_limits<uint64_t>::max();
  } else if (corrupt_rate_ >= 1.0) {
    clean_bytes_left_ = 0;
  } else {
    clean_bytes_left_ = std::geometric_distribution<uint64_t>(corrupt_rate_)(random_);
  }
}

size_t FaultInjector::corrupt(uint8_t* bytes, size_t len) {
  size_t flipped = 0;
  size_t i = 0;
  while (i < len) {
    // The gap carries over between buffers. With 3 clean bytes left and len 5, byte 3 is flipped;
    // with 5 left, the buffer passes whole and the next one is hit in its first byte.
    if (clean_bytes_left_ >= len - i) {
      clean_bytes_left_ -= len - i;
      break;
    }
    i += clean_bytes_left_;
    bytes[i] ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(random_));
    ++flipped;
    ++i;
    drawNextFlip();
  }
  return flipped;
}

}  // namespace tavrin::sim
