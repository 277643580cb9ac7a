#pragma once

#include "protocol/tally.h"

namespace tavrin::usb {

// What the frame buffer found in the received bytes. Bumped by the thread that scans; any
// thread reads. Owned by whoever wants the totals, which may outlive many buffers.
struct ReceiveCounters {
  Tally frames;            // valid frames, whatever their id
  Tally header_errors;     // frame starts whose header failed its CRC or named too long a payload
  Tally frame_crc_errors;  // frame starts with a sound header whose frame CRC failed
  Tally bytes_skipped;     // bytes passed over to find the next frame start
};

}  // namespace tavrin::usb
