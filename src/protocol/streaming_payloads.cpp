/*
 * Lays out the streamed commands' payloads in a buffer the caller provides. Float values go first
 * and the small integer fields follow at whatever offset results, aligned or not. Floats are
 * copied in the host's own byte order, integers through the storeLe helpers. Nothing here checks
 * the size of `out`, which must have room for the command's whole catalogued size.
 */
#include "protocol/streaming_payloads.h"

#include <cstring>

#include "protocol/byte_order.h"

namespace tavrin::usb {
namespace {

constexpr size_t kJointBytes = 6 * sizeof(float);

// Copies one joint array at `offset` and returns the offset just behind it.
size_t putJoints(uint8_t* out, size_t offset, const float* values) {
  std::memcpy(out + offset, values, kJointBytes);
  return offset + kJointBytes;
}

// The common tail of the joint commands that select joints: mask, then sequence counter.
size_t putMaskAndSeq(uint8_t* out, size_t offset, uint8_t enabled_mask, uint16_t seq) {
  // Bits 6 and 7 are cleared, so 0xFF goes out as 0x3F. After two joint arrays the mask is byte 48
  // and the counter bytes 49 and 50.
  out[offset] = enabled_mask & kJointMask;
  storeLe16(out + offset + 1, seq);
  return offset + 3;
}

}  // namespace

void encodeMitCommand(uint8_t* out, const float* q, const float* dq, const float* tau,
                      const float* kp, const float* kd, uint32_t dt_us, uint16_t seq,
                      uint8_t control_mode) {
  size_t at = 0;
  for (const float* joints : {q, dq, tau, kp, kd}) at = putJoints(out, at, joints);
  // Five arrays of 24 bytes put dt_us at 120, seq at 124 and control_mode at 126, the last byte.
  storeLe32(out + at, dt_us);
  storeLe16(out + at + 4, seq);
  out[at + 6] = control_mode;
  static_assert(5 * kJointBytes + 7 == kMitCommandSize);
}

void encodePosvelCommand(uint8_t* out, const float* q, const float* dq, uint8_t enabled_mask,
                         uint16_t seq) {
  size_t at = putJoints(out, 0, q);
  at = putJoints(out, at, dq);
  putMaskAndSeq(out, at, enabled_mask, seq);
  static_assert(2 * kJointBytes + 3 == kPosvelCommandSize);
}

void encodeVelocityCommand(uint8_t* out, const float* dq, uint8_t enabled_mask, uint16_t seq) {
  putMaskAndSeq(out, putJoints(out, 0, dq), enabled_mask, seq);
  static_assert(kJointBytes + 3 == kVelocityCommandSize);
}

void encodeHybridCommand(uint8_t* out, const float* q, const float* dq_limit,
                         const float* current_limit_norm, uint8_t enabled_mask, uint16_t seq) {
  size_t at = putJoints(out, 0, q);
  at = putJoints(out, at, dq_limit);
  at = putJoints(out, at, current_limit_norm);
  putMaskAndSeq(out, at, enabled_mask, seq);
  static_assert(3 * kJointBytes + 3 == kHybridCommandSize);
}

void encodeGripperCommand(uint8_t* out, float q, float dq, float tau, float kp, float kd,
                          uint32_t dt_us, uint16_t seq, uint8_t control_mode) {
  // Five floats take 20 bytes, so dt_us lands at 20, seq at 24 and control_mode at 26.
  const float values[5] = {q, dq, tau, kp, kd};
  std::memcpy(out, values, sizeof values);
  storeLe32(out + sizeof values, dt_us);
  storeLe16(out + sizeof values + 4, seq);
  out[sizeof values + 6] = control_mode;
  static_assert(sizeof values + 7 == kGripperCommandSize);
}

}  // namespace tavrin::usb
