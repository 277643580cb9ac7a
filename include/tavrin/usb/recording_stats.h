#pragma once

#include <cstdint>
#include <system_error>

namespace tavrin::usb {

// How the arm's flight recorder has been doing. The counts only grow over the Arm's life,
// across recordings, so the difference of two snapshots is what happened between them.
struct RecordingStats {
  // A recording file is being written: false once a write to it failed (last_error says why),
  // though the file stays open, holding what reached it, until stopRecording().
  bool recording = false;
  bool black_box = false;          // the last seconds are being kept in memory
  uint64_t records_written = 0;    // records the recording files took
  uint64_t records_dropped = 0;    // records lost: the buffer was full, or a file write failed
  uint64_t bytes_written = 0;      // bytes of the recording files, headers included
  uint64_t black_box_records = 0;  // records the black box holds now
  // Why the last start, dump or file write failed. A file write's error stays until its
  // recording is stopped, whatever succeeds meanwhile; after that a start that succeeds clears
  // it.
  std::error_code last_error;
};

}  // namespace tavrin::usb
