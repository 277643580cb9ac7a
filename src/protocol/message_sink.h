#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::usb {

// Where the parser delivers each valid frame's payload, at exactly its catalogued size. The
// payload is valid only during the call. Passed down the receive path by the code that polls
// it, so the path from received bytes to their handler is visible at every call.
class MessageSink {
 public:
  virtual void onMessage(uint16_t command_id, const uint8_t* payload, size_t len) = 0;

 protected:
  ~MessageSink() = default;
};

}  // namespace tavrin::usb
