#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "protocol/catalogue.h"
#include "support/arm_config.h"
#include "support/arm_internals.h"
#include "support/controller_stand_in.h"
#include "support/eventually.h"
#include "support/pluggable_device.h"
#include "support/thread_count.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ControllerStandIn;
using testing::eventually;
using testing::responsePayload;
using testing::threadCount;
using testing::WireFrame;

// Far longer than any test here waits: a request that ends before it did not time out.
constexpr std::chrono::milliseconds kLongTimeout = 60s;
// Generous: only tells "ended at once" from "waited out its time-out" on a busy machine.
constexpr auto kAtOnce = 10s;

// Answers every request with status 0.
std::vector<Bytes> answerAll(const WireFrame& frame) {
  if (isRequest(messageKind(frame.command_id))) {
    return {testing::frameOf(responseIdOf(frame.command_id),
                             responsePayload(testing::requestIdIn(frame)))};
  }
  return {};
}

// The arm's device is one the test pulls out and plugs in again, found by a link as a by-id
// name is.
class ReconnectTest : public ::testing::Test {
 protected:
  ControllerStandIn& plugIn() { return device.plugIn(); }
  void pullOut() { device.pullOut(); }

  testing::ArmImpl& connectArm(bool auto_reconnect = true) {
    Arm::Config config = testing::configFor(device.path());
    config.auto_reconnect = auto_reconnect;
    config.max_retries = 0;
    arm.emplace(config);
    EXPECT_TRUE(arm->connect());
    return *arm;
  }

  // Streams status from the controller until the arm counts as connected.
  bool statusUntilConnected() {
    return eventually([&] {
      device.controller().send(command::ArmStatus, Bytes(sizeof(ArmStatus)));
      return arm->isConnected();
    });
  }

  // Returns once the worker has run a full cycle after this call: the commands given before it
  // are taken from the slot and written or held.
  void settle() {
    for (int cycle = 0; cycle < 2; ++cycle) {
      std::promise<void> ran;
      auto done = ran.get_future();
      arm->post([&ran] { ran.set_value(); });
      ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    }
  }

  // The arm found the device again: `n` connections made in all.
  bool connectsReach(uint64_t n) {
    return eventually([&] { return arm->linkStats().connects >= n; }, 10s);
  }

  testing::PluggableDevice device;
  std::optional<testing::ArmImpl> arm;  // declared last: stops before the device goes
};

TEST_F(ReconnectTest, ComesBackOnItsOwnWithAFreshConnectionLiveFromItsFirstStatus) {
  plugIn().startResponding(answerAll);
  testing::ArmImpl& impl = connectArm();
  ASSERT_TRUE(impl.requests().homeAll(5s));
  ASSERT_TRUE(impl.requests().clearFaults(5s));
  ASSERT_EQ(device.controller().received().back().seq, 1);
  device.controller().stopResponding();
  ASSERT_TRUE(statusUntilConnected());
  EXPECT_EQ(impl.linkStats().connects, 1u);

  pullOut();
  ASSERT_TRUE(eventually([&] { return !impl.isConnected(); }));
  plugIn();
  ASSERT_TRUE(connectsReach(2));
  // The status of the lost connection, less than a second old, does not count for this one.
  EXPECT_FALSE(impl.isConnected());
  ASSERT_TRUE(statusUntilConnected());

  device.controller().startResponding(answerAll);
  ASSERT_TRUE(impl.requests().homeAll(5s));
  const auto frames = device.controller().received();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].command_id, command::HomeAll);
  EXPECT_EQ(frames[0].seq, 0);             // the sequence counter starts again
  EXPECT_EQ(frames[0].raw.front(), 0xA5);  // nothing written ahead of the frame
  EXPECT_EQ(impl.linkStats().connects, 2u);
}

// Streamed commands and requests of the lost connection never reach the next one, nor do those
// given while the device is gone; only an emergency stop crosses over, and goes first.
TEST_F(ReconnectTest, NothingOfTheLostConnectionCrossesOverButTheEmergencyStop) {
  enum class Stop { None, HeldAtTheLoss, AskedWhileGone };
  struct Case {
    const char* name;
    Stop stop;
  };
  const Case kCases[] = {
      {"no stop asked for", Stop::None},
      {"stop held by a stalled device when it went", Stop::HeldAtTheLoss},
      {"stop asked for while the device was gone", Stop::AskedWhileGone},
  };
  const float joints[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    plugIn();
    testing::ArmImpl& impl = connectArm();
    RequestResult in_flight_result;
    auto in_flight = std::async(std::launch::async, [&] {
      return impl.requests().homeAll(kLongTimeout, {}, &in_flight_result);
    });
    const auto sent = device.controller().readFrame();
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->command_id, command::HomeAll);
    // The device takes nothing more: set-points and the stop wait in the output, the next
    // request behind the one in flight.
    device.controller().pty().holdDeviceOutput(true);
    impl.sendMitCommand(joints, joints, joints, joints, joints, 1);
    impl.sendGripperCommand(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 1);
    if (c.stop == Stop::HeldAtTheLoss) impl.emergencyStop();
    settle();
    auto queued =
        std::async(std::launch::async, [&] { return impl.requests().clearFaults(kLongTimeout); });

    const auto pulled = std::chrono::steady_clock::now();
    pullOut();
    // Only the loss ends the request in flight: its time-out is far away.
    EXPECT_FALSE(in_flight.get());
    EXPECT_EQ(in_flight_result.outcome, RequestOutcome::NotConnected);
    EXPECT_FALSE(queued.get());
    EXPECT_LT(std::chrono::steady_clock::now() - pulled, kAtOnce);

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(impl.requests().homeAll(kLongTimeout));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kAtOnce);
    impl.sendMitCommand(joints, joints, joints, joints, joints, 1);
    impl.sendGripperCommand(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 1);
    if (c.stop == Stop::AskedWhileGone) impl.emergencyStop();

    plugIn();
    ASSERT_TRUE(connectsReach(2));
    // A request of the caller's own after the reconnect, of a kind not asked for before.
    auto fresh =
        std::async(std::launch::async, [&] { return impl.requests().setZero(3, kLongTimeout); });
    auto first = device.controller().readFrame();
    ASSERT_TRUE(first);
    if (c.stop != Stop::None) {
      EXPECT_EQ(first->command_id, command::EmergencyStop);
      first = device.controller().readFrame();
      ASSERT_TRUE(first);
    }
    EXPECT_EQ(first->command_id, command::SetZero);
    device.controller().send(command::SetZeroResponse,
                             responsePayload(testing::requestIdIn(*first)));
    EXPECT_TRUE(fresh.get());
    arm.reset();
  }
}

TEST_F(ReconnectTest, DisconnectOrDestructionEndsTheAttemptsAtOnce) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "disconnected");
    plugIn();
    const size_t before = threadCount();
    testing::ArmImpl& impl = connectArm();
    ASSERT_TRUE(statusUntilConnected());
    pullOut();
    // The port and its I/O thread are gone; the worker looks for the device again.
    ASSERT_TRUE(testing::threadCountReaches(before + 1));
    ASSERT_FALSE(impl.isConnected());

    const auto start = std::chrono::steady_clock::now();
    if (destroy) {
      arm.reset();
    } else {
      impl.disconnect();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
    EXPECT_TRUE(testing::threadCountReaches(before));
    if (!destroy) {
      // No attempt carries on behind the caller's back: a device plugged in stays unopened
      // until connect is called again.
      plugIn();
      EXPECT_EQ(impl.linkStats().connects, 1u);
      ASSERT_TRUE(impl.connect());
      EXPECT_EQ(impl.linkStats().connects, 2u);
      ASSERT_TRUE(statusUntilConnected());
    }
    arm.reset();
    EXPECT_TRUE(testing::threadCountReaches(before));
  }
}

}  // namespace
}  // namespace tavrin::usb
