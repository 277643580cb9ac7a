#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "protocol/receive_counters.h"

namespace tavrin::usb {

class MessageSink;

// Fixed receive buffer in which frames are found and validated. The buffered stream is the
// first region (first_len bytes from first_offset) followed by the second region (the first
// second_len bytes of data), which lets a frame wrap around the end without moving bytes.
// Owned by the worker thread; allocates nothing.
class FrameBuffer {
 public:
  static constexpr size_t kCapacity = 1024;
  static constexpr size_t kMaxChunk = 256;

  // Counts what scan finds into counters of its own.
  FrameBuffer() = default;
  // Counts into `counters`, which must outlive the buffer.
  explicit FrameBuffer(ReceiveCounters& counters) : counters_(&counters) {}
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // Copies `len` (at most kMaxChunk) bytes in, or fails with ProtocolError::BufferOverflow
  // leaving the buffer unchanged.
  std::error_code append(const uint8_t* bytes, size_t len);

  // Removes `count` bytes from the front; false, changing nothing, if fewer are buffered.
  bool consume(size_t count);

  // Hands every complete frame now buffered to `sink`, dropping garbage and invalid
  // candidates; an incomplete frame stays at the front until more bytes arrive. Returns how
  // many frame starts were rejected (a diagnostic for the controller's side), and counts
  // frames, rejections and skipped bytes into the counters.
  size_t scan(MessageSink& sink);

  // Any thread.
  const ReceiveCounters& counters() const { return *counters_; }

  size_t size() const { return first_len_ + second_len_; }
  size_t firstOffset() const { return first_offset_; }
  size_t firstLen() const { return first_len_; }
  size_t secondLen() const { return second_len_; }
  const uint8_t* data() const { return data_; }

  // Byte `i` of the buffered stream (i < size()).
  uint8_t at(size_t i) const {
    return i < first_len_ ? data_[first_offset_ + i] : data_[i - first_len_];
  }

 private:
  uint8_t data_[kCapacity] = {};
  size_t first_offset_ = 0;
  size_t first_len_ = 0;
  size_t second_len_ = 0;
  ReceiveCounters own_counters_;                // used unless counters are passed in
  ReceiveCounters* counters_ = &own_counters_;  // set once by the constructor
};

}  // namespace tavrin::usb
