#include "link/protocol_link.h"

#include <utility>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/frame.h"
#include "protocol/message_sink.h"

namespace tavrin::usb {

// The parser's sink for one poll: routes every frame the poll parses at the poll's time.
class ProtocolLink::PollSink final : public MessageSink {
 public:
  PollSink(ProtocolLink& link, Clock::time_point now) : link(link), now(now) {}
  void onMessage(uint16_t command_id, const uint8_t* payload, size_t len) override {
    link.route(command_id, payload, len, now);
  }

 private:
  ProtocolLink& link;           // worker
  const Clock::time_point now;  // worker
};

ProtocolLink::ProtocolLink(size_t max_in_flight, Writer writer)
    : ProtocolLink(max_in_flight, own_counts, std::move(writer)) {}

ProtocolLink::ProtocolLink(size_t max_in_flight, LinkCounters& counters, Writer writer)
    : counts(&counters),
      tracker(max_in_flight, counters.requests),
      frame_buffer(counters.receive),
      rx(counters.ring),
      writer(std::move(writer)) {}

void ProtocolLink::registerHandler(uint16_t command_id, MessageHandler handler) {
  handlers[command_id] = std::move(handler);
}

void ProtocolLink::poll(Clock::time_point now) {
  PollSink sink(*this, now);
  rx.drain(frame_buffer, sink);
  // Expiry first: a request that gives up frees its slot for the next queued one, which must go
  // out in this poll, not whenever something else wakes the worker.
  tracker.expireAndResend(framer, now);
  tracker.sendPhase(framer, now);
  while (tx.flushOne(writer)) {
  }
}

void ProtocolLink::route(uint16_t command_id, const uint8_t* payload, size_t len,
                         Clock::time_point now) {
  switch (messageKind(command_id)) {
    case MessageKind::Acknowledgement:
      tracker.onAck(payload, len, now);
      return;
    case MessageKind::Response:
      tracker.onResponse(command_id, payload, len);
      return;
    case MessageKind::Telemetry:
    case MessageKind::StreamedCommand:
      dispatchToHandler(command_id, 0, payload, len);
      return;
    case MessageKind::Request:
    case MessageKind::ControllerRequest: {
      // Received, any request comes from the controller: acknowledge every copy, handle only
      // the first. One without a request id is dropped.
      const uint32_t request_id = requestIdOf(command_id, payload, len);
      if (request_id == 0) return;
      const bool duplicate = tracker.isDuplicateRequest(command_id, request_id);
      framer.queueAck(request_id, command_id);
      counts->controller_requests_acked.add();
      if (duplicate) counts->controller_request_duplicates.add();
      if (!duplicate) dispatchToHandler(command_id, request_id, payload, len);
      return;
    }
    case MessageKind::UnreadTelemetry:
    case MessageKind::Unknown:
      return;
  }
}

void ProtocolLink::dispatchToHandler(uint16_t command_id, uint32_t request_id,
                                     const uint8_t* payload, size_t len) {
  const auto it = handlers.find(command_id);
  if (it != handlers.end() && it->second) it->second(command_id, request_id, payload, len);
}

}  // namespace tavrin::usb
