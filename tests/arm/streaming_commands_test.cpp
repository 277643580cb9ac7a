#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "protocol/catalogue.h"
#include "support/controller_stand_in.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ControllerStandIn;
using testing::WireFrame;

float floatAt(const Bytes& payload, size_t offset) {
  // Copying the bytes avoids reading a float through a uint8_t pointer, which aliasing and
  // alignment rules forbid. The value is taken in the host's byte order.
  float value;
  std::memcpy(&value, payload.data() + offset, sizeof value);
  return value;
}

uint32_t u32At(const Bytes& payload, size_t offset) {
  // Low byte first: E8 03 00 00 gives 1000. The top byte is widened to unsigned before its shift,
  // because a promoted int would have bits moved into its sign.
  return payload[offset] | (payload[offset + 1] << 8) | (payload[offset + 2] << 16) |
         (static_cast<uint32_t>(payload[offset + 3]) << 24);
}

uint16_t u16At(const Bytes& payload, size_t offset) {
  return static_cast<uint16_t>(payload[offset] | (payload[offset + 1] << 8));
}

void expectJoints(const Bytes& payload, size_t offset, const float (&expected)[6]) {
  // The reference to an array of six lets a test pass a braced list directly and makes the
  // compiler reject an array of another length.
  for (size_t i = 0; i < 6; ++i) {
    const float got = floatAt(payload, offset + 4 * i);
    // NaN compares unequal even to itself, so it needs its own check. Other values are compared
    // exactly, since they should arrive without any rounding.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(got)) << "joint " << i;
    } else {
      EXPECT_EQ(got, expected[i]) << "joint " << i << " at offset " << offset;
    }
  }
}

class StreamingTest : public ::testing::Test {
 protected:
  // The config is built inside the initializer because the arm takes it at construction. It reads
  // the device path from the controller, which therefore has to be declared before the arm.
  StreamingTest()
      : arm([this] {
          Arm::Config config;
          config.device = controller.devicePath();
          return config;
        }()) {}

  void SetUp() override { ASSERT_TRUE(arm.connect()); }

  // Reads one frame and checks what the streaming commands share. A fatal assertion cannot be used
  // in a function that returns a value, so a missing frame is recorded as a failure and an empty
  // frame is returned.
  WireFrame next(uint16_t command_id, size_t frame_len) {
    auto frame = controller.readFrame();
    EXPECT_TRUE(frame);
    if (!frame) return {};
    EXPECT_EQ(frame->command_id, command_id);
    EXPECT_EQ(frame->raw.size(), frame_len);
    // The frame's sequence byte stays 0 even for the second command of a test; the order of
    // commands shows only in the counter inside the payload.
    EXPECT_EQ(frame->seq, 0);
    return *frame;
  }

  // Members are destroyed in reverse order, so the arm goes before the controller whose device it
  // has open.
  ControllerStandIn controller;
  Arm arm;
  // The values differ from joint to joint and from array to array, so swapped fields or joints
  // fail the comparison.
  const float q[6] = {0.5f, -1.25f, 2, 3, -4, 5.75f};
  const float dq[6] = {10, 11, 12, 13, 14, 15};
  const float tau[6] = {-1, -2, -3, -4, -5, -6};
  const float kp[6] = {100, 200, 300, 400, 500, 600};
  const float kd[6] = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
};

// Set-points made while no device was open are older than a stalled device's limit by the time
// one is: they never reach the wire. The emergency stop asked for meanwhile goes out first.
TEST(StreamingWhileDisconnectedTest, OldSetPointsNeverReachTheWireAtConnect) {
  ControllerStandIn controller;
  Arm::Config config;
  config.device = controller.devicePath();
  Arm arm(config);
  const float zero[6] = {};
  const float old_q[6] = {1, 1, 1, 1, 1, 1};
  const float new_q[6] = {2, 2, 2, 2, 2, 2};
  arm.sendMitCommand(old_q, zero, zero, zero, zero, 0x01);
  arm.sendGripperCommand(1, 0, 0, 0, 0, 0x01);
  arm.emergencyStop();
  // Ages them past the 50 ms limit, whatever the scheduler does.
  std::this_thread::sleep_for(60ms);

  ASSERT_TRUE(arm.connect());
  const auto stop = controller.readFrame();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->command_id, command::EmergencyStop);
  arm.sendMitCommand(new_q, zero, zero, zero, zero, 0x01);
  const auto frame = controller.readFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->command_id, command::MitCommand);
  expectJoints(frame->payload, 0, new_q);
  // The wait is long enough for a leftover joint or gripper frame to show up; either one would
  // fail here.
  EXPECT_FALSE(controller.readFrame(500ms));
  EXPECT_GE(arm.linkStats().setpoints_stale, 1u);
}

TEST_F(StreamingTest, MitCommandCarriesItsFieldsTimeStepAndCounter) {
  arm.sendMitCommand(q, dq, tau, kp, kd, 0x05);
  // Five arrays of 24 bytes fill offsets 0 to 119, then come the time step at 120, the counter at
  // 124 and the joint mask at 126: 127 bytes of payload in a frame of 136.
  const WireFrame first = next(command::MitCommand, 136);
  expectJoints(first.payload, 0, q);
  expectJoints(first.payload, 24, dq);
  expectJoints(first.payload, 48, tau);
  expectJoints(first.payload, 72, kp);
  expectJoints(first.payload, 96, kd);
  // The first command has no predecessor to measure from, so it carries the smallest step.
  EXPECT_EQ(u32At(first.payload, 120), 1000u);
  EXPECT_EQ(u16At(first.payload, 124), 0);
  EXPECT_EQ(first.payload[126], 0x05);

  arm.sendMitCommand(q, dq, tau, kp, kd, 0x01);
  const WireFrame second = next(command::MitCommand, 136);
  // The real gap depends on the scheduler, so only the clamping range can be checked here.
  EXPECT_GE(u32At(second.payload, 120), 1000u);
  EXPECT_LE(u32At(second.payload, 120), 50000u);
  EXPECT_EQ(u16At(second.payload, 124), 1);
  EXPECT_EQ(second.payload[126], 0x01);
}

TEST_F(StreamingTest, PosvelAndVelocitySendOnlyTheSixJointBits) {
  arm.sendPosvelCommand(q, dq, 0xFF);
  const WireFrame posvel = next(command::PosvelCommand, 60);
  expectJoints(posvel.payload, 0, q);
  expectJoints(posvel.payload, 24, dq);
  // Bits 6 and 7 name no joint and are cleared: 0xFF becomes 0x3F, and 0xC5 below becomes 0x05.
  EXPECT_EQ(posvel.payload[48], 0x3F);
  EXPECT_EQ(u16At(posvel.payload, 49), 0);

  arm.sendVelocityCommand(dq, 0xC5);
  const WireFrame velocity = next(command::VelocityCommand, 36);
  expectJoints(velocity.payload, 0, dq);
  EXPECT_EQ(velocity.payload[24], 0x05);
  // The velocity command continues from the position command's 0, so the joint modes share one
  // counter.
  EXPECT_EQ(u16At(velocity.payload, 25), 1);
}

TEST_F(StreamingTest, HybridLimitsAreClampedAndNaNPassesUnchanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float dq_limit[6] = {-1, 250, 50, nan, 0, 100};
  const float current[6] = {1.5f, -0.5f, 0.25f, nan, 1, 0};
  arm.sendHybridCommand(q, dq_limit, current, 0x40);
  const WireFrame hybrid = next(command::HybridCommand, 84);
  expectJoints(hybrid.payload, 0, q);
  // Velocity limits are clamped to 0..100, so -1 becomes 0 and 250 becomes 100. Currents are
  // clamped to 0..1, so 1.5 becomes 1 and -0.5 becomes 0. A NaN must not turn into either bound.
  expectJoints(hybrid.payload, 24, {0, 100, 50, nan, 0, 100});
  expectJoints(hybrid.payload, 48, {1, 0, 0.25f, nan, 1, 0});
  // 0x40 sets only bit 6, so nothing is left of the mask.
  EXPECT_EQ(hybrid.payload[72], 0x00);
  EXPECT_EQ(u16At(hybrid.payload, 73), 0);
}

TEST_F(StreamingTest, GripperAndJointCountersAreIndependent) {
  arm.sendGripperCommand(0.25f, -0.5f, 1.5f, 20, 0.75f, 0x03);
  const WireFrame first = next(command::GripperCommand, 36);
  const float values[5] = {0.25f, -0.5f, 1.5f, 20, 0.75f};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(floatAt(first.payload, 4 * i), values[i]);
  EXPECT_EQ(u32At(first.payload, 20), 1000u);
  EXPECT_EQ(u16At(first.payload, 24), 0);
  EXPECT_EQ(first.payload[26], 0x03);

  arm.sendGripperCommand(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(u16At(next(command::GripperCommand, 36).payload, 24), 1);
  arm.sendMitCommand(q, dq, tau, kp, kd, 1);
  // Still 0 after two gripper commands; the gripper's own count then goes on to 2 below, untouched
  // by this joint command.
  EXPECT_EQ(u16At(next(command::MitCommand, 136).payload, 124), 0);
  arm.sendGripperCommand(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(u16At(next(command::GripperCommand, 36).payload, 24), 2);
}

TEST(StreamingCounterTest, JointCounterWrapsAfter65536Commands) {
  ControllerStandIn controller;
  Arm::Config config;
  config.device = controller.devicePath();
  Arm arm(config);
  const float zeros[6] = {};
  // Each call takes a number, 0 to 65535, even though nothing can be sent yet. Only the newest
  // command is kept, so the first frame after connecting carries 65535 and the next one wraps to
  // 0.
  for (int i = 0; i < 65536; ++i) arm.sendVelocityCommand(zeros, 0);  // coalesced in the slot
  ASSERT_TRUE(arm.connect());
  auto last = controller.readFrame();
  ASSERT_TRUE(last);
  EXPECT_EQ(u16At(last->payload, 25), 65535);
  arm.sendVelocityCommand(zeros, 0);
  auto wrapped = controller.readFrame();
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(u16At(wrapped->payload, 25), 0);
}

}  // namespace
}  // namespace tavrin::usb
