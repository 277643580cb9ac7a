#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "protocol/catalogue.h"
#include "support/arm_config.h"
#include "support/arm_internals.h"
#include "support/controller_stand_in.h"
#include "support/eventually.h"
#include "support/frames.h"

// A streaming call writes its frame itself while the worker sleeps, and hands it to the worker
// while the worker is busy; both write to the same device. These check that the two writers
// never cut into each other's frames, never reorder set-points, and that a caller streaming
// while another thread closes the connection never writes to a closed device.
namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ControllerStandIn;
using testing::WireFrame;

float mitQ0(const WireFrame& frame) {
  float q0;
  std::memcpy(&q0, frame.payload.data(), sizeof q0);
  return q0;
}

void sendSetPoint(testing::ArmImpl& arm, float q0) {
  const float q[6] = {q0};
  const float zeros[6] = {};
  arm.sendMitCommand(q, zeros, zeros, zeros, zeros, 1);
}

// An emergency stop is never dropped, unlike a set-point held too long on a full device, and
// goes out after every frame written before it: it marks the end of what a test sent.
bool endAndWaitForTheStop(testing::ArmImpl& arm, ControllerStandIn& controller) {
  arm.emergencyStop();
  return testing::eventually([&] {
    for (const WireFrame& frame : controller.received()) {
      if (frame.command_id == command::EmergencyStop) return true;
    }
    return false;
  });
}

TEST(StreamingFromCallerTest, SetPointsAndRequestsStayWholeAndInOrder) {
  ControllerStandIn controller;
  controller.startResponding([](const WireFrame& frame) -> std::vector<Bytes> {
    if (frame.command_id != command::HomeAll) return {};
    return {testing::frameOf(command::HomeAllResponse,
                             testing::responsePayload(testing::requestIdIn(frame)))};
  });
  testing::ArmImpl arm(testing::configFor(controller.devicePath()));
  ASSERT_TRUE(arm.connect());

  constexpr int kSetPoints = 5000;
  std::thread streamer([&] {
    for (int i = 0; i < kSetPoints; ++i) {
      sendSetPoint(arm, static_cast<float>(i));
      std::this_thread::yield();
    }
  });
  // Each request and its answer wake the worker, so set-points meet it both asleep and awake.
  int answered = 0;
  for (int i = 0; i < 100; ++i) answered += arm.requests().homeAll(5s) ? 1 : 0;
  streamer.join();
  EXPECT_EQ(answered, 100);
  ASSERT_TRUE(endAndWaitForTheStop(arm, controller));
  controller.stopResponding();

  EXPECT_EQ(controller.skippedBytes(), 0u);
  float last = -1.0f;
  int set_points = 0;
  int out_of_order = 0;
  for (const WireFrame& frame : controller.received()) {
    if (frame.command_id != command::MitCommand) continue;
    ++set_points;
    if (mitQ0(frame) <= last) ++out_of_order;
    last = mitQ0(frame);
  }
  EXPECT_GT(set_points, 0);
  EXPECT_EQ(out_of_order, 0);
}

TEST(StreamingFromCallerTest, StreamingWhileAnotherThreadDisconnectsAndConnects) {
  ControllerStandIn controller;
  controller.startResponding([](const WireFrame&) { return std::vector<Bytes>{}; });
  testing::ArmImpl arm(testing::configFor(controller.devicePath()));
  ASSERT_TRUE(arm.connect());

  std::atomic<bool> streaming{true};
  std::thread streamer([&] {
    for (int i = 0; streaming.load(std::memory_order_relaxed); ++i) {
      sendSetPoint(arm, static_cast<float>(i));
    }
  });
  for (int i = 0; i < 30; ++i) {
    arm.disconnect();
    ASSERT_TRUE(arm.connect());
    std::this_thread::sleep_for(1ms);
  }
  streaming.store(false, std::memory_order_relaxed);
  streamer.join();

  EXPECT_TRUE(endAndWaitForTheStop(arm, controller));
}

}  // namespace
}  // namespace tavrin::usb
