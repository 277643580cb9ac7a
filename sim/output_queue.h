#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::sim {

// Bytes waiting for the device to take them. The device is written without blocking, so a
// host that stops reading cannot stall the simulator; once kCapacity bytes wait, further
// frames are refused whole rather than cut. Plain data: the owner decides the thread.
class OutputQueue {
 public:
  static constexpr size_t kCapacity = 16 * 1024;

  OutputQueue() { bytes_.reserve(kCapacity); }

  // Queues one whole frame; false when it does not fit.
  bool push(const uint8_t* frame, size_t len);

  // Writes as much as the non-blocking `fd` takes now. Returns false on an error other than
  // a full device.
  bool flush(int fd);

  void clear() {
    bytes_.clear();
    sent_ = 0;
  }
  bool empty() const { return sent_ == bytes_.size(); }
  size_t size() const { return bytes_.size() - sent_; }

 private:
  std::vector<uint8_t> bytes_;  // owner thread
  size_t sent_ = 0;             // owner thread: bytes at the front already written
};

}  // namespace tavrin::sim
