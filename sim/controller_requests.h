#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "sim/sim_counters.h"

namespace tavrin::sim {

// Requests the controller makes of the host on its own (Request620D), one at a time: each is
// resent until the host acknowledges it or the attempts run out. Plain data: the owner
// decides the thread; counters go to `counters`.
class ControllerRequests {
 public:
  static constexpr std::chrono::milliseconds kAckTimeout{200};
  static constexpr int kAttempts = 3;
  using Payload = std::array<uint8_t, 5>;

  // No requests at all when `period` is empty.
  ControllerRequests(std::optional<std::chrono::nanoseconds> period, uint32_t first_request_id,
                     SimCounters& counters);

  // Starts the schedule: the first request goes out one period after `now`.
  void start(std::chrono::nanoseconds now);
  // The payload to send at `now`: a new request or a resend; nothing when none is due.
  std::optional<Payload> due(std::chrono::nanoseconds now);
  // An Ack from the host for `request_id`.
  void acknowledged(uint32_t request_id);
  // When due() next has something to do; max() when never.
  std::chrono::nanoseconds nextDeadline() const;

 private:
  Payload payload() const;

  std::optional<std::chrono::nanoseconds> period_;                              // owner thread
  SimCounters& counters_;                                                       // owner thread
  uint32_t next_request_id_;                                                    // owner thread
  std::chrono::nanoseconds next_request_at_ = std::chrono::nanoseconds::max();  // owner thread
  std::optional<uint32_t> outstanding_;                                         // owner thread
  int attempts_ = 0;                                                            // owner thread
  std::chrono::nanoseconds resend_at_{0};                                       // owner thread
};

}  // namespace tavrin::sim
