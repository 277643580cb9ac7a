/*
 * Builds each frame in a stack buffer, stamped with the current sequence number, then hands it to
 * the queue, which copies it.
 */
#include "link/link_framer.h"

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/encode_frame.h"
#include "protocol/frame.h"

namespace tavrin::usb {

bool LinkFramer::queueRequest(uint16_t command_id, const uint8_t* payload, size_t len) {
  uint8_t frame[kMaxFrame];
  size_t length = 0;
  if (!encodeFrame(tx_sequence, command_id, payload, len, frame, length)) return false;
  if (!tx.enqueueRequest(frame, length)) return false;
  // Reached only once the frame is queued, so a refused request leaves its number to the next one.
  ++tx_sequence;
  return true;
}

void LinkFramer::queueAck(uint32_t request_id, uint16_t command_id) {
  // Bytes 0-3 hold the request id, 4-5 the command id, 6 the status.
  uint8_t payload[cataloguedSize(command::Ack)];
  storeLe32(payload, request_id);
  storeLe16(payload + 4, command_id);
  payload[6] = 0;  // status: accepted
  uint8_t frame[kMaxFrame];
  size_t length = 0;
  encodeFrame(tx_sequence, command::Ack, payload, sizeof payload, frame, length);
  tx.enqueueAck(frame, length);
  ++tx_sequence;
}

}  // namespace tavrin::usb
