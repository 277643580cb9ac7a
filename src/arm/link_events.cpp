/*
 * Turns the difference between two samples of running totals into one event per kind, whose value
 * is the size of the rise, however many errors it covers.
 */
#include "arm/link_events.h"

namespace tavrin::usb {
namespace {

// Records the rise of `count` over `seen` as an event of `kind`, and remembers the new value.
void rise(uint64_t count, uint64_t& seen, EventKind kind, RecordSink& records,
          std::chrono::steady_clock::time_point now) {
  if (count == seen) return;
  if (records.active()) records.event(kind, static_cast<int64_t>(count - seen), now);
  // Moved forward even while nothing is recorded, so old rises don't pile up into one large event
  // later.
  seen = count;
}

}  // namespace

void LinkEvents::sample(const LinkCounters& counters, RecordSink& records,
                        std::chrono::steady_clock::time_point now) {
  // Both checksum counts share one event: 2 new header errors and 1 new frame error give a single
  // CrcError of 3.
  rise(counters.receive.header_errors.read() + counters.receive.frame_crc_errors.read(), crc_errors,
       EventKind::CrcError, records, now);
  rise(counters.requests.resends.read(), resends, EventKind::Resend, records, now);
  rise(counters.requests.timed_out.read(), timed_out, EventKind::Timeout, records, now);
  rise(counters.ring.chunks_dropped.read(), rx_overflows, EventKind::RxOverflow, records, now);
  rise(counters.output.frames_lost_to_write_errors.read(), write_errors, EventKind::WriteError,
       records, now);
}

}  // namespace tavrin::usb
