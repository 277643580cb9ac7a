#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::usb {

// Header check: reflected polynomial 0x31 (0x8C), no final XOR. Callers pass 0xFF.
uint8_t crc8(const uint8_t* data, size_t len, uint8_t init);

// Frame check, CRC-16/MCRF4XX: reflected 0x1021 (0x8408), no final XOR. The initial
// value is loaded unchanged, so a result can be passed back in to continue over more data.
uint16_t crc16(const uint8_t* data, size_t len, uint16_t init);

}  // namespace tavrin::usb
