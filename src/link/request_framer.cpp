/*
 * Encodes a request into a stack buffer and appends it to the queue, asking for room first so a
 * refusal costs no encoding.
 */
#include "link/request_framer.h"

#include "protocol/encode_frame.h"
#include "protocol/frame.h"

namespace tavrin::usb {

bool RequestFramer::queueRequest(uint16_t command_id, const uint8_t* payload, size_t len) {
  if (!tx.hasRoom()) return false;
  uint8_t frame[kMaxFrame];
  size_t length = 0;
  if (!encodeFrame(tx_sequence, command_id, payload, len, frame, length)) return false;
  tx.append(frame, length);
  return true;
}

}  // namespace tavrin::usb
