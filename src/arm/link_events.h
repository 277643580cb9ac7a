#pragma once

#include <chrono>
#include <cstdint>

#include "link/link_counters.h"
#include "recording/record_sink.h"

namespace tavrin::usb {

// Turns the rises of the link's counters into the recorder's events: checksum errors, resends,
// requests timed out, received chunks dropped and frames lost to write errors. The counters are
// bumped in the layers below, which know nothing of the recorder; the worker samples them after
// each poll, so an event is as late as one worker cycle. Owned by the worker.
class LinkEvents {
 public:
  // Records an event for each counter that rose since the last call (only while the recorder
  // is on: the first call after it starts reports what rose while it was off too, which is
  // never more than one cycle's, as the worker keeps sampling).
  void sample(const LinkCounters& counters, RecordSink& records,
              std::chrono::steady_clock::time_point now);

 private:
  uint64_t crc_errors = 0;    // worker
  uint64_t resends = 0;       // worker
  uint64_t timed_out = 0;     // worker
  uint64_t rx_overflows = 0;  // worker
  uint64_t write_errors = 0;  // worker
};

}  // namespace tavrin::usb
