/*
 * Lets only catalogued pairs of id and size reach buildFrame.
 */
#include "protocol/encode_frame.h"

#include "protocol/catalogue.h"
#include "protocol/frame.h"

namespace tavrin::usb {

bool encodeFrame(uint8_t seq, uint16_t command_id, const uint8_t* payload, size_t size,
                 uint8_t* out, size_t& out_len) {
  const size_t catalogued = catalogueSize(command_id);
  // Without the zero test, an uncatalogued id with size 0 would compare equal and be framed.
  if (catalogued == 0 || catalogued != size) return false;
  out_len = buildFrame(seq, command_id, payload, size, out);
  return true;
}

}  // namespace tavrin::usb
