#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::usb {

// Where the request tracker hands the request messages it wants on the wire. The link
// implements it: it frames each message with its own sequence counter and queues the frame.
class RequestOutput {
 public:
  // Queues one request message. False when it cannot be queued now (no room, or not a
  // catalogued message of this size); the attempt's time-out then takes over.
  virtual bool queueRequest(uint16_t command_id, const uint8_t* payload, size_t len) = 0;

 protected:
  ~RequestOutput() = default;
};

}  // namespace tavrin::usb
