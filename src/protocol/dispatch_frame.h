#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::usb {

class MessageSink;

struct PayloadPiece {
  const uint8_t* data = nullptr;
  size_t len = 0;
};

// Hands a validated frame's payload (first piece, then the wrapped-around second piece) to
// `sink` at exactly its catalogued size: cut when longer, zero-extended when shorter. Returns
// whether the command id is catalogued; an uncatalogued id delivers nothing.
bool dispatchFrame(uint16_t command_id, PayloadPiece first, PayloadPiece second,
                   MessageSink& sink);

}  // namespace tavrin::usb
