#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace tavrin::sim {

// Loses whole frames and flips bits in the bytes of one direction of the link, each at a
// given rate, from a seeded generator so that a run can be repeated. Plain data: the owner
// decides the thread.
class FaultInjector {
 public:
  // Rates are fractions in [0, 1]: of frames lost, and of bytes given one flipped bit.
  FaultInjector(double drop_rate, double corrupt_rate, uint64_t seed);

  // Whether the next frame is lost.
  bool dropFrame();

  // Flips one bit in each byte the rate picks; returns how many bytes it changed.
  size_t corrupt(uint8_t* bytes, size_t len);

 private:
  void drawNextFlip();

  std::mt19937_64 random_;            // owner thread
  std::bernoulli_distribution drop_;  // owner thread
  double corrupt_rate_;               // owner thread
  // Clean bytes left before the next flip: a geometric gap draws once per flip, not per byte.
  uint64_t clean_bytes_left_ = 0;  // owner thread
};

}  // namespace tavrin::sim
