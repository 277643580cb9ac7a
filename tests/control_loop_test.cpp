#include "tavrin/usb/control_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "protocol/catalogue.h"
#include "support/arm_config.h"
#include "support/controller_stand_in.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Bytes;
using testing::ControllerStandIn;

// Far beyond any wait a test expects: a wait that ends before it was ended by what the test did.
constexpr auto kFar = 30s;
// Generous: only tells "ended because of the event" from "ran into kFar".
constexpr auto kPrompt = 10s;

Bytes armStatusWithSeq(uint32_t seq) {
  Bytes payload(sizeof(ArmStatus), 0);
  std::memcpy(payload.data() + offsetof(ArmStatus, seq), &seq, sizeof seq);
  return payload;
}

class StatusWaitTest : public ::testing::Test {
 protected:
  StatusWaitTest() : arm(testing::configFor(controller.devicePath())) {}

  ControllerStandIn controller;
  Arm arm;  // declared last: stops before the controller goes
};

TEST_F(StatusWaitTest, AnArmThatIsNotConnectedEndsTheWaitAtOnce) {
  ArmStatusSample sample;
  const auto start = Clock::now();
  EXPECT_EQ(arm.waitForArmStatus(0, start + kFar, sample), StatusWait::Disconnected);
  EXPECT_LT(Clock::now() - start, kPrompt);
  EXPECT_EQ(sample.number, 0u);
}

TEST_F(StatusWaitTest, TheWorkerWakesAWaiterWithTheStatusItStored) {
  ASSERT_TRUE(arm.connect());
  auto waited = std::async(std::launch::async, [&] {
    ArmStatusSample sample;
    const StatusWait outcome = arm.waitForArmStatus(0, Clock::now() + kFar, sample);
    return std::pair(outcome, sample);
  });
  controller.send(command::ArmStatus, armStatusWithSeq(41));
  ASSERT_EQ(waited.wait_for(kPrompt), std::future_status::ready);
  const auto [outcome, sample] = waited.get();
  EXPECT_EQ(outcome, StatusWait::Fresh);
  EXPECT_EQ(sample.number, 1u);
  EXPECT_EQ(sample.status.seq, 41u);
  EXPECT_NE(sample.received_at, Clock::time_point{});
}

TEST_F(StatusWaitTest, AStatusAlreadyNewerEndsTheWaitAtOnceAndAnOlderOneTimesOut) {
  ASSERT_TRUE(arm.connect());
  controller.send(command::ArmStatus, armStatusWithSeq(7));
  ArmStatusSample sample;
  ASSERT_EQ(arm.waitForArmStatus(0, Clock::now() + kFar, sample), StatusWait::Fresh);
  EXPECT_EQ(arm.waitForArmStatus(0, Clock::now() + kFar, sample), StatusWait::Fresh);
  EXPECT_EQ(arm.waitForArmStatus(sample.number, Clock::now() + 20ms, sample),
            StatusWait::TimedOut);
  EXPECT_EQ(sample.status.seq, 7u);
}

TEST_F(StatusWaitTest, DisconnectEndsAWaitInProgress) {
  ASSERT_TRUE(arm.connect());
  auto waited = std::async(std::launch::async, [&] {
    ArmStatusSample sample;
    return arm.waitForArmStatus(0, Clock::now() + kFar, sample);
  });
  // Whether the waiter is already asleep or not yet, it must end as disconnected.
  std::this_thread::sleep_for(20ms);
  arm.disconnect();
  ASSERT_EQ(waited.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(waited.get(), StatusWait::Disconnected);
}

TEST_F(StatusWaitTest, ATelemetryPacedLoopStartsOneCycleForEachStatus) {
  ASSERT_TRUE(arm.connect());
  ControlLoop loop(arm, 1000, ControlLoop::Sync::Telemetry);
  for (uint32_t seq = 1; seq <= 5; ++seq) {
    auto cycle = std::async(std::launch::async, [&] {
      ArmStatusSample sample;
      // Each cycle may wait through its patience more than once while the test is slow.
      while (loop.next(sample)) {
        if (sample.number > 0 && sample.status.seq == seq) return true;
      }
      return false;
    });
    controller.send(command::ArmStatus, armStatusWithSeq(seq));
    ASSERT_EQ(cycle.wait_for(kPrompt), std::future_status::ready);
    ASSERT_TRUE(cycle.get());
  }
  // The cycles that started fresh are exactly the five statuses.
  const ControlLoop::Stats stats = loop.stats();
  EXPECT_EQ(stats.cycles - stats.no_fresh_status, 5u);
}

TEST_F(StatusWaitTest, StopEndsALoopWaitingOnASilentController) {
  ASSERT_TRUE(arm.connect());
  for (const auto sync : {ControlLoop::Sync::Clock, ControlLoop::Sync::Telemetry}) {
    SCOPED_TRACE(static_cast<int>(sync));
    // A slow clock and a long patience: only stop() ends the wait in time.
    ControlLoop loop(arm, 0.01, sync);
    ArmStatusSample sample;
    // The clock's first cycle starts at once; the next one is 100 s away.
    if (sync == ControlLoop::Sync::Clock) {
      ASSERT_TRUE(loop.next(sample));
    }
    auto next = std::async(std::launch::async, [&] { return loop.next(sample); });
    std::this_thread::sleep_for(20ms);
    loop.stop();
    ASSERT_EQ(next.wait_for(kPrompt), std::future_status::ready);
    EXPECT_FALSE(next.get());
  }
}

}  // namespace
}  // namespace tavrin::usb
