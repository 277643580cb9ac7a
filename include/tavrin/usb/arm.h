#pragma once

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrin::usb {

// The records below are the wire payloads themselves, copied as bytes.
static_assert(std::endian::native == std::endian::little, "little-endian host required");

enum class MotorControlMode : int32_t { MIT = 1, POSVEL = 2, VEL = 3, HYBRID = 4 };

enum class SessionError : uint8_t { Timeout = 1 };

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

// One robot arm behind a USB CDC serial device. Streaming commands return at once and may be
// called from one thread at a time; service requests block for at most their time-out and
// may be called from any thread except the arm's own worker. Nothing here throws on normal
// paths: failure is reported by value.
class Arm {
 public:
  struct Config {
    std::string device = "/dev/ttyACM0";
    int baud_rate = 115200;
    std::chrono::milliseconds session_timeout_ms{500};  // one attempt of a service request
    int max_retries = 3;                                 // resends per service request
  };

  class Impl;  // defined in the library's sources

  explicit Arm(Config config);
  ~Arm();
  Arm(const Arm&) = delete;
  Arm& operator=(const Arm&) = delete;

  // Opens the device and starts background communication; true also when already connected.
  bool connect();
  void disconnect();
  // True while the device is open and an ArmStatus arrived less than a second ago.
  bool isConnected() const;

  bool startSession(std::chrono::milliseconds timeout);
  bool stopSession(std::chrono::milliseconds timeout);
  bool setMotorControlMode(uint8_t joint_id, MotorControlMode mode,
                           std::chrono::milliseconds timeout);
  // All zero when no answer came in time.
  MotorFeedbackArray getMotorFeedback(std::chrono::milliseconds timeout);
  bool homeAll(std::chrono::milliseconds timeout);
  bool clearFaults(std::chrono::milliseconds timeout);
  // joint_id 0..5 selects a joint, 6 the gripper.
  bool setZero(uint8_t joint_id, std::chrono::milliseconds timeout);

  // Joint arrays point to six floats, joint 0 first. control_mode: bits 1..0 type (0 hold,
  // 1 MIT, 3 torque), bit 2 gravity compensation. tau is added on top of the controller's
  // own gravity compensation.
  void sendMitCommand(const float* q, const float* dq, const float* tau, const float* kp,
                      const float* kd, uint8_t control_mode);
  // enabled_mask: bit i selects joint i; the joints must already be in the matching mode.
  void sendPosvelCommand(const float* q, const float* dq, uint8_t enabled_mask);
  void sendVelocityCommand(const float* dq, uint8_t enabled_mask);
  // q in rad, dq_limit in rad/s (0..100), current_limit_norm a fraction (0..1).
  void sendHybridCommand(const float* q, const float* dq_limit, const float* current_limit_norm,
                         uint8_t enabled_mask);
  // No gravity compensation for the gripper: pure MIT torque.
  void sendGripperCommand(float q, float dq, float tau, float kp, float kd,
                          uint8_t control_mode);
  void emergencyStop();

  ArmStatus getArmStatus() const;
  GripperStatus getGripperStatus() const;

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace tavrin::usb
