/*
 * Lays out a frame front to back; each checksum covers bytes already stored, so the order of the
 * writes matters.
 */
#include "protocol/frame.h"

#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/crc.h"

namespace tavrin::usb {

size_t buildFrame(uint8_t seq, uint16_t command_id, const uint8_t* payload, size_t n,
                  uint8_t* out) {
  out[0] = kStartByte;
  storeLe16(out + 1, static_cast<uint16_t>(n));
  out[3] = seq;
  // Covers start byte, length and sequence; the command id is left to the frame CRC.
  out[4] = crc8(out, 4, 0xFF);
  storeLe16(out + 5, command_id);
  if (n > 0) std::memcpy(out + kHeaderSize, payload, n);
  storeLe16(out + kHeaderSize + n, crc16(out, kHeaderSize + n, 0xFFFF));
  return n + kFrameOverhead;
}

}  // namespace tavrin::usb
