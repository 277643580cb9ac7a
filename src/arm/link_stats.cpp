/*
 * Builds a snapshot of the link's statistics, reading the counters one after another, so figures
 * in the same snapshot can stem from slightly different moments.
 */
#include <chrono>
#include <limits>
#include <mutex>

#include "arm/arm_impl.h"

namespace tavrin::usb {

LinkStats Arm::Impl::linkStats() const {
  const LinkCounters& c = link_counters;
  LinkStats s;
  s.bytes_received = c.ring.bytes_received.read();
  s.frames_received = c.receive.frames.read();
  s.header_crc_errors = c.receive.header_errors.read();
  s.frame_crc_errors = c.receive.frame_crc_errors.read();
  s.bytes_skipped = c.receive.bytes_skipped.read();
  s.chunks_dropped = c.ring.chunks_dropped.read();
  s.arm_status_received = status.armStatusReceived();
  s.arm_status_gaps = status.armStatusGaps();

  s.frames_written = c.output.frames_written.read();
  // Superseded setpoints are counted in two places, the command path and the output, and reported
  // as one sum.
  s.setpoints_superseded = commands.superseded() + c.output.setpoints_superseded.read();
  s.setpoints_stale = c.output.setpoints_stale.read();
  s.frames_lost_to_write_errors = c.output.frames_lost_to_write_errors.read();
  s.emergency_stops_lost = c.output.emergency_stops_lost.read();

  s.requests_sent = c.requests.sent.read();
  s.resends = c.requests.resends.read();
  s.acks_received = c.requests.acks.read();
  s.responses_received = c.requests.responses.read();
  s.requests_timed_out = c.requests.timed_out.read();

  s.controller_requests_acked = c.controller_requests_acked.read();
  s.controller_request_duplicates = c.controller_request_duplicates.read();
  s.connects = connects.read();

  // Taken once, so the test and the subtraction below use the same time even if a new status
  // arrives in between.
  const std::chrono::steady_clock::time_point last = status.lastArmStatusTime();
  // A default time point stands for no ArmStatus yet; infinity then fails a test such as age < 1.
  // Otherwise the age is in fractional seconds, 250 ms giving 0.25.
  s.last_arm_status_age_s =
      last == std::chrono::steady_clock::time_point{}
          ? std::numeric_limits<double>::infinity()
          : std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count();
  return s;
}

}  // namespace tavrin::usb
