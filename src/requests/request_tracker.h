#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "requests/hash_map.h"
#include "requests/pending_request.h"
#include "requests/recent_keys.h"
#include "requests/request_counters.h"
#include "requests/request_output.h"
#include "tavrin/usb/session_error.h"

namespace tavrin::usb {

// Outstanding requests of one link: puts at most max_in_flight of them on the wire, resends an
// attempt that times out, matches responses by request id and reports each request's outcome
// through exactly one of its callbacks. Worker thread only: apart from construction and
// seed() by the link's owner before the link's first poll, every member is touched inside the
// link's poll and the tasks it runs, so there is no lock. Callbacks run on the worker too, never
// while the pending table is being walked, and each record is removed before its callback is
// called, so a callback may submit new requests.
class RequestTracker {
 public:
  using Clock = std::chrono::steady_clock;
  using ResponseCallback = std::function<void(const uint8_t* payload, size_t len)>;
  using ErrorCallback = std::function<void(SessionError)>;
  // Told of each attempt as it is taken for the wire: the request's id and the attempt's number
  // (1 for the first). Runs on the worker, inside the phase that takes it.
  using AttemptSink = std::function<void(uint32_t request_id, uint8_t attempt, Clock::time_point)>;

  // Counts into counters of its own.
  explicit RequestTracker(size_t max_in_flight);
  // Counts into `counters`, which must outlive the tracker.
  RequestTracker(size_t max_in_flight, RequestCounters& counters);
  RequestTracker(const RequestTracker&) = delete;
  RequestTracker& operator=(const RequestTracker&) = delete;

  // Id for the next request; ids count up by one and wrap at 2^32.
  uint32_t nextRequestId() const { return next_request_id; }
  uint32_t takeRequestId() { return next_request_id++; }
  void seed(uint32_t first_id) { next_request_id = first_id; }
  // Before the link's first poll, like seed().
  void reportAttemptsTo(AttemptSink sink) { attempt_sink = std::move(sink); }

  // Registers a request to be sent by a later sendPhase. A payload longer than
  // PendingRequest::kMaxPayload is cut. A record already stored under `request_id` is replaced
  // and its callbacks are destroyed uncalled. With `claim`, the request's caller may withdraw it.
  void submit(uint32_t request_id, uint16_t command_id, uint16_t response_command_id,
              const uint8_t* payload, size_t payload_len, ResponseCallback on_response,
              ErrorCallback on_error, Clock::duration timeout, uint8_t max_retries,
              Clock::time_point now, std::shared_ptr<RequestClaim> claim = nullptr);

  // Takes queued requests for sending while fewer than max_in_flight are in flight. A request
  // is in flight from the moment it is taken, even when `output` refuses it; that ends the
  // phase and the time-out scan transmits it later as a resend. One its caller withdrew first
  // leaves unsent, failing with Timeout.
  void sendPhase(RequestOutput& output, Clock::time_point now);

  // Time-out scan and resend queueing: expired attempts are resent while retries remain and the
  // caller has not withdrawn the request, and fail with Timeout otherwise. Error callbacks run
  // after the walk, before the resends are queued; a resend that `output` refuses is lost, its
  // attempt already re-armed.
  void expireAndResend(RequestOutput& output, Clock::time_point now);

  // An Ack payload: re-arms the attempt of the in-flight request it names without using a
  // retry. Anything but a 7-byte payload is ignored.
  void onAck(const uint8_t* payload, size_t len, Clock::time_point now);

  // A frame routed as a response. Completes the request whose id it carries; on_response runs
  // only when `command_id` is the one the request expects. Frames without a request id,
  // repeats of a response already processed and ids matching no request are dropped.
  void onResponse(uint16_t command_id, const uint8_t* payload, size_t len);

  // For a request originated by the controller: true when the same (command id, request id)
  // is among the last RecentKeys::kSlots seen; otherwise remembers it and returns false.
  bool isDuplicateRequest(uint16_t command_id, uint32_t request_id);

  // Every stored request, in flight or queued, fails with `error` and leaves the tracker: the
  // connection it was meant for is gone. Callbacks run after the table is emptied.
  void failAll(SessionError error);

  // The end of the earliest attempt in flight: when expireAndResend next has work, if nothing
  // else happens before.
  std::optional<Clock::time_point> nextDeadline() const;

  // Whether sendPhase would put a request on the wire now: a slot is free and a request waits.
  bool hasSendable() const;

  size_t pendingCount() const { return pending.size(); }
  size_t inFlightCount() const { return in_flight_count; }
  // Any thread.
  const RequestCounters& counters() const { return *counts; }

 private:
  void releaseInFlight();

  const size_t max_in_flight;                 // any thread: never changes
  uint32_t next_request_id = 0;               // worker
  size_t in_flight_count = 0;                 // worker: in-flight records still stored
  HashMap<uint32_t, PendingRequest> pending;  // worker
  std::deque<uint32_t> send_queue;  // worker: submitted ids not yet taken for sending, oldest first
  RecentKeys recent_responses;      // worker
  RecentKeys recent_requests;       // worker
  AttemptSink attempt_sink;         // worker, once set
  RequestCounters own_counts;       // used unless counters are passed in
  RequestCounters* const counts;    // worker writes; set once by the constructor
};

}  // namespace tavrin::usb
