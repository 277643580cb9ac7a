#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "protocol/catalogue.h"
#include "recording/record_layouts.h"
#include "support/arm_config.h"
#include "support/arm_internals.h"
#include "support/controller_stand_in.h"
#include "support/eventually.h"
#include "support/pluggable_device.h"
#include "support/recording_reader.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ControllerStandIn;

constexpr uint8_t kCommand = static_cast<uint8_t>(RecordKind::Command);
constexpr uint8_t kStatus = static_cast<uint8_t>(RecordKind::ArmStatus);
constexpr uint8_t kEvent = static_cast<uint8_t>(RecordKind::Event);
constexpr uint8_t kRequest = static_cast<uint8_t>(RecordKind::Request);

size_t countFate(const std::vector<CommandRecord>& commands, CommandFate fate) {
  size_t n = 0;
  for (const auto& c : commands) n += c.fate == static_cast<uint8_t>(fate);
  return n;
}

// An arm recording a whole connection to a controller stand-in, from before connect to after
// disconnect, so that the recording and the link statistics cover the same span.
class ArmRecordingTest : public ::testing::Test {
 protected:
  ArmRecordingTest()
      : path((std::filesystem::temp_directory_path() /
              ("arm_recording_test_" + std::to_string(::getpid()) + ".tvr"))
                 .string()),
        arm(testing::configFor(controller.devicePath())) {}
  ~ArmRecordingTest() override { std::filesystem::remove(path); }

  const std::string path;
  ControllerStandIn controller;
  testing::ArmImpl arm;
  const float zeros[6] = {};
};

// A controller that never reads: once the device is full the set-points made are superseded
// while they wait, and the one waiting at the disconnect is dropped; each is recorded once with
// its fate, as the link statistics count them.
TEST_F(ArmRecordingTest, EverySetPointIsRecordedOnceWithItsFate) {
  ASSERT_FALSE(arm.startRecording(path));
  ASSERT_TRUE(arm.connect());
  uint64_t sent = 0;
  const auto until = Clock::now() + 20s;
  // The output's own count, not the link statistics': set-points superseded in the slot before
  // the worker took them say nothing about the device being full.
  while (ArmInternals::setpointsDropped(arm) < 100 && Clock::now() < until) {
    const float q[6] = {static_cast<float>(sent)};
    arm.sendMitCommand(q, zeros, zeros, zeros, zeros, 1);
    ++sent;
    if (sent % 256 == 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(ArmInternals::setpointsDropped(arm), 100u) << "the device never filled up";
  // A set-point the worker has not taken yet outlives the disconnect in the slot, for the next
  // connection: let it reach the output first, where the disconnect drops it.
  while (ArmInternals::commandPending(arm) && Clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(ArmInternals::commandPending(arm));
  arm.disconnect();
  arm.stopRecording();

  const LinkStats stats = arm.linkStats();
  ASSERT_GT(stats.setpoints_stale, 0u);
  const auto commands = testing::readRecording(path).as<CommandRecord>(kCommand);
  EXPECT_EQ(commands.size(), sent);
  EXPECT_EQ(countFate(commands, CommandFate::Written), stats.frames_written);
  EXPECT_EQ(countFate(commands, CommandFate::Superseded), stats.setpoints_superseded);
  // Dropped: the one waiting at the disconnect, and the one the device took only in part as it
  // filled up, if it did, whose rest never went out.
  const size_t dropped = countFate(commands, CommandFate::Dropped);
  EXPECT_GE(dropped, stats.setpoints_stale);
  EXPECT_LE(dropped, stats.setpoints_stale + 1);
  EXPECT_EQ(arm.recordingStats().records_dropped, 0u);
}

// Statuses from the controller with a gap in their seq, an emergency stop asked for twice
// before it went out, a connect and a disconnect.
TEST_F(ArmRecordingTest, StatusesGapsAndConnectionsAreRecordedAsTheyHappen) {
  ASSERT_FALSE(arm.startRecording(path));
  ASSERT_TRUE(arm.connect());
  for (uint32_t seq : {10u, 11u, 14u}) {
    ArmStatus status{};
    status.seq = seq;
    testing::Bytes payload(sizeof status);
    std::memcpy(payload.data(), &status, sizeof status);
    controller.send(0x6001, payload);
  }
  const auto until = Clock::now() + 10s;
  while (arm.linkStats().arm_status_received < 3 && Clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  arm.disconnect();
  arm.stopRecording();

  const auto contents = testing::readRecording(path);
  const auto statuses = contents.as<ArmStatusRecord>(kStatus);
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[2].status.seq, 14u);
  std::vector<std::pair<uint8_t, int64_t>> events;
  for (const auto& e : contents.as<EventRecord>(kEvent)) events.emplace_back(e.kind, e.value);
  const std::vector<std::pair<uint8_t, int64_t>> expected = {
      {static_cast<uint8_t>(EventKind::Connected), 1},
      {static_cast<uint8_t>(EventKind::StatusGap), 2},
      {static_cast<uint8_t>(EventKind::Disconnected), 0}};
  EXPECT_EQ(events, expected);
}

// A request the controller never answers, ended by another thread's disconnect: the caller is
// told at once that the arm is gone, and the recording keeps the request with that outcome.
TEST_F(ArmRecordingTest, ARequestInFlightAtTheDisconnectIsAnsweredAndRecorded) {
  ASSERT_FALSE(arm.startRecording(path));
  ASSERT_TRUE(arm.connect());
  auto homing = std::async(std::launch::async, [this] {
    RequestResult result;
    const bool answered = arm.requests().homeAll(30s, {}, &result);
    return std::pair{answered, result.outcome};
  });
  ASSERT_TRUE(controller.readFrame().has_value()) << "the request never went out";
  arm.disconnect();
  ASSERT_EQ(homing.wait_for(10s), std::future_status::ready) << "the caller was left waiting";
  const auto [answered, outcome] = homing.get();
  EXPECT_FALSE(answered);
  EXPECT_EQ(outcome, RequestOutcome::NotConnected);
  arm.stopRecording();

  const auto requests = testing::readRecording(path).as<RequestRecord>(kRequest);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type, 0x6201);
  EXPECT_EQ(requests[0].attempts, 1u);
  EXPECT_EQ(requests[0].outcome, static_cast<uint8_t>(RequestOutcome::NotConnected));
}

// A device pulled out with commands held for it, then plugged in again: each command of the
// lost connection is recorded once, dropped with it; the emergency stop that crosses over is
// recorded as written once, by the next connection, whose commands are recorded too.
TEST(ArmRecordingAcrossALossTest, EachCommandIsRecordedOnceOnEitherSideOfTheLoss) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("arm_recording_loss_" + std::to_string(::getpid()) + ".tvr"))
                               .string();
  testing::PluggableDevice device;
  device.plugIn();
  Arm::Config config = testing::configFor(device.path());
  config.auto_reconnect = true;
  std::optional<testing::ArmImpl> arm(std::in_place, config);
  const float zeros[6] = {};
  const float first[6] = {1.0f};
  const float second[6] = {2.0f};
  ASSERT_FALSE(arm->startRecording(path));
  ASSERT_TRUE(arm->connect());
  device.controller().pty().holdDeviceOutput(true);
  arm->sendMitCommand(first, zeros, zeros, zeros, zeros, 1);
  arm->sendGripperCommand(0.5f, 0, 0, 0, 0, 1);
  arm->emergencyStop();
  ASSERT_TRUE(testing::eventually([&] { return !ArmInternals::commandPending(*arm); }));

  device.pullOut();
  ControllerStandIn& next = device.plugIn();
  ASSERT_TRUE(testing::eventually([&] { return arm->linkStats().connects >= 2; }, 10s));
  const auto stop = next.readFrame();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->command_id, command::EmergencyStop);
  arm->sendMitCommand(second, zeros, zeros, zeros, zeros, 1);
  const auto mit = next.readFrame();
  ASSERT_TRUE(mit);
  EXPECT_EQ(mit->command_id, command::MitCommand);
  arm->disconnect();
  arm->stopRecording();
  arm.reset();

  const auto commands = testing::readRecording(path).as<CommandRecord>(kCommand);
  std::filesystem::remove(path);
  const auto type = [](CommandType t) { return static_cast<uint8_t>(t); };
  const auto fate = [](CommandFate f) { return static_cast<uint8_t>(f); };
  std::vector<std::tuple<uint8_t, float, uint8_t>> seen;  // type, q[0], fate
  size_t stops_written = 0;
  size_t stops_dropped = 0;
  for (const CommandRecord& c : commands) {
    if (c.type != type(CommandType::EmergencyStop)) {
      seen.emplace_back(c.type, c.q[0], c.fate);
    } else {
      ++(c.fate == fate(CommandFate::Written) ? stops_written : stops_dropped);
    }
  }
  std::sort(seen.begin(), seen.end());
  const std::vector<std::tuple<uint8_t, float, uint8_t>> expected = {
      {type(CommandType::Mit), 1.0f, fate(CommandFate::Dropped)},
      {type(CommandType::Mit), 2.0f, fate(CommandFate::Written)},
      {type(CommandType::Gripper), 0.5f, fate(CommandFate::Dropped)},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(stops_written, 1u);
  // The failing device may have refused the held stop with a write error before its loss was
  // seen: that frame is dropped, and the stop is sent again.
  EXPECT_LE(stops_dropped, 1u);
}

}  // namespace
}  // namespace tavrin::usb
