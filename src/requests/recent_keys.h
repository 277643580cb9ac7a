#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::usb {

// The last kSlots distinct (command id, request id) keys, for dropping repeated frames. A fixed
// ring searched linearly: small enough that a scan beats hashing, and it never allocates. Worker
// thread only, inside the RequestTracker.
class RecentKeys {
 public:
  static constexpr size_t kSlots = 64;

  static constexpr uint64_t keyOf(uint16_t command_id, uint32_t request_id) {
    return (static_cast<uint64_t>(command_id) << 32) | request_id;
  }

  bool contains(uint64_t key) const {
    for (const uint64_t k : keys) {
      if (k == key) return true;
    }
    return false;
  }

  // Overwrites the oldest slot. Callers record only keys not already present, so the ring
  // holds distinct keys.
  void record(uint64_t key) {
    keys[write_index] = key;
    write_index = (write_index + 1) % kSlots;
  }

 private:
  // Zero-filled: key 0 would need request id 0, which stands for "no request id" and is
  // never looked up.
  std::array<uint64_t, kSlots> keys{};
  size_t write_index = 0;
};

}  // namespace tavrin::usb
