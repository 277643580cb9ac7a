#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "support/arm_config.h"
#include "support/controller_stand_in.h"
#include "support/eventually.h"
#include "support/frames.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ControllerStandIn;
using testing::countingPayload;
using testing::eventually;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Copies the record's memory as it stands, so equality with a payload also shows that size, field
// offsets and byte order match the wire, reserved bytes included.
template <typename Record>
Bytes bytesOf(const Record& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  return Bytes(bytes, bytes + sizeof record);
}

// q 0.75, dq -0.125, tau 2.5, temp_c 36.5, enabled.
const Bytes kGripper = {0x00, 0x00, 0x40, 0x3f, 0x00, 0x00, 0x00, 0xbe, 0x00, 0x00,
                        0x20, 0x40, 0x00, 0x00, 0x12, 0x42, 0x01, 0x00, 0x00, 0x00};

// Adds up to 120 bytes: 16 up to the timestamp, 72 of joint floats, 12 reserved and 20 of gripper,
// which therefore starts at offset 100. kGripper has to stay defined above this, since both are
// initialised at run time in order of definition.
const Bytes kArmStatus = concat({
    {0x07, 0xee, 0xee, 0xee},                          // mode 7, reserved
    {0x78, 0x56, 0x34, 0x12},                          // seq 0x12345678
    {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},  // timestamp_us 0x8877665544332211
    {0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x80, 0x3e,   // q 1.5 -2 0.25
     0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0xbf, 0x00, 0x00, 0x20, 0x41},  // 3 -0.5 10
    {0x00, 0x00, 0xc0, 0xbf, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0xbe,   // dq -1.5 2 -0.25
     0x00, 0x00, 0x40, 0xc0, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x20, 0xc1},  // -3 0.5 -10
    {0x00, 0x00, 0xc8, 0x42, 0x00, 0x00, 0x48, 0xc2, 0x00, 0x00, 0x80, 0x3f,   // tau 100 -50 1
     0x00, 0x00, 0x80, 0xbf, 0x00, 0x00, 0xa0, 0x40, 0x00, 0x00, 0xa0, 0xc0},  // -1 5 -5
    Bytes(12, 0xee),                                                           // reserved
    kGripper,
});

// An ArmStatus made of distinct bytes, `start` telling one from another, around `gripper`.
Bytes armStatusAround(uint8_t start, const Bytes& gripper) {
  return concat({countingPayload(100, start), gripper});
}

// The controller stand-in is declared first so that the Arm closes its port before the
// pseudo-terminal goes away.
class StatusHandlersTest : public ::testing::Test {
 protected:
  // Can ask controller for its path because members are built in declaration order, controller
  // before arm.
  StatusHandlersTest() : arm(testing::configFor(controller.devicePath())) {}

  void sendArmStatus(const Bytes& payload) { controller.send(0x6001, payload); }
  void sendGripperStatus(const Bytes& payload) { controller.send(0x6003, payload); }

  // Passes at once if the snapshot already equals `expected`, so a test has to send bytes that
  // differ from the current ones for the wait to prove arrival.
  bool armStatusBecomes(const Bytes& expected) {
    return eventually([&] { return bytesOf(arm.getArmStatus()) == expected; });
  }
  bool gripperStatusBecomes(const Bytes& expected) {
    return eventually([&] { return bytesOf(arm.getGripperStatus()) == expected; });
  }

  ControllerStandIn controller;
  Arm arm;
};

TEST_F(StatusHandlersTest, SnapshotsAreZeroBeforeAnyTelemetry) {
  EXPECT_EQ(bytesOf(arm.getArmStatus()), Bytes(120, 0));
  EXPECT_EQ(bytesOf(arm.getGripperStatus()), Bytes(20, 0));
  ASSERT_TRUE(arm.connect());
  EXPECT_EQ(bytesOf(arm.getArmStatus()), Bytes(120, 0));
  EXPECT_EQ(bytesOf(arm.getGripperStatus()), Bytes(20, 0));
  EXPECT_FALSE(arm.getGripperStatus().enabled);
}

TEST_F(StatusHandlersTest, ArmStatusFieldsArriveExactly) {
  ASSERT_TRUE(arm.connect());
  sendArmStatus(kArmStatus);
  ASSERT_TRUE(armStatusBecomes(kArmStatus));

  // The byte comparison above cannot tell whether a field name sits at the right offset; these
  // checks do. Every float used is exact in binary, so plain equality holds.
  const ArmStatus status = arm.getArmStatus();
  EXPECT_EQ(status.mode, 7);
  EXPECT_EQ(status.seq, 0x12345678u);
  EXPECT_EQ(status.timestamp_us, 0x8877665544332211ull);
  const float q[6] = {1.5f, -2.0f, 0.25f, 3.0f, -0.5f, 10.0f};
  const float dq[6] = {-1.5f, 2.0f, -0.25f, -3.0f, 0.5f, -10.0f};
  const float tau[6] = {100.0f, -50.0f, 1.0f, -1.0f, 5.0f, -5.0f};
  for (int joint = 0; joint < 6; ++joint) {
    SCOPED_TRACE(joint);
    EXPECT_EQ(status.q[joint], q[joint]);
    EXPECT_EQ(status.dq[joint], dq[joint]);
    EXPECT_EQ(status.tau[joint], tau[joint]);
  }
  EXPECT_EQ(status.gripper.q, 0.75f);
  EXPECT_EQ(status.gripper.dq, -0.125f);
  EXPECT_EQ(status.gripper.tau, 2.5f);
  EXPECT_EQ(status.gripper.temp_c, 36.5f);
  EXPECT_EQ(status.gripper.enabled, 1);
  // No 0x6003 was sent: the block inside the arm status alone has to fill the gripper snapshot.
  EXPECT_EQ(bytesOf(arm.getGripperStatus()), kGripper);
}

TEST_F(StatusHandlersTest, LatestGripperStateWinsWhicheverMessageCarriedIt) {
  ASSERT_TRUE(arm.connect());
  // Four different payloads, so each wait below can succeed only on its own message.
  const Bytes alone_first = countingPayload(20, 0x10);
  const Bytes inside_first = countingPayload(20, 0x40);
  const Bytes alone_second = countingPayload(20, 0x70);
  const Bytes inside_second = countingPayload(20, 0xa0);
  const Bytes first_status = armStatusAround(0x01, inside_first);
  const Bytes second_status = armStatusAround(0x81, inside_second);

  sendGripperStatus(alone_first);
  ASSERT_TRUE(gripperStatusBecomes(alone_first));

  sendArmStatus(first_status);
  ASSERT_TRUE(armStatusBecomes(first_status));
  // Checked without a wait: the gripper snapshot has to be updated no later than the arm status
  // becomes visible.
  EXPECT_EQ(bytesOf(arm.getGripperStatus()), inside_first);

  sendGripperStatus(alone_second);
  ASSERT_TRUE(gripperStatusBecomes(alone_second));
  // A gripper message leaves the stored arm status alone, so the gripper block in there may be
  // older than what getGripperStatus returns.
  EXPECT_EQ(bytesOf(arm.getArmStatus()), first_status);

  sendArmStatus(second_status);
  ASSERT_TRUE(armStatusBecomes(second_status));
  EXPECT_EQ(bytesOf(arm.getGripperStatus()), inside_second);
}

TEST_F(StatusHandlersTest, OnlyArmStatusMakesTheArmConnected) {
  ASSERT_TRUE(arm.connect());
  EXPECT_FALSE(arm.isConnected());

  sendGripperStatus(kGripper);
  ASSERT_TRUE(gripperStatusBecomes(kGripper));
  // The gripper snapshot has already changed, so the message was handled and this result is not
  // merely early.
  EXPECT_FALSE(arm.isConnected());

  sendArmStatus(kArmStatus);
  EXPECT_TRUE(eventually([&] { return arm.isConnected(); }));

  arm.disconnect();
  // Disconnecting ends the connected state immediately, even though a status has only just
  // arrived.
  EXPECT_FALSE(arm.isConnected());
}

TEST_F(StatusHandlersTest, SnapshotsSurviveReconnect) {
  ASSERT_TRUE(arm.connect());
  const Bytes gripper = countingPayload(20, 0x30);
  sendArmStatus(kArmStatus);
  ASSERT_TRUE(armStatusBecomes(kArmStatus));
  // Sent second because the arm status would overwrite it with its own gripper block. Its bytes
  // differ from kGripper, so a mix-up of the two would show after the reconnect.
  sendGripperStatus(gripper);
  ASSERT_TRUE(gripperStatusBecomes(gripper));

  arm.disconnect();
  EXPECT_EQ(bytesOf(arm.getArmStatus()), kArmStatus);
  EXPECT_EQ(bytesOf(arm.getGripperStatus()), gripper);

  // Nothing is sent on this second connection, so what the getters return was kept from the first.
  ASSERT_TRUE(arm.connect());
  EXPECT_EQ(bytesOf(arm.getArmStatus()), kArmStatus);
  EXPECT_EQ(bytesOf(arm.getGripperStatus()), gripper);
  // So does the time of the last status: the arm counts as connected at once.
  EXPECT_TRUE(arm.isConnected());
}

}  // namespace
}  // namespace tavrin::usb
