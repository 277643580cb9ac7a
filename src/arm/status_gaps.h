#pragma once

#include <cstdint>

namespace tavrin::usb {

// Counts the seq values missing between consecutive ArmStatus messages. A step forward of less
// than half the 32-bit range counts the values it skips, across the wrap from 2^32 - 1 to 0; a
// repeat or a step back (a controller that restarted its count) only sets where counting
// resumes. Plain data: its owner decides the thread.
class StatusGaps {
 public:
  // The seq values skipped before `seq`, which becomes the one to compare the next with.
  uint64_t missedBefore(uint32_t seq) {
    const uint32_t step = seq - previous;  // modulo 2^32
    const bool counted = have_previous && step != 0 && step < kHalfRange;
    previous = seq;
    have_previous = true;
    return counted ? step - 1 : 0;
  }

  // Forgets the last seq: the first message of a new connection starts counting afresh.
  void restart() { have_previous = false; }

 private:
  static constexpr uint32_t kHalfRange = uint32_t{1} << 31;

  uint32_t previous = 0;
  bool have_previous = false;
};

}  // namespace tavrin::usb
