#pragma once

#include <array>
#include <cstdint>

namespace tavrin::sim {

using JointValues = std::array<float, 6>;

// control_mode of MitCommand and GripperCommand: bits 1..0 the type, bit 2 gravity compensation.
enum class ImpedanceType : uint8_t { Hold = 0, Mit = 1, Torque = 3 };
inline constexpr uint8_t kImpedanceTypeMask = 0x03;
inline constexpr uint8_t kGravityCompensationBit = 0x04;

struct MitCommand {
  JointValues q, dq, tau, kp, kd;
  uint32_t dt_us;
  uint16_t seq;
  uint8_t control_mode;
};

struct PosvelCommand {
  JointValues q, dq;
  uint8_t enabled_mask;
  uint16_t seq;
};

struct VelocityCommand {
  JointValues dq;
  uint8_t enabled_mask;
  uint16_t seq;
};

struct HybridCommand {
  JointValues q, dq_limit, current_limit_norm;
  uint8_t enabled_mask;
  uint16_t seq;
};

struct GripperCommand {
  float q, dq, tau, kp, kd;
  uint32_t dt_us;
  uint16_t seq;
  uint8_t control_mode;
};

// Each reads a payload of exactly the message's catalogued size.
MitCommand decodeMitCommand(const uint8_t* payload);
PosvelCommand decodePosvelCommand(const uint8_t* payload);
VelocityCommand decodeVelocityCommand(const uint8_t* payload);
HybridCommand decodeHybridCommand(const uint8_t* payload);
GripperCommand decodeGripperCommand(const uint8_t* payload);

}  // namespace tavrin::sim
