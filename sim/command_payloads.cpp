/*
 * Unpacks command payloads into structs by fixed byte offsets, with no padding between fields.
 * Floats are copied as they stand, in the host's byte order, while integers go through the
 * little-endian loaders. Compile-time checks tie the end of each layout to the catalogue; at run
 * time the caller must supply the full size.
 */
#include "sim/command_payloads.h"

#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"

namespace tavrin::sim {
namespace {

namespace command = usb::command;
using usb::cataloguedSize;
using usb::loadLe16;
using usb::loadLe32;

// Where each payload's last field starts; it must end where the catalogue ends the payload.
constexpr size_t kMitControlModeAt = 126;
// Two groups of six 4-byte floats and the mask byte fill bytes 0 to 48, so seq starts at 49 and
// the payload is 51 bytes long.
constexpr size_t kPosvelSeqAt = 49;
constexpr size_t kVelocitySeqAt = 25;
constexpr size_t kHybridSeqAt = 73;
constexpr size_t kGripperControlModeAt = 26;
static_assert(kMitControlModeAt + 1 == cataloguedSize(command::MitCommand));
static_assert(kPosvelSeqAt + 2 == cataloguedSize(command::PosvelCommand));
static_assert(kVelocitySeqAt + 2 == cataloguedSize(command::VelocityCommand));
static_assert(kHybridSeqAt + 2 == cataloguedSize(command::HybridCommand));
static_assert(kGripperControlModeAt + 1 == cataloguedSize(command::GripperCommand));

JointValues jointsAt(const uint8_t* payload, size_t offset) {
  JointValues values;
  // Copied with memcpy because a field may sit at an address not aligned for float.
  std::memcpy(values.data(), payload + offset, sizeof values);
  return values;
}

float floatAt(const uint8_t* payload, size_t offset) {
  float value;
  std::memcpy(&value, payload + offset, sizeof value);
  return value;
}

}  // namespace

MitCommand decodeMitCommand(const uint8_t* payload) {
  // The values follow the struct's member order; swapping two members of the same type there would
  // still compile and mix them up.
  return {jointsAt(payload, 0),    jointsAt(payload, 24),     jointsAt(payload, 48),
          jointsAt(payload, 72),   jointsAt(payload, 96),     loadLe32(payload + 120),
          loadLe16(payload + 124), payload[kMitControlModeAt]};
}

PosvelCommand decodePosvelCommand(const uint8_t* payload) {
  return {jointsAt(payload, 0), jointsAt(payload, 24), payload[48],
          loadLe16(payload + kPosvelSeqAt)};
}

VelocityCommand decodeVelocityCommand(const uint8_t* payload) {
  return {jointsAt(payload, 0), payload[24], loadLe16(payload + kVelocitySeqAt)};
}

HybridCommand decodeHybridCommand(const uint8_t* payload) {
  return {jointsAt(payload, 0), jointsAt(payload, 24), jointsAt(payload, 48), payload[72],
          loadLe16(payload + kHybridSeqAt)};
}

GripperCommand decodeGripperCommand(const uint8_t* payload) {
  return {floatAt(payload, 0),    floatAt(payload, 4),           floatAt(payload, 8),
          floatAt(payload, 12),   floatAt(payload, 16),          loadLe32(payload + 20),
          loadLe16(payload + 24), payload[kGripperControlModeAt]};
}

}  // namespace tavrin::sim
