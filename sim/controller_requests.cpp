/*
 * Keeps at most one controller request in flight, on the caller's clock. After start(), the owner
 * calls due() at nextDeadline() and sends what it returns; acknowledged() frees the slot, as does
 * the timeout of the last attempt.
 */
#include "sim/controller_requests.h"

#include <algorithm>

#include "protocol/byte_order.h"

namespace tavrin::sim {

ControllerRequests::ControllerRequests(std::optional<std::chrono::nanoseconds> period,
                                       uint32_t first_request_id, SimCounters& counters)
    : period_(period), counters_(counters), next_request_id_(first_request_id) {}

void ControllerRequests::start(std::chrono::nanoseconds now) {
  if (period_) next_request_at_ = now + *period_;
}

ControllerRequests::Payload ControllerRequests::payload() const {
  Payload bytes{};
  usb::storeLe32(bytes.data(), *outstanding_);
  return bytes;
}

std::optional<ControllerRequests::Payload> ControllerRequests::due(std::chrono::nanoseconds now) {
  // Unanswered, a request sent at 0 ms goes out again at 200 and 400 and is dropped at 600, where
  // the same call may start the next one.
  if (outstanding_ && now >= resend_at_) {
    if (attempts_ < kAttempts) {
      ++attempts_;
      resend_at_ = now + kAckTimeout;
      return payload();
    }
    SimCounters::add(counters_.controller_requests_unacknowledged);
    outstanding_.reset();
  }
  if (!outstanding_ && now >= next_request_at_) {
    // Due at 5 s with a 1 s period but called at 8 s, the next is set for 8 s, so missed periods
    // do not pile up.
    next_request_at_ = std::max(next_request_at_ + *period_, now);
    // 0 stands for "no request id" on this wire.
    if (next_request_id_ == 0) ++next_request_id_;
    outstanding_ = next_request_id_++;
    attempts_ = 1;
    resend_at_ = now + kAckTimeout;
    SimCounters::add(counters_.controller_requests_sent);
    return payload();
  }
  return std::nullopt;
}

void ControllerRequests::acknowledged(uint32_t request_id) {
  // A late Ack for a request already dropped matches nothing and is not counted.
  if (outstanding_ && *outstanding_ == request_id) {
    SimCounters::add(counters_.controller_requests_acknowledged);
    outstanding_.reset();
  }
}

std::chrono::nanoseconds ControllerRequests::nextDeadline() const {
  return outstanding_ ? resend_at_ : next_request_at_;
}

}  // namespace tavrin::sim
