#pragma once

#include <cstddef>
#include <cstdint>

#include "link/tx_queue.h"
#include "requests/request_output.h"

namespace tavrin::usb {

// Frames every message the link originates (requests for the tracker, acknowledgements for
// routing) with the link's sequence counter, which it alone owns, and queues the frame. The
// counter advances only for a frame that was queued. Worker thread only, like the queue.
class LinkFramer final : public RequestOutput {
 public:
  explicit LinkFramer(TxQueue& tx) : tx(tx) {}

  bool queueRequest(uint16_t command_id, const uint8_t* payload, size_t len) override;
  // Acknowledges a request of the controller's; never refused (see TxQueue::enqueueAck).
  void queueAck(uint32_t request_id, uint16_t command_id);

  // The sequence byte the next queued frame takes.
  uint8_t sequence() const { return tx_sequence; }

 private:
  TxQueue& tx;              // worker
  uint8_t tx_sequence = 0;  // worker: wraps at 256
};

}  // namespace tavrin::usb
