#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "link/link_counters.h"
#include "link/link_framer.h"
#include "link/rx_ring.h"
#include "link/tx_queue.h"
#include "protocol/frame_buffer.h"
#include "requests/hash_map.h"
#include "requests/request_tracker.h"

namespace tavrin::usb {

using MessageHandler = std::function<void(uint16_t command_id, uint32_t request_id,
                                          const uint8_t* payload, size_t len)>;

// Everything the protocol needs on the host side for one connection. Its owner builds it with
// the writer its queued frames go out through, and installs the handlers before the first
// poll(), on the worker thread or before the worker starts; from then on every member belongs to
// the worker thread (touched only inside poll() and the tasks and callbacks it runs), except the
// push() side of rx, which belongs to the serial port's I/O thread.
class ProtocolLink {
 public:
  using Writer = std::function<bool(const uint8_t*, size_t)>;

  // Writes its queued frames through `writer`, which poll() calls on its thread and which takes
  // a frame (true) or leaves it at the head of its queue (false). Counts into counters of its own.
  ProtocolLink(size_t max_in_flight, Writer writer);
  // Counts into `counters`, which must outlive the link; its owner may pass the same counters
  // to the next link, for totals over many connections.
  ProtocolLink(size_t max_in_flight, LinkCounters& counters, Writer writer);
  ProtocolLink(const ProtocolLink&) = delete;
  ProtocolLink& operator=(const ProtocolLink&) = delete;

  // Before the first poll().
  void registerHandler(uint16_t command_id, MessageHandler handler);

  using Clock = RequestTracker::Clock;

  // One pass of protocol work at time `now`: parse what arrived, expire and send requests, then
  // write queued frames for as long as the writer takes them. No request that could go out is
  // left queued.
  void poll(Clock::time_point now);
  void poll() { poll(Clock::now()); }

  // When poll() next has work of its own (a request attempt ending), if nothing arrives first.
  std::optional<Clock::time_point> nextDeadline() const { return tracker.nextDeadline(); }

  RequestTracker& requests() { return tracker; }
  const RequestTracker& requests() const { return tracker; }
  // The I/O thread pushes into it; see RxRing for which side may call what.
  RxRing& receiveRing() { return rx; }
  const RxRing& receiveRing() const { return rx; }
  // Any thread.
  const LinkCounters& counters() const { return *counts; }

 private:
  friend struct ProtocolLinkProbe;  // tests read the queue and the sequence counter

  class PollSink;  // the parser's sink for one poll

  // Inbound routing of one valid frame's payload, at its catalogued length, received by the poll
  // at `now`.
  void route(uint16_t command_id, const uint8_t* payload, size_t len, Clock::time_point now);
  void dispatchToHandler(uint16_t command_id, uint32_t request_id, const uint8_t* payload,
                         size_t len);

  // Declared in the order the link is composed; every member is the worker's except rx.
  LinkCounters own_counts;                     // used unless counters are passed in
  LinkCounters* const counts;                  // set once by the constructor; see LinkCounters
  RequestTracker tracker;                      // worker
  FrameBuffer frame_buffer;                    // worker
  RxRing rx;                                   // push(): I/O thread; drain(): worker
  TxQueue tx;                                  // worker
  LinkFramer framer{tx};                       // worker: owns the sequence counter
  const Writer writer;                         // worker; set once by the constructor
  HashMap<uint16_t, MessageHandler> handlers;  // worker, once registered
};

}  // namespace tavrin::usb
