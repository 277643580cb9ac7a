/*
 * Scans a complete byte stream in one pass and returns the catalogued frames found in it, each
 * with its payload brought to the catalogue size.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/crc.h"
#include "protocol/frame.h"

namespace tavrin::usb {

struct Frame {
  uint16_t command_id;
  std::vector<uint8_t> payload;
  bool operator==(const Frame&) const = default;
};

// The parser's rules applied to a whole stream at once, with no buffer to wrap: what the
// fuzzers hold the library's chunked receive path to.
inline std::vector<Frame> referenceFrames(const uint8_t* s, size_t n) {
  std::vector<Frame> out;
  size_t pos = 0;
  while (pos < n) {
    const void* hit = std::memchr(s + pos, kStartByte, n - pos);
    if (hit == nullptr) break;
    pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - s);
    if (n - pos < kHeaderSize) break;
    const uint8_t* f = s + pos;
    const size_t len = loadLe16(f + 1);
    // The length is believed only once the header checksum holds. A corrupt length could otherwise
    // end the scan at the incomplete-frame break below and hide later frames.
    if (crc8(f, 4, 0xFF) != f[4] || len > kMaxPayload) {
      // One byte only, because a real frame may start inside the rejected bytes.
      ++pos;
      continue;
    }
    if (n - pos < len + kFrameOverhead) break;
    if (crc16(f, kHeaderSize + len, 0xFFFF) != loadLe16(f + kHeaderSize + len)) {
      ++pos;
      continue;
    }
    const uint16_t id = loadLe16(f + 5);
    // Ids without a catalogue size are skipped whole. A short payload is filled with zeros and a
    // long one cut: with size 8, five received bytes are followed by three zeros.
    if (const size_t size = catalogueSize(id); size != 0) {
      std::vector<uint8_t> payload(size, 0);
      std::copy_n(f + kHeaderSize, std::min(size, len), payload.begin());
      out.push_back({id, std::move(payload)});
    }
    pos += len + kFrameOverhead;
  }
  return out;
}

}  // namespace tavrin::usb
