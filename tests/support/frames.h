#pragma once

#include <cstdint>
#include <vector>

#include "protocol/frame.h"

namespace tavrin::usb::testing {

using Bytes = std::vector<uint8_t>;

// A complete frame around `payload` (any length up to the maximum, catalogued or not).
inline Bytes frameOf(uint16_t command_id, const Bytes& payload, uint8_t seq = 0) {
  Bytes frame(payload.size() + kFrameOverhead);
  buildFrame(seq, command_id, payload.data(), payload.size(), frame.data());
  return frame;
}

// Payload bytes that differ from each other, so misordering shows.
inline Bytes countingPayload(size_t n, uint8_t start = 1) {
  Bytes payload(n);
  for (size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(start + i);
  return payload;
}

}  // namespace tavrin::usb::testing
