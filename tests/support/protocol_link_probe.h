#pragma once

#include <cstdint>

#include "link/protocol_link.h"

namespace tavrin::usb {

// The parts of a link that only its tests look at.
struct ProtocolLinkProbe {
  static const TxQueue& transmitQueue(const ProtocolLink& link) { return link.tx; }
  static uint8_t txSequence(const ProtocolLink& link) { return link.framer.sequence(); }
};

}  // namespace tavrin::usb
