/*
 * Turns host requests and set-point commands into the motion of seven simulated axes. Requests
 * change the session, stop, zero and mode state; a command that passes the checks of that state
 * only replaces what a drive follows. The axes then move as advance() runs sub-steps, in which
 * each axis integrates its drive's torque or, with no session open, a hand may carry it. Targets
 * are kept as mechanical angles, so the zero is added to commanded positions and subtracted from
 * reported ones.
 */
#include "sim/arm_model.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace tavrin::sim {
namespace {

using usb::MotorControlMode;

// Shoulder and elbow carry the arm's weight; the wrist joints are light and fast.
std::array<AxisParams, ArmModel::kAxes> builtInAxes() {
  auto joint = [](double inertia, double damping, double friction, double max_torque,
                  double gravity_load, double range) {
    AxisParams p;
    p.inertia = inertia;
    p.damping = damping;
    p.friction = friction;
    p.max_torque = max_torque;
    p.gravity_load = gravity_load;
    p.min_position = -range;
    p.max_position = range;
    return p;
  };
  AxisParams gripper = joint(0.002, 0.02, 0.02, 3.0, 0.0, 0.0);
  gripper.min_position = 0.0;
  gripper.max_position = 1.0;
  return {joint(0.08, 0.20, 0.15, 30.0, 0.0, 3.1),
          joint(0.10, 0.20, 0.20, 40.0, 12.0, 2.2),
          joint(0.05, 0.15, 0.15, 30.0, 6.0, 2.5),
          joint(0.010, 0.05, 0.05, 8.0, 0.0, 3.1),
          joint(0.008, 0.04, 0.04, 8.0, 0.8, 2.0),
          joint(0.004, 0.02, 0.02, 5.0, 0.0, 3.1),
          gripper};
}

// Axis has no default constructor, so the array cannot be filled in a loop; the pack expands to
// {make(0), ..., make(N - 1)} instead.
template <class T, size_t N, class Make, size_t... I>
std::array<T, N> arrayOf(Make make, std::index_sequence<I...>) {
  return {make(I)...};
}

template <class T, size_t N, class Make>
std::array<T, N> arrayOf(Make make) {
  return arrayOf<T, N>(make, std::make_index_sequence<N>());
}

bool finite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

ArmModel::ArmModel() : ArmModel(builtInAxes(), {0.0, 0.25, -0.35, 0.0, 0.2, 0.0, 0.3}) {}

ArmModel::ArmModel(const std::array<AxisParams, kAxes>& params,
                   const std::array<double, kAxes>& rest_pose)
    : axes_(arrayOf<Axis, kAxes>([&](size_t i) { return Axis(params[i]); })),
      drives_(arrayOf<JointDrive, kAxes>([&](size_t i) { return JointDrive(params[i]); })) {
  modes_.fill(MotorControlMode::MIT);
  // setPosition() clamps to the hard stops, so a rest pose beyond them starts at the stop.
  for (size_t i = 0; i < kAxes; ++i) axes_[i].setPosition(rest_pose[i]);
}

// With 100 µs carried over, 1 ms more makes 1.1 ms: four steps of 250 µs run and 100 µs stays in
// carry_.
void ArmModel::advance(std::chrono::nanoseconds elapsed) {
  carry_ += elapsed;
  const double h = std::chrono::duration<double>(kStep).count();
  while (carry_ >= kStep) {
    step(h);
    carry_ -= kStep;
  }
}

void ArmModel::guideByHand() {
  static_assert(HandGuide::kAxes == kAxes);
  HandGuide::Values here{};
  for (size_t i = 0; i < kAxes; ++i) here[i] = axes_[i].position();
  hand_.emplace(here);
  hand_time_ = 0.0;
  hand_offset_.fill(0.0);
}

void ArmModel::step(double h) {
  if (hand_ && !session_open_) {
    carryByHand(h);
    return;
  }
  const bool powered = enabled();
  for (size_t i = 0; i < kAxes; ++i) {
    // Without power the drives are not consulted at all: the axis gets no torque and its brake
    // replaces the plain friction.
    const DriveTorque torque = powered ? drives_[i].torque(axes_[i], h) : DriveTorque{};
    axes_[i].step(torque, !powered, h);
  }
}

void ArmModel::carryByHand(double h) {
  hand_time_ += h;
  const HandGuide::Pose pose = hand_->at(hand_time_);
  // The offset decays as exp(-t / T), here with T = 1 s: 0.2 rad is about 0.074 rad after one
  // second. The velocity passed below includes its derivative, -offset / T, so that speed and
  // position agree.
  const double fade = std::exp(-h / kHandTakeOverSeconds);
  for (size_t i = 0; i < kAxes; ++i) {
    hand_offset_[i] *= fade;
    axes_[i].carry(pose.position[i] + hand_offset_[i],
                   pose.velocity[i] - hand_offset_[i] / kHandTakeOverSeconds, h);
  }
}

// Replaces the command of every drive, homing included, so that no earlier target can pull an axis
// once the motors have power again.
void ArmModel::holdAllWhereTheyAre() {
  for (size_t i = 0; i < kAxes; ++i) {
    drives_[i].follow(JointDrive::Hold{axes_[i].position()}, axes_[i].position());
  }
}

AnswerStatus ArmModel::startSession() {
  if (emergency_stopped_) return AnswerStatus::EmergencyStopped;
  // A repeated start (a resend whose answer was lost) must not disturb a running session.
  if (!session_open_) {
    session_open_ = true;
    // A hand may have carried the axes since the last hold, so it is renewed as the motors get
    // power.
    holdAllWhereTheyAre();
  }
  return AnswerStatus::Ok;
}

AnswerStatus ArmModel::stopSession() {
  if (hand_ && session_open_) {
    // The hand picks the arm up where the session left it, not where its path has got to.
    const HandGuide::Pose pose = hand_->at(hand_time_);
    // hand_time_ stood still during the session. An axis at 0.5 where the path has 0.3 gets an
    // offset of 0.2, so the hand starts from 0.5 without a jump.
    for (size_t i = 0; i < kAxes; ++i) hand_offset_[i] = axes_[i].position() - pose.position[i];
  }
  session_open_ = false;
  holdAllWhereTheyAre();
  return AnswerStatus::Ok;
}

AnswerStatus ArmModel::homeAll() {
  if (emergency_stopped_) return AnswerStatus::EmergencyStopped;
  if (!session_open_) return AnswerStatus::NoSession;
  for (size_t i = 0; i < kAxes; ++i) {
    // The target is the mechanical angle that the host reads as 0. A repeat during homing starts
    // over from the present angle.
    drives_[i].follow(JointDrive::Homing{axes_[i].position(), zero_[i], kHomingSeconds},
                      axes_[i].position());
  }
  return AnswerStatus::Ok;
}

// session_open_ stays as it is: an open session loses motor power because enabled() turns false,
// and clearFaults() can return to that same session.
void ArmModel::emergencyStop() {
  emergency_stopped_ = true;
  holdAllWhereTheyAre();
}

AnswerStatus ArmModel::clearFaults() {
  if (emergency_stopped_) {
    emergency_stopped_ = false;
    // Back to the state before the stop, but holding here: the last set-points are stale.
    holdAllWhereTheyAre();
  }
  return AnswerStatus::Ok;
}

// Moves only the host's scale, not the arm. With the axis at 0.5 rad it then reads 0, and a
// commanded 0.2 aims at 0.7; commanded targets already given keep their mechanical angle.
AnswerStatus ArmModel::setZero(uint8_t axis) {
  if (axis >= kAxes) return AnswerStatus::BadArgument;
  zero_[axis] = axes_[axis].position();
  return AnswerStatus::Ok;
}

AnswerStatus ArmModel::setControlMode(uint8_t joint, uint8_t mode) {
  if (joint >= kJoints) return AnswerStatus::BadArgument;
  if (mode < static_cast<uint8_t>(MotorControlMode::MIT) ||
      mode > static_cast<uint8_t>(MotorControlMode::HYBRID)) {
    return AnswerStatus::BadArgument;
  }
  modes_[joint] = static_cast<MotorControlMode>(mode);
  // Until the first command of the new mode arrives the joint stays where it is.
  if (!drives_[joint].homing()) {
    drives_[joint].follow(JointDrive::Hold{axes_[joint].position()}, axes_[joint].position());
  }
  return AnswerStatus::Ok;
}

// The order is a priority: a stop hides an open session, and one axis still homing makes the whole
// arm Homing, which keeps commands out.
ArmMode ArmModel::mode() const {
  if (emergency_stopped_) return ArmMode::EmergencyStop;
  if (!session_open_) return ArmMode::Idle;
  const bool homing =
      std::any_of(drives_.begin(), drives_.end(), [](const auto& d) { return d.homing(); });
  return homing ? ArmMode::Homing : ArmMode::Enabled;
}

bool ArmModel::followImpedance(size_t i, float q, float dq, float tau, float kp, float kd,
                               uint8_t control_mode) {
  if (!finite({q, dq, tau, kp, kd})) return false;
  // control_mode 5 is Mit (5 & 3 = 1) with gravity compensation (5 & 4 is set); bits above these
  // are ignored.
  const bool gravity = (control_mode & kGravityCompensationBit) != 0;
  const double here = axes_[i].position();
  switch (static_cast<ImpedanceType>(control_mode & kImpedanceTypeMask)) {
    case ImpedanceType::Mit:
      drives_[i].follow(JointDrive::Impedance{q + zero_[i], dq, tau, kp, kd, gravity}, here);
      break;
    case ImpedanceType::Torque:
      // Only the torque and the gravity bit are taken from the command; its position, speed and
      // gains are dropped, though they must still be finite.
      drives_[i].follow(JointDrive::Impedance{here, 0.0, tau, 0.0, 0.0, gravity}, here);
      break;
    default:  // hold, and the undefined type 2, which is safest read as hold
      drives_[i].holdAt(here, gravity);
      break;
  }
  return true;
}

bool ArmModel::apply(const MitCommand& c) {
  if (mode() != ArmMode::Enabled) return false;
  bool taken = false;
  for (size_t i = 0; i < kJoints; ++i) {
    if (modes_[i] != MotorControlMode::MIT) continue;
    // |= does not short-circuit, so the remaining joints still get their values after one has
    // taken the command.
    taken |= followImpedance(i, c.q[i], c.dq[i], c.tau[i], c.kp[i], c.kd[i], c.control_mode);
  }
  return taken;
}

template <class CommandFor>
bool ArmModel::followSelected(uint8_t enabled_mask, MotorControlMode joint_mode,
                              CommandFor command_for) {
  if (mode() != ArmMode::Enabled) return false;
  bool taken = false;
  for (size_t i = 0; i < kJoints; ++i) {
    // Bit i stands for joint i: mask 5 selects joints 0 and 2. Bits 6 and 7 are never looked at.
    if ((enabled_mask >> i & 1) == 0 || modes_[i] != joint_mode) continue;
    const std::optional<JointDrive::Command> command = command_for(i);
    if (!command) continue;
    drives_[i].follow(*command, axes_[i].position());
    taken = true;
  }
  return taken;
}

bool ArmModel::apply(const PosvelCommand& c) {
  return followSelected(c.enabled_mask, MotorControlMode::POSVEL,
                        [&](size_t i) -> std::optional<JointDrive::Command> {
                          if (!finite({c.q[i], c.dq[i]})) return std::nullopt;
                          return JointDrive::Move{c.q[i] + zero_[i], c.dq[i],
                                                  axes_[i].params().max_torque};
                        });
}

bool ArmModel::apply(const VelocityCommand& c) {
  return followSelected(c.enabled_mask, MotorControlMode::VEL,
                        [&](size_t i) -> std::optional<JointDrive::Command> {
                          if (!finite({c.dq[i]})) return std::nullopt;
                          // No zero is added: shifting the origin leaves a speed unchanged.
                          return JointDrive::Velocity{c.dq[i]};
                        });
}

bool ArmModel::apply(const HybridCommand& c) {
  return followSelected(c.enabled_mask, MotorControlMode::HYBRID,
                        [&](size_t i) -> std::optional<JointDrive::Command> {
                          if (!finite({c.q[i], c.dq_limit[i], c.current_limit_norm[i]}))
                            return std::nullopt;
                          // A norm of 0.5 on a 40 N·m motor gives 20 N·m; 1.7 counts as 1 and -0.3
                          // as 0. The finite check comes first because the clamp would let NaN
                          // through.
                          const double limit =
                              std::clamp<double>(c.current_limit_norm[i], 0.0, 1.0) *
                              axes_[i].params().max_torque;
                          return JointDrive::Move{c.q[i] + zero_[i], c.dq_limit[i], limit};
                        });
}

bool ArmModel::apply(const GripperCommand& c) {
  if (mode() != ArmMode::Enabled) return false;
  // The gripper has no gravity load, so the bit changes nothing there.
  return followImpedance(kGripper, c.q, c.dq, c.tau, c.kp, c.kd, c.control_mode);
}

usb::GripperStatus ArmModel::gripperStatus() const {
  usb::GripperStatus status{};
  const Axis& g = axes_[kGripper];
  status.q = static_cast<float>(position(kGripper));
  status.dq = static_cast<float>(g.velocity());
  status.tau = static_cast<float>(g.torque());
  status.temp_c = static_cast<float>(g.temperature());
  status.enabled = enabled() ? 1 : 0;
  return status;
}

usb::ArmStatus ArmModel::armStatus() const {
  usb::ArmStatus status{};
  status.mode = static_cast<uint8_t>(mode());
  for (size_t i = 0; i < kJoints; ++i) {
    status.q[i] = static_cast<float>(position(i));
    status.dq[i] = static_cast<float>(axes_[i].velocity());
    status.tau[i] = static_cast<float>(axes_[i].torque());
  }
  status.gripper = gripperStatus();
  return status;
}

usb::MotorFeedbackArray ArmModel::motorFeedback() const {
  usb::MotorFeedbackArray feedback{};
  // The stop is one state for the whole arm, so all seven motors report it, the gripper as
  // joint_id 6.
  const uint8_t device_status = emergency_stopped_ ? kDeviceStatusEmergencyStop : kDeviceStatusOk;
  for (size_t i = 0; i < kAxes; ++i) {
    usb::MotorFeedback& m = feedback.motors[i];
    m.joint_id = static_cast<uint8_t>(i);
    m.device_status = device_status;
    m.enabled = enabled() ? 1 : 0;
    m.position_rad = static_cast<float>(position(i));
    m.speed_rad_s = static_cast<float>(axes_[i].velocity());
    m.torque_nm = static_cast<float>(axes_[i].torque());
    m.temp_c = static_cast<float>(axes_[i].temperature());
  }
  return feedback;
}

}  // namespace tavrin::sim
