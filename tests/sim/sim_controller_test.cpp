#include "sim/sim_controller.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "sim/monotonic_clock.h"
#include "sim/sim_thread.h"
#include "support/eventually.h"
#include "support/host_end.h"
#include "tavrin/usb/arm.h"

namespace tavrin::sim {
namespace {

namespace command = usb::command;
using std::chrono::milliseconds;
using usb::testing::Bytes;
using usb::testing::DeliveredFrame;
using usb::testing::eventually;
using usb::testing::HostEnd;

uint64_t monotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

Bytes requestPayload(uint32_t request_id, const Bytes& tail) {
  Bytes payload(4 + tail.size());
  usb::storeLe32(payload.data(), request_id);
  for (size_t i = 0; i < tail.size(); ++i) payload[4 + i] = tail[i];
  return payload;
}

uint64_t read(const SimCounters::Counter& counter) {
  return SimCounters::read(counter);
}

SimOptions quiet() {
  SimOptions options;
  options.seed = 1;
  return options;
}

struct RequestCase {
  const char* where;
  uint16_t command_id;
  Bytes tail;  // payload after the request id
  uint8_t status;
};

// In order, on one simulator: the session opens halfway.
const RequestCase kRequests[] = {
    {"home without a session", command::HomeAll, {0}, 2},
    {"start the session", command::UsbSessionStart, {0}, 0},
    {"home in the session", command::HomeAll, {0}, 0},
    {"set zero of the gripper", command::SetZero, {6}, 0},
    {"set zero of joint 7", command::SetZero, {7}, 1},
    {"mode of joint 0 to posvel", command::SetMotorControlMode, {0, 2}, 0},
    {"mode 9", command::SetMotorControlMode, {0, 9}, 1},
    {"clear faults", command::ClearFaults, {0}, 0},
    {"a request it does not implement", 0x6103, Bytes(9, 0), 4},
    {"stop the session", command::UsbSessionStop, {0}, 0},
};

TEST(SimController, AnswersEveryRequestWithAnAckThenItsResponse) {
  SimThread sim(quiet());
  HostEnd host(sim.devicePath());
  uint32_t request_id = 100;
  for (const auto& c : kRequests) {
    SCOPED_TRACE(c.where);
    ++request_id;
    host.clearSkipped();
    host.send(c.command_id, requestPayload(request_id, c.tail));
    const auto ack = host.next(command::Ack);
    ASSERT_TRUE(ack);
    EXPECT_EQ(usb::loadLe32(ack->payload.data()), request_id);
    EXPECT_EQ(usb::loadLe16(ack->payload.data() + 4), c.command_id);
    const auto response = host.next(static_cast<uint16_t>(c.command_id + 1));
    ASSERT_TRUE(response);
    EXPECT_EQ(usb::loadLe32(response->payload.data()), request_id);
    EXPECT_EQ(response->payload[4], c.status);
  }
  EXPECT_EQ(read(sim.controller().counters().requests_answered), std::size(kRequests));
  EXPECT_EQ(read(sim.controller().counters().requests_refused), 4u);
}

TEST(SimController, AResentRequestGetsItsFirstAnswerAgain) {
  SimThread sim(quiet());
  HostEnd host(sim.devicePath());
  host.send(command::UsbSessionStart, requestPayload(7, {0}));
  ASSERT_TRUE(host.next(command::UsbSessionStartResponse));
  const Bytes request = requestPayload(8, {0});
  host.send(command::GetMotorFeedback, request);
  const auto first = host.next(command::GetMotorFeedbackResponse);
  // Wait until the arm's state has moved on, so a fresh answer would differ.
  ASSERT_TRUE(host.next(command::ArmStatus));
  host.send(command::EmergencyStop, {0});
  host.send(command::GetMotorFeedback, request);
  const auto second = host.next(command::GetMotorFeedbackResponse);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->payload, second->payload);
  usb::MotorFeedbackArray feedback;
  std::memcpy(&feedback, first->payload.data() + 4, sizeof feedback);
  EXPECT_TRUE(feedback.motors[0].enabled);
  const SimCounters& counters = sim.controller().counters();
  EXPECT_EQ(read(counters.requests_answered), 2u);
  EXPECT_EQ(read(counters.requests_repeated), 1u);
  EXPECT_EQ(counters.receivedOf(command::GetMotorFeedback), 2u);
}

TEST(SimController, StreamsStatusCountingUpOnTheMonotonicClockAndOnlyToAHost) {
  SimThread sim(quiet());
  // Give a simulator that wrongly wrote to an empty line time to fill it with stale frames.
  constexpr uint64_t kStaleUs = 50'000;
  std::this_thread::sleep_for(std::chrono::microseconds(kStaleUs));
  const uint64_t opened = monotonicMicros();
  HostEnd host(sim.devicePath());
  usb::ArmStatus previous{};
  for (int i = 0; i < 20; ++i) {
    const auto frame = host.next(command::ArmStatus);
    ASSERT_TRUE(frame);
    usb::ArmStatus status;
    std::memcpy(&status, frame->payload.data(), sizeof status);
    // A status is stamped when its cycle starts, which may be a moment before the cycle finds
    // the host there; a stale one would be from the wait above.
    EXPECT_GE(status.timestamp_us + kStaleUs / 5, opened)
        << "a frame from before the host opened the device";
    EXPECT_LE(status.timestamp_us, monotonicMicros());
    if (i > 0) {
      EXPECT_EQ(status.seq, previous.seq + 1);
      EXPECT_GT(status.timestamp_us, previous.timestamp_us);
    }
    previous = status;
  }
  EXPECT_TRUE(host.next(command::GripperStatus));
}

TEST(SimController, SilentAnswersNothingWhileTelemetryGoesOn) {
  SimOptions options = quiet();
  options.silent = true;
  SimThread sim(options);
  HostEnd host(sim.devicePath());
  host.send(command::UsbSessionStart, requestPayload(1, {0}));
  ASSERT_TRUE(
      eventually([&] { return read(sim.controller().counters().requests_unanswered) == 1; }));
  // Everything sent after the request was handled is here by the time of this status.
  ASSERT_TRUE(host.next(command::ArmStatus));
  ASSERT_TRUE(host.next(command::ArmStatus, milliseconds(100)));
  for (const DeliveredFrame& frame : host.skipped()) {
    EXPECT_NE(frame.command_id, command::Ack);
    EXPECT_NE(frame.command_id, command::UsbSessionStartResponse);
  }
}

TEST(SimController, DelaysEachAnswerByItsDelay) {
  SimOptions options = quiet();
  options.delay_us = 200'000;
  SimThread sim(options);
  HostEnd host(sim.devicePath());
  const auto sent = std::chrono::steady_clock::now();
  host.send(command::ClearFaults, requestPayload(3, {0}));
  ASSERT_TRUE(host.next(command::Ack));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(200));
  EXPECT_TRUE(host.next(command::ClearFaultsResponse));
}

TEST(SimController, DropAndCorruptAffectBothDirections) {
  SimOptions options = quiet();
  options.drop = 0.3;
  options.corrupt = 0.02;
  SimThread sim(options);
  HostEnd host(sim.devicePath());
  for (uint32_t id = 1; id <= 40; ++id) host.send(command::ClearFaults, requestPayload(id, {0}));
  const SimCounters& counters = sim.controller().counters();
  EXPECT_TRUE(eventually([&] {
    return read(counters.frames_dropped_in) > 0 && read(counters.frames_dropped_out) > 0 &&
           read(counters.bytes_corrupted_in) > 0 && read(counters.bytes_corrupted_out) > 0 &&
           read(counters.bad_frames) > 0;
  }));
  // What gets through is still whole: answers that arrive carry the ids that were asked.
  const auto response = host.next(command::ClearFaultsResponse);
  ASSERT_TRUE(response);
  const uint32_t id = usb::loadLe32(response->payload.data());
  EXPECT_GE(id, 1u);
  EXPECT_LE(id, 40u);
}

TEST(SimController, StopsReadingAfterItsTimeSoTheHostsWritesBackUp) {
  SimOptions options = quiet();
  options.stop_reading_after_s = 0.2;
  SimThread sim(options);
  HostEnd host(sim.devicePath());
  const Bytes request = usb::testing::frameOf(command::ClearFaults, requestPayload(1, {0}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool backed_up = false;
  while (!backed_up && std::chrono::steady_clock::now() < until) {
    backed_up = !host.tryWrite(request);
    if (!backed_up) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_TRUE(backed_up);
  EXPECT_TRUE(host.next(command::ArmStatus)) << "telemetry still flows";
}

// A request answered 20 ms after it came: at any ArmStatus rate the test sets, the loop has
// status due meanwhile, so none among the frames before the answer means none was sent.
void roundTrip(HostEnd& host, uint32_t request_id) {
  host.clearSkipped();
  host.send(command::ClearFaults, requestPayload(request_id, {0}));
  ASSERT_TRUE(host.next(command::ClearFaultsResponse));
}

bool armStatusSkipped(const HostEnd& host) {
  for (const DeliveredFrame& frame : host.skipped()) {
    if (frame.command_id == command::ArmStatus) return true;
  }
  return false;
}

TEST(SimController, StreamsArmStatusOnlyFromWhenAndAtTheRateItIsAskedTo) {
  SimOptions options = quiet();
  options.rate_hz = 0;
  options.gripper_rate_hz = 0;
  options.delay_us = 20'000;
  SimThread sim(options);
  HostEnd host(sim.devicePath());
  roundTrip(host, 1);
  EXPECT_FALSE(armStatusSkipped(host)) << "ArmStatus before it was asked for";

  const std::chrono::nanoseconds first = monotonicNow() + milliseconds(30);
  sim.controller().streamArmStatus(2000, first);
  usb::ArmStatus status[2];
  for (auto& s : status) {
    const auto frame = host.next(command::ArmStatus);
    ASSERT_TRUE(frame);
    std::memcpy(&s, frame->payload.data(), sizeof s);
  }
  EXPECT_GE(
      status[0].timestamp_us,
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(first).count()))
      << "ArmStatus before its first time";
  EXPECT_EQ(status[1].seq, status[0].seq + 1);

  sim.controller().streamArmStatus(0, {});
  roundTrip(host, 2);  // read after the stop was taken: what follows it comes after the stop
  roundTrip(host, 3);
  EXPECT_FALSE(armStatusSkipped(host)) << "ArmStatus after it was stopped";
}

TEST(SimController, CountsTheStatusSlotsALateLoopPassedOver) {
  SimOptions options = quiet();
  options.rate_hz = 0;
  SimThread sim(options);
  HostEnd host(sim.devicePath());
  roundTrip(host, 1);  // the host is there, so the stream starts at once, late
  sim.controller().streamArmStatus(1000, monotonicNow() - milliseconds(100));
  ASSERT_TRUE(host.next(command::ArmStatus));
  const SimCounters& counters = sim.controller().counters();
  EXPECT_GE(read(counters.arm_status_skipped), 90u);
  EXPECT_LE(read(counters.arm_status_skipped), read(counters.arm_status_sent) + 200u);
}

TEST(SimController, CountsArmStatusHeldBackBehindBytesTheHostLeftUnread) {
  SimOptions options = quiet();
  options.rate_hz = 10'000;
  SimThread sim(options);
  HostEnd host(sim.devicePath());  // and never read
  const SimCounters& counters = sim.controller().counters();
  EXPECT_TRUE(eventually([&] { return read(counters.arm_status_held_back) > 0; }));
}

// The status byte of the answer to HomeAll as a host's first request; 0xFF when none came.
uint8_t firstHomeAllStatus(SimOptions options) {
  SimThread sim(std::move(options));
  HostEnd host(sim.devicePath());
  host.send(command::HomeAll, requestPayload(4, {0}));
  const auto response = host.next(command::HomeAllResponse);
  return response ? response->payload[4] : 0xFF;
}

TEST(SimController, StartedInASessionHomesWithoutOne) {
  SimOptions options = quiet();
  EXPECT_EQ(firstHomeAllStatus(options), 2) << "started idle: no session";
  options.start_in_session = true;
  EXPECT_EQ(firstHomeAllStatus(options), 0);
}

TEST(SimController, HandsEachFrameItReceivesToItsObserverWithTheTimeOfItsRead) {
  struct Seen {
    uint16_t command_id;
    Bytes payload;
    std::chrono::nanoseconds read_at;
  };
  std::mutex mutex;
  std::vector<Seen> seen;  // guarded by mutex
  SimThread sim(quiet(), [&](uint16_t command_id, const uint8_t* payload, size_t len,
                             std::chrono::nanoseconds read_at) {
    std::lock_guard lock(mutex);
    seen.push_back({command_id, Bytes(payload, payload + len), read_at});
  });
  HostEnd host(sim.devicePath());
  Bytes mit(usb::cataloguedSize(command::MitCommand), 0);
  mit[124] = 0x34;  // seq
  mit[125] = 0x12;
  const std::chrono::nanoseconds before = monotonicNow();
  host.send(command::MitCommand, mit);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !seen.empty();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen[0].command_id, command::MitCommand);
  EXPECT_EQ(seen[0].payload, mit);
  EXPECT_GE(seen[0].read_at, before);
  EXPECT_LE(seen[0].read_at, monotonicNow());
}

// The schedule on a clock the test supplies: a request is resent as it was every
// acknowledgement time-out until acknowledged or out of attempts; the next one has a new id.
TEST(SimControllerRequests, ResentAsTheyWereUntilAcknowledgedThenANewId) {
  using std::chrono::nanoseconds;
  constexpr auto kPeriod = milliseconds(50);
  constexpr auto kWait = ControllerRequests::kAckTimeout;
  SimCounters counters;
  ControllerRequests requests(kPeriod, 7, counters);
  requests.start(nanoseconds(0));
  EXPECT_FALSE(requests.due(kPeriod - nanoseconds(1)));
  const auto first = requests.due(kPeriod);
  ASSERT_TRUE(first);
  EXPECT_EQ(usb::loadLe32(first->data()), 7u);
  EXPECT_FALSE(requests.due(kPeriod + kWait - nanoseconds(1)));
  EXPECT_EQ(requests.due(kPeriod + kWait), first) << "resent as it was";

  requests.acknowledged(8);  // another id changes nothing
  requests.acknowledged(7);
  EXPECT_EQ(read(counters.controller_requests_acknowledged), 1u);
  const auto next = requests.due(kPeriod + 2 * kWait);
  ASSERT_TRUE(next);
  EXPECT_EQ(usb::loadLe32(next->data()), 8u);

  // Never acknowledged: kAttempts sends in all, then counted as unacknowledged.
  auto now = kPeriod + 2 * kWait;
  for (int attempt = 2; attempt <= ControllerRequests::kAttempts; ++attempt) {
    now += kWait;
    EXPECT_EQ(requests.due(now), next);
  }
  now += kWait;
  const auto after = requests.due(now);
  EXPECT_EQ(read(counters.controller_requests_unacknowledged), 1u);
  ASSERT_TRUE(after);
  EXPECT_EQ(usb::loadLe32(after->data()), 9u);
  EXPECT_EQ(read(counters.controller_requests_sent), 3u);
}

// The simulator sends them on its own and takes a host's Ack. Each request is acknowledged as
// it comes, so a slow test thread that misses one request's attempts acknowledges the next.
TEST(SimController, ControllerRequestsReachTheHostAndItsAcksCount) {
  SimOptions options = quiet();
  options.controller_requests_s = 0.05;
  SimThread sim(options);
  HostEnd host(sim.devicePath());
  const SimCounters& counters = sim.controller().counters();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read(counters.controller_requests_acknowledged) == 0 &&
         std::chrono::steady_clock::now() < until) {
    const auto request = host.next(command::Request620D);
    ASSERT_TRUE(request);
    Bytes ack = request->payload;
    ack.resize(4);
    ack.push_back(static_cast<uint8_t>(command::Request620D & 0xFF));
    ack.push_back(static_cast<uint8_t>(command::Request620D >> 8));
    ack.push_back(0);
    host.send(command::Ack, ack);
    (void)eventually([&] { return read(counters.controller_requests_acknowledged) > 0; },
                     milliseconds(200));
  }
  EXPECT_GE(read(counters.controller_requests_acknowledged), 1u);
}

TEST(SimController, TheLibraryAcknowledgesControllerRequestsAndDrivesTheArm) {
  SimOptions options = quiet();
  options.controller_requests_s = 0.02;
  SimThread sim(options);
  usb::Arm::Config config;
  config.device = sim.devicePath();
  usb::Arm arm(config);
  ASSERT_TRUE(arm.connect());
  ASSERT_TRUE(eventually([&] { return arm.isConnected(); }));
  ASSERT_TRUE(arm.startSession(milliseconds(2000)));
  EXPECT_FALSE(arm.setMotorControlMode(6, usb::MotorControlMode::MIT, milliseconds(2000)));
  ASSERT_TRUE(arm.setMotorControlMode(0, usb::MotorControlMode::MIT, milliseconds(2000)));

  const float q[6] = {0.7f, 0, 0, 0, 0, 0};
  const float zero[6] = {};
  const float kp[6] = {60, 80, 60, 20, 15, 20};
  const float kd[6] = {3, 4, 3, 1, 0.8f, 0.8f};
  EXPECT_TRUE(eventually([&] {
    arm.sendMitCommand(q, zero, zero, kp, kd, 0x05);
    return std::abs(arm.getArmStatus().q[0] - 0.7f) < 0.01f;
  }));
  EXPECT_TRUE(arm.getMotorFeedback(milliseconds(2000)).motors[0].enabled);
  const SimCounters& counters = sim.controller().counters();
  // Each request's attempts span 600 ms; on a starved machine one may run out before the
  // worker acknowledges it, which is no fault. A library that never acknowledged would leave
  // this at zero; acknowledging every copy exactly once is tested against the stand-in.
  EXPECT_TRUE(eventually([&] { return read(counters.controller_requests_acknowledged) >= 3; }));
  arm.disconnect();
}

TEST(SimController, LinkNamesTheDeviceUntilTheSimulatorEnds) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("sim_link_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto link = dir / "arm.tty";
  {
    std::filesystem::create_symlink("/nonexistent/old", link);  // left by a killed run
    SimOptions options = quiet();
    options.link = link.string();
    SimController sim(options);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.devicePath());
  }
  EXPECT_FALSE(std::filesystem::is_symlink(link));

  std::ofstream(link.string()) << "not a link";
  SimOptions options = quiet();
  options.link = link.string();
  EXPECT_THROW(SimController{options}, std::system_error);
  EXPECT_TRUE(std::filesystem::is_regular_file(link)) << "a file that is no link is kept";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrin::sim
