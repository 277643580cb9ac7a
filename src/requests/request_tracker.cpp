/*
 * Moves each request through two structures: submit stores a record in the pending map and appends
 * its id to send_queue, and sendPhase takes ids from the front and marks their records in flight.
 * From then on expireAndResend and onAck move the record's deadline, until a response, a final
 * time-out or failAll removes it. in_flight_count has to equal the number of stored records marked
 * in flight, so code that drops such a record gives its slot back. Ids may stay in send_queue
 * after their record is gone, and readers of the queue look each one up in the map. Callbacks are
 * moved out of a record before it is erased.
 */
#include "requests/request_tracker.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "requests/saturating_time.h"

namespace tavrin::usb {
namespace {

// The first four bytes are the request id, little-endian. onAck checks this size before it reads
// them.
constexpr size_t kAckPayloadSize = 7;

// What a resend needs, copied out of the record so that error callbacks, which run before the
// resends are queued, may change the table freely.
struct Resend {
  uint32_t request_id = 0;
  uint8_t attempt = 0;
  uint16_t command_id = 0;
  uint8_t payload[PendingRequest::kMaxPayload] = {};
  size_t payload_len = 0;
};

}  // namespace

// A limit of 0 is raised to 1, because with 0 the loop in sendPhase would never take a request.
RequestTracker::RequestTracker(size_t max_in_flight)
    : max_in_flight(std::max<size_t>(max_in_flight, 1)), counts(&own_counts) {}

RequestTracker::RequestTracker(size_t max_in_flight, RequestCounters& counters)
    : max_in_flight(std::max<size_t>(max_in_flight, 1)), counts(&counters) {}

void RequestTracker::submit(uint32_t request_id, uint16_t command_id, uint16_t response_command_id,
                            const uint8_t* payload, size_t payload_len,
                            ResponseCallback on_response, ErrorCallback on_error,
                            Clock::duration timeout, uint8_t max_retries, Clock::time_point now,
                            std::shared_ptr<RequestClaim> claim) {
  // For a new id this creates a blank record, so the steps below serve new and replaced ids alike.
  PendingRequest& record = pending[request_id];
  // A replaced record's callbacks die uncalled, but only at the end of this function, once
  // the table is consistent again.
  ResponseCallback replaced_response = std::move(record.on_response);
  ErrorCallback replaced_error = std::move(record.on_error);
  // The old record's slot goes back here; the new one takes a slot of its own when sendPhase
  // reaches it.
  if (record.in_flight) releaseInFlight();

  record = PendingRequest{};
  record.request_id = request_id;
  record.command_id = command_id;
  record.response_command_id = response_command_id;
  // A null payload counts as empty, whatever length came with it.
  record.payload_len = payload == nullptr ? 0 : std::min(payload_len, PendingRequest::kMaxPayload);
  if (record.payload_len > 0) std::memcpy(record.payload, payload, record.payload_len);
  record.on_response = std::move(on_response);
  record.on_error = std::move(on_error);
  record.timeout = timeout;
  record.max_retries = max_retries;
  // Not looked at while the request is queued: the time-out scan skips records that are not in
  // flight, and sendPhase sets the deadline afresh.
  record.deadline = deadlineAfter(now, timeout);
  record.claim = std::move(claim);
  send_queue.push_back(request_id);
}

void RequestTracker::sendPhase(RequestOutput& output, Clock::time_point now) {
  while (in_flight_count < max_in_flight && !send_queue.empty()) {
    const uint32_t request_id = send_queue.front();
    send_queue.pop_front();
    const auto it = pending.find(request_id);
    if (it == pending.end()) continue;  // completed while still queued
    PendingRequest& record = it->second;
    // Only a replaced record leaves its id queued twice; it must not be counted twice.
    if (record.in_flight) continue;
    if (record.claim && !record.claim->claimForSending()) {
      // Its caller has been told it failed: it must not go out now. The table is not being
      // walked, so the callback may submit.
      ErrorCallback on_error = std::move(record.on_error);
      // The record never became in flight, so there is no slot to give back.
      pending.erase(it);
      if (on_error) on_error(SessionError::Timeout);
      continue;
    }
    record.in_flight = true;
    // The time-out runs from here, so time spent waiting in the queue does not use it up.
    record.deadline = deadlineAfter(now, record.timeout);
    ++in_flight_count;
    counts->sent.add();
    if (attempt_sink) attempt_sink(request_id, 1, now);
    if (!output.queueRequest(record.command_id, record.payload, record.payload_len)) return;
  }
}

// Works in three steps: the walk re-arms or removes expired records, then the failures are
// reported, then the resends are queued. With max_retries 2, sendPhase makes attempt 1, this makes
// attempts 2 and 3, and the request fails when attempt 3 expires.
void RequestTracker::expireAndResend(RequestOutput& output, Clock::time_point now) {
  std::vector<Resend> resends;
  std::vector<ErrorCallback> failures;
  // erase() hands back the entry to visit next in both map kinds, and nothing is inserted
  // during the walk, so every record is visited exactly once.
  for (auto it = pending.begin(); it != pending.end();) {
    PendingRequest& record = it->second;
    // A deadline equal to now has already expired.
    if (!record.in_flight || now < record.deadline) {
      ++it;
      continue;
    }
    const bool withdrawn = record.claim && record.claim->withdrawn();
    if (record.retries < record.max_retries && !withdrawn) {
      ++record.retries;
      record.deadline = deadlineAfter(now, record.timeout);
      Resend& resend = resends.emplace_back();
      resend.request_id = record.request_id;
      // retries was raised just above, so the first resend has retries 1 and is reported as
      // attempt 2.
      resend.attempt = static_cast<uint8_t>(record.retries + 1);
      resend.command_id = record.command_id;
      std::memcpy(resend.payload, record.payload, record.payload_len);
      resend.payload_len = record.payload_len;
      ++it;
    } else {
      releaseInFlight();
      failures.push_back(std::move(record.on_error));
      it = pending.erase(it);
    }
  }

  // Empty callbacks were collected too, so the size is the number of failed requests, withdrawn
  // ones included.
  if (!failures.empty()) counts->timed_out.add(failures.size());
  for (ErrorCallback& on_error : failures) {
    if (on_error) on_error(SessionError::Timeout);
  }

  if (!resends.empty()) counts->resends.add(resends.size());
  for (const Resend& resend : resends) {
    if (attempt_sink) attempt_sink(resend.request_id, resend.attempt, now);
    output.queueRequest(resend.command_id, resend.payload, resend.payload_len);
  }
}

void RequestTracker::onAck(const uint8_t* payload, size_t len, Clock::time_point now) {
  if (len != kAckPayloadSize) return;
  counts->acks.add();
  const auto it = pending.find(loadLe32(payload));
  if (it == pending.end() || !it->second.in_flight) return;
  // A full time-out starts again: with 500 ms, an acknowledgement 300 ms after sending moves the
  // end from 500 ms to 800 ms.
  it->second.deadline = deadlineAfter(now, it->second.timeout);
}

void RequestTracker::onResponse(uint16_t command_id, const uint8_t* payload, size_t len) {
  counts->responses.add();
  const uint32_t request_id = requestIdOf(command_id, payload, len);
  if (request_id == 0) return;
  const uint64_t key = RecentKeys::keyOf(command_id, request_id);
  if (recent_responses.contains(key)) return;
  // Recorded before the table lookup, so an id that matches no request is remembered as well.
  recent_responses.record(key);

  const auto it = pending.find(request_id);
  if (it == pending.end()) return;
  // Read before the erase below, which destroys the record.
  const bool expected = command_id == it->second.response_command_id;
  ResponseCallback on_response = std::move(it->second.on_response);
  // Destroyed uncalled when this function returns, after on_response has run.
  ErrorCallback on_error = std::move(it->second.on_error);
  // The request may still be queued and hold no slot. Its id then stays in send_queue until
  // sendPhase finds no record for it.
  if (it->second.in_flight) releaseInFlight();
  pending.erase(it);

  if (expected && on_response) on_response(payload, len);
}

// Uses a memory separate from recent_responses, so a request and a response with the same command
// and id do not hide each other.
bool RequestTracker::isDuplicateRequest(uint16_t command_id, uint32_t request_id) {
  const uint64_t key = RecentKeys::keyOf(command_id, request_id);
  if (recent_requests.contains(key)) return true;
  recent_requests.record(key);
  return false;
}

void RequestTracker::failAll(SessionError error) {
  std::vector<ErrorCallback> failures;
  failures.reserve(pending.size());
  for (auto& [id, record] : pending) failures.push_back(std::move(record.on_error));
  pending.clear();
  send_queue.clear();
  // Set directly, since no record is left. A callback below that submits therefore starts from an
  // empty tracker and its request is kept.
  in_flight_count = 0;
  for (ErrorCallback& on_error : failures) {
    if (on_error) on_error(error);
  }
}

bool RequestTracker::hasSendable() const {
  if (in_flight_count >= max_in_flight) return false;
  // A queue that is not empty proves nothing by itself, as its ids may belong to completed
  // requests or to ones already in flight.
  return std::any_of(send_queue.begin(), send_queue.end(), [this](uint32_t request_id) {
    const auto it = pending.find(request_id);
    return it != pending.end() && !it->second.in_flight;
  });
}

// Empty when nothing is in flight; queued requests do not count.
std::optional<RequestTracker::Clock::time_point> RequestTracker::nextDeadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [id, record] : pending) {
    if (record.in_flight && (!earliest || record.deadline < *earliest)) earliest = record.deadline;
  }
  return earliest;
}

void RequestTracker::releaseInFlight() {
  // The count is unsigned, so going below zero would wrap to a huge value and block sendPhase.
  if (in_flight_count > 0) --in_flight_count;
}

}  // namespace tavrin::usb
