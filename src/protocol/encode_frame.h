#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::usb {

// Frames a catalogued message with `tx_sequence` as its sequence byte, then advances the
// counter. `out` must hold kMaxFrame bytes. Returns false, writing nothing and leaving the
// counter alone, when (command_id, size) is not a catalogue entry.
bool encodeFrame(uint8_t& tx_sequence, uint16_t command_id, const uint8_t* payload, size_t size,
                 uint8_t* out, size_t& out_len);

}  // namespace tavrin::usb
