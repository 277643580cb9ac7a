#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "protocol/frame.h"
#include "requests/request_claim.h"
#include "tavrin/usb/session_error.h"

namespace tavrin::usb {

// One outstanding request. It owns its payload copy, kept for resends, and both callbacks:
// at most one of them is ever called, and the other is destroyed uncalled. Worker thread only,
// like the RequestTracker that stores it.
struct PendingRequest {
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxPayload = usb::kMaxPayload;  // the largest a frame carries

  uint32_t request_id = 0;  // also the key of the record in the pending table
  uint16_t command_id = 0;
  uint16_t response_command_id = 0;
  uint8_t payload[kMaxPayload] = {};
  size_t payload_len = 0;
  std::function<void(const uint8_t*, size_t)> on_response;
  std::function<void(SessionError)> on_error;
  Clock::duration timeout{};     // length of one attempt
  uint8_t max_retries = 0;       // resends allowed after the first transmission
  uint8_t retries = 0;           // resends done so far
  bool in_flight = false;        // taken for sending; never cleared
  Clock::time_point deadline{};  // end of the current attempt
  // Shared with the caller, who may withdraw the request; null when no caller can.
  std::shared_ptr<RequestClaim> claim;
};

}  // namespace tavrin::usb
