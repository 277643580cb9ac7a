#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/frames.h"

namespace tavrin::usb::testing {

struct WireFrame {
  uint8_t seq = 0;
  uint16_t command_id = 0;
  Bytes payload;
  Bytes raw;  // the whole frame as it came off the wire
};

// The controller's view of the byte stream the host writes: checks both checksums itself,
// without the library's parser, so tests do not trust the code they check. Skips garbage and
// invalid candidates one byte at a time; an incomplete frame waits for more bytes.
class FrameDecoder {
 public:
  void feed(const uint8_t* bytes, size_t len);
  void feed(const Bytes& bytes) { feed(bytes.data(), bytes.size()); }

  // The next complete, valid frame fed so far, if any.
  std::optional<WireFrame> next();

  // Bytes passed over so far because they began no valid frame: 0 for an intact stream.
  size_t skippedBytes() const { return skipped_; }

  // Bytes fed and not yet part of a frame or passed over: the start of a frame still incomplete.
  Bytes unconsumed() const {
    return Bytes(pending_.begin() + static_cast<std::ptrdiff_t>(start_), pending_.end());
  }

 private:
  Bytes pending_;
  size_t start_ = 0;  // bytes of pending_ already done with
  size_t skipped_ = 0;
};

}  // namespace tavrin::usb::testing
