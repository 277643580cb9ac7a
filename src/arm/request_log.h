#pragma once

#include <chrono>
#include <cstdint>

#include "recording/record_layouts.h"
#include "requests/hash_map.h"
#include "tavrin/usb/request_result.h"

namespace tavrin::usb {

// The record of a request settled at `now` that never went out.
RequestRecord unsentRequestRecord(uint32_t request_id, uint16_t command_id,
                                  const RequestResult& result,
                                  std::chrono::steady_clock::time_point now);

// The service requests under way, for the recorder: when each was submitted and first sent and
// how many attempts it took, until its outcome makes it a finished RequestRecord. Owned by the
// worker: the tracker's attempt reports and the requests' callbacks all run there.
class RequestLog {
 public:
  using Clock = std::chrono::steady_clock;

  void submitted(uint32_t request_id, uint16_t command_id, Clock::time_point now);
  void attempted(uint32_t request_id, uint8_t attempt, Clock::time_point now);
  // The request's record, leaving the log; for an id the log does not hold, a record of a
  // request that never went out.
  RequestRecord settled(uint32_t request_id, uint16_t command_id, const RequestResult& result,
                        Clock::time_point now);
  // A new connection's tracker starts afresh: requests of the old one that never settled go.
  void clear() { under_way.clear(); }

 private:
  struct Trace {
    uint16_t command_id = 0;
    int64_t submitted_ns = 0;
    int64_t first_sent_ns = 0;
    uint8_t attempts = 0;
  };

  HashMap<uint32_t, Trace> under_way;  // worker
};

}  // namespace tavrin::usb
