#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tavrin::usb::bench {

class ControllerPty;

// Writes ArmStatus frames at a fixed rate from a thread of its own, sleeping to absolute
// CLOCK_MONOTONIC deadlines. Each frame's timestamp_us is that clock, in µs, read just before
// its write, so a client on the same clock can tell how old the status it reads is; seq counts
// the frames written, from 1, so a gap seen by a client is a frame it never saw.
class StatusStream {
 public:
  struct Summary {
    uint64_t written = 0;
    uint64_t waited = 0;   // written once the device end had been read enough to make room
    uint64_t stalled = 0;  // given up: the device end was not read at all
    uint64_t skipped = 0;  // deadlines already past when the thread got to them
    int64_t first_ns = 0;
    int64_t last_ns = 0;
  };

  StatusStream(ControllerPty& pty, uint32_t rate_hz, int64_t first_write_ns);
  ~StatusStream();
  StatusStream(const StatusStream&) = delete;
  StatusStream& operator=(const StatusStream&) = delete;

  // Stops the thread and returns its counts; later calls return the same counts.
  Summary stop();

 private:
  void run();

  ControllerPty& pty_;
  const int64_t period_ns_;
  const int64_t first_write_ns_;
  Summary summary_;  // written by the stream thread until it is joined
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tavrin::usb::bench
