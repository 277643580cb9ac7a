#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/arm_internals.h"
#include "support/controller_stand_in.h"
#include "support/frames.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using testing::ackPayload;
using testing::Bytes;
using testing::ControllerStandIn;
using testing::countingPayload;
using testing::frameOf;
using testing::requestIdIn;
using testing::responsePayload;
using testing::WireFrame;
using Clock = std::chrono::steady_clock;

// Long enough never to decide a test on a busy machine; the calls it bounds are answered.
constexpr auto kCallTimeout = 5s;
// How long the controller listens for a frame that must not come.
constexpr auto kQuiet = 500ms;

Bytes le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

Bytes concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

bool allZero(const MotorFeedbackArray& feedback) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&feedback);
  return std::all_of(bytes, bytes + sizeof feedback, [](uint8_t b) { return b == 0; });
}

template <typename Call>
auto inBackground(Call call) {
  return std::async(std::launch::async, std::move(call));
}

struct RequestCase {
  const char* name;
  bool (*call)(Arm&);  // true when the call reports success
  Bytes header;        // the first 7 frame bytes: start, length, sequence, header CRC, command id
  Bytes arguments;     // payload bytes after the request id
  uint16_t response_command_id;
  Bytes response_tail;  // response payload bytes after the request id
};

// Issued in this order on one connection, so the sequence byte counts 0..6.
const RequestCase kRequests[] = {
    {"startSession",
     [](Arm& arm) { return arm.startSession(kCallTimeout); },
     {0xa5, 0x05, 0x00, 0x00, 0xf6, 0x0f, 0x62},
     {0x00},
     0x6210,
     {0x00}},
    {"stopSession",
     [](Arm& arm) { return arm.stopSession(kCallTimeout); },
     {0xa5, 0x05, 0x00, 0x01, 0xa8, 0x11, 0x62},
     {0x00},
     0x6212,
     {0x00}},
    {"homeAll",
     [](Arm& arm) { return arm.homeAll(kCallTimeout); },
     {0xa5, 0x05, 0x00, 0x02, 0x4a, 0x01, 0x62},
     {0x00},
     0x6202,
     {0x00}},
    {"clearFaults",
     [](Arm& arm) { return arm.clearFaults(kCallTimeout); },
     {0xa5, 0x05, 0x00, 0x03, 0x14, 0x05, 0x62},
     {0x00},
     0x6206,
     {0x00}},
    {"setZero",
     [](Arm& arm) { return arm.setZero(6, kCallTimeout); },
     {0xa5, 0x05, 0x00, 0x04, 0x97, 0x07, 0x61},
     {0x06},
     0x6108,
     {0x00}},
    {"setMotorControlMode",
     [](Arm& arm) { return arm.setMotorControlMode(2, MotorControlMode::VEL, kCallTimeout); },
     {0xa5, 0x06, 0x00, 0x05, 0x2d, 0x15, 0x62},
     {0x02, 0x03},
     0x6216,
     {0x00}},
    {"getMotorFeedback",
     [](Arm& arm) { return !allZero(arm.getMotorFeedback(kCallTimeout)); },
     {0xa5, 0x05, 0x00, 0x06, 0x2b, 0x13, 0x62},
     {0x00},
     0x6214,
     countingPayload(119)},
};

// The controller stand-in is declared first so that the Arm closes its port before the
// pseudo-terminal goes away.
class ServiceRequestsTest : public ::testing::Test {
 protected:
  Arm::Config config(std::chrono::milliseconds session_timeout = 500ms, int max_retries = 3) {
    Arm::Config config;
    config.device = controller.devicePath();
    config.session_timeout_ms = session_timeout;
    config.max_retries = max_retries;
    return config;
  }

  Arm& connected(Arm::Config config) {
    arm = std::make_unique<Arm>(std::move(config));
    EXPECT_TRUE(arm->connect());
    return *arm;
  }

  // The awaited response to `request`, carrying its id and then `tail`.
  void answer(const WireFrame& request, const Bytes& tail = {0x00}) {
    controller.send(static_cast<uint16_t>(request.command_id + 1),
                    concat(le32(requestIdIn(request)), tail));
  }

  ControllerStandIn controller;
  std::unique_ptr<Arm> arm;
};

TEST_F(ServiceRequestsTest, EachRequestCarriesItsArgumentsConsecutiveIdsAndSequenceBytes) {
  connected(config());
  std::optional<uint32_t> previous_id;
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.name);
    auto result = inBackground([&] { return c.call(*arm); });
    const auto frame = controller.readFrame();
    ASSERT_TRUE(frame);
    ASSERT_GE(frame->raw.size(), 7u);
    EXPECT_EQ(Bytes(frame->raw.begin(), frame->raw.begin() + 7), c.header);
    ASSERT_GE(frame->payload.size(), 4u);
    EXPECT_EQ(Bytes(frame->payload.begin() + 4, frame->payload.end()), c.arguments);

    const uint32_t id = requestIdIn(*frame);
    if (previous_id) {
      EXPECT_EQ(id, *previous_id + 1);
    } else {
      EXPECT_GE(id, 1u);
      EXPECT_LE(id, 0x7FFFFFFFu);
    }
    previous_id = id;

    controller.send(c.response_command_id, concat(le32(id), c.response_tail));
    EXPECT_TRUE(result.get());
  }
}

struct ResultCase {
  const char* name;
  bool (*call)(Arm&);
  uint8_t status;  // status byte of the controller's answer
  bool expected;
};

class ServiceRequestResultTest : public ServiceRequestsTest,
                                 public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ServiceRequestResultTest, AnswerDecidesTheResult) {
  const ResultCase& c = GetParam();
  controller.startResponding([status = c.status](const WireFrame& request) {
    return std::vector<Bytes>{frameOf(static_cast<uint16_t>(request.command_id + 1),
                                      responsePayload(requestIdIn(request), status))};
  });
  connected(config());
  EXPECT_EQ(c.call(*arm), c.expected);
  ASSERT_TRUE(controller.waitForReceived(1));
  EXPECT_EQ(controller.received().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    StatusByte, ServiceRequestResultTest,
    ::testing::Values(ResultCase{"StartSessionIgnoresStatus",
                                 [](Arm& arm) { return arm.startSession(kCallTimeout); }, 5, true},
                      ResultCase{"StopSessionIgnoresStatus",
                                 [](Arm& arm) { return arm.stopSession(kCallTimeout); }, 1, true},
                      ResultCase{"HomeAllIgnoresStatus",
                                 [](Arm& arm) { return arm.homeAll(kCallTimeout); }, 0xff, true},
                      ResultCase{"ClearFaultsIgnoresStatus",
                                 [](Arm& arm) { return arm.clearFaults(kCallTimeout); }, 1, true},
                      ResultCase{"SetZeroStatus0",
                                 [](Arm& arm) { return arm.setZero(6, kCallTimeout); }, 0, true},
                      ResultCase{"SetZeroStatus1",
                                 [](Arm& arm) { return arm.setZero(6, kCallTimeout); }, 1, false},
                      ResultCase{"SetMotorControlModeStatus0",
                                 [](Arm& arm) {
                                   return arm.setMotorControlMode(2, MotorControlMode::VEL,
                                                                  kCallTimeout);
                                 },
                                 0, true},
                      ResultCase{"SetMotorControlModeStatus1",
                                 [](Arm& arm) {
                                   return arm.setMotorControlMode(2, MotorControlMode::VEL,
                                                                  kCallTimeout);
                                 },
                                 1, false}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

// The plain results stay as they are; the result says what the controller answered.
TEST_F(ServiceRequestsTest, TheResultCarriesTheControllersStatus) {
  std::atomic<uint8_t> status{0};
  controller.startResponding([&](const WireFrame& request) {
    return std::vector<Bytes>{frameOf(static_cast<uint16_t>(request.command_id + 1),
                                      responsePayload(requestIdIn(request), status.load()))};
  });
  connected(config());
  for (const uint8_t answered : {0, 1, 2, 3, 4, 200}) {
    SCOPED_TRACE(static_cast<int>(answered));
    status = answered;
    const RequestOutcome expected =
        answered == 0 ? RequestOutcome::Success : RequestOutcome::Refused;
    RequestResult home;
    EXPECT_TRUE(arm->homeAll(kCallTimeout, {}, &home));
    EXPECT_EQ(home.outcome, expected);
    EXPECT_EQ(home.status, answered);
    RequestResult zero;
    EXPECT_EQ(arm->setZero(6, kCallTimeout, {}, &zero), answered == 0);
    EXPECT_EQ(zero.outcome, expected);
    EXPECT_EQ(zero.status, answered);
  }
}

TEST_F(ServiceRequestsTest, TheResultTellsATimeOutFromNoConnection) {
  connected(config(50ms, 0));
  RequestResult silent;
  EXPECT_FALSE(arm->clearFaults(kCallTimeout, {}, &silent));
  EXPECT_EQ(silent.outcome, RequestOutcome::Timeout);
  RequestResult feedback;
  EXPECT_TRUE(allZero(arm->getMotorFeedback(kCallTimeout, {}, &feedback)));
  EXPECT_EQ(feedback.outcome, RequestOutcome::Timeout);
  // Both went out once and met silence.
  ASSERT_TRUE(controller.readFrame());
  ASSERT_TRUE(controller.readFrame());
  arm->disconnect();

  // Asked why, a call on an arm that is not connected fails at once and queues nothing.
  const auto start = Clock::now();
  RequestResult unconnected;
  EXPECT_FALSE(arm->homeAll(60s, {}, &unconnected));
  EXPECT_LT(Clock::now() - start, kCallTimeout);
  EXPECT_EQ(unconnected.outcome, RequestOutcome::NotConnected);
  ASSERT_TRUE(arm->connect());
  EXPECT_FALSE(controller.readFrame(kQuiet));
}

TEST_F(ServiceRequestsTest, StartSessionLogsSendingThenResponse) {
  controller.startResponding([](const WireFrame& request) {
    return std::vector<Bytes>{frameOf(0x6210, responsePayload(requestIdIn(request), 5))};
  });
  connected(config());
  ::testing::internal::CaptureStderr();
  const bool started = arm->startSession(kCallTimeout);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(started);
  EXPECT_EQ(log,
            "[Arm] startSession: sending UsbSessionStart...\n"
            "[Arm] startSession: response OK\n");
}

TEST_F(ServiceRequestsTest, StartSessionLogsCallerTimeout) {
  connected(config());
  ::testing::internal::CaptureStderr();
  const bool started = arm->startSession(50ms);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(started);
  EXPECT_EQ(log,
            "[Arm] startSession: sending UsbSessionStart...\n"
            "[Arm] startSession: timeout after 50ms\n");
}

TEST_F(ServiceRequestsTest, MotorFeedbackIsTheResponseFromOffsetFour) {
  connected(config());
  Bytes feedback = countingPayload(119);
  feedback[2 * 17] = 0x9A;  // packed byte of the third entry
  auto result = inBackground([&] { return arm->getMotorFeedback(kCallTimeout); });
  const auto request = controller.readFrame();
  ASSERT_TRUE(request);
  answer(*request, feedback);

  const MotorFeedbackArray received = result.get();
  EXPECT_EQ(std::memcmp(&received, feedback.data(), sizeof received), 0);
  EXPECT_EQ(received.motors[2].joint_id, 2);
  EXPECT_EQ(received.motors[2].device_status, 3);
  EXPECT_EQ(received.motors[2].enabled, 1);
}

TEST_F(ServiceRequestsTest, MotorFeedbackIsAllZeroWhenUnanswered) {
  connected(config());
  EXPECT_TRUE(allZero(arm->getMotorFeedback(200ms)));
  ASSERT_TRUE(controller.readFrame());  // it was asked, just never answered
}

TEST_F(ServiceRequestsTest, RepeatedResponseIsDeliveredOnce) {
  connected(config());
  auto first = inBackground([&] { return arm->homeAll(kCallTimeout); });
  const auto first_request = controller.readFrame();
  ASSERT_TRUE(first_request);
  answer(*first_request);
  answer(*first_request);
  EXPECT_TRUE(first.get());

  auto second = inBackground([&] { return arm->homeAll(kCallTimeout); });
  const auto second_request = controller.readFrame();
  ASSERT_TRUE(second_request);
  EXPECT_EQ(requestIdIn(*second_request), requestIdIn(*first_request) + 1);
  answer(*first_request);
  // Frames are routed in arrival order: once this request is acknowledged, the repeat before
  // it has been routed too.
  controller.send(0x620D, {0x01, 0x00, 0x00, 0x00, 0x00});
  const auto ack = controller.readFrame();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->command_id, 0x6FF0);
  EXPECT_NE(second.wait_for(0s), std::future_status::ready);

  answer(*second_request);
  EXPECT_TRUE(second.get());
}

TEST_F(ServiceRequestsTest, NoRetriesFailsAfterOneAttemptBeforeTheCallerGivesUp) {
  constexpr auto kPatientCaller = 20s;
  connected(config(100ms, 0));
  ::testing::internal::CaptureStderr();
  const auto start = Clock::now();
  const bool started = arm->startSession(kPatientCaller);
  const auto elapsed = Clock::now() - start;
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(started);
  EXPECT_LT(elapsed, kPatientCaller);
  EXPECT_EQ(log,
            "[Arm] startSession: sending UsbSessionStart...\n"
            "[Arm] startSession: error 1\n");
  const auto request = controller.readFrame();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command_id, 0x620F);
  EXPECT_FALSE(controller.readFrame(kQuiet));
}

TEST_F(ServiceRequestsTest, ZeroSessionTimeoutSendsOncePlusEachRetryThenFails) {
  connected(config(0ms, 3));
  EXPECT_FALSE(arm->homeAll(20s));

  std::vector<WireFrame> attempts;
  // Bounded, so that a request resent without end fails the test instead of hanging it.
  while (attempts.size() < 10) {
    auto frame = controller.readFrame(kQuiet);
    if (!frame) break;
    attempts.push_back(std::move(*frame));
  }
  ASSERT_EQ(attempts.size(), 4u);
  for (size_t i = 0; i < attempts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(attempts[i].command_id, 0x6201);
    EXPECT_EQ(attempts[i].seq, i);
    EXPECT_EQ(attempts[i].payload, attempts[0].payload);
  }
}

TEST_F(ServiceRequestsTest, UnansweredRequestIsResentWithSameIdAndNewSequence) {
  connected(config(200ms, 3));
  auto result = inBackground([&] { return arm->setZero(4, 20s); });
  const auto first = controller.readFrame();
  const auto resend = controller.readFrame();
  ASSERT_TRUE(first);
  ASSERT_TRUE(resend);
  EXPECT_EQ(first->seq, 0);
  EXPECT_EQ(resend->seq, 1);
  EXPECT_EQ(resend->command_id, 0x6107);
  EXPECT_EQ(resend->payload, concat(le32(requestIdIn(*first)), {0x04}));

  answer(*resend);
  EXPECT_TRUE(result.get());
}

TEST_F(ServiceRequestsTest, AcksKeepTheAttemptAlive) {
  constexpr auto kAttempt = 500ms;
  constexpr auto kAckPeriod = 50ms;
  connected(config(kAttempt, 0));
  auto result = inBackground([&] { return arm->homeAll(60s); });
  const auto request = controller.readFrame();
  ASSERT_TRUE(request);
  const auto sent = Clock::now();

  // Each quiet wait ends one Ack period; three attempts' worth of them outlive the request
  // unless every Ack re-arms it.
  while (Clock::now() - sent < 3 * kAttempt) {
    ASSERT_FALSE(controller.readFrame(kAckPeriod));
    ASSERT_NE(result.wait_for(0s), std::future_status::ready);
    controller.send(0x6FF0, ackPayload(requestIdIn(*request), 0x6201));
  }

  answer(*request);
  EXPECT_TRUE(result.get());
  EXPECT_FALSE(controller.readFrame(kQuiet));
}

TEST_F(ServiceRequestsTest, ResponseWithAnotherCommandIdLeavesTheCallerToItsTimeout) {
  connected(config(500ms, 3));
  auto result = inBackground([&] { return arm->homeAll(1500ms); });
  const auto request = controller.readFrame();
  ASSERT_TRUE(request);
  controller.send(0x6206, responsePayload(requestIdIn(*request), 0));

  // The record is gone, so the resend due after one attempt never comes.
  EXPECT_FALSE(controller.readFrame(1500ms));
  EXPECT_FALSE(result.get());
}

TEST_F(ServiceRequestsTest, ControllerRequestIsAcknowledgedEachTime) {
  connected(config());
  controller.send(0x620D, {0x01, 0x00, 0x00, 0x00, 0x00});
  controller.send(0x620D, {0x01, 0x00, 0x00, 0x00, 0x00});

  const auto first = controller.readFrame();
  const auto second = controller.readFrame();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->raw, (Bytes{0xa5, 0x07, 0x00, 0x00, 0xb9, 0xf0, 0x6f, 0x01, 0x00, 0x00, 0x00,
                               0x0d, 0x62, 0x00, 0x1e, 0x07}));
  EXPECT_EQ(second->raw, (Bytes{0xa5, 0x07, 0x00, 0x01, 0xe7, 0xf0, 0x6f, 0x01, 0x00, 0x00, 0x00,
                                0x0d, 0x62, 0x00, 0x5d, 0x50}));
  EXPECT_FALSE(controller.readFrame(kQuiet));
}

TEST_F(ServiceRequestsTest, ConcurrentCallersAreServedOneAfterTheOther) {
  // Attempts long enough that no resend shows up while the second request must stay queued.
  connected(config(10s, 0));
  auto home = inBackground([&] { return arm->homeAll(20s); });
  auto clear = inBackground([&] { return arm->clearFaults(20s); });

  const auto first = controller.readFrame();
  ASSERT_TRUE(first);
  EXPECT_FALSE(controller.readFrame(kQuiet));
  answer(*first);
  const auto second = controller.readFrame();
  ASSERT_TRUE(second);
  answer(*second);

  EXPECT_TRUE(home.get());
  EXPECT_TRUE(clear.get());
  EXPECT_EQ(requestIdIn(*second), requestIdIn(*first) + 1);
  EXPECT_EQ(first->seq, 0);
  EXPECT_EQ(second->seq, 1);
  std::vector<uint16_t> commands{first->command_id, second->command_id};
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<uint16_t>{0x6201, 0x6205}));
}

// A caller told that its request failed must never see it go out afterwards: not at a later
// connect, however soon.
TEST_F(ServiceRequestsTest, CallBeforeConnectThatTimedOutIsNeverSent) {
  arm = std::make_unique<Arm>(config());
  const auto start = Clock::now();
  EXPECT_FALSE(arm->homeAll(200ms));
  EXPECT_GE(Clock::now() - start, 200ms);

  ASSERT_TRUE(arm->connect());
  auto clear = inBackground([&] { return arm->clearFaults(kCallTimeout); });
  const auto request = controller.readFrame();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command_id, 0x6205) << "the home whose caller was told it failed went out";
  answer(*request);
  EXPECT_TRUE(clear.get());
  EXPECT_FALSE(controller.readFrame(kQuiet));
}

// Tells, through KeepWaiting, that the caller's request is queued and its wait has begun.
struct WaitingSignal {
  std::promise<void> begun;
  std::atomic<bool> told{false};
  Arm::KeepWaiting keepWaiting() {
    return [this] {
      if (!told.exchange(true)) begun.set_value();
      return true;
    };
  }
};

TEST_F(ServiceRequestsTest, CallerStillWaitingAtConnectIsServed) {
  arm = std::make_unique<Arm>(config());
  WaitingSignal waiting;
  auto clear = inBackground([&] { return arm->clearFaults(60s, waiting.keepWaiting()); });
  ASSERT_EQ(waiting.begun.get_future().wait_for(kCallTimeout), std::future_status::ready);

  ASSERT_TRUE(arm->connect());
  const auto request = controller.readFrame();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command_id, 0x6205);
  EXPECT_EQ(request->seq, 0);
  ASSERT_EQ(request->payload.size(), 5u);
  EXPECT_EQ(request->payload[4], 0x00);
  answer(*request);
  EXPECT_TRUE(clear.get());
}

// A disconnect answers a request waiting for a connection at once, and it never goes out.
TEST_F(ServiceRequestsTest, DisconnectFailsARequestStillQueuedAtOnce) {
  arm = std::make_unique<Arm>(config());
  WaitingSignal waiting;
  auto home = inBackground([&] { return arm->homeAll(60s, waiting.keepWaiting()); });
  ASSERT_EQ(waiting.begun.get_future().wait_for(kCallTimeout), std::future_status::ready);

  arm->disconnect();
  ASSERT_EQ(home.wait_for(kCallTimeout), std::future_status::ready)
      << "the caller waits out its time-out";
  EXPECT_FALSE(home.get());
  ASSERT_TRUE(arm->connect());
  EXPECT_FALSE(controller.readFrame(kQuiet));
}

// The worker is held by a task of the test's, so the request is still queued when its caller's
// wait ends, by its time-out or by KeepWaiting; released, the worker must drop it.
TEST_F(ServiceRequestsTest, RequestWhoseCallerGaveUpBeforeItWentOutIsNeverSent) {
  struct GiveUpCase {
    const char* name;
    std::chrono::milliseconds timeout;
    bool keep_waiting;
  };
  const GiveUpCase kCases[] = {
      {"a zero time-out", 0ms, true},
      {"its time-out", 100ms, true},
      {"KeepWaiting", 60s, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::ArmImpl held_arm(config());
    ASSERT_TRUE(held_arm.connect());
    std::promise<void> holding;
    std::promise<void> release;
    held_arm.post([&holding, released = release.get_future().share()] {
      holding.set_value();
      released.wait();
    });
    holding.get_future().wait();

    RequestResult result;
    EXPECT_FALSE(held_arm.requests().homeAll(c.timeout, [&] { return c.keep_waiting; }, &result));
    EXPECT_EQ(result.outcome, RequestOutcome::Timeout);
    release.set_value();

    auto clear = inBackground([&] { return held_arm.requests().clearFaults(kCallTimeout); });
    const auto request = controller.readFrame();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command_id, 0x6205);
    answer(*request);
    EXPECT_TRUE(clear.get());
    EXPECT_FALSE(controller.readFrame(kQuiet));
  }
}

// Once its caller has been told it failed, an unanswered request is not sent again: a resend
// would carry it out after the failure was reported.
TEST_F(ServiceRequestsTest, NoResendAfterTheCallerGaveUp) {
  constexpr auto kAttempt = 300ms;
  connected(config(kAttempt, 3));
  EXPECT_FALSE(arm->homeAll(100ms));

  // Four attempts would go out over 900 ms; the first one may or may not have beaten the caller.
  size_t sent = 0;
  while (sent < 5 && controller.readFrame(4 * kAttempt)) ++sent;
  EXPECT_LE(sent, 1u);
}

// The caller's KeepWaiting ends the wait long before the time-out; the request was sent all the
// same, and the ended wait is not logged as a time-out.
TEST_F(ServiceRequestsTest, KeepWaitingEndsTheWaitEarly) {
  connected(config(60s, 0));
  std::atomic<bool> stop{false};
  ::testing::internal::CaptureStderr();
  auto result = inBackground([&] { return arm->startSession(60s, [&] { return !stop.load(); }); });
  const auto request = controller.readFrame();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command_id, 0x620F);
  EXPECT_NE(result.wait_for(kQuiet), std::future_status::ready);
  stop = true;
  ASSERT_EQ(result.wait_for(kCallTimeout), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Arm] startSession: sending UsbSessionStart...\n");
}

// A quiet controller (no telemetry) wakes the worker for nothing: the request queued behind one
// that runs out of attempts must go out when that one gives up, not when something else happens.
TEST_F(ServiceRequestsTest, RequestQueuedBehindOneThatGivesUpGoesOutAtOnce) {
  connected(config(200ms, 0));
  controller.startResponding([](const WireFrame& frame) -> std::vector<Bytes> {
    if (frame.command_id != 0x6205) return {};
    return {frameOf(0x6206, responsePayload(requestIdIn(frame)))};
  });
  auto home = inBackground([&] { return arm->homeAll(kCallTimeout); });
  ASSERT_TRUE(controller.waitForReceived(1));
  EXPECT_TRUE(arm->clearFaults(kCallTimeout));
  EXPECT_FALSE(home.get());
  controller.stopResponding();
  const auto received = controller.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].command_id, 0x6201);
  EXPECT_EQ(received[1].command_id, 0x6205);
}

}  // namespace
}  // namespace tavrin::usb
