#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tavrin::usb {

// The records below are the wire payloads themselves, copied as bytes.
static_assert(std::endian::native == std::endian::little, "little-endian host required");

enum class MotorControlMode : int32_t { MIT = 1, POSVEL = 2, VEL = 3, HYBRID = 4 };

enum class SessionError : uint8_t { Timeout = 1 };

// The status bytes a controller refuses a request with.
enum class RefusalStatus : uint8_t {
  BadArgument = 1,          // a joint id or mode out of range
  NoSession = 2,            // the request needs an open session
  EmergencyStopActive = 3,  // refused until the faults are cleared
  NotSupported = 4,         // a request this controller does not implement
};

#pragma pack(push, 1)

struct GripperStatus {
  float q;
  float dq;
  float tau;
  float temp_c;
  uint8_t enabled;  // non-zero = enabled
  uint8_t reserved[3];
};

struct ArmStatus {
  uint8_t mode;  // controller mode, reported as is
  uint8_t reserved0[3];
  uint32_t seq;           // controller's status counter
  uint64_t timestamp_us;  // controller clock
  float q[6];
  float dq[6];
  float tau[6];
  uint8_t reserved1[12];
  GripperStatus gripper;
};

struct MotorFeedback {
  uint8_t joint_id : 3;
  uint8_t device_status : 4;
  uint8_t enabled : 1;
  float position_rad;
  float speed_rad_s;
  float torque_nm;
  float temp_c;
};

struct MotorFeedbackArray {
  MotorFeedback motors[7];
};

#pragma pack(pop)

static_assert(sizeof(GripperStatus) == 20);
static_assert(offsetof(GripperStatus, dq) == 4);
static_assert(offsetof(GripperStatus, tau) == 8);
static_assert(offsetof(GripperStatus, temp_c) == 12);
static_assert(offsetof(GripperStatus, enabled) == 16);

static_assert(sizeof(ArmStatus) == 120);
static_assert(offsetof(ArmStatus, seq) == 4);
static_assert(offsetof(ArmStatus, timestamp_us) == 8);
static_assert(offsetof(ArmStatus, q) == 16);
static_assert(offsetof(ArmStatus, dq) == 40);
static_assert(offsetof(ArmStatus, tau) == 64);
static_assert(offsetof(ArmStatus, gripper) == 100);

static_assert(sizeof(MotorFeedback) == 17);
static_assert(offsetof(MotorFeedback, position_rad) == 1);
static_assert(offsetof(MotorFeedback, speed_rad_s) == 5);
static_assert(offsetof(MotorFeedback, torque_nm) == 9);
static_assert(offsetof(MotorFeedback, temp_c) == 13);

static_assert(sizeof(MotorFeedbackArray) == 119);

}  // namespace tavrin::usb
