/*
 * Drives FrameOutput against a fake device that can be switched between full and open, to check
 * what is held, replaced, dropped and sent. Time is passed in as an argument, so frames age
 * without any sleeping.
 */
#include "link/frame_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <system_error>
#include <vector>

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = FrameOutput::Clock;

// A device that takes whole writes while open and nothing while full, recording what it took.
struct Device {
  bool full = false;
  std::vector<Bytes> taken;

  // The callback keeps a pointer to this device, so the device must stay in place and outlive the
  // output.
  FrameOutput output() {
    return FrameOutput(
        [this](const uint8_t* bytes, size_t len, std::error_code& error) -> size_t {
          if (full) {
            // Reporting would-block with nothing taken makes the output hold the frame for a later
            // flush.
            error = std::make_error_code(std::errc::operation_would_block);
            return 0;
          }
          taken.emplace_back(bytes, bytes + len);
          return len;
        },
        [] {});
  }
};

// One-byte stand-ins for frames: the output never looks inside what it holds.
const Bytes kStop = {0xE5};
const Bytes kGripper = {0x65};
const Bytes kJoint = {0x01};
const Bytes kNewerJoint = {0x02};

TEST(FrameOutputTest, HeldFramesGoOutMostUrgentFirstWhateverTheOrderTheyCameIn) {
  Device device;
  FrameOutput output = device.output();
  const auto now = Clock::now();
  device.full = true;
  output.sendDirect(FrameOutput::Direct::Joint, kJoint.data(), kJoint.size(), now);
  output.sendDirect(FrameOutput::Direct::Gripper, kGripper.data(), kGripper.size(), now);
  output.sendDirect(FrameOutput::Direct::EmergencyStop, kStop.data(), kStop.size(), now);
  output.sendDirect(FrameOutput::Direct::Joint, kNewerJoint.data(), kNewerJoint.size(), now);
  // False means frames are still waiting; flush returns true once nothing is held.
  EXPECT_FALSE(output.flush(now));
  EXPECT_TRUE(device.taken.empty());

  device.full = false;
  EXPECT_TRUE(output.flush(now + 1ms));
  // Joint frames share one slot, so 0x02 takes the place of 0x01 and three frames go out for four
  // sends. The stop leads although it came third.
  EXPECT_EQ(device.taken, (std::vector<Bytes>{kStop, kGripper, kNewerJoint}));
  EXPECT_EQ(output.droppedSetpoints(), 1u);  // the joint frame the newer one replaced
}

TEST(FrameOutputTest, SetPointsHeldTooLongAreDroppedButTheStopIsNot) {
  Device device;
  FrameOutput output = device.output();
  const auto now = Clock::now();
  device.full = true;
  output.sendDirect(FrameOutput::Direct::Joint, kJoint.data(), kJoint.size(), now);
  output.sendDirect(FrameOutput::Direct::EmergencyStop, kStop.data(), kStop.size(), now);

  device.full = false;
  // An age of exactly the limit is already too old for a set-point. Dropping it also empties the
  // output, hence true.
  EXPECT_TRUE(output.flush(now + FrameOutput::kStallLimit));
  EXPECT_EQ(device.taken, (std::vector<Bytes>{kStop}));
  EXPECT_EQ(output.droppedSetpoints(), 1u);
}

}  // namespace
}  // namespace tavrin::usb
