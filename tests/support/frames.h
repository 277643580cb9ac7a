#pragma once

#include <cstdint>
#include <vector>

#include "protocol/frame.h"
#include "tavrin/usb/arm_status.h"

namespace tavrin::usb::testing {

using Bytes = std::vector<uint8_t>;

// A complete frame around `payload` (any length up to the maximum, catalogued or not).
inline Bytes frameOf(uint16_t command_id, const Bytes& payload, uint8_t seq = 0) {
  Bytes frame(payload.size() + kFrameOverhead);
  buildFrame(seq, command_id, payload.data(), payload.size(), frame.data());
  return frame;
}

// Payload of an Ack of the request (`request_id`, `command_id`), status 0.
inline Bytes ackPayload(uint32_t request_id, uint16_t command_id) {
  return {static_cast<uint8_t>(request_id),
          static_cast<uint8_t>(request_id >> 8),
          static_cast<uint8_t>(request_id >> 16),
          static_cast<uint8_t>(request_id >> 24),
          static_cast<uint8_t>(command_id),
          static_cast<uint8_t>(command_id >> 8),
          0x00};
}

// Payload bytes that differ from each other, so misordering shows.
inline Bytes countingPayload(size_t n, uint8_t start = 1) {
  Bytes payload(n);
  for (size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(start + i);
  return payload;
}

// An ArmStatus payload numbered `seq`, its other bytes counting up.
inline Bytes armStatusPayload(uint32_t seq) {
  Bytes payload = countingPayload(sizeof(ArmStatus));
  for (size_t i = 0; i < 4; ++i) payload[4 + i] = static_cast<uint8_t>(seq >> (8 * i));
  return payload;
}

}  // namespace tavrin::usb::testing
