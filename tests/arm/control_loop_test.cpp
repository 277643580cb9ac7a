#include "tavrin/usb/control_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include "protocol/catalogue.h"
#include "support/arm_config.h"
#include "support/controller_stand_in.h"
#include "support/eventually.h"
#include "support/pluggable_device.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Bytes;
using testing::ControllerStandIn;
using testing::eventually;
using Sync = ControlLoop::Sync;
using End = ControlLoop::End;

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
  EXPECT_EQ(arm.waitForArmStatus(sample.number, Clock::now() + 20ms, sample), StatusWait::TimedOut);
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

// Rates a loop cannot run at, each once on either side of the range, and the range's own ends.
struct RateCase {
  const char* name;
  double hz;
  bool runs;
};
constexpr double kInf = std::numeric_limits<double>::infinity();
const RateCase kRateCases[] = {
    {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
    {"+inf", kInf, false},
    {"-inf", -kInf, false},
    {"zero", 0.0, false},
    {"negative zero", -0.0, false},
    {"negative", -1000.0, false},
    {"smallest subnormal", std::numeric_limits<double>::denorm_min(), false},
    {"1e-10, whose period overflows the clock", 1e-10, false},
    {"just below the least", std::nextafter(ControlLoop::kMinHz, 0.0), false},
    {"the least", ControlLoop::kMinHz, true},
    {"1 kHz", 1000.0, true},
    {"the most", ControlLoop::kMaxHz, true},
    {"just above the most", std::nextafter(ControlLoop::kMaxHz, kInf), false},
    {"2e9, whose period rounds to zero", 2e9, false},
    {"largest double", std::numeric_limits<double>::max(), false},
};

TEST_F(StatusWaitTest, ARateOutsideTheRangeMakesALoopThatNeverRuns) {
  ASSERT_TRUE(arm.connect());
  for (const auto& c : kRateCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ControlLoop::validRate(c.hz), c.runs);
    for (const auto sync : {Sync::Clock, Sync::Telemetry}) {
      ControlLoop loop(arm, c.hz, sync);
      ArmStatusSample sample;
      if (!c.runs) {
        // Twice: a second call neither divides by the period nor waits on it.
        EXPECT_FALSE(loop.next(sample));
        EXPECT_FALSE(loop.next(sample));
        EXPECT_EQ(loop.stats().ended, End::BadRate);
        EXPECT_EQ(loop.stats().cycles, 0u);
        continue;
      }
      if (sync == Sync::Telemetry) continue;  // no status comes: its patience is the period's
      // The clock's first cycles: the first at once, the next ones a period apart on the grid.
      const int cycles = c.hz >= 1 ? 3 : 1;
      for (int i = 0; i < cycles; ++i) ASSERT_TRUE(loop.next(sample));
      EXPECT_EQ(loop.stats().cycles, static_cast<uint64_t>(cycles));
      EXPECT_EQ(loop.stats().ended, End::None);
    }
  }
}

// A body that overruns by two and a half periods: the cycle after it starts on the clock's grid
// (the first grid point after the body ended), not at once to make up for the missed ones. Only
// lower bounds are checked, which a slow machine cannot break.
TEST_F(StatusWaitTest, AClockCycleAfterAnOverrunStartsOnTheGridNotAtOnce) {
  ASSERT_TRUE(arm.connect());
  constexpr auto kPeriod = 100ms;
  ControlLoop loop(arm, 10, Sync::Clock);
  ArmStatusSample sample;
  const auto before = Clock::now();
  ASSERT_TRUE(loop.next(sample));
  // The grid's origin, the first cycle's start, lies between these two.
  const auto first = Clock::now();
  constexpr int kOverruns = 3;
  for (int i = 0; i < kOverruns; ++i) {
    SCOPED_TRACE(i);
    std::this_thread::sleep_for(kPeriod * 5 / 2);
    const auto called = Clock::now();
    // At most the first grid point after `called`, wherever in [before, first] the origin lay.
    const auto grid_point = before + ((called - first) / kPeriod + 1) * kPeriod;
    ASSERT_TRUE(loop.next(sample));
    EXPECT_GE(Clock::now(), grid_point);
  }
  const ControlLoop::Stats stats = loop.stats();
  EXPECT_EQ(stats.cycles, 1u + kOverruns);
  EXPECT_EQ(stats.overruns, static_cast<uint64_t>(kOverruns));
  EXPECT_GE(stats.longest_overrun_s, 0.15);
}

// An arm on a device the test pulls out mid-wait, with or without auto_reconnect.
class LostDevice : public ::testing::Test {
 protected:
  explicit LostDevice(bool auto_reconnect) {
    Arm::Config config = testing::configFor(device.path());
    config.auto_reconnect = auto_reconnect;
    device.plugIn();
    arm.emplace(config);
  }

  // Connects and has the controller's status with `seq` stored.
  void connectWithStatus(uint32_t seq) {
    ASSERT_TRUE(arm->connect());
    sendStatus(seq);
  }
  void sendStatus(uint32_t seq) {
    const uint64_t before = arm->getArmStatusSample().number;
    device.controller().send(command::ArmStatus, armStatusWithSeq(seq));
    ArmStatusSample sample;
    ASSERT_EQ(arm->waitForArmStatus(before, Clock::now() + kPrompt, sample), StatusWait::Fresh);
  }
  // Pulls the device out and waits until the arm has seen it go.
  void pullOut() {
    device.pullOut();
    ArmStatusSample sample;
    ASSERT_EQ(arm->waitForArmStatus(arm->getArmStatusSample().number, Clock::now() + kFar, sample),
              StatusWait::DeviceLost);
  }
  // Plugs the device back in and connects the arm to it afresh.
  void reconnect(uint32_t seq) {
    arm->disconnect();
    device.plugIn();
    connectWithStatus(seq);
  }

  testing::PluggableDevice device;
  std::optional<Arm> arm;  // declared last: stops before the device goes
};

class LostDeviceTest : public LostDevice, public ::testing::WithParamInterface<bool> {
 protected:
  LostDeviceTest() : LostDevice(GetParam()) {}
};

TEST_P(LostDeviceTest, ALossWakesAWaiterAndEndsEveryLaterWaitAtOnce) {
  connectWithStatus(5);
  const uint64_t number = arm->getArmStatusSample().number;
  auto lost = std::async(std::launch::async, [&] {
    ArmStatusSample latest;
    return arm->waitForArmStatus(number, Clock::now() + kFar, latest);
  });
  // Whether the waiter is already asleep or not yet, it must end as lost.
  std::this_thread::sleep_for(20ms);
  device.pullOut();
  ASSERT_EQ(lost.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(lost.get(), StatusWait::DeviceLost);
  // The lost device's status is no newer one, and the arm no longer counts as connected.
  ArmStatusSample sample;
  const auto start = Clock::now();
  EXPECT_EQ(arm->waitForArmStatus(0, start + kFar, sample), StatusWait::DeviceLost);
  EXPECT_LT(Clock::now() - start, kPrompt);
  EXPECT_EQ(sample.status.seq, 5u);
  EXPECT_FALSE(arm->isConnected());
  arm->disconnect();
  EXPECT_EQ(arm->waitForArmStatus(0, Clock::now() + kFar, sample), StatusWait::Disconnected);
}

TEST_P(LostDeviceTest, AConnectAfterALossStartsAfresh) {
  connectWithStatus(5);
  pullOut();
  arm->disconnect();
  device.plugIn();
  ASSERT_TRUE(arm->connect());
  ArmStatusSample sample;
  EXPECT_EQ(arm->waitForArmStatus(1, Clock::now() + 20ms, sample), StatusWait::TimedOut);
  sendStatus(6);
  ControlLoop loop(*arm, 1000, Sync::Clock);
  ASSERT_TRUE(loop.next(sample));
  EXPECT_EQ(sample.status.seq, 6u);
}

INSTANTIATE_TEST_SUITE_P(AutoReconnect, LostDeviceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// A loop for each pacing: a fast clock, whose next cycle would hand out the lost device's
// status, and a telemetry-paced loop with 20 s of patience, which only the loss itself ends
// within kPrompt.
struct PacedLoopCase {
  const char* name;
  Sync sync;
  double hz;
};
const PacedLoopCase kPacedLoops[] = {
    {"clock", Sync::Clock, 1000},
    {"telemetry", Sync::Telemetry, 0.5},
};

class PlainLostDeviceTest : public LostDevice {
 protected:
  PlainLostDeviceTest() : LostDevice(false) {}
};

TEST_F(PlainLostDeviceTest, ALostDeviceEndsTheLoopAtItsNextCycle) {
  connectWithStatus(5);
  for (const auto& c : kPacedLoops) {
    SCOPED_TRACE(c.name);
    ControlLoop loop(*arm, c.hz, c.sync);
    ArmStatusSample sample;
    ASSERT_TRUE(loop.next(sample));
    EXPECT_EQ(sample.status.seq, 5u);
    if (c.sync == Sync::Clock) {
      pullOut();
      EXPECT_FALSE(loop.next(sample));
    } else {
      // The cycle is under way, waiting for a status, when the device goes.
      auto next = std::async(std::launch::async, [&] { return loop.next(sample); });
      std::this_thread::sleep_for(20ms);
      device.pullOut();
      ASSERT_EQ(next.wait_for(kPrompt), std::future_status::ready);
      EXPECT_FALSE(next.get());
    }
    EXPECT_FALSE(loop.next(sample));
    EXPECT_EQ(sample.status.seq, 5u);
    const ControlLoop::Stats stats = loop.stats();
    EXPECT_EQ(stats.ended, End::DeviceLost);
    EXPECT_EQ(stats.cycles, 1u);
    EXPECT_EQ(stats.device_losses, 0u);
    reconnect(5);
  }
}

class ReconnectingLostDeviceTest : public LostDevice {
 protected:
  ReconnectingLostDeviceTest() : LostDevice(true) {}
};

TEST_F(ReconnectingLostDeviceTest, ALoopWaitsOutTheLossAndGoesOnWithTheFirstStatusAfterIt) {
  connectWithStatus(5);
  for (const auto& c : kPacedLoops) {
    SCOPED_TRACE(c.name);
    ControlLoop loop(*arm, c.hz, c.sync);
    ArmStatusSample sample;
    ASSERT_TRUE(loop.next(sample));
    const uint64_t before = sample.number;
    // Counted over the arm's life: each case's reconnect is one more than it had.
    const uint64_t connects = arm->linkStats().connects;
    pullOut();
    auto next = std::async(std::launch::async, [&] { return loop.next(sample); });
    // The device comes back only once the loop has seen it go: a loop that starts its wait
    // after the reconnect never sees the loss.
    ASSERT_TRUE(eventually([&] { return loop.stats().device_losses == 1; }, kPrompt));
    device.plugIn();
    ASSERT_TRUE(eventually([&] { return arm->linkStats().connects > connects; }, kPrompt));
    // Back, but silent yet: the loop has handed out nothing, neither the lost device's status
    // nor the new connection's want of one.
    EXPECT_NE(next.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(loop.stats().cycles, 1u);
    EXPECT_EQ(loop.stats().device_losses, 1u);
    device.controller().send(command::ArmStatus, armStatusWithSeq(900));
    ASSERT_EQ(next.wait_for(kPrompt), std::future_status::ready);
    ASSERT_TRUE(next.get());
    EXPECT_EQ(sample.status.seq, 900u);
    EXPECT_GT(sample.number, before);
    const ControlLoop::Stats stats = loop.stats();
    EXPECT_EQ(stats.cycles, 2u);
    EXPECT_EQ(stats.no_fresh_status, 0u);
    EXPECT_EQ(stats.device_losses, 1u);
    EXPECT_GT(stats.lost_wait_s, 0.0);
    EXPECT_EQ(stats.ended, End::None);
    reconnect(5);
  }
}

TEST_F(ReconnectingLostDeviceTest, StopOrDisconnectEndsAWaitForALostDevice) {
  for (const End end : {End::Stopped, End::Disconnected}) {
    SCOPED_TRACE(static_cast<int>(end));
    connectWithStatus(5);
    ControlLoop loop(*arm, 1000, Sync::Clock);
    ArmStatusSample sample;
    ASSERT_TRUE(loop.next(sample));
    pullOut();
    auto next = std::async(std::launch::async, [&] { return loop.next(sample); });
    ASSERT_TRUE(eventually([&] { return loop.stats().device_losses == 1; }, kPrompt));
    if (end == End::Stopped) {
      loop.stop();
    } else {
      arm->disconnect();
    }
    ASSERT_EQ(next.wait_for(kPrompt), std::future_status::ready);
    EXPECT_FALSE(next.get());
    EXPECT_EQ(loop.stats().ended, end);
    arm->disconnect();
    device.plugIn();
  }
}

}  // namespace
}  // namespace tavrin::usb
