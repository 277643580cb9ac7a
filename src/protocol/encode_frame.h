#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::usb {

// Frames a catalogued message with sequence byte `seq`. `out` must hold kMaxFrame bytes.
// Returns false, writing nothing, when (command_id, size) is not a catalogue entry. Whoever owns
// the sequence counter advances it once the frame is queued.
bool encodeFrame(uint8_t seq, uint16_t command_id, const uint8_t* payload, size_t size,
                 uint8_t* out, size_t& out_len);

}  // namespace tavrin::usb
