#pragma once

#include <cstddef>

#include "protocol/receive_counters.h"
#include "protocol/tally.h"
#include "requests/request_counters.h"

namespace tavrin::usb {

// What the receive ring saw. Bumped by the serial port's I/O thread; any thread reads.
struct RingCounters {
  Tally bytes_received;  // every byte pushed, those of dropped chunks included
  Tally chunks_dropped;  // chunks the ring had no room for
};

// What became of the frames the output wrote or held. Bumped by the output's writer, one at a
// time: the worker, a streaming caller, or the thread that closes the device (what it still
// held is given up then); any thread reads.
struct OutputCounters {
  Tally frames_written;               // frames the device took whole
  Tally setpoints_superseded;         // held set-points replaced by a later one
  Tally setpoints_stale;              // set-points 50 ms old before taken, or held at the end
  Tally frames_lost_to_write_errors;  // frames, or their unwritten rest, a write error lost
  Tally emergency_stops_lost;         // lost to a write error, or still held at the end
};

// Every count one link keeps, in one place that can outlive the link: an owner that wants
// totals over successive connections passes the same counters to each new link and output.
struct LinkCounters {
  // The I/O thread's tallies sit on a cache line of their own, so that its stores and the
  // worker's do not keep taking the line from each other.
  static constexpr size_t kCacheLine = 64;

  ReceiveCounters receive;                    // worker
  RequestCounters requests;                   // worker
  alignas(kCacheLine) RingCounters ring;      // I/O thread
  alignas(kCacheLine) OutputCounters output;  // the output's writer
  Tally controller_requests_acked;            // worker: every copy is acknowledged
  Tally controller_request_duplicates;        // worker: copies acknowledged but not handled again
};

}  // namespace tavrin::usb
