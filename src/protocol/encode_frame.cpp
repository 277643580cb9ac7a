#include "protocol/encode_frame.h"

#include "protocol/catalogue.h"
#include "protocol/frame.h"

namespace tavrin::usb {

bool encodeFrame(uint8_t& tx_sequence, uint16_t command_id, const uint8_t* payload, size_t size,
                 uint8_t* out, size_t& out_len) {
  const size_t catalogued = catalogueSize(command_id);
  if (catalogued == 0 || catalogued != size) return false;
  out_len = buildFrame(tx_sequence, command_id, payload, size, out);
  ++tx_sequence;  // wraps at 256
  return true;
}

}  // namespace tavrin::usb
