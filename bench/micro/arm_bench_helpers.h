#pragma once

// What the arm benchmark's sections share: the set-point they stream, their threads' names,
// an arm connected to a pty, and a reader playing the controller's side of the wire.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "support/diagnosed_arm.h"
#include "support/pty_pair.h"

namespace tavrin::usb::bench {

using namespace std::chrono_literals;
using testing::DiagnosedArm;
using testing::PtyPair;

inline constexpr size_t kMitFrameSize = 136;

inline constexpr float kQ[6] = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f};
inline constexpr float kDq[6] = {};
inline constexpr float kTau[6] = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f};
inline constexpr float kKp[6] = {30, 30, 30, 20, 10, 10};
inline constexpr float kKd[6] = {1, 1, 1, 0.5f, 0.2f, 0.2f};

// Names a bench thread so it can be told from the library's in perf output. Threads that pace
// themselves also ask for exact timer expiry; the library's threads keep the default slack
// because they are never started from these threads.
void benchThread(const char* name, bool precise_timers = true);

Arm::Config configFor(const PtyPair& pty);
void connectOrExit(DiagnosedArm& arm, const PtyPair& pty);

// An arm connected to a pty that stands in for the controller; the benchmark exits when it
// cannot connect. The arm is declared last so that it disconnects before the pty closes.
struct ConnectedArm {
  PtyPair pty;
  DiagnosedArm arm{configFor(pty)};

  ConnectedArm() { connectOrExit(arm, pty); }
};

// The controller side of the pty, read on a thread of its own with poll(). Every complete,
// valid frame goes to `on_frame` (on that thread) with the time of the read that completed it;
// without `on_frame` the bytes are only counted and thrown away. The parse state lives in
// run() on the reader thread; other threads use only bytes() and the destructor.
class WireReader {
 public:
  using OnFrame = std::function<void(uint16_t command_id, const uint8_t* payload, size_t len,
                                     int64_t arrived_ns)>;

  WireReader(int fd, OnFrame on_frame);
  ~WireReader();
  WireReader(const WireReader&) = delete;
  WireReader& operator=(const WireReader&) = delete;

  // relaxed: a running tally read for reporting only.
  uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  void run();

  const int fd_;                    // any thread: fixed at construction
  const OnFrame on_frame_;          // reader thread
  std::atomic<bool> stop_{false};   // set by the destructor, read by the reader thread
  std::atomic<uint64_t> bytes_{0};  // reader thread adds, any thread reads
  std::thread thread_;              // owner: last, starts once everything above exists
};

}  // namespace tavrin::usb::bench
