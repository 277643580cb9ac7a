#pragma once

#include <cstdint>

namespace tavrin::usb {

// How the link to the controller has been doing since the Arm was made. Every count only
// grows over the Arm's life, across disconnects and connects, so the difference of two
// snapshots is what happened between them.
struct LinkStats {
  // Received.
  uint64_t bytes_received = 0;       // bytes read from the device
  uint64_t frames_received = 0;      // frames whose checksums passed, whatever their message
  uint64_t header_crc_errors = 0;    // frame starts rejected by their header checksum (or length)
  uint64_t frame_crc_errors = 0;     // frame starts with a sound header rejected by the frame CRC
  uint64_t bytes_skipped = 0;        // bytes passed over to find the next frame start
  uint64_t chunks_dropped = 0;       // chunks of received bytes lost because the host fell behind
  uint64_t arm_status_received = 0;  // ArmStatus messages taken in
  uint64_t arm_status_gaps = 0;      // seq values missing between consecutive ArmStatus
  // Seconds since the last ArmStatus; +infinity when none has arrived yet.
  double last_arm_status_age_s = 0.0;

  // Sent.
  uint64_t frames_written = 0;               // frames the device took whole
  uint64_t setpoints_superseded = 0;         // set-points replaced by a later one before sent
  uint64_t setpoints_stale = 0;              // set-points 50 ms old before the device took them
  uint64_t frames_lost_to_write_errors = 0;  // frames a write error lost
  uint64_t emergency_stops_lost = 0;         // emergency stops that never reached the device

  // Service requests.
  uint64_t requests_sent = 0;       // first attempts
  uint64_t resends = 0;             // further attempts after a time-out
  uint64_t acks_received = 0;       // acknowledgements
  uint64_t responses_received = 0;  // responses, repeats included
  uint64_t requests_timed_out = 0;  // requests that got no response after their last attempt

  // Requests of the controller's.
  uint64_t controller_requests_acked = 0;      // every copy received is acknowledged
  uint64_t controller_request_duplicates = 0;  // copies already handled once

  uint64_t connects = 0;  // connections opened: successful connects, and reconnects
};

}  // namespace tavrin::usb
