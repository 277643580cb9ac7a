#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "recording/record_layouts.h"

namespace tavrin::usb {

// The record of a streamed command from its payload, as the slot holds it or as its frame
// carries it: its type and fields, with `host_ns` and `fate`. Empty for any other message, or a
// payload shorter than its message's.
std::optional<CommandRecord> commandRecordOf(uint16_t command_id, const uint8_t* payload,
                                             size_t len, CommandFate fate, int64_t host_ns);

}  // namespace tavrin::usb
