/*
 * Cuts a fed byte stream into checked frames. feed() appends to pending_, and next() searches from
 * start_ for a start byte, then checks the header and the whole frame. Bytes before start_ stay in
 * memory until a later feed() erases them. One feed() can complete several frames, so call next()
 * until it returns nullopt.
 */
#include "support/frame_decoder.h"

#include <algorithm>

#include "protocol/byte_order.h"
#include "protocol/crc.h"
#include "protocol/frame.h"

namespace tavrin::usb::testing {

void FrameDecoder::feed(const uint8_t* bytes, size_t len) {
  // Drop what is done with only now and then, so a long stream costs no quadratic copying.
  if (start_ > 4096 || start_ == pending_.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  pending_.insert(pending_.end(), bytes, bytes + len);
}

std::optional<WireFrame> FrameDecoder::next() {
  for (;;) {
    const auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(start_);
    const size_t found =
        static_cast<size_t>(std::find(begin, pending_.end(), kStartByte) - pending_.begin());
    skipped_ += found - start_;
    start_ = found;
    const uint8_t* f = pending_.data() + start_;
    const size_t available = pending_.size() - start_;
    if (available < kHeaderSize) return std::nullopt;
    const size_t n = loadLe16(f + 1);
    // The header checksum is checked before the length is waited on: a corrupt length could leave
    // next() waiting for bytes that never come.
    if (crc8(f, 4, 0xFF) != f[4] || n > kMaxPayload) {
      ++start_;
      ++skipped_;
      continue;
    }
    if (available < n + kFrameOverhead) return std::nullopt;
    if (crc16(f, kHeaderSize + n, 0xFFFF) != loadLe16(f + kHeaderSize + n)) {
      // Only the start byte is given up, because a real frame may begin inside the failed
      // candidate.
      ++start_;
      ++skipped_;
      continue;
    }
    WireFrame frame;
    frame.seq = f[3];
    frame.command_id = loadLe16(f + 5);
    frame.payload.assign(f + kHeaderSize, f + kHeaderSize + n);
    frame.raw.assign(f, f + n + kFrameOverhead);
    start_ += n + kFrameOverhead;
    return frame;
  }
}

}  // namespace tavrin::usb::testing
