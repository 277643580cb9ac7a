#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::usb {

// sof(1) payload_len(2) seq(1) header_crc(1) command_id(2) payload(n) frame_crc(2)
inline constexpr uint8_t kStartByte = 0xA5;
inline constexpr size_t kHeaderSize = 7;
inline constexpr size_t kFrameOverhead = 9;
inline constexpr size_t kMaxPayload = 127;
inline constexpr size_t kMaxFrame = kMaxPayload + kFrameOverhead;

// Writes a complete frame into `out` (room for n + 9 bytes) and returns its length.
// `n` must be at most kMaxPayload; the catalogue is not consulted.
size_t buildFrame(uint8_t seq, uint16_t command_id, const uint8_t* payload, size_t n, uint8_t* out);

}  // namespace tavrin::usb
