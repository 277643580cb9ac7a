#include "sim/command_payloads.h"

#include <cstring>

#include "protocol/byte_order.h"

namespace tavrin::sim {
namespace {

using usb::loadLe16;
using usb::loadLe32;

JointValues jointsAt(const uint8_t* payload, size_t offset) {
  JointValues values;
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
  return {jointsAt(payload, 0),    jointsAt(payload, 24), jointsAt(payload, 48),
          jointsAt(payload, 72),   jointsAt(payload, 96), loadLe32(payload + 120),
          loadLe16(payload + 124), payload[126]};
}

PosvelCommand decodePosvelCommand(const uint8_t* payload) {
  return {jointsAt(payload, 0), jointsAt(payload, 24), payload[48], loadLe16(payload + 49)};
}

VelocityCommand decodeVelocityCommand(const uint8_t* payload) {
  return {jointsAt(payload, 0), payload[24], loadLe16(payload + 25)};
}

HybridCommand decodeHybridCommand(const uint8_t* payload) {
  return {jointsAt(payload, 0), jointsAt(payload, 24), jointsAt(payload, 48), payload[72],
          loadLe16(payload + 73)};
}

GripperCommand decodeGripperCommand(const uint8_t* payload) {
  return {floatAt(payload, 0),    floatAt(payload, 4),  floatAt(payload, 8),
          floatAt(payload, 12),   floatAt(payload, 16), loadLe32(payload + 20),
          loadLe16(payload + 24), payload[26]};
}

}  // namespace tavrin::sim
