#pragma once

#include <atomic>
#include <cstdint>

namespace tavrin::usb {

// A count that one thread at a time bumps and any thread reads. Relaxed: each value stands
// alone and publishes no other memory; with a single writer, a load and a store lose nothing
// and cost less than a read-modify-write. A new writer must be ordered after the last one
// (a thread join and start, or a mutex both hold).
class Tally {
 public:
  void add(uint64_t n = 1) {
    value_.store(value_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  uint64_t read() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

}  // namespace tavrin::usb
