/*
 * Drives a RequestTracker with hand-picked times instead of a running clock, and checks which
 * frames end up in a TxQueue and which callbacks ran. The fixture's submit hands over a request,
 * poll runs the time-out scan and then the send phase, and written or takeFrames empties the
 * queue, so each look shows only the frames added since the last one. Responses and Acks are
 * passed straight to the tracker. Trackers in one test share the queue and the framer, so a test
 * that loops over cases and compares sequence numbers calls resetLink first.
 */
#include "requests/request_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "link/link_framer.h"
#include "link/tx_queue.h"
#include "protocol/catalogue.h"
#include "support/frames.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using testing::ackPayload;
using Clock = RequestTracker::Clock;
using Bytes = std::vector<uint8_t>;

// A fixed start well past the clock's epoch, so that tests can also poll slightly before it, as
// the withdrawal test does at -1 ms.
const Clock::time_point kT0 = Clock::time_point{} + 1000s;

// Header fields of one written frame, read straight from its bytes.
struct Sent {
  uint8_t sequence;
  uint16_t command_id;
  uint32_t request_id;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print failed comparisons.
// int{} prints the sequence as a number rather than a character, and std::dec at the end restores
// the stream for whatever is printed next.
void PrintTo(const Sent& s, std::ostream* os) {
  *os << "{seq " << int{s.sequence} << ", cmd 0x" << std::hex << s.command_id << ", id 0x"
      << s.request_id << std::dec << "}";
}

// Needs 11 bytes: the sequence is byte 3, the command id bytes 5 and 6, and the request id bytes 7
// to 10, low byte first. For a5 05 00 00 f6 01 62 01 00 00 00 the result is sequence 0, command
// 0x6201, request 1.
Sent decode(const Bytes& frame) {
  EXPECT_GE(frame.size(), 11u);
  EXPECT_EQ(frame[0], 0xa5);
  // The top byte is widened to uint32_t before its shift by 24, because as a promoted int a byte
  // of 0x80 or more would reach the sign bit. The wrap-around test reads an id of 0xffffffff this
  // way.
  return {frame[3], static_cast<uint16_t>(frame[5] | frame[6] << 8),
          static_cast<uint32_t>(frame[7] | frame[8] << 8 | frame[9] << 16 |
                                static_cast<uint32_t>(frame[10]) << 24)};
}

// Writes the id low byte first and leaves the rest zero: id 10 gives 0a 00 00 00 00. A size below
// 4 cuts the id short.
Bytes idPayload(uint32_t request_id, size_t size = 5) {
  Bytes payload(size, 0);
  for (size_t i = 0; i < 4 && i < size; ++i) {
    payload[i] = static_cast<uint8_t>(request_id >> (8 * i));
  }
  return payload;
}

// What the callbacks of one request saw.
struct Outcome {
  // Counts rather than flags, so a callback that runs twice shows up. The callbacks hold a
  // reference to the Outcome, so it must stay alive for as long as a tracker call may still run
  // them.
  int responses = 0;
  int errors = 0;
  Bytes response;
  SessionError error{};
};

// A frame of a non-evictable command (0x6303) and one of the telemetry range (0x6001), to
// fill the outbound queue.
const Bytes kFillerFrame{0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd5};
const Bytes kTelemetryFrame{0xa5, 0x01, 0x00, 0x00, 0x00, 0x01, 0x60, 0x00, 0x00, 0x00};

class RequestTrackerTest : public ::testing::Test {
 protected:
  // Tests set these with designated initializers, which C++ requires in declaration order; moving
  // a field breaks the calls that name it together with another.
  struct Options {
    Clock::duration timeout = 500ms;
    // Counts resends after the first attempt, so a request that is never answered makes
    // max_retries + 1 attempts.
    uint8_t max_retries = 3;
    uint16_t command_id = command::HomeAll;
    size_t payload_size = 5;
    std::shared_ptr<int> token = nullptr;  // kept alive by both callbacks
    Clock::time_point now = kT0;
    std::shared_ptr<RequestClaim> claim = nullptr;
  };

  // Expects the answer under the command id plus one, which is how the HomeAll and ClearFaults
  // tests pair a request with its response.
  void submit(RequestTracker& tracker, uint32_t request_id, Outcome& outcome,
              const Options& options) {
    // This buffer is gone when the helper returns, while the frame is built in a later poll, so
    // the tests also depend on the tracker keeping its own copy.
    const Bytes payload = idPayload(request_id, options.payload_size);
    // Each callback captures its own copy. Once the caller's Options is gone too, only the
    // callbacks own the token, and a weak_ptr to it tells whether they still exist.
    auto token = options.token;
    tracker.submit(
        request_id, options.command_id, static_cast<uint16_t>(options.command_id + 1),
        payload.data(), payload.size(),
        [&outcome, token](const uint8_t* p, size_t n) {
          ++outcome.responses;
          outcome.response.assign(p, p + n);
        },
        [&outcome, token](SessionError e) {
          ++outcome.errors;
          outcome.error = e;
        },
        options.timeout, options.max_retries, options.now, options.claim);
  }
  // An overload instead of a default argument `Options{}`: the default member initializers of a
  // nested type cannot be used in a default argument until the enclosing class is complete, but a
  // function body may use them.
  void submit(RequestTracker& tracker, uint32_t request_id, Outcome& outcome) {
    submit(tracker, request_id, outcome, Options{});
  }

  // The tracker's steps of one worker poll, in the link's order: a slot freed by a request that
  // gives up is taken in the same poll.
  void poll(RequestTracker& tracker, Clock::time_point now) {
    // With the scan first, an attempt that the send phase starts in this poll is not looked at
    // until the next one, which the zero time-out cases depend on.
    tracker.expireAndResend(*framer, now);
    tracker.sendPhase(*framer, now);
  }

  // Everything queued, front first, taken off the queue as a successful writer would.
  std::vector<Bytes> takeFrames() {
    std::vector<Bytes> frames;
    while (!tx.empty()) {
      // Returning true reports the frame as written. The loop ends because each such flush takes
      // one frame off the queue.
      tx.flushOne([&frames](const uint8_t* frame, size_t length) {
        frames.emplace_back(frame, frame + length);
        return true;
      });
    }
    return frames;
  }

  // Empties the queue as it reads, so an empty result means that nothing was sent since the
  // previous call.
  std::vector<Sent> written() {
    std::vector<Sent> sent;
    for (const Bytes& frame : takeFrames()) sent.push_back(decode(frame));
    return sent;
  }

  // Needs `count` free places. ASSERT_TRUE leaves only this helper when it fails; the calling test
  // runs on with the failure recorded.
  void fillQueue(size_t count, const Bytes& frame = kFillerFrame) {
    for (size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(tx.enqueueRequest(frame.data(), frame.size()));
    }
  }

  // Takes the size from the catalogue because the tracker ignores a response that is a byte too
  // short or too long. The bytes after the id are zero.
  static void respond(RequestTracker& tracker, uint16_t command_id, uint32_t request_id) {
    const Bytes payload = idPayload(request_id, catalogueSize(command_id));
    tracker.onResponse(command_id, payload.data(), payload.size());
  }

  // A fresh queue and sequence counter, as a new link has.
  void resetLink() {
    // The queue is assigned in place, so it keeps its address and the new framer writes into the
    // same object the tests read. Rebuilding the framer starts its sequence at 0 again.
    tx = TxQueue{};
    framer.emplace(tx);
  }

  // Declared before the framer because the framer is constructed from it; members are initialized
  // in declaration order.
  TxQueue tx;
  std::optional<LinkFramer> framer{std::in_place, tx};
};

enum class FirstEnds { Response, Timeout };

// Runs both ways for the first request to end, each with a limit of 1 and of 0, which has to
// behave like 1 or nothing would ever be sent.
TEST_F(RequestTrackerTest, WithOneInFlightTheSecondRequestWaitsForTheFirst) {
  struct Case {
    const char* name;
    size_t max_in_flight;
    FirstEnds first_ends;
  };
  const Case kCases[] = {
      {"one in flight, answered", 1, FirstEnds::Response},
      {"one in flight, timed out", 1, FirstEnds::Timeout},
      {"zero taken as one, answered", 0, FirstEnds::Response},
      {"zero taken as one, timed out", 0, FirstEnds::Timeout},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    resetLink();
    RequestTracker tracker(c.max_in_flight);
    // seed sets the next id to hand out, and each takeRequestId returns it and steps on by one:
    // after seed(1) come 1 and 2, with 3 next.
    tracker.seed(1);
    const uint32_t first_id = tracker.takeRequestId();
    const uint32_t second_id = tracker.takeRequestId();
    EXPECT_EQ(first_id, 1u);
    EXPECT_EQ(second_id, 2u);
    EXPECT_EQ(tracker.nextRequestId(), 3u);

    Outcome first;
    Outcome second;
    // Without retries the time-out at 500 ms ends the first request; with one, that poll would
    // resend it and the slot would stay taken.
    submit(tracker, first_id, first, {.max_retries = 0});
    submit(tracker, second_id, second, {.max_retries = 0, .command_id = command::ClearFaults});
    EXPECT_TRUE(tx.empty()) << "submit sends nothing";

    poll(tracker, kT0);
    const std::vector<Bytes> frames = takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    // The one check of a complete frame, byte by byte: payload length 5, sequence 0, command
    // 0x6201 and request id 1 are all stored low byte first.
    EXPECT_EQ(frames[0], (Bytes{0xa5, 0x05, 0x00, 0x00, 0xf6, 0x01, 0x62, 0x01, 0x00, 0x00, 0x00,
                                0x00, 0xea, 0xd4}));
    poll(tracker, kT0 + 100ms);
    EXPECT_TRUE(written().empty());

    if (c.first_ends == FirstEnds::Response) {
      respond(tracker, command::HomeAllResponse, first_id);
      EXPECT_EQ(first.responses, 1);
      poll(tracker, kT0 + 600ms);
    } else {
      poll(tracker, kT0 + 500ms);
      EXPECT_EQ(first.errors, 1);
    }
    // Sequence 1 shows that just one frame went out before this one. The freed slot is filled by
    // the poll, not by the response itself.
    EXPECT_EQ(written(), (std::vector<Sent>{{1, command::ClearFaults, second_id}}));
    EXPECT_EQ(second.responses + second.errors, 0);
  }
}

// The worker sleeps while hasSendable() is false: a true answer with the only slot taken would
// keep it polling without a pause for as long as the request in flight lasts.
TEST_F(RequestTrackerTest, HasSendableOnlyWhileASlotIsFreeAndARequestWaits) {
  RequestTracker tracker(1);
  tracker.seed(1);
  EXPECT_FALSE(tracker.hasSendable()) << "empty";
  Outcome first;
  Outcome second;
  submit(tracker, tracker.takeRequestId(), first);
  submit(tracker, tracker.takeRequestId(), second);
  EXPECT_TRUE(tracker.hasSendable()) << "two queued, the slot free";

  poll(tracker, kT0);
  ASSERT_EQ(written().size(), 1u);
  ASSERT_EQ(tracker.inFlightCount(), 1u);
  EXPECT_FALSE(tracker.hasSendable()) << "one in flight fills the window, one queued";

  // Id 1 is the first one handed out after seed(1). The response alone frees the slot, so
  // hasSendable turns true before any poll.
  respond(tracker, command::HomeAllResponse, 1);
  EXPECT_TRUE(tracker.hasSendable()) << "the first answered, the second waits";

  poll(tracker, kT0 + 1ms);
  ASSERT_EQ(written().size(), 1u);
  EXPECT_FALSE(tracker.hasSendable()) << "the second in flight, nothing queued";
}

// The worker sleeps until the next deadline: a queued request's time-out has not started, so
// counting it would wake the worker for nothing, or, were it the only deadline, never at all.
TEST_F(RequestTrackerTest, FailAllEndsRequestsInFlightAndQueuedOnceAndSendsNothingLater) {
  RequestTracker tracker(1);
  tracker.seed(1);
  Outcome in_flight;
  Outcome queued;
  submit(tracker, tracker.takeRequestId(), in_flight);
  submit(tracker, tracker.takeRequestId(), queued);
  poll(tracker, kT0);
  ASSERT_EQ(written().size(), 1u);
  ASSERT_EQ(tracker.inFlightCount(), 1u);

  // Ends both requests at once with the error passed in, whether or not they were ever sent, and
  // well before the 500 ms time-out.
  tracker.failAll(SessionError::Timeout);
  for (const Outcome* outcome : {&in_flight, &queued}) {
    EXPECT_EQ(outcome->errors, 1);
    EXPECT_EQ(outcome->responses, 0);
    EXPECT_EQ(outcome->error, SessionError::Timeout);
  }
  EXPECT_EQ(tracker.pendingCount(), 0u);
  EXPECT_EQ(tracker.inFlightCount(), 0u);
  EXPECT_FALSE(tracker.hasSendable());
  EXPECT_FALSE(tracker.nextDeadline());

  // Neither a late answer, nor time passing, nor the next poll brings either back.
  respond(tracker, command::HomeAll + 1, 1);
  poll(tracker, kT0 + 10s);
  EXPECT_TRUE(written().empty());
  // Two in total is the one error each request got from failAll; a late response or a later
  // time-out would raise the sum.
  EXPECT_EQ(in_flight.errors + in_flight.responses + queued.errors + queued.responses, 2);

  // The tracker takes new requests as before.
  Outcome next;
  submit(tracker, tracker.takeRequestId(), next);
  poll(tracker, kT0 + 10s);
  EXPECT_EQ(written().size(), 1u);
}

// The time-out counts from the poll that takes a request, not from submit: 10 s taken at kT0 + 1 s
// gives kT0 + 11 s. The queued request has the shorter time-out, 1 ms, yet adds no deadline until
// it is taken at kT0 + 2 s.
TEST_F(RequestTrackerTest, NextDeadlineIsTheEarliestAttemptInFlight) {
  RequestTracker tracker(1);
  Outcome in_flight;
  Outcome queued;
  submit(tracker, 1, in_flight, {.timeout = 10s});
  submit(tracker, 2, queued, {.timeout = 1ms, .command_id = command::ClearFaults});
  EXPECT_EQ(tracker.nextDeadline(), std::nullopt) << "nothing is in flight yet";
  poll(tracker, kT0 + 1s);
  EXPECT_EQ(tracker.nextDeadline(), kT0 + 11s);
  respond(tracker, command::HomeAllResponse, 1);
  EXPECT_EQ(tracker.nextDeadline(), std::nullopt);
  poll(tracker, kT0 + 2s);
  EXPECT_EQ(tracker.nextDeadline(), kT0 + 2s + 1ms);
}

TEST_F(RequestTrackerTest, WithTwoInFlightBothRequestsGoInOnePoll) {
  RequestTracker tracker(2);
  tracker.seed(7);
  Outcome a;
  Outcome b;
  submit(tracker, tracker.takeRequestId(), a);
  submit(tracker, tracker.takeRequestId(), b);
  poll(tracker, kT0);
  // Requests leave in the order they were submitted, each frame with the next sequence number.
  EXPECT_EQ(written(), (std::vector<Sent>{{0, command::HomeAll, 7}, {1, command::HomeAll, 8}}));
  EXPECT_EQ(tracker.inFlightCount(), 2u);
}

TEST_F(RequestTrackerTest, ResponseIsDeliveredOnceWithItsPayload) {
  RequestTracker tracker(1);
  Outcome outcome;
  // 99 is a count this test cannot reach, so a callback that never ran is not mistaken for one
  // that saw 0.
  size_t pending_seen = 99;
  size_t in_flight_seen = 99;
  // The last byte is not zero, unlike in the payloads respond builds, so the comparison below also
  // covers the part after the id.
  const Bytes response{0x0a, 0x00, 0x00, 0x00, 0x05};
  tracker.submit(
      10, command::SetZero, command::SetZeroResponse, idPayload(10).data(), 5,
      [&](const uint8_t* p, size_t n) {
        ++outcome.responses;
        outcome.response.assign(p, p + n);
        pending_seen = tracker.pendingCount();
        in_flight_seen = tracker.inFlightCount();
      },
      [&](SessionError) { ++outcome.errors; }, 500ms, 3, kT0);
  poll(tracker, kT0);
  ASSERT_EQ(written().size(), 1u);

  tracker.onResponse(command::SetZeroResponse, response.data(), response.size());
  // The same response a second time finds no record any more and must not run the callback again.
  tracker.onResponse(command::SetZeroResponse, response.data(), response.size());
  EXPECT_EQ(outcome.responses, 1);
  EXPECT_EQ(outcome.response, response);
  EXPECT_EQ(pending_seen, 0u) << "record removed before its callback";
  EXPECT_EQ(in_flight_seen, 0u);

  poll(tracker, kT0 + 10s);
  EXPECT_EQ(outcome.errors, 0);
  EXPECT_TRUE(written().empty());
}

// The responses of 4 and 6 bytes still start with the right id, 10, so the length alone must make
// the tracker ignore them. The request stays in flight through each case and can still be answered
// at the end.
TEST_F(RequestTrackerTest, FramesThatMatchNoRecordChangeNothing) {
  struct Case {
    const char* name;
    uint16_t command_id;
    Bytes payload;
  };
  const Case kCases[] = {
      {"another request id", command::HomeAllResponse, {0x0b, 0x00, 0x00, 0x00, 0x00}},
      {"request id 0", command::HomeAllResponse, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {"one byte short", command::HomeAllResponse, {0x0a, 0x00, 0x00, 0x00}},
      {"one byte long", command::HomeAllResponse, {0x0a, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"no request id in the message", command::Telemetry6002, Bytes(119, 0x0a)},
  };
  RequestTracker tracker(1);
  Outcome outcome;
  submit(tracker, 10, outcome);
  poll(tracker, kT0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tracker.onResponse(c.command_id, c.payload.data(), c.payload.size());
    EXPECT_EQ(tracker.pendingCount(), 1u);
    EXPECT_EQ(tracker.inFlightCount(), 1u);
    EXPECT_EQ(outcome.responses + outcome.errors, 0);
  }
  respond(tracker, command::HomeAllResponse, 10);
  EXPECT_EQ(outcome.responses, 1);
}

TEST_F(RequestTrackerTest, ResponseForQueuedRequestCompletesItAndItsIdIsSkipped) {
  RequestTracker tracker(1);
  Outcome first;
  Outcome queued;
  submit(tracker, 20, first);
  submit(tracker, 21, queued, {.command_id = command::ClearFaults});
  poll(tracker, kT0);
  ASSERT_EQ(written().size(), 1u);

  // Only a request in flight gives a slot back. If this response lowered the count as well, it
  // would read 0 while request 20 still holds the only slot, and the response to 20 would then
  // lower it once too often.
  respond(tracker, command::ClearFaultsResponse, 21);
  EXPECT_EQ(queued.responses, 1);
  EXPECT_EQ(tracker.inFlightCount(), 1u) << "the queued request was never in flight";
  respond(tracker, command::HomeAllResponse, 20);
  EXPECT_EQ(tracker.inFlightCount(), 0u);

  poll(tracker, kT0 + 1ms);
  EXPECT_TRUE(written().empty());
  EXPECT_EQ(tracker.pendingCount(), 0u);

  Outcome later;
  submit(tracker, 22, later, {.now = kT0 + 2ms});
  poll(tracker, kT0 + 2ms);
  // Sequence 1 directly after request 20's frame: the id of the answered request 21 used up
  // neither a frame nor a sequence number.
  EXPECT_EQ(written(), (std::vector<Sent>{{1, command::HomeAll, 22}}));
}

// An Ack that names the request restarts its full time-out: 300 ms + 500 ms puts the resend at 800
// ms. In the other cases the first deadline of 500 ms holds. The own Ack is 7 bytes long, and with
// a byte less or more it is ignored even though the id is right.
TEST_F(RequestTrackerTest, AckRearmsOnlyTheInFlightRequestItNames) {
  struct Case {
    const char* name;
    Bytes ack;
    std::chrono::milliseconds resend_at;
  };
  const Bytes own_ack = ackPayload(30, command::HomeAll);
  const Case kCases[] = {
      {"Ack of the request", own_ack, 800ms},
      {"Ack of another id", ackPayload(31, command::HomeAll), 500ms},
      {"Ack of 6 bytes", Bytes(own_ack.begin(), own_ack.end() - 1), 500ms},
      {"Ack of 8 bytes", idPayload(30, 8), 500ms},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    resetLink();
    RequestTracker tracker(1);
    Outcome outcome;
    submit(tracker, 30, outcome, {.max_retries = 1});
    poll(tracker, kT0);
    ASSERT_EQ(written().size(), 1u);

    tracker.onAck(c.ack.data(), c.ack.size(), kT0 + 300ms);
    poll(tracker, kT0 + c.resend_at - 1ms);
    EXPECT_TRUE(written().empty());
    poll(tracker, kT0 + c.resend_at);
    EXPECT_EQ(written(), (std::vector<Sent>{{1, command::HomeAll, 30}}));
    EXPECT_EQ(outcome.errors, 0) << "the Ack used no retry";
    // The resend gets a full 500 ms of its own, so the only retry fails at 1300 ms after the
    // matching Ack and at 1000 ms in the other cases.
    poll(tracker, kT0 + c.resend_at + 499ms);
    EXPECT_EQ(outcome.errors, 0);
    poll(tracker, kT0 + c.resend_at + 500ms);
    EXPECT_EQ(outcome.errors, 1);
  }
}

// Request 41 is sent by the poll at 300 ms and so fails at 800 ms. Had the Ack at 100 ms started
// its time-out while it was still queued, it would have ended at 600 ms.
TEST_F(RequestTrackerTest, AckForQueuedRequestChangesNothing) {
  RequestTracker tracker(1);
  Outcome first;
  Outcome queued;
  submit(tracker, 40, first);
  submit(tracker, 41, queued, {.max_retries = 0});
  poll(tracker, kT0);
  ASSERT_EQ(written().size(), 1u);

  const Bytes ack = ackPayload(41, command::HomeAll);
  tracker.onAck(ack.data(), ack.size(), kT0 + 100ms);
  EXPECT_EQ(tracker.inFlightCount(), 1u);
  respond(tracker, command::HomeAllResponse, 40);

  poll(tracker, kT0 + 300ms);
  EXPECT_EQ(written(), (std::vector<Sent>{{1, command::HomeAll, 41}}));
  poll(tracker, kT0 + 799ms);
  EXPECT_EQ(queued.errors, 0);
  poll(tracker, kT0 + 800ms);
  EXPECT_EQ(queued.errors, 1);
}

// Each row lists polls with the frames each one writes and the errors up to then. With 500 ms and
// 3 retries, frames go out at 0, 500, 1000 and 1500 ms and the error comes at 2000 ms. In the
// late-poll row the resend at 700 ms expires at 1200 ms, not at 1000 ms.
TEST_F(RequestTrackerTest, ResendsThenFailsOnSchedule) {
  struct Poll {
    std::chrono::milliseconds at;
    size_t frames;  // written by this poll
    int errors;     // so far
  };
  struct Case {
    const char* name;
    Clock::duration timeout;
    uint8_t max_retries;
    std::vector<Poll> polls;
  };
  const Case kCases[] = {
      {"no retries", 500ms, 0, {{0ms, 1, 0}, {499ms, 0, 0}, {500ms, 0, 1}, {5000ms, 0, 1}}},
      {"defaults",
       500ms,
       3,
       {{0ms, 1, 0},
        {499ms, 0, 0},
        {500ms, 1, 0},
        {999ms, 0, 0},
        {1000ms, 1, 0},
        {1499ms, 0, 0},
        {1500ms, 1, 0},
        {1999ms, 0, 0},
        {2000ms, 0, 1},
        {9000ms, 0, 1}}},
      {"a late poll re-arms from its own time",
       500ms,
       1,
       {{0ms, 1, 0}, {700ms, 1, 0}, {1199ms, 0, 0}, {1200ms, 0, 1}}},
      // An attempt taken in a poll expires from the next one on, even at the same instant.
      {"zero timeout", 0ms, 2, {{0ms, 1, 0}, {1ms, 1, 0}, {2ms, 1, 0}, {3ms, 0, 1}}},
      {"zero timeout, polls at one instant", 0ms, 1, {{0ms, 1, 0}, {0ms, 1, 0}, {0ms, 0, 1}}},
      {"negative timeout", -5ms, 1, {{0ms, 1, 0}, {1ms, 1, 0}, {2ms, 0, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    resetLink();
    RequestTracker tracker(1);
    Outcome outcome;
    submit(tracker, 50, outcome, {.timeout = c.timeout, .max_retries = c.max_retries});
    std::vector<Sent> all;
    for (const Poll& p : c.polls) {
      SCOPED_TRACE(p.at.count());
      poll(tracker, kT0 + p.at);
      const std::vector<Sent> sent = written();
      EXPECT_EQ(sent.size(), p.frames);
      EXPECT_EQ(outcome.errors, p.errors);
      all.insert(all.end(), sent.begin(), sent.end());
    }
    ASSERT_EQ(all.size(), size_t{c.max_retries} + 1);
    for (size_t i = 0; i < all.size(); ++i) {
      // A resend repeats the command and the request id but takes a new sequence number, so the
      // attempts are numbered 0, 1, 2 and on.
      EXPECT_EQ(all[i], (Sent{static_cast<uint8_t>(i), command::HomeAll, 50}));
    }
    EXPECT_EQ(outcome.error, SessionError::Timeout);
    EXPECT_EQ(outcome.responses, 0);
    EXPECT_EQ(tracker.pendingCount(), 0u);
    EXPECT_EQ(tracker.inFlightCount(), 0u);
  }
}

// A caller told that its request failed must not see it go out afterwards: withdrawn before it
// was taken, it never goes out; withdrawn after, it is not resent. Either way it ends in one
// error callback, and the next request takes its slot.
TEST_F(RequestTrackerTest, AWithdrawnRequestIsNeverSentNorResent) {
  struct WithdrawCase {
    const char* name;
    // Has to be one of the polled times, -1 ms plus a multiple of 50 ms, because the loop compares
    // for equality; at any other value the request would never be withdrawn.
    std::optional<std::chrono::milliseconds> withdrawn_at;  // none: never withdrawn
    size_t attempts;                                        // of the first request
    bool withdraw_found_it_unsent;
  };
  const WithdrawCase kCases[] = {
      {"never withdrawn", std::nullopt, 4, false},
      {"withdrawn while queued", -1ms, 0, true},
      {"withdrawn after the first attempt", 99ms, 1, false},
      {"withdrawn after a resend", 599ms, 2, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    resetLink();
    RequestTracker tracker(1);
    Outcome first;
    Outcome second;
    // Shared between the caller, who withdraws through it, and the tracker, which got it with the
    // request.
    auto claim = std::make_shared<RequestClaim>();
    submit(tracker, 7, first, {.claim = claim});
    submit(tracker, 8, second, {.command_id = command::ClearFaults});
    bool unsent = false;
    std::vector<Sent> all;
    // Polls every 50 ms from just before kT0: attempts of 500 ms end at 499, 999, ... ms.
    for (auto at = -1ms; at <= 2500ms; at += 50ms) {
      // Withdrawn before the poll of the same instant, so at -1 ms the request is still queued and
      // withdraw returns true. Once the request has been taken it returns false.
      if (c.withdrawn_at && at == *c.withdrawn_at) unsent = claim->withdraw();
      poll(tracker, kT0 + at);
      for (const Sent& sent : written()) all.push_back(sent);
      // Stops at the first frame of request 8. If request 7 is never withdrawn, it goes out at -1,
      // 499, 999 and 1499 ms and gives up at 1999 ms, and the same poll then sends request 8,
      // inside the 2500 ms limit.
      if (!all.empty() && all.back().request_id == 8) break;
    }
    const auto attempts =
        std::count_if(all.begin(), all.end(), [](const Sent& s) { return s.request_id == 7; });
    EXPECT_EQ(static_cast<size_t>(attempts), c.attempts);
    EXPECT_EQ(unsent, c.withdraw_found_it_unsent);
    EXPECT_EQ(first.errors, 1);
    EXPECT_EQ(first.responses, 0);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().request_id, 8u) << "the next request never got the slot";
  }
}

// A time-out beyond what the clock can hold means "as long as the clock allows": the attempt
// must neither expire at once (a wrapped deadline) nor ever be resent.
TEST_F(RequestTrackerTest, HugeTimeoutNeverExpires) {
  RequestTracker tracker(1);
  Outcome outcome;
  submit(tracker, 60, outcome, {.timeout = Clock::duration::max(), .max_retries = 3});
  // A hundred years is about 3.2e18 ns, which still fits a signed 64-bit count of nanoseconds
  // (about 9.2e18), so the polled time itself does not overflow.
  for (const auto at : {0s, 1s, std::chrono::seconds{100LL * 365 * 86400}}) {
    SCOPED_TRACE(at.count());
    poll(tracker, kT0 + at);
    // The Ack computes a new deadline from the same huge time-out, so this second place must not
    // wrap either. The temporary payload lives until the end of the statement.
    tracker.onAck(ackPayload(60, command::HomeAll).data(), 7, kT0 + at);
  }
  EXPECT_EQ(written().size(), 1u);
  EXPECT_EQ(outcome.errors, 0);
  respond(tracker, command::HomeAllResponse, 60);
  EXPECT_EQ(outcome.responses, 1);
}

// The request id matches but the command does not: the record is dropped and its slot freed
// without running either callback. The right response that follows then finds nothing to complete.
TEST_F(RequestTrackerTest, ResponseWithAnotherCommandIdEndsTheRequestSilently) {
  RequestTracker tracker(1);
  Outcome outcome;
  auto token = std::make_shared<int>();
  const std::weak_ptr<int> callbacks_alive = token;
  // Moving the token leaves the test with only the weak_ptr, so once submit returns, the callbacks
  // are its last owners.
  submit(tracker, 60, outcome, {.token = std::move(token)});
  poll(tracker, kT0);
  ASSERT_EQ(written().size(), 1u);

  respond(tracker, command::ClearFaultsResponse, 60);
  EXPECT_EQ(tracker.pendingCount(), 0u);
  EXPECT_EQ(tracker.inFlightCount(), 0u);
  EXPECT_TRUE(callbacks_alive.expired());

  respond(tracker, command::HomeAllResponse, 60);
  poll(tracker, kT0 + 10s);
  EXPECT_EQ(outcome.responses + outcome.errors, 0);
  EXPECT_TRUE(written().empty());
}

TEST_F(RequestTrackerTest, ErrorCallbacksRunAfterTheWalkAndMaySubmit) {
  RequestTracker tracker(3);
  // (pending records, in-flight records) as each error callback saw them
  std::vector<std::pair<size_t, size_t>> seen;
  // Sized up front because the callbacks of the follow-ups keep references to the elements;
  // growing the vector later could move them.
  std::vector<Outcome> follow_ups(3);
  for (uint32_t id = 70; id < 73; ++id) {
    // Calls the tracker directly because the error callback has to look at the tracker and submit
    // to it. The response callback may be null here, as these requests are only ever timed out.
    tracker.submit(
        id, command::HomeAll, command::HomeAllResponse, idPayload(id).data(), 5, nullptr,
        [&, id](SessionError) {
          seen.emplace_back(tracker.pendingCount(), tracker.inFlightCount());
          submit(tracker, id + 10, follow_ups[id - 70], {.now = kT0 + 500ms});
        },
        500ms, 0, kT0);
  }
  poll(tracker, kT0);
  ASSERT_EQ(written().size(), 3u);

  // The follow-ups go out in the very poll whose time-outs submitted them.
  poll(tracker, kT0 + 500ms);
  // The first callback sees no records at all, so the three expired ones were removed before any
  // callback ran. Each later callback sees just the follow-ups submitted by those before it.
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, 0}, {2, 0}}));
  std::vector<uint32_t> ids;
  for (const Sent& s : written()) ids.push_back(s.request_id);
  // Sorted so that the test does not depend on the order in which the three error callbacks ran.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32_t>{80, 81, 82}));
}

// A request that finds the queue full still holds its slot and waits out its time-out as if it had
// been sent. Request 90 therefore goes out first at 500 ms, as a resend. The resend lost at 1000
// ms counts as a retry too: with 500 and 1500 ms it uses up the three allowed, and the error comes
// at 2000 ms.
TEST_F(RequestTrackerTest, FullQueueDefersTransmissionToTheTimeOutScan) {
  RequestTracker tracker(2);
  Outcome deferred;
  Outcome other;
  submit(tracker, 90, deferred);
  submit(tracker, 91, other);
  fillQueue(TxQueue::kCapacity);

  poll(tracker, kT0);
  EXPECT_EQ(tracker.inFlightCount(), 1u) << "marked in flight, then the phase ended";
  EXPECT_EQ(takeFrames(), std::vector<Bytes>(TxQueue::kCapacity, kFillerFrame));

  poll(tracker, kT0 + 1ms);
  // Sequence 0 shows that the attempt refused by the full queue used no sequence number.
  EXPECT_EQ(written(), (std::vector<Sent>{{0, command::HomeAll, 91}}));
  respond(tracker, command::HomeAllResponse, 91);

  poll(tracker, kT0 + 499ms);
  EXPECT_TRUE(written().empty());
  poll(tracker, kT0 + 500ms);
  EXPECT_EQ(written(), (std::vector<Sent>{{1, command::HomeAll, 90}}));

  fillQueue(TxQueue::kCapacity);
  poll(tracker, kT0 + 1000ms);
  EXPECT_EQ(takeFrames(), std::vector<Bytes>(TxQueue::kCapacity, kFillerFrame))
      << "the resend found no room and is lost";
  poll(tracker, kT0 + 1499ms);
  EXPECT_TRUE(written().empty()) << "the lost resend's deadline was re-armed";
  poll(tracker, kT0 + 1500ms);
  EXPECT_EQ(written(), (std::vector<Sent>{{2, command::HomeAll, 90}}));
  poll(tracker, kT0 + 2000ms);
  EXPECT_EQ(deferred.errors, 1);
  EXPECT_EQ(other.errors, 0);
}

TEST_F(RequestTrackerTest, TelemetryFrameIsEvictedToMakeRoom) {
  RequestTracker tracker(1);
  Outcome outcome;
  submit(tracker, 95, outcome);
  fillQueue(5);
  fillQueue(1, kTelemetryFrame);
  // Five fillers, the telemetry frame and these make exactly kCapacity, with the telemetry frame
  // in sixth place rather than at either end.
  fillQueue(TxQueue::kCapacity - 6);

  poll(tracker, kT0);
  const std::vector<Bytes> frames = takeFrames();
  ASSERT_EQ(frames.size(), TxQueue::kCapacity);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), kTelemetryFrame), 0);
  // The request joins at the back after the eviction; it does not take over the evicted frame's
  // place.
  EXPECT_EQ(decode(frames.back()), (Sent{0, command::HomeAll, 95}));
}

// HomeAll takes 5 payload bytes, so none of these sizes can be encoded. The failed attempt keeps
// its slot and ends the send phase, which is why request 97 waits for the poll at 1 ms. The retry
// at 500 ms fails as silently as the first attempt, and the error comes at 1000 ms.
TEST_F(RequestTrackerTest, UnencodablePayloadEndsTheSendPhaseAndTimesOut) {
  struct Case {
    const char* name;
    size_t payload_size;
  };
  const Case kCases[] = {{"one byte short", 4}, {"one byte long", 6}, {"beyond the copy", 300}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    resetLink();
    RequestTracker tracker(2);
    Outcome bad;
    Outcome good;
    submit(tracker, 96, bad, {.max_retries = 1, .payload_size = c.payload_size});
    submit(tracker, 97, good);

    poll(tracker, kT0);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(tracker.inFlightCount(), 1u);
    poll(tracker, kT0 + 1ms);
    EXPECT_EQ(written(), (std::vector<Sent>{{0, command::HomeAll, 97}}));
    respond(tracker, command::HomeAllResponse, 97);

    poll(tracker, kT0 + 500ms);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(bad.errors, 0);
    poll(tracker, kT0 + 1000ms);
    EXPECT_EQ(bad.errors, 1);
    // sequence() is the number the next frame will get. Only request 97 was written, with 0, so it
    // stands at 1.
    EXPECT_EQ(framer->sequence(), 1) << "failed encodings leave the sequence alone";
  }
}

// Ids are 32 bits wide and wrap from 0xffffffff to 0. Id 0 is handed out and sent like any other,
// but a response carrying it is matched to no request, so this one can end only by its time-out.
TEST_F(RequestTrackerTest, RequestIdZeroAfterWrapCanOnlyTimeOut) {
  RequestTracker tracker(2);
  tracker.seed(0xffffffff);
  const uint32_t last_id = tracker.takeRequestId();
  const uint32_t wrapped_id = tracker.takeRequestId();
  EXPECT_EQ(last_id, 0xffffffffu);
  EXPECT_EQ(wrapped_id, 0u);
  EXPECT_EQ(tracker.nextRequestId(), 1u);

  Outcome last;
  Outcome wrapped;
  submit(tracker, last_id, last, {.max_retries = 0});
  submit(tracker, wrapped_id, wrapped, {.max_retries = 0});
  poll(tracker, kT0);
  EXPECT_EQ(written(),
            (std::vector<Sent>{{0, command::HomeAll, 0xffffffff}, {1, command::HomeAll, 0}}));

  respond(tracker, command::HomeAllResponse, last_id);
  respond(tracker, command::HomeAllResponse, wrapped_id);
  EXPECT_EQ(last.responses, 1);
  EXPECT_EQ(wrapped.responses, 0);
  poll(tracker, kT0 + 500ms);
  EXPECT_EQ(wrapped.errors, 1);
  EXPECT_EQ(wrapped.error, SessionError::Timeout);
}

// isDuplicateRequest also remembers a key it has not seen, so each call that returns false changes
// the ring, and the order of the checks matters.
TEST_F(RequestTrackerTest, DuplicateRequestRingRemembersTheLast64DistinctKeys) {
  RequestTracker tracker(1);
  for (uint32_t id = 1; id <= 64; ++id) EXPECT_FALSE(tracker.isDuplicateRequest(0x620D, id)) << id;
  for (int repeat = 0; repeat < 10; ++repeat) EXPECT_TRUE(tracker.isDuplicateRequest(0x620D, 64));
  EXPECT_FALSE(tracker.isDuplicateRequest(0x6209, 64)) << "the command id is part of the key";

  // (0x6209, 64) was the 65th distinct key and pushed out (0x620D, 1); the repeats took no slot.
  EXPECT_FALSE(tracker.isDuplicateRequest(0x620D, 1));
  // Starts at 3 because asking for id 1 again stored it anew and pushed out id 2, then the oldest
  // key.
  for (uint32_t id = 3; id <= 64; ++id) EXPECT_TRUE(tracker.isDuplicateRequest(0x620D, id)) << id;
  EXPECT_TRUE(tracker.isDuplicateRequest(0x6209, 64));
  EXPECT_TRUE(tracker.isDuplicateRequest(0x620D, 1));
  EXPECT_FALSE(tracker.isDuplicateRequest(0x620D, 2));
}

// Id 100 is submitted twice. After 63 other responses the ring still holds its first response, so
// the second is dropped as a repeat and that request stays pending. After 64 it has been pushed
// out, and the second request gets its answer.
TEST_F(RequestTrackerTest, ResponseRingForgetsAfter64OtherResponses) {
  struct Case {
    const char* name;
    uint32_t others;
    int deliveries;
  };
  const Case kCases[] = {{"63 others: still a repeat", 63, 1}, {"64 others: forgotten", 64, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RequestTracker tracker(1);
    Outcome outcome;
    submit(tracker, 100, outcome);
    poll(tracker, kT0);
    respond(tracker, command::HomeAllResponse, 100);
    // Unmatched responses are remembered too.
    for (uint32_t i = 0; i < c.others; ++i) respond(tracker, command::HomeAllResponse, 200 + i);

    submit(tracker, 100, outcome);
    poll(tracker, kT0 + 1ms);
    respond(tracker, command::HomeAllResponse, 100);
    EXPECT_EQ(outcome.responses, c.deliveries);
    // Two submits less the deliveries: 1 still pending if the response was taken for a repeat,
    // otherwise 0.
    EXPECT_EQ(tracker.pendingCount(), size_t(2 - c.deliveries));
    // This loop does not reset the link, so the two frames of a case are taken off here before the
    // next one starts.
    takeFrames();
  }
}

TEST_F(RequestTrackerTest, EveryEndOfARequestDestroysBothCallbacks) {
  enum class End { Response, OtherCommand, Timeout, Replaced, TrackerDestroyed };
  struct Case {
    const char* name;
    End end;
    int responses;
    int errors;
  };
  const Case kCases[] = {
      {"response", End::Response, 1, 0},
      {"response of another command", End::OtherCommand, 0, 0},
      {"timeout", End::Timeout, 0, 1},
      {"replaced by a submit with the same id", End::Replaced, 0, 0},
      {"tracker destroyed", End::TrackerDestroyed, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tx = TxQueue{};
    // Held by pointer so that one case can destroy the tracker while the test goes on to check the
    // token.
    auto tracker = std::make_unique<RequestTracker>(1);
    Outcome outcome;
    auto token = std::make_shared<int>();
    const std::weak_ptr<int> callbacks_alive = token;
    submit(*tracker, 110, outcome, {.max_retries = 0, .token = std::move(token)});
    poll(*tracker, kT0);
    // The callbacks must still exist while the request is in flight; otherwise the check after the
    // switch would prove nothing about how it ended.
    ASSERT_FALSE(callbacks_alive.expired());

    Outcome replacement;
    switch (c.end) {
      case End::Response:
        respond(*tracker, command::HomeAllResponse, 110);
        break;
      case End::OtherCommand:
        respond(*tracker, command::GetMotorFeedbackResponse, 110);
        break;
      case End::Timeout:
        poll(*tracker, kT0 + 500ms);
        break;
      case End::Replaced:
        // A submit with an id already in use drops the old record without running its callbacks;
        // its caller hears nothing more.
        submit(*tracker, 110, replacement);
        break;
      case End::TrackerDestroyed:
        tracker.reset();
        break;
    }
    EXPECT_TRUE(callbacks_alive.expired());
    EXPECT_EQ(outcome.responses, c.responses);
    EXPECT_EQ(outcome.errors, c.errors);
  }
}

// The new record starts as queued, even when the old one was in flight, so the in-flight count
// falls back to 0 and the slot is free again. One frame goes out afterwards, with the new command.
TEST_F(RequestTrackerTest, ReplacedRequestIsSentOnceUnderItsNewRecord) {
  struct Case {
    const char* name;
    bool sent_before_replacement;
  };
  const Case kCases[] = {{"replaced while queued", false}, {"replaced while in flight", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    resetLink();
    RequestTracker tracker(2);
    Outcome old_outcome;
    Outcome new_outcome;
    submit(tracker, 120, old_outcome);
    if (c.sent_before_replacement) {
      poll(tracker, kT0);
      ASSERT_EQ(written().size(), 1u);
    }
    submit(tracker, 120, new_outcome, {.command_id = command::ClearFaults});
    EXPECT_EQ(tracker.pendingCount(), 1u);
    EXPECT_EQ(tracker.inFlightCount(), 0u);

    poll(tracker, kT0 + 1ms);
    const std::vector<Sent> sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command_id, command::ClearFaults);
    EXPECT_EQ(tracker.inFlightCount(), 1u);
    // A second poll with a slot still free would send again if the id were waiting twice, once for
    // each submit.
    poll(tracker, kT0 + 2ms);
    EXPECT_TRUE(written().empty());

    respond(tracker, command::ClearFaultsResponse, 120);
    EXPECT_EQ(new_outcome.responses, 1);
    EXPECT_EQ(old_outcome.responses + old_outcome.errors, 0);
    EXPECT_EQ(tracker.inFlightCount(), 0u);
  }
}

// Snapshot of the tracker's counters, comparable in one expectation.
struct Counts {
  // The fields are filled by position in the expectations: Counts{2, 1, 1, 0, 1} is 2 sent, 1
  // resend, 1 Ack, no response and 1 time-out.
  uint64_t sent, resends, acks, responses, timed_out;
  friend bool operator==(const Counts&, const Counts&) = default;
};

void PrintTo(const Counts& c, std::ostream* os) {
  *os << "{sent " << c.sent << ", resends " << c.resends << ", acks " << c.acks << ", responses "
      << c.responses << ", timed out " << c.timed_out << "}";
}

// Reads the counters one after another, so the values belong to one moment only while nothing else
// is changing them, as in this single-threaded test.
Counts countsOf(const RequestCounters& c) {
  return {c.sent.read(), c.resends.read(), c.acks.read(), c.responses.read(), c.timed_out.read()};
}

// `sent` counts first attempts only: the resend at 600 ms raises `resends` and leaves it at 1. At
// 1100 ms one poll times out request 1 and sends request 2, so two counters move together.
// `responses` counts each arriving response, including the repeat that runs no callback.
TEST_F(RequestTrackerTest, CountersTallyAttemptsAcknowledgementsResponsesAndTimeOuts) {
  RequestCounters counters;
  RequestTracker tracker(1, counters);
  Outcome first;
  Outcome second;
  Options once;
  once.max_retries = 1;
  submit(tracker, 1, first, once);
  submit(tracker, 2, second, once);

  poll(tracker, kT0);
  EXPECT_EQ(countsOf(counters), (Counts{1, 0, 0, 0, 0})) << "first attempt of 1";
  const Bytes ack = ackPayload(1, command::HomeAll);
  tracker.onAck(ack.data(), ack.size(), kT0 + 100ms);
  EXPECT_EQ(countsOf(counters), (Counts{1, 0, 1, 0, 0})) << "1 acknowledged";
  poll(tracker, kT0 + 600ms);
  EXPECT_EQ(countsOf(counters), (Counts{1, 1, 1, 0, 0})) << "1 resent after its re-armed attempt";
  poll(tracker, kT0 + 1100ms);
  EXPECT_EQ(countsOf(counters), (Counts{2, 1, 1, 0, 1})) << "1 timed out, 2 sent";
  EXPECT_EQ(first.errors, 1);
  respond(tracker, command::HomeAllResponse, 2);
  respond(tracker, command::HomeAllResponse, 2);
  EXPECT_EQ(countsOf(counters), (Counts{2, 1, 1, 2, 1})) << "2 answered twice";
  EXPECT_EQ(second.responses, 1);

  // A tracker of the next link counts on from there.
  RequestTracker next(1, counters);
  Outcome third;
  submit(next, 3, third);
  poll(next, kT0 + 2s);
  EXPECT_EQ(counters.sent.read(), 3u);
  EXPECT_EQ(&next.counters(), &counters);
}

}  // namespace
}  // namespace tavrin::usb
