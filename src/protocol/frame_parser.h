#pragma once

#include <cstdint>

namespace tavrin::usb {

class FrameBuffer;
class MessageSink;

enum class ParseResult : uint8_t {
  Frame = 0,       // a valid frame was at the front; dispatched (if catalogued) and consumed
  Invalid = 1,     // the front cannot start a valid frame; nothing consumed
  Incomplete = 2,  // more bytes are needed to decide; nothing consumed
};

// Validates the candidate frame at the front of `buffer`, whose first byte is the start byte,
// and hands a valid frame's payload to `sink`.
ParseResult parseFrame(FrameBuffer& buffer, MessageSink& sink);

}  // namespace tavrin::usb
