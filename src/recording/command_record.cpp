/*
 * Turns a streamed command's payload back into the fixed record layout, mirroring the encoders in
 * streaming_payloads.cpp. The length is checked once, then the case for the command id reads the
 * fields in payload order, each joint read returning the offset of the next. The order of reads
 * must follow the encoders, since the payload has no field tags.
 */
#include "recording/command_record.h"

#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/streaming_payloads.h"

namespace tavrin::usb {
namespace {

constexpr size_t kJointBytes = 6 * sizeof(float);

// Reads the joint array at `offset` into `out` and returns the offset just behind it.
size_t takeJoints(const uint8_t* payload, size_t offset, float* out) {
  std::memcpy(out, payload + offset, kJointBytes);
  return offset + kJointBytes;
}

// The tail of the joint commands that select joints: mask, then sequence counter.
void takeMaskAndSeq(const uint8_t* payload, size_t offset, CommandRecord& record) {
  // Copied as it stands; the encoders have already cleared the bits above the six joints.
  record.enabled_mask = payload[offset];
  record.seq = loadLe16(payload + offset + 1);
}

// The tail of the MIT-like commands: dt_us, sequence counter, control mode.
void takeStepSeqMode(const uint8_t* payload, size_t offset, CommandRecord& record) {
  // Starts at byte 120 in a MitCommand and at byte 20 in a GripperCommand.
  record.dt_us = loadLe32(payload + offset);
  record.seq = loadLe16(payload + offset + 4);
  record.control_mode = payload[offset + 6];
}

}  // namespace

std::optional<CommandRecord> commandRecordOf(uint16_t command_id, const uint8_t* payload,
                                             size_t len, CommandFate fate, int64_t host_ns) {
  // The helpers read at fixed offsets without checks of their own, so a short payload must stop
  // here. Bytes beyond the fields read are ignored.
  if (len < catalogueSize(command_id)) return std::nullopt;
  // Zeroed whole, so the reserved bytes are also defined when the record is copied out as raw
  // bytes.
  CommandRecord record{};
  record.host_ns = host_ns;
  record.fate = static_cast<uint8_t>(fate);
  switch (command_id) {
    case command::MitCommand: {
      record.type = static_cast<uint8_t>(CommandType::Mit);
      size_t at = 0;
      for (float* joints : {record.q, record.dq, record.tau, record.kp, record.kd}) {
        at = takeJoints(payload, at, joints);
      }
      takeStepSeqMode(payload, at, record);
      return record;
    }
    case command::PosvelCommand: {
      record.type = static_cast<uint8_t>(CommandType::Posvel);
      // The inner call reads q from bytes 0 to 23 and returns 24; the outer reads dq from there
      // and returns 48, where the mask is.
      const size_t at = takeJoints(payload, takeJoints(payload, 0, record.q), record.dq);
      takeMaskAndSeq(payload, at, record);
      return record;
    }
    case command::VelocityCommand:
      record.type = static_cast<uint8_t>(CommandType::Velocity);
      takeMaskAndSeq(payload, takeJoints(payload, 0, record.dq), record);
      return record;
    case command::HybridCommand: {
      record.type = static_cast<uint8_t>(CommandType::Hybrid);
      size_t at = takeJoints(payload, 0, record.q);
      at = takeJoints(payload, at, record.dq_limit);
      at = takeJoints(payload, at, record.current_limit_norm);
      takeMaskAndSeq(payload, at, record);
      return record;
    }
    case command::GripperCommand: {
      record.type = static_cast<uint8_t>(CommandType::Gripper);
      float values[5];
      std::memcpy(values, payload, sizeof values);
      record.q[0] = values[0];
      record.dq[0] = values[1];
      record.tau[0] = values[2];
      record.kp[0] = values[3];
      record.kd[0] = values[4];
      takeStepSeqMode(payload, sizeof values, record);
      return record;
    }
    // Only the type, fate and time are kept; the payload byte is not copied.
    case command::EmergencyStop:
      record.type = static_cast<uint8_t>(CommandType::EmergencyStop);
      return record;
    default:
      return std::nullopt;
  }
}

}  // namespace tavrin::usb
