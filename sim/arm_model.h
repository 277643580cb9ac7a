#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sim/answer_status.h"
#include "sim/axis.h"
#include "sim/command_payloads.h"
#include "sim/hand_guide.h"
#include "sim/joint_drive.h"
#include "tavrin/usb/arm_status.h"
#include "tavrin/usb/gripper_status.h"
#include "tavrin/usb/motor_control_mode.h"
#include "tavrin/usb/motor_feedback.h"

namespace tavrin::sim {

// What ArmStatus.mode reports.
enum class ArmMode : uint8_t { Idle = 0, Enabled = 1, Homing = 2, EmergencyStop = 3 };

// Device status of every motor in GetMotorFeedbackResponse.
inline constexpr uint8_t kDeviceStatusOk = 0;
inline constexpr uint8_t kDeviceStatusEmergencyStop = 1;

// The arm behind the controller: six joints and the gripper, each an Axis driven by a
// JointDrive, plus the session and emergency-stop state that enables the motors. Time moves
// only through advance(), in fixed sub-steps, so the motion depends on the commands and their
// timing alone, never on how often advance() is called. Positions seen by the host are
// measured from a zero that SetZero moves. Plain data: the owner decides the thread.
class ArmModel {
 public:
  static constexpr size_t kJoints = 6;
  static constexpr size_t kAxes = 7;
  static constexpr size_t kGripper = 6;  // axis index of the gripper
  static constexpr std::chrono::nanoseconds kStep{250'000};
  static constexpr double kHomingSeconds = 1.0;
  // After a session a hand-guided arm returns to the hand's path over about this long.
  static constexpr double kHandTakeOverSeconds = 1.0;

  // The built-in arm, resting in a slightly bent pose with its brakes on.
  ArmModel();
  ArmModel(const std::array<AxisParams, kAxes>& params, const std::array<double, kAxes>& rest_pose);

  // Runs every whole sub-step that fits into the time gone by; the rest carries over.
  void advance(std::chrono::nanoseconds elapsed);

  // From now on, whenever no session is open, a hand carries the arm along a scripted path
  // (HandGuide) about where it is now, as a person moves a leader arm; the brakes give way to
  // it. A session takes the arm over as on any arm; after it, the hand takes it back.
  void guideByHand();

  AnswerStatus startSession();
  AnswerStatus stopSession();
  AnswerStatus homeAll();
  AnswerStatus clearFaults();
  AnswerStatus setZero(uint8_t axis);
  AnswerStatus setControlMode(uint8_t joint, uint8_t mode);
  void emergencyStop();

  // Each returns whether some axis took the command: none does outside a session, during an
  // emergency stop or homing, or when no selected joint is in the command's mode.
  bool apply(const MitCommand& command);
  bool apply(const PosvelCommand& command);
  bool apply(const VelocityCommand& command);
  bool apply(const HybridCommand& command);
  bool apply(const GripperCommand& command);

  ArmMode mode() const;
  bool enabled() const { return session_open_ && !emergency_stopped_; }
  usb::MotorControlMode controlMode(size_t joint) const { return modes_[joint]; }
  const Axis& axis(size_t i) const { return axes_[i]; }
  // Position as the host sees it, from the zero of the axis.
  double position(size_t i) const { return axes_[i].position() - zero_[i]; }

  // ArmStatus without seq and timestamp_us, which belong to the telemetry stream.
  usb::ArmStatus armStatus() const;
  usb::GripperStatus gripperStatus() const;
  usb::MotorFeedbackArray motorFeedback() const;

 private:
  void holdAllWhereTheyAre();
  bool followImpedance(size_t i, float q, float dq, float tau, float kp, float kd,
                       uint8_t control_mode);
  // Gives each joint that `enabled_mask` selects and that is in `joint_mode` the drive
  // command `command_for(joint)` returns; a joint for which it returns none (values not
  // finite) keeps its command. Returns whether some joint took one.
  template <class CommandFor>
  bool followSelected(uint8_t enabled_mask, usb::MotorControlMode joint_mode,
                      CommandFor command_for);
  void step(double h);
  void carryByHand(double h);

  std::array<Axis, kAxes> axes_;                      // owner thread
  std::array<JointDrive, kAxes> drives_;              // owner thread
  std::array<double, kAxes> zero_{};                  // owner thread
  std::array<usb::MotorControlMode, kJoints> modes_;  // owner thread
  bool session_open_ = false;                         // owner thread
  bool emergency_stopped_ = false;                    // owner thread
  std::chrono::nanoseconds carry_{0};                 // owner thread
  std::optional<HandGuide> hand_;                     // owner thread: set when hand-guided
  double hand_time_ = 0.0;                            // owner thread: seconds along its path
  // Owner thread: how far the arm was from the hand's path when a session ended; fades out.
  std::array<double, kAxes> hand_offset_{};
};

}  // namespace tavrin::sim
