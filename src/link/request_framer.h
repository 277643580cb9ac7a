#pragma once

#include <cstddef>
#include <cstdint>

#include "link/tx_queue.h"
#include "requests/request_output.h"

namespace tavrin::usb {

// The tracker's output on a link: frames each request message with the link's sequence
// counter and queues it behind the frames already waiting. Worker thread only, like the
// queue and the counter it refers to.
class RequestFramer final : public RequestOutput {
 public:
  RequestFramer(TxQueue& tx, uint8_t& tx_sequence) : tx(tx), tx_sequence(tx_sequence) {}

  // Makes room first (which may evict a telemetry-class frame), so the sequence byte only
  // advances for a frame that is queued.
  bool queueRequest(uint16_t command_id, const uint8_t* payload, size_t len) override;

 private:
  TxQueue& tx;           // worker
  uint8_t& tx_sequence;  // worker
};

}  // namespace tavrin::usb
