/*
 * Exercises CommandSlot from a single thread. Set-points and stops go in through its setters or
 * straight into its public fields, and come out as whole frames through the take methods, which
 * return the frame length, or 0 when nothing is pending. A take also clears what it took, and the
 * tests rely on this when they take twice or count replaced set-points.
 */
#include "link/command_slot.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/frames.h"

namespace tavrin::usb {
namespace {

struct KindCase {
  CommandSlot::Kind kind;
  uint16_t command_id;
  size_t frame_len;
};

// A frame is its payload plus 9 bytes, 7 before it and 2 after, so the 136 bytes of Mit carry a
// payload of 127.
const KindCase kKinds[] = {
    {CommandSlot::Mit, 0x6301, 136},
    {CommandSlot::Posvel, 0x6306, 60},
    {CommandSlot::Velocity, 0x6307, 36},
    {CommandSlot::Hybrid, 0x6308, 84},
};

TEST(CommandSlotTest, TakesThePendingKindFramedWithSequenceZeroOnce) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.command_id);
    CommandSlot slot;
    // Each buffer gets its own fill byte, so a frame built from the wrong buffer shows in the
    // payload.
    std::memset(slot.mit, 0x11, sizeof slot.mit);
    std::memset(slot.posvel, 0x22, sizeof slot.posvel);
    std::memset(slot.velocity, 0x33, sizeof slot.velocity);
    std::memset(slot.hybrid, 0x44, sizeof slot.hybrid);
    slot.pending_kind = c.kind;

    uint8_t frame[kMaxFrame];
    ASSERT_EQ(slot.takeJointFrame(frame), c.frame_len);
    EXPECT_EQ(frame[3], 0);
    EXPECT_EQ(frame[5] | (frame[6] << 8), c.command_id);
    const testing::Bytes payload(frame + 7, frame + c.frame_len - 2);
    // The expected byte ties the fills to the values of the kinds: kind 2 must give 0x22.
    // Renumbering the kinds breaks this line even if the framing is right.
    EXPECT_EQ(payload, testing::Bytes(c.frame_len - 9, static_cast<uint8_t>(0x11 * c.kind)));
    EXPECT_EQ(slot.pending_kind, CommandSlot::None);
    EXPECT_EQ(slot.takeJointFrame(frame), 0u);
  }
}

TEST(CommandSlotTest, UnknownKindSendsNothingAndClears) {
  CommandSlot slot;
  // No kind in the table above has this value. The mark must be cleared all the same, or the slot
  // would stay pending with nothing it can send.
  slot.pending_kind = 9;
  uint8_t frame[kMaxFrame];
  EXPECT_EQ(slot.takeJointFrame(frame), 0u);
  EXPECT_EQ(slot.pending_kind, CommandSlot::None);
}

TEST(CommandSlotTest, DroppingStreamedCommandsKeepsTheEmergencyStop) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop asked for" : "no stop");
    CommandSlot slot;
    const uint8_t payload[CommandSlot::kMitSize] = {};
    const uint8_t gripper[CommandSlot::kGripperSize] = {};
    slot.set(CommandSlot::Mit, payload, {});
    slot.setGripper(gripper, {});
    if (stop) slot.setEmergencyStop();
    slot.dropStreamed();
    uint8_t frame[kMaxFrame];
    EXPECT_EQ(slot.takeJointFrame(frame), 0u);
    EXPECT_EQ(slot.takeGripperFrame(frame), 0u);
    EXPECT_EQ(slot.takeEmergencyStopFrame(frame) > 0, stop);
  }
}

TEST(CommandSlotTest, CountsSetPointsReplacedBeforeTheWorkerTookThem) {
  CommandSlot slot;
  const uint8_t mit[CommandSlot::kMitSize] = {};
  const uint8_t velocity[CommandSlot::kVelocitySize] = {};
  const uint8_t gripper[CommandSlot::kGripperSize] = {};
  uint8_t frame[kMaxFrame];

  slot.set(CommandSlot::Mit, mit, {});
  slot.setGripper(gripper, {});
  slot.setEmergencyStop();
  EXPECT_EQ(slot.superseded.read(), 0u) << "nothing was pending";
  // A different joint kind still replaces the pending one, since the joint kinds share one pending
  // place.
  slot.set(CommandSlot::Velocity, velocity, {});
  slot.setGripper(gripper, {});
  slot.setEmergencyStop();
  EXPECT_EQ(slot.superseded.read(), 2u) << "a joint and a gripper set-point; stops are none";
  slot.takeJointFrame(frame);
  slot.takeGripperFrame(frame);
  slot.set(CommandSlot::Mit, mit, {});
  slot.setGripper(gripper, {});
  EXPECT_EQ(slot.superseded.read(), 2u) << "the worker took the earlier ones";
}

}  // namespace
}  // namespace tavrin::usb
