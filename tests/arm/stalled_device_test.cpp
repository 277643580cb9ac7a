#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/frame.h"
#include "support/arm_config.h"
#include "support/arm_internals.h"
#include "support/controller_stand_in.h"
#include "support/eventually.h"
#include "support/frame_decoder.h"
#include "support/held_worker.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ControllerStandIn;
using testing::WireFrame;

// Generous bounds: each only has to tell "returned" from "stuck behind the full device".
constexpr auto kAtOnce = 1s;
constexpr auto kRequestTimeout = 200ms;

uint16_t mitSeq(const WireFrame& frame) {
  return loadLe16(frame.payload.data() + 124);
}

// Joint 0's q, which tells one set-point apart whatever its wrapped sequence number.
float mitQ0(const WireFrame& frame) {
  float q0;
  std::memcpy(&q0, frame.payload.data(), sizeof q0);
  return q0;
}

// A controller that has stopped reading: the host streams into the pseudo-terminal until the
// device takes nothing more. Every call made meanwhile is timed.
class StalledDeviceTest : public ::testing::Test {
 protected:
  StalledDeviceTest() : arm(testing::configFor(controller.devicePath())) {}

  // Streams set-points until the worker reports one it could not hand to the device.
  void fillDevice() {
    ASSERT_TRUE(arm.connect());
    const auto until = Clock::now() + 20s;
    while (ArmInternals::setpointsDropped(arm) == 0 && Clock::now() < until) stream();
    ASSERT_GT(ArmInternals::setpointsDropped(arm), 0u) << "the device never filled up";
  }

  // One MIT set-point with joint 0 at `q0`; returns its sequence number.
  uint16_t stream(float q0 = 0.0f) {
    const float q[6] = {q0};
    const auto start = Clock::now();
    arm.sendMitCommand(q, zeros, zeros, zeros, zeros, 1);
    slowest_call = std::max(slowest_call, Clock::now() - start);
    return sent++;
  }

  // Reads the controller side until `done` accepts a frame or the deadline passes.
  template <typename Done>
  bool readUntil(Done done, std::chrono::milliseconds deadline = 10s) {
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until) {
      while (auto frame = decoder.next()) {
        frames.push_back(*frame);
        if (done(frames.back())) return true;
      }
      decoder.feed(controller.pty().readSome(100ms));
    }
    return false;
  }

  ControllerStandIn controller;
  testing::ArmImpl arm;
  const float zeros[6] = {};
  uint16_t sent = 0;
  Clock::duration slowest_call{};
  testing::FrameDecoder decoder;
  std::vector<WireFrame> frames;
};

TEST_F(StalledDeviceTest, CallsReturnAtOnceAndRequestsTimeOut) {
  fillDevice();
  for (int i = 0; i < 200; ++i) stream();
  EXPECT_LT(slowest_call, kAtOnce);

  const auto start = Clock::now();
  arm.emergencyStop();
  (void)arm.getArmStatus();
  (void)arm.getGripperStatus();
  (void)arm.isConnected();
  EXPECT_LT(Clock::now() - start, kAtOnce);

  const auto request_start = Clock::now();
  EXPECT_FALSE(arm.requests().homeAll(kRequestTimeout));
  const auto took = Clock::now() - request_start;
  EXPECT_GE(took, kRequestTimeout);
  EXPECT_LT(took, kRequestTimeout + kAtOnce);
}

TEST_F(StalledDeviceTest, DrainingResumesWithTheEmergencyStopFirstAndIntactFrames) {
  fillDevice();
  // The set-point and the stop are made while the worker is busy, so that it finds both at
  // once, and the device takes nothing until the worker has most likely held both: a device
  // that only filled up may take bytes again a moment later, and the set-point made first
  // would then rightly go out first.
  controller.pty().holdDeviceOutput(true);
  testing::HeldWorker held(arm);
  constexpr float kMarked = 1.5f;
  stream(kMarked);
  arm.emergencyStop();
  held.release();
  std::promise<void> later;
  arm.post([&later] { later.set_value(); });
  later.get_future().wait();
  controller.pty().holdDeviceOutput(false);

  // The set-points the device took before the stall come first, then the emergency stop,
  // although the set-point above was made before it.
  ASSERT_TRUE(readUntil([](const WireFrame& f) { return f.command_id == command::EmergencyStop; }));
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(frames[i].command_id, command::MitCommand);
    EXPECT_NE(mitQ0(frames[i]), kMarked);
  }

  // Traffic flows again: a new set-point and a service request get through. A set-point made
  // before word of room reaches the output is held, and dropped as stale if that word comes
  // later than the stall limit on a busy machine; the next one then gets through.
  const uint16_t fresh = stream();
  const auto through = [&](const WireFrame& f) {
    return f.command_id == command::MitCommand && mitSeq(f) >= fresh;
  };
  bool got_through = readUntil(through, 500ms);
  for (int again = 0; again < 20 && !got_through; ++again) {
    stream();
    got_through = readUntil(through, 500ms);
  }
  ASSERT_TRUE(got_through);
  auto home = std::async(std::launch::async, [this] { return arm.requests().homeAll(5s); });
  ASSERT_TRUE(readUntil([](const WireFrame& f) { return f.command_id == command::HomeAll; }));
  controller.send(command::HomeAllResponse,
                  testing::responsePayload(testing::requestIdIn(frames.back())));
  EXPECT_TRUE(home.get());

  EXPECT_EQ(decoder.skippedBytes(), 0u) << "a frame reached the wire cut or interleaved";
}

TEST_F(StalledDeviceTest, DisconnectAndReconnectArePrompt) {
  fillDevice();
  arm.emergencyStop();
  auto start = Clock::now();
  arm.disconnect();
  EXPECT_LT(Clock::now() - start, kAtOnce);

  ASSERT_TRUE(arm.connect());
  for (int i = 0; i < 50; ++i) stream();
  start = Clock::now();
  arm.disconnect();
  EXPECT_LT(Clock::now() - start, kAtOnce);
}

// A disconnect while the device has taken only part of a frame leaves that frame cut, and the
// controller takes the next bytes it reads as its rest. On a quiet link the next connection's
// first request would be swallowed that way, and found only among its resends.
TEST(StalledDeviceCutFrame, TheNextConnectionsFirstRequestIsReadWhole) {
  constexpr size_t kHomeAllFrame = 14;
  const float zeros[6] = {};
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    ControllerStandIn controller;
    // No resends: their bytes would complete the cut frame and let the first attempt through.
    Arm::Config config = testing::configFor(controller.devicePath());
    config.session_timeout_ms = 60s;
    config.max_retries = 0;
    testing::ArmImpl arm(config);
    ASSERT_TRUE(arm.connect());
    const auto until = Clock::now() + 20s;
    while (ArmInternals::setpointsDropped(arm) == 0 && Clock::now() < until) {
      arm.sendMitCommand(zeros, zeros, zeros, zeros, zeros, 1);
    }
    ASSERT_GT(ArmInternals::setpointsDropped(arm), 0u);
    // The worker finishes the cycle that runs this task, taking the last set-point from the
    // slot, before the disconnect stops it: no set-point is left to go out after the reconnect.
    std::promise<void> ran;
    arm.post([&ran] { ran.set_value(); });
    ran.get_future().wait();
    arm.disconnect();

    testing::FrameDecoder decoder;
    for (auto bytes = controller.pty().readSome(500ms); !bytes.empty();
         bytes = controller.pty().readSome(500ms)) {
      decoder.feed(bytes);
      while (decoder.next()) {
      }
    }
    // Whether the stall cut a frame after its header (the controller then waits for the rest)
    // and by more than a request's length is up to how the kernel's buffers filled; another
    // attempt usually gets such a cut at once.
    const testing::Bytes cut = decoder.unconsumed();
    if (cut.size() < kHeaderSize) continue;
    if (loadLe16(cut.data() + 1) + kFrameOverhead <= cut.size() + kHomeAllFrame) continue;

    ASSERT_TRUE(arm.connect());
    auto home = std::async(std::launch::async, [&arm] { return arm.requests().homeAll(5s); });
    std::optional<WireFrame> first;
    const auto deadline = Clock::now() + 5s;
    while (!first && Clock::now() < deadline) {
      decoder.feed(controller.pty().readSome(100ms));
      first = decoder.next();
    }
    ASSERT_TRUE(first) << "the request was swallowed";
    EXPECT_EQ(first->command_id, command::HomeAll);
    EXPECT_EQ(first->seq, 0);
    controller.send(command::HomeAllResponse,
                    testing::responsePayload(testing::requestIdIn(*first)));
    EXPECT_TRUE(home.get());
    return;
  }
  FAIL() << "no attempt left a frame cut";
}

TEST(StalledDeviceDestruction, DestroyingAnArmOnAFullDeviceIsPrompt) {
  ControllerStandIn controller;
  auto arm = std::make_unique<testing::ArmImpl>(testing::configFor(controller.devicePath()));
  ASSERT_TRUE(arm->connect());
  const float zeros[6] = {};
  const auto until = Clock::now() + 20s;
  while (ArmInternals::setpointsDropped(*arm) == 0 && Clock::now() < until) {
    arm->sendMitCommand(zeros, zeros, zeros, zeros, zeros, 1);
  }
  ASSERT_GT(ArmInternals::setpointsDropped(*arm), 0u);
  const auto start = Clock::now();
  arm.reset();
  EXPECT_LT(Clock::now() - start, kAtOnce);
}

}  // namespace
}  // namespace tavrin::usb
