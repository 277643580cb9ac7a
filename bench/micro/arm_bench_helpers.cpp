/*
 * Gives the benchmark sections named threads, an arm connected to a pty, and a reader for the
 * controller's end. The reader thread polls, counts the bytes it gets and, given a callback,
 * decodes them into frames for it.
 */
#include "arm_bench_helpers.h"

#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/arm_config.h"
#include "support/frame_decoder.h"

#include "bench_report.h"

namespace tavrin::usb::bench {

void benchThread(const char* name, bool precise_timers) {
  ::pthread_setname_np(::pthread_self(), name);
  if (precise_timers) ::prctl(PR_SET_TIMERSLACK, 1UL);
}

Arm::Config configFor(const PtyPair& pty) {
  return testing::configFor(pty.devicePath());
}

void connectOrExit(DiagnosedArm& arm, const PtyPair& pty) {
  if (!arm.connect()) {
    std::fprintf(stderr, "cannot connect to %s\n", pty.devicePath().c_str());
    std::exit(1);
  }
}

WireReader::WireReader(int fd, OnFrame on_frame)
    : fd_(fd), on_frame_(std::move(on_frame)), thread_([this] { run(); }) {}

WireReader::~WireReader() {
  stop_.store(true, std::memory_order_relaxed);
  thread_.join();
}

void WireReader::run() {
  benchThread(on_frame_ ? "wire-reader" : "wire-drain", false);
  testing::FrameDecoder decoder;
  uint8_t chunk[4096];
  // relaxed: the flag publishes nothing; join() orders everything after it.
  while (!stop_.load(std::memory_order_relaxed)) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long the destructor's join waits on a quiet wire, since setting
    // the flag does not wake poll. Timeout and error both lead back to the flag check.
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) continue;
    // Taken once per read and before decoding, so frames completed by the same chunk share it.
    const int64_t arrived = nowNs();
    bytes_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    if (!on_frame_) continue;
    decoder.feed(chunk, static_cast<size_t>(n));
    while (auto frame = decoder.next()) {
      on_frame_(frame->command_id, frame->payload.data(), frame->payload.size(), arrived);
    }
  }
}

}  // namespace tavrin::usb::bench
