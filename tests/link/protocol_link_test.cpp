/*
 * Drives a ProtocolLink by hand: bytes are pushed into its receive ring, poll() is called on the
 * test thread, and the writer callback keeps what the link sends. Nothing moves between polls, so
 * each test decides which poll sees which bytes, and the timing tests also pass in the time. The
 * cases cover acknowledging and de-duplicating controller requests, routing by message kind,
 * completing, resending and expiring the link's own requests, and holding frames while the writer
 * fails.
 */
#include "link/protocol_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "support/frames.h"
#include "support/protocol_link_probe.h"

namespace tavrin::usb {
namespace {

using testing::Bytes;
using testing::frameOf;

struct HandlerCall {
  uint16_t command_id;
  uint32_t request_id;
  Bytes payload;
};

// A link polled on the test thread, its writer capturing what would go on the wire.
class ProtocolLinkTest : public ::testing::Test {
 protected:
  // Only fills the ring; the link parses nothing until the next poll(), so several calls can be
  // handled in one poll.
  void receive(const Bytes& bytes) { link.receiveRing().push(bytes); }

  void recordCallsFor(uint16_t command_id) {
    link.registerHandler(
        command_id, [this](uint16_t id, uint32_t request_id, const uint8_t* payload, size_t len) {
          // The payload is copied because the checks read it after poll() has returned.
          calls.push_back({id, request_id, Bytes(payload, payload + len)});
        });
  }

  // The writer reads this flag and appends to written through the captured this, and handlers
  // append to calls. All three are declared before link, so they are constructed before it and
  // destroyed after it.
  bool writer_succeeds = true;
  std::vector<Bytes> written;
  std::vector<HandlerCall> calls;
  ProtocolLink link{1, [this](const uint8_t* bytes, size_t len) {
                      if (!writer_succeeds) return false;
                      written.emplace_back(bytes, bytes + len);
                      return true;
                    }};
};

// The second frame is byte for byte the first, as when the controller repeats a request. Both are
// acknowledged, but the handler runs once because request id 1 has already been seen.
TEST_F(ProtocolLinkTest, ControllerRequestIsAcknowledgedEveryTimeAndHandledOnce) {
  recordCallsFor(command::Request620D);
  const Bytes request = frameOf(command::Request620D, {0x01, 0x00, 0x00, 0x00, 0x00});
  receive(request);
  receive(request);
  link.poll();
  link.poll();
  link.poll();

  ASSERT_EQ(written.size(), 2u);
  // Spelled out in raw bytes so that one expectation does not depend on frameOf. The payload
  // starts at index 7: request id 1 in four little-endian bytes, then 0x0d 0x62 for command
  // 0x620D, then a zero.
  EXPECT_EQ(written[0], (Bytes{0xa5, 0x07, 0x00, 0x00, 0xb9, 0xf0, 0x6f, 0x01, 0x00, 0x00, 0x00,
                               0x0d, 0x62, 0x00, 0x1e, 0x07}));
  EXPECT_EQ(written[1], frameOf(command::Ack, {0x01, 0x00, 0x00, 0x00, 0x0d, 0x62, 0x00}, 1));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request_id, 1u);
  // Two acknowledgements were queued, with sequence bytes 0 and 1, so the next one is 2.
  EXPECT_EQ(ProtocolLinkProbe::txSequence(link), 2);
}

TEST_F(ProtocolLinkTest, StreamedMessagesReachTheirHandlersWithoutAcknowledgement) {
  for (uint16_t id :
       {command::ArmStatus, command::Telemetry6002, command::GripperStatus, command::MitCommand}) {
    // All four ids get a handler, so the call missing for Telemetry6002 below comes from the link
    // and not from an absent handler.
    recordCallsFor(id);
  }
  receive(frameOf(command::ArmStatus, Bytes(120, 0x01)));
  receive(frameOf(command::Telemetry6002, Bytes(119, 0x02)));  // even, no request id: dropped
  receive(frameOf(command::GripperStatus, Bytes(20, 0x03)));
  receive(frameOf(command::MitCommand, Bytes(127, 0x04)));
  link.poll();

  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].command_id, command::ArmStatus);
  EXPECT_EQ(calls[1].command_id, command::GripperStatus);
  EXPECT_EQ(calls[2].command_id, command::MitCommand);
  for (const auto& call : calls) EXPECT_EQ(call.request_id, 0u);
  EXPECT_EQ(calls[1].payload, Bytes(20, 0x03));
  EXPECT_TRUE(written.empty());
  // Still 0, since no acknowledgement was queued to take a sequence byte.
  EXPECT_EQ(ProtocolLinkProbe::txSequence(link), 0);
}

// What the link does with a received message of each kind.
struct KindRouting {
  MessageKind kind;
  bool acknowledged;
  bool handled;  // with its request id when acknowledged, else with 0
  bool completes_request;
};

// One row for each kind the catalogue uses. The test below fails on a catalogued message whose
// kind has no row, so a new kind needs one here.
const KindRouting kKindRouting[] = {
    {MessageKind::Telemetry, false, true, false},
    {MessageKind::UnreadTelemetry, false, false, false},
    {MessageKind::StreamedCommand, false, true, false},
    {MessageKind::Request, true, true, false},
    {MessageKind::ControllerRequest, true, true, false},
    {MessageKind::Response, false, false, true},
    {MessageKind::Acknowledgement, false, false, false},
};

// Every catalogued message, received at its size with a pending request's id in front, whether
// or not its payload carries one.
TEST(ProtocolLinkRouting, EveryCataloguedMessageIsRoutedByItsKind) {
  // Four different bytes, so an id read in the wrong byte order or from the wrong offset would not
  // match.
  constexpr uint32_t kRequestId = 0x0A0B0C0D;
  for (const auto& e : kCatalogue) {
    SCOPED_TRACE(e.name);
    const auto routing = std::find_if(std::begin(kKindRouting), std::end(kKindRouting),
                                      [&](const KindRouting& r) { return r.kind == e.kind; });
    ASSERT_NE(routing, std::end(kKindRouting));

    std::vector<Bytes> acks;
    // A new link for each entry keeps request ids already seen and requests still pending from
    // carrying over to the next. The pending HomeAll request goes through the same writer, so only
    // frames with the Ack command id, found at offset 5, are kept.
    ProtocolLink link{1, [&](const uint8_t* bytes, size_t len) {
                        if (loadLe16(bytes + 5) == command::Ack) {
                          acks.emplace_back(bytes, bytes + len);
                        }
                        return true;
                      }};
    std::vector<uint32_t> handled;
    link.registerHandler(e.command_id, [&](uint16_t, uint32_t request_id, const uint8_t*, size_t) {
      handled.push_back(request_id);
    });
    bool completed = false;
    Bytes request(5);
    storeLe32(request.data(), kRequestId);
    // The entry's own command id is given as the awaited response, whatever its kind. A message
    // that is not a Response must therefore leave the request pending even though command id and
    // request id both match. The ten second timeout keeps it from expiring during the test.
    link.requests().submit(
        kRequestId, command::HomeAll, e.command_id, request.data(), request.size(),
        [&](const uint8_t*, size_t) { completed = true; }, [](SessionError) {},
        std::chrono::seconds(10), 0, std::chrono::steady_clock::now());
    link.poll();

    Bytes payload(e.payload_size, 0x5A);
    // Payloads under four bytes have no room for an id and stay filled with 0x5A.
    if (payload.size() >= 4) storeLe32(payload.data(), kRequestId);
    link.receiveRing().push(frameOf(e.command_id, payload));
    link.poll();

    EXPECT_EQ(acks.size(), routing->acknowledged ? 1u : 0u);
    if (routing->handled) {
      ASSERT_EQ(handled.size(), 1u);
      // A streamed message reports 0 even though the pending id was written into its first four
      // bytes, which shows that those bytes are not taken for an id.
      EXPECT_EQ(handled[0], routing->acknowledged ? kRequestId : 0u);
    } else {
      EXPECT_TRUE(handled.empty());
    }
    EXPECT_EQ(completed, routing->completes_request);
    EXPECT_EQ(link.requests().pendingCount(), routing->completes_request ? 0u : 1u);
  }
}

TEST_F(ProtocolLinkTest, RegisteringAgainReplacesTheHandler) {
  int first = 0;
  int second = 0;
  link.registerHandler(command::GripperStatus,
                       [&](uint16_t, uint32_t, const uint8_t*, size_t) { ++first; });
  link.registerHandler(command::GripperStatus,
                       [&](uint16_t, uint32_t, const uint8_t*, size_t) { ++second; });
  receive(frameOf(command::GripperStatus, Bytes(20)));
  link.poll();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(ProtocolLinkTest, RequestGoesOutAndItsResponseCompletesIt) {
  Bytes answer;
  // The payload vector is a temporary that is gone once this statement ends, while the frame is
  // written in a later poll, so submit() cannot merely keep the pointer.
  link.requests().submit(
      7, command::HomeAll, command::HomeAllResponse, Bytes{7, 0, 0, 0, 0}.data(), 5,
      [&](const uint8_t* payload, size_t len) { answer.assign(payload, payload + len); },
      [](SessionError) { FAIL(); }, std::chrono::seconds(10), 3, std::chrono::steady_clock::now());
  link.poll();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], frameOf(command::HomeAll, {7, 0, 0, 0, 0}, 0));

  receive(frameOf(command::HomeAllResponse, {7, 0, 0, 0, 9}));
  link.poll();
  // The callback gets the whole payload, request id included; the closing 9 tells the answer from
  // the request's own bytes.
  EXPECT_EQ(answer, (Bytes{7, 0, 0, 0, 9}));
  EXPECT_EQ(link.requests().pendingCount(), 0u);
}

// On a clock of the test's own, far from the steady clock's present.
TEST_F(ProtocolLinkTest, AckReArmsTheAttemptFromTheTimeOfThePollThatReceivesIt) {
  using namespace std::chrono_literals;
  const auto start = ProtocolLink::Clock::time_point{} + 1000s;
  // A 100 ms attempt with one resend allowed.
  link.requests().submit(
      7, command::HomeAll, command::HomeAllResponse, Bytes{7, 0, 0, 0, 0}.data(), 5, {},
      [](SessionError) {}, 100ms, 1, start);
  link.poll(start);
  ASSERT_EQ(written.size(), 1u);

  receive(frameOf(command::Ack, testing::ackPayload(7, command::HomeAll)));
  link.poll(start + 90ms);
  // The acknowledgement arrives at 90 ms and starts a new 100 ms wait, so the deadline moves from
  // 100 ms to 190 ms.
  EXPECT_EQ(link.nextDeadline(), start + 190ms);
  link.poll(start + 150ms);
  EXPECT_EQ(written.size(), 1u);  // not resent when the unacknowledged attempt would have ended
  link.poll(start + 190ms);
  EXPECT_EQ(written.size(), 2u);
}

// With one request on the wire at a time, the next one goes out in the very poll in which the
// first gives up: not a poll later, and not before the first's deadline.
TEST_F(ProtocolLinkTest, QueuedRequestGoesOutInThePollAtWhichTheOneInFlightExpires) {
  using namespace std::chrono_literals;
  const auto start = ProtocolLink::Clock::time_point{} + 1000s;
  int failures = 0;
  // Both are submitted before the first poll, so id 8 has to wait behind id 7. With no resends
  // allowed, each fails at the end of its first attempt.
  for (const uint8_t id : {7, 8}) {
    link.requests().submit(
        id, command::HomeAll, command::HomeAllResponse, Bytes{id, 0, 0, 0, 0}.data(), 5, {},
        [&failures](SessionError) { ++failures; }, 100ms, 0, start);
  }
  link.poll(start);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], frameOf(command::HomeAll, {7, 0, 0, 0, 0}, 0));

  // One nanosecond short of the deadline, and the next poll exactly on it: together they pin
  // expiry to now >= deadline.
  link.poll(start + 100ms - 1ns);
  EXPECT_EQ(written.size(), 1u) << "the first has not expired yet";
  EXPECT_EQ(failures, 0);

  link.poll(start + 100ms);
  EXPECT_EQ(failures, 1);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], frameOf(command::HomeAll, {8, 0, 0, 0, 0}, 1));
  // The second request's 100 ms run from the poll that sent it, not from its submission at start,
  // which would have expired it together with the first.
  EXPECT_EQ(link.nextDeadline(), start + 200ms);
}

TEST_F(ProtocolLinkTest, FailingWriterKeepsOfferingTheSameFrame) {
  recordCallsFor(command::Request620D);
  receive(frameOf(command::Request620D, {0x01, 0, 0, 0, 0}));
  receive(frameOf(command::Request620D, {0x02, 0, 0, 0, 0}));
  writer_succeeds = false;
  link.poll();
  link.poll();
  // The first poll queued both acknowledgements. A failed write leaves its frame in the queue, and
  // the second poll adds no copies.
  EXPECT_EQ(ProtocolLinkProbe::transmitQueue(link).size(), 2u);
  EXPECT_TRUE(written.empty());
  writer_succeeds = true;
  link.poll();
  // Once the writer takes frames again, the whole queue goes out in that poll, in order.
  ASSERT_EQ(written.size(), 2u);
  // Index 7 is the low byte of the acknowledged request id, which gives the order of the two
  // frames.
  EXPECT_EQ(written[0][7], 0x01);
  EXPECT_EQ(written[1][7], 0x02);
  EXPECT_EQ(ProtocolLinkProbe::transmitQueue(link).size(), 0u);
}

}  // namespace
}  // namespace tavrin::usb
