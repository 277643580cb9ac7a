#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tavrin::usb {

// The wire is little-endian and records are copied as bytes, so the host must be too.
static_assert(std::endian::native == std::endian::little, "little-endian host required");

inline uint16_t loadLe16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t loadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeLe16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, sizeof v);
}
inline void storeLe32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace tavrin::usb
