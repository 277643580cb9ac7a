/*
 * Drives the simulated arm as a host would: open a session, choose joint modes, apply a command,
 * advance simulated time, then read back positions, velocities, torques and modes. No real time
 * passes, so results depend on the commands and the time handed in. The fixture supplies an arm
 * with an open session, while tests that need a closed session or one arm per table row build
 * their own. The cases cover the control modes, homing, zeroing, emergency stop, the gripper,
 * extreme gains, unusable set points and an arm guided by hand.
 */
#include "sim/arm_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace tavrin::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using usb::MotorControlMode;

constexpr uint8_t kMit = 0x01;
// Both gravity variants carry the bit 0x04, which kMit lacks: 0x05 is kMit with that bit added.
constexpr uint8_t kMitWithGravity = 0x05;
constexpr uint8_t kTorqueWithGravity = 0x07;
// One bit per joint, joint 0 lowest: six ones for joints 0 to 5. The gripper, axis 6, has no bit
// here.
constexpr uint8_t kAllJoints = 0x3F;

// Gives every joint the same gains. Fields not set here, such as dq and tau, stay as MitCommand{}
// leaves them, and tests that need them fill them in on the returned command.
MitCommand mitTo(const JointValues& q, float kp, float kd, uint8_t control_mode) {
  MitCommand command{};
  command.q = q;
  command.kp.fill(kp);
  command.kd.fill(kd);
  command.control_mode = control_mode;
  return command;
}

void advance(ArmModel& arm, milliseconds time) {
  arm.advance(time);
}

// Each test gets a new arm with its session already open. If opening fails, the fatal assertion in
// SetUp keeps the test body from running.
class SimArmModel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(arm.startSession(), AnswerStatus::Ok); }

  // A failed ASSERT here returns from this helper only. The calling test is marked as failed but
  // goes on.
  void allJointsTo(MotorControlMode mode) {
    for (uint8_t j = 0; j < ArmModel::kJoints; ++j) {
      ASSERT_EQ(arm.setControlMode(j, static_cast<uint8_t>(mode)), AnswerStatus::Ok);
    }
  }

  ArmModel arm;
};

TEST(SimArmModelTiming, MotionDoesNotDependOnHowTimeIsHandedIn) {
  ArmModel whole;
  ArmModel pieces;
  const MitCommand command = mitTo({0.4f, -0.3f, 0.5f, 0.2f, -0.6f, 1.0f}, 30.0f, 1.5f, kMit);
  for (ArmModel* arm : {&whole, &pieces}) {
    ASSERT_EQ(arm->startSession(), AnswerStatus::Ok);
    ASSERT_TRUE(arm->apply(command));
  }
  whole.advance(milliseconds(700));
  // The fixed seed repeats the same pieces on every run with a given standard library. They range
  // from 1 ns to 3 ms, so many do not fall on a whole number of the model's sub-steps, and the
  // model has to carry the remainder over to the next call.
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> jitter(1, 3'000'000);
  nanoseconds left = milliseconds(700);
  while (left > nanoseconds(0)) {
    // The last piece is cut to what is left, so both arms receive exactly 700 ms.
    const nanoseconds piece = std::min(left, nanoseconds(jitter(random)));
    pieces.advance(piece);
    left -= piece;
  }
  for (size_t i = 0; i < ArmModel::kAxes; ++i) {
    // Exact equality is intended: both arms must run the same sub-steps in the same order, so even
    // rounding agrees.
    EXPECT_EQ(whole.axis(i).position(), pieces.axis(i).position()) << "axis " << i;
    EXPECT_EQ(whole.axis(i).velocity(), pieces.axis(i).velocity()) << "axis " << i;
  }
  // Guards against an empty success, since two arms that both stood still would also agree.
  EXPECT_NE(whole.position(0), ArmModel().position(0)) << "the command moved nothing";
}

TEST(SimArmModelSession, NothingMovesOutsideASession) {
  ArmModel arm;
  const double rest = arm.position(1);
  EXPECT_FALSE(arm.apply(mitTo({1, 1, 1, 1, 1, 1}, 50, 2, kMit)));
  EXPECT_EQ(arm.homeAll(), AnswerStatus::NoSession);
  advance(arm, milliseconds(500));
  // Joint 1 carries the arm's weight: only the brake keeps it there.
  EXPECT_EQ(arm.position(1), rest);
  EXPECT_EQ(arm.mode(), ArmMode::Idle);
  EXPECT_FALSE(arm.motorFeedback().motors[1].enabled);
}

TEST_F(SimArmModel, MitReachesItsTargetWithGravityCompensation) {
  const JointValues target{0.5f, -0.4f, 0.3f, 0.2f, -0.3f, 0.6f};
  // Without an integral term, kp and kd alone would leave an error under load. Gravity
  // compensation removes the load, so a tolerance of 0.01 rad can be met.
  ASSERT_TRUE(arm.apply(mitTo(target, 60, 3, kMitWithGravity)));
  advance(arm, milliseconds(1500));
  for (size_t j = 0; j < ArmModel::kJoints; ++j) {
    EXPECT_NEAR(arm.position(j), target[j], 0.01) << "joint " << j;
  }
}

TEST_F(SimArmModel, MitWithoutGravityCompensationSagsUnderTheLoad) {
  const JointValues target{0, 0.8f, 0, 0, 0, 0};
  ASSERT_TRUE(arm.apply(mitTo(target, 60, 3, kMit)));
  advance(arm, milliseconds(2000));
  const double sag = arm.position(1) - target[1];
  // Where kp·error balances the load: G·sin(q) = kp·(q − q_target), pushing outward.
  const double load = arm.axis(1).params().gravity_load * std::sin(arm.axis(1).position());
  // With kp 60, a sag of 0.05 rad already stands for 60 · 0.05 = 3 N·m of load.
  EXPECT_GT(sag, 0.05);
  EXPECT_NEAR(60.0 * sag, load, 0.5);
}

TEST_F(SimArmModel, TorqueModeAppliesTheFeedForwardAndHeatsTheMotor) {
  // With kp and kd at zero neither position nor speed is controlled, so the torque on joint 3
  // comes from tau alone.
  MitCommand command = mitTo({}, 0, 0, kTorqueWithGravity);
  command.tau[3] = 0.2f;
  ASSERT_TRUE(arm.apply(command));
  const double before = arm.axis(3).temperature();
  advance(arm, milliseconds(300));
  EXPECT_NEAR(arm.axis(3).torque(), 0.2, 1e-6);
  EXPECT_GT(arm.axis(3).velocity(), 1.0);
  EXPECT_GT(arm.axis(3).temperature(), before);
  EXPECT_EQ(arm.axis(0).torque(), 0.0) << "a joint without load needs no torque";
}

TEST_F(SimArmModel, PosvelMovesNoFasterThanItsSpeed) {
  allJointsTo(MotorControlMode::POSVEL);
  PosvelCommand command{};
  command.q = {1.0f, 0, 0, 0, 0, 0};
  command.dq = {0.5f, 0, 0, 0, 0, 0};
  command.enabled_mask = kAllJoints;
  ASSERT_TRUE(arm.apply(command));
  const double start = arm.position(0);
  advance(arm, milliseconds(1000));
  // One second at 0.5 rad/s covers at most 0.5 rad. The lower bound of 0.4 shows that the joint
  // really uses the speed it is allowed; the remaining half radian then fits well within the next
  // two seconds.
  EXPECT_LE(arm.position(0) - start, 0.5 + 0.01);
  EXPECT_GT(arm.position(0) - start, 0.4);
  advance(arm, milliseconds(2000));
  EXPECT_NEAR(arm.position(0), 1.0, 0.01);
}

TEST_F(SimArmModel, VelocityModeReachesItsSpeed) {
  allJointsTo(MotorControlMode::VEL);
  VelocityCommand command{};
  command.dq = {0.8f, 0, 0, 0, 0, -0.5f};
  command.enabled_mask = kAllJoints;
  ASSERT_TRUE(arm.apply(command));
  advance(arm, milliseconds(300));
  EXPECT_NEAR(arm.axis(0).velocity(), 0.8, 0.02);
  EXPECT_NEAR(arm.axis(5).velocity(), -0.5, 0.02);
}

struct HybridCase {
  const char* where;
  float current_limit_norm;
  bool lifts;
};

const HybridCase kHybridCases[] = {
    {"a tenth of the torque cannot lift the shoulder's weight", 0.1f, false},
    {"the full torque lifts it", 1.0f, true},
};

TEST_F(SimArmModel, HybridPushesWithNoMoreThanItsShareOfTheMaximumTorque) {
  for (const auto& c : kHybridCases) {
    SCOPED_TRACE(c.where);
    ArmModel fresh;
    ASSERT_EQ(fresh.startSession(), AnswerStatus::Ok);
    // Brings the shoulder out to 1.2 rad first, where its weight pulls on it, so that returning
    // toward zero needs real torque.
    ASSERT_TRUE(fresh.apply(mitTo({0, 1.2f, 0, 0, 0, 0}, 80, 4, kMitWithGravity)));
    advance(fresh, milliseconds(1500));
    // Only joint 1 changes mode. The others stay as they were, so the hybrid command reaches joint
    // 1 alone although its mask names all six.
    ASSERT_EQ(fresh.setControlMode(1, static_cast<uint8_t>(MotorControlMode::HYBRID)),
              AnswerStatus::Ok);
    HybridCommand command{};
    command.dq_limit.fill(2.0f);
    command.current_limit_norm.fill(c.current_limit_norm);
    command.enabled_mask = kAllJoints;
    ASSERT_TRUE(fresh.apply(command));
    const double limit = command.current_limit_norm[1] * fresh.axis(1).params().max_torque;
    // Samples the torque every 50 ms over 40 · 50 ms = 2 s. At no more than 2 rad/s the 1.2 rad
    // back to zero take at least 0.6 s, which leaves time to arrive when the torque suffices.
    for (int i = 0; i < 40; ++i) {
      advance(fresh, milliseconds(50));
      ASSERT_LE(std::abs(fresh.axis(1).torque()), limit + 1e-9);
    }
    // Lifted means within 0.05 rad of zero, so the weak case must end farther away than that.
    EXPECT_EQ(std::abs(fresh.position(1)) < 0.05, c.lifts) << "at " << fresh.position(1);
  }
}

struct MaskCase {
  const char* where;
  MotorControlMode joint_mode;
  uint8_t mask;
  bool moves;
};

// Bit 0 stands for joint 0, the joint observed: 0x01 selects it, and 0x3E, binary 111110, selects
// the other five.
const MaskCase kMaskCases[] = {
    {"joint in the mask and the mode", MotorControlMode::VEL, 0x01, true},
    {"joint outside the mask", MotorControlMode::VEL, 0x3E, false},
    {"joint in another mode", MotorControlMode::POSVEL, 0x01, false},
};

TEST_F(SimArmModel, CommandsReachOnlyJointsInTheirMaskAndMode) {
  for (const auto& c : kMaskCases) {
    SCOPED_TRACE(c.where);
    ArmModel fresh;
    ASSERT_EQ(fresh.startSession(), AnswerStatus::Ok);
    ASSERT_EQ(fresh.setControlMode(0, static_cast<uint8_t>(c.joint_mode)), AnswerStatus::Ok);
    VelocityCommand command{};
    command.dq.fill(1.0f);
    command.enabled_mask = c.mask;
    // The return value is left out of the check because the rows differ in whether the command
    // reaches the joint; the motion decides. At 1 rad/s, 200 ms make about 0.2 rad, clear of the
    // 0.05 threshold.
    fresh.apply(command);
    const double start = fresh.position(0);
    advance(fresh, milliseconds(200));
    EXPECT_EQ(std::abs(fresh.position(0) - start) > 0.05, c.moves);
  }
}

TEST_F(SimArmModel, HomeAllReturnsEveryAxisToZeroInAboutASecond) {
  ASSERT_TRUE(arm.apply(mitTo({0.5f, 0.5f, -0.5f, 0.5f, 0.5f, 0.5f}, 60, 3, kMitWithGravity)));
  advance(arm, milliseconds(1000));
  ASSERT_EQ(arm.homeAll(), AnswerStatus::Ok);
  EXPECT_EQ(arm.mode(), ArmMode::Homing);
  // While homing runs, the arm refuses commands even though the session is open. It takes them
  // again once the mode is back to Enabled.
  EXPECT_FALSE(arm.apply(mitTo({1, 1, 1, 1, 1, 1}, 60, 3, kMit))) << "homing takes no commands";
  advance(arm, milliseconds(500));
  EXPECT_GT(std::abs(arm.position(0)), 0.1) << "homing is a ramp, not a jump";
  // Together with the 500 ms before, homing gets 1.3 s to finish and switch the mode back by
  // itself.
  advance(arm, milliseconds(800));
  EXPECT_EQ(arm.mode(), ArmMode::Enabled);
  for (size_t i = 0; i < ArmModel::kAxes; ++i) EXPECT_NEAR(arm.position(i), 0.0, 0.01) << i;
}

TEST_F(SimArmModel, SetZeroMakesTheCurrentPositionZero) {
  // axis(2).position() is the mechanical angle, which setting a zero leaves alone; arm.position(2)
  // is that angle counted from the zero. A target of 0.2 after zeroing therefore ends at
  // mechanical + 0.2.
  const double mechanical = arm.axis(2).position();
  ASSERT_EQ(arm.setZero(2), AnswerStatus::Ok);
  EXPECT_EQ(arm.position(2), 0.0);
  EXPECT_EQ(arm.armStatus().q[2], 0.0f);
  // Targets are read from the new zero.
  ASSERT_TRUE(arm.apply(mitTo({0, 0, 0.2f, 0, 0, 0}, 60, 3, kMitWithGravity)));
  advance(arm, milliseconds(1500));
  EXPECT_NEAR(arm.axis(2).position(), mechanical + 0.2, 0.01);
}

struct BadRequestCase {
  const char* where;
  AnswerStatus (*request)(ArmModel&);
};

// The first row is one past the last axis, and the second is an axis that exists but takes no
// control mode. Modes 0 and 5 lie on either side of the accepted range.
const BadRequestCase kBadRequests[] = {
    {"set zero of axis 7", [](ArmModel& a) { return a.setZero(7); }},
    {"mode of joint 6 (the gripper has none)", [](ArmModel& a) { return a.setControlMode(6, 1); }},
    {"mode 0", [](ArmModel& a) { return a.setControlMode(0, 0); }},
    {"mode 5", [](ArmModel& a) { return a.setControlMode(0, 5); }},
};

TEST_F(SimArmModel, RequestsOutOfRangeAreRefused) {
  for (const auto& c : kBadRequests) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(c.request(arm), AnswerStatus::BadArgument);
  }
  // Axis 6, the gripper, can be zeroed although it has no control mode, so the two requests have
  // different upper bounds.
  EXPECT_EQ(arm.setZero(6), AnswerStatus::Ok);
}

TEST_F(SimArmModel, EmergencyStopDisablesUntilClearFaultsRestoresTheSession) {
  ASSERT_TRUE(arm.apply(mitTo({0.3f, 0.3f, 0.3f, 0, 0, 0}, 60, 3, kMitWithGravity)));
  advance(arm, milliseconds(1000));
  // The stop comes while the session is open, and clearFaults() brings back that state: the mode
  // returns to Enabled without another startSession().
  arm.emergencyStop();
  EXPECT_EQ(arm.mode(), ArmMode::EmergencyStop);
  for (const auto& motor : arm.motorFeedback().motors) {
    EXPECT_FALSE(motor.enabled);
    EXPECT_EQ(motor.device_status, kDeviceStatusEmergencyStop);
  }
  EXPECT_FALSE(arm.apply(mitTo({}, 60, 3, kMit)));
  // What would move the arm, or hand control back to the host, is refused while latched.
  struct Refused {
    const char* request;
    AnswerStatus (*call)(ArmModel&);
  };
  const Refused kRefused[] = {
      {"homeAll", [](ArmModel& a) { return a.homeAll(); }},
      {"startSession", [](ArmModel& a) { return a.startSession(); }},
  };
  for (const auto& r : kRefused) {
    SCOPED_TRACE(r.request);
    EXPECT_EQ(r.call(arm), AnswerStatus::EmergencyStopped);
    EXPECT_EQ(arm.mode(), ArmMode::EmergencyStop);
  }
  const double stopped_at = arm.position(1);
  advance(arm, milliseconds(300));
  // Exact equality holds because a braked axis does not creep at all, even joint 1, which carries
  // weight.
  EXPECT_EQ(arm.position(1), stopped_at) << "the brakes hold a stopped arm";

  ASSERT_EQ(arm.clearFaults(), AnswerStatus::Ok);
  EXPECT_EQ(arm.mode(), ArmMode::Enabled);
  advance(arm, milliseconds(300));
  for (const auto& motor : arm.motorFeedback().motors) {
    EXPECT_TRUE(motor.enabled);
    EXPECT_EQ(motor.device_status, kDeviceStatusOk);
  }
  // The old target must not come back to life after the stop. The arm holds its stopped position,
  // within a small tolerance because the motors now hold it in place of the brakes.
  EXPECT_NEAR(arm.position(1), stopped_at, 0.01) << "it holds where it stopped";
  EXPECT_TRUE(arm.apply(mitTo({}, 60, 3, kMit)));
}

TEST_F(SimArmModel, StopSessionDisablesAndAClosedSessionStaysClosedAfterClearFaults) {
  // The session is closed before the stop, so clearing the faults has none to restore and the arm
  // ends in Idle with its motors disabled.
  ASSERT_EQ(arm.stopSession(), AnswerStatus::Ok);
  arm.emergencyStop();
  ASSERT_EQ(arm.clearFaults(), AnswerStatus::Ok);
  EXPECT_EQ(arm.mode(), ArmMode::Idle);
  EXPECT_FALSE(arm.motorFeedback().motors[0].enabled);
}

TEST_F(SimArmModel, GripperFollowsGripperCommand) {
  GripperCommand command{};
  command.q = 0.8f;
  command.kp = 5.0f;
  command.kd = 0.2f;
  command.control_mode = kMit;
  ASSERT_TRUE(arm.apply(command));
  advance(arm, milliseconds(1500));
  EXPECT_NEAR(arm.gripperStatus().q, 0.8f, 0.02);
  EXPECT_EQ(arm.gripperStatus().enabled, 1);
  // The gripper's position is reported in its own status and inside the arm's, and the two must
  // agree exactly.
  EXPECT_EQ(arm.armStatus().gripper.q, arm.gripperStatus().q);
}

struct StiffDampingCase {
  const char* where;
  size_t axis;
  float kd;
};

// Taken as a plain torque, a damping gain settles only below twice the inertia over the
// sub-step: about 32 N·m·s/rad for joint 5 and 16 for the gripper. The gentle gains stay below.
const StiffDampingCase kStiffDampingCases[] = {
    {"joint 5, a gentle gain", 5, 5.0f},
    {"joint 5, kd 100", 5, 100.0f},
    {"joint 5, kd 1000", 5, 1000.0f},
    {"joint 5, the largest gain a float carries", 5, std::numeric_limits<float>::max()},
    {"gripper, a gentle gain", ArmModel::kGripper, 5.0f},
    {"gripper, kd 100", ArmModel::kGripper, 100.0f},
    {"gripper, kd 1000", ArmModel::kGripper, 1000.0f},
    {"gripper, the largest gain a float carries", ArmModel::kGripper,
     std::numeric_limits<float>::max()},
};

TEST(SimArmModelDamping, AnyDampingGainSettlesOnTheTargetVelocity) {
  constexpr float kSpeed = 1.0f;
  constexpr int kWatchedSteps = 400;  // the last tenth of a second
  for (const auto& c : kStiffDampingCases) {
    SCOPED_TRACE(c.where);
    ArmModel arm;
    ASSERT_EQ(arm.startSession(), AnswerStatus::Ok);
    if (c.axis == ArmModel::kGripper) {
      GripperCommand command{};
      command.dq = kSpeed;
      command.kd = c.kd;
      command.control_mode = kMit;
      ASSERT_TRUE(arm.apply(command));
    } else {
      // All other gains stay at zero, so only the axis under test is driven, while gravity
      // compensation keeps the joints' weight out of the result.
      MitCommand command = mitTo({}, 0, 0, kMitWithGravity);
      command.dq[c.axis] = kSpeed;
      command.kd[c.axis] = c.kd;
      ASSERT_TRUE(arm.apply(command));
    }
    // With the watched steps, half a second: the gripper, from 0.3 rad, stays clear of its stop.
    advance(arm, milliseconds(400));
    const Axis& axis = arm.axis(c.axis);
    // Tracks the extremes over every sub-step. A single reading at the end could land on the
    // target by chance while speed or torque swings from one step to the next.
    double slowest = axis.velocity();
    double fastest = axis.velocity();
    double lowest = axis.torque();
    double highest = axis.torque();
    for (int i = 0; i < kWatchedSteps; ++i) {
      arm.advance(ArmModel::kStep);
      slowest = std::min(slowest, axis.velocity());
      fastest = std::max(fastest, axis.velocity());
      lowest = std::min(lowest, axis.torque());
      highest = std::max(highest, axis.torque());
    }
    EXPECT_NEAR(slowest, kSpeed, 0.01);
    EXPECT_NEAR(fastest, kSpeed, 0.01);
    // Holding the speed takes only the axis's own damping and friction.
    const double holding = axis.params().damping * kSpeed + axis.params().friction;
    EXPECT_NEAR(lowest, holding, 0.01);
    EXPECT_NEAR(highest, holding, 0.01);
    // A torque chattering at the limit would already have warmed the winding by a kelvin.
    EXPECT_LT(axis.temperature(), axis.params().ambient_temperature + 0.1);
  }
}

struct NonFiniteCase {
  const char* where;
  void (*spoil)(MitCommand&);
};

// Each row spoils one value of joint 0 and leaves the other joints usable.
const NonFiniteCase kNonFiniteCases[] = {
    {"a position that is not a number", [](MitCommand& c) { c.q[0] = std::nanf(""); }},
    {"an infinite damping gain",
     [](MitCommand& c) { c.kd[0] = std::numeric_limits<float>::infinity(); }},
};

// A leader arm moved by hand: every axis travels along the hand's path while no session is
// open, with the velocity it reports matching its motion; a session holds it where it was.
TEST(SimArmModelHandGuided, MovesAlongItsPathOnlyWhileNoSessionIsOpen) {
  ArmModel guided;
  guided.guideByHand();
  std::array<double, ArmModel::kAxes> rest{}, lowest{}, highest{};
  // The extremes start at the rest position, so the range found below includes it.
  for (size_t i = 0; i < ArmModel::kAxes; ++i)
    rest[i] = lowest[i] = highest[i] = guided.position(i);
  // Samples 12 s of motion in steps of 1 ms, long enough to see each axis swing and the gripper
  // both close and open.
  for (int ms = 0; ms < 12'000; ++ms) {
    guided.advance(milliseconds(1));
    for (size_t i = 0; i < ArmModel::kAxes; ++i) {
      lowest[i] = std::min(lowest[i], guided.position(i));
      highest[i] = std::max(highest[i], guided.position(i));
    }
  }
  EXPECT_EQ(guided.mode(), ArmMode::Idle);
  for (size_t i = 0; i < ArmModel::kAxes; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(highest[i] - lowest[i], 0.3) << "the axis barely moved";
    EXPECT_GT(lowest[i], guided.axis(i).params().min_position) << "it reached a hard stop";
    EXPECT_LT(highest[i], guided.axis(i).params().max_position) << "it reached a hard stop";
    EXPECT_LE(std::max(rest[i] - lowest[i], highest[i] - rest[i]), 0.7) << "beyond every swing";
  }
  // The gripper opens and closes, staying between closed (0) and open (1).
  EXPECT_LT(lowest[ArmModel::kGripper], 0.1);
  EXPECT_GT(highest[ArmModel::kGripper], 0.5);

  std::array<double, ArmModel::kAxes> before{};
  for (size_t i = 0; i < ArmModel::kAxes; ++i) before[i] = guided.position(i);
  guided.advance(milliseconds(2));
  for (size_t i = 0; i < ArmModel::kAxes; ++i) {
    // Compares the reported velocity with the distance covered over the last 2 ms. A change of
    // 0.001 rad, for example, must be reported as about 0.5 rad/s.
    EXPECT_NEAR(guided.axis(i).velocity(), (guided.position(i) - before[i]) / 0.002, 0.01) << i;
  }

  ASSERT_EQ(guided.startSession(), AnswerStatus::Ok);
  // Gives the axes time to come to rest from the hand's motion before the held position is
  // recorded.
  advance(guided, milliseconds(300));
  std::array<double, ArmModel::kAxes> held{};
  for (size_t i = 0; i < ArmModel::kAxes; ++i) held[i] = guided.position(i);
  advance(guided, milliseconds(1000));
  for (size_t i = 0; i < ArmModel::kAxes; ++i) {
    EXPECT_NEAR(guided.position(i), held[i], 1e-3) << "axis " << i << " still follows the hand";
  }
  ASSERT_TRUE(guided.apply(mitTo({0.1f, 0.2f, -0.1f, 0.3f, 0.1f, -0.2f}, 60, 3, kMitWithGravity)));
  advance(guided, milliseconds(1500));
  EXPECT_NEAR(guided.position(3), 0.3, 0.01) << "the session's commands do not drive the arm";

  // The hand takes the arm back from where the session left it, without a jump.
  ASSERT_EQ(guided.stopSession(), AnswerStatus::Ok);
  const double left_at = guided.position(3);
  advance(guided, milliseconds(1));
  // Checked after a single millisecond, so a jump back onto the hand's old path would show as a
  // step of more than 0.005 rad.
  EXPECT_NEAR(guided.position(3), left_at, 0.005);
  advance(guided, milliseconds(3000));
  EXPECT_GT(std::abs(guided.position(3) - left_at), 0.05) << "the hand did not take it back";
}

TEST_F(SimArmModel, NonFiniteSetPointsAreIgnored) {
  for (const auto& c : kNonFiniteCases) {
    SCOPED_TRACE(c.where);
    ArmModel fresh;
    ASSERT_EQ(fresh.startSession(), AnswerStatus::Ok);
    MitCommand command = mitTo({}, 60, 3, kMit);
    c.spoil(command);
    // One bad joint does not make the arm refuse the whole command.
    ASSERT_TRUE(fresh.apply(command)) << "the other joints take it";
    advance(fresh, milliseconds(300));
    // A NaN that got into the motion would stay there, since further arithmetic on it gives NaN
    // again, so a single check at the end is enough.
    EXPECT_TRUE(std::isfinite(fresh.position(0)));
    EXPECT_TRUE(std::isfinite(fresh.axis(0).torque()));
  }
}

}  // namespace
}  // namespace tavrin::sim
