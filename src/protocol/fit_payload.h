#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/frame.h"

namespace tavrin::usb {

// A valid frame's payload (`first`, then `second`, the part that wrapped around the end of the
// receive buffer) at exactly the catalogued size of `command_id`: cut when longer, zero-extended
// when shorter. It points into `first` when that holds the whole size and nothing wrapped, and
// into `scratch`, where the payload is assembled, otherwise. Empty when the id is not catalogued.
std::span<const uint8_t> fitPayload(uint16_t command_id, std::span<const uint8_t> first,
                                    std::span<const uint8_t> second,
                                    std::span<uint8_t, kMaxPayload> scratch);

}  // namespace tavrin::usb
