/*
 * Sizes a payload to its catalogue entry and calls the sink before returning, with the caller's
 * own bytes when one piece suffices and a stack copy otherwise.
 */
#include "protocol/dispatch_frame.h"

#include <algorithm>
#include <cstring>

#include "protocol/catalogue.h"
#include "protocol/frame.h"
#include "protocol/message_sink.h"

namespace tavrin::usb {

bool dispatchFrame(uint16_t command_id, PayloadPiece first, PayloadPiece second,
                   MessageSink& sink) {
  const size_t size = catalogueSize(command_id);
  if (size == 0) return false;

  if (second.len == 0 && first.len >= size) {
    sink.onMessage(command_id, first.data, size);
    return true;
  }
  // Gone once this call returns, so the pointer given to the sink must not be kept.
  uint8_t scratch[kMaxPayload];
  std::memset(scratch, 0, size);
  const size_t from_first = std::min(first.len, size);
  if (from_first > 0) std::memcpy(scratch, first.data, from_first);
  // Pieces of 4 and 3 bytes for a 5-byte message contribute 4 and 1.
  const size_t from_second = std::min(second.len, size - from_first);
  if (from_second > 0) std::memcpy(scratch + from_first, second.data, from_second);
  sink.onMessage(command_id, scratch, size);
  return true;
}

}  // namespace tavrin::usb
