/*
 * Computes both checksums one byte at a time, with a single lookup per byte in tables built at
 * compile time.
 */
#include "protocol/crc.h"

#include <array>

namespace tavrin::usb {
namespace {

template <typename T, T kReflectedPoly>
constexpr std::array<T, 256> makeTable() {
  std::array<T, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    // An entry is its index after eight shifts: in the CRC-8 table, 0x80 reaches 1 in seven and
    // the eighth leaves 0x8C.
    T reg = static_cast<T>(i);
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 1) ? static_cast<T>((reg >> 1) ^ kReflectedPoly) : static_cast<T>(reg >> 1);
    }
    table[i] = reg;
  }
  return table;
}

constexpr auto kCrc8Table = makeTable<uint8_t, 0x8C>();
constexpr auto kCrc16Table = makeTable<uint16_t, 0x8408>();

}  // namespace

uint8_t crc8(const uint8_t* data, size_t len, uint8_t init) {
  uint8_t reg = init;
  for (size_t i = 0; i < len; ++i) reg = kCrc8Table[reg ^ data[i]];
  return reg;
}

uint16_t crc16(const uint8_t* data, size_t len, uint16_t init) {
  uint16_t reg = init;
  for (size_t i = 0; i < len; ++i) {
    // The low byte picks the entry; the high byte moves down.
    reg = static_cast<uint16_t>((reg >> 8) ^ kCrc16Table[(reg ^ data[i]) & 0xFF]);
  }
  return reg;
}

}  // namespace tavrin::usb
