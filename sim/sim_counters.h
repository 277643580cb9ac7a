#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "protocol/catalogue.h"

namespace tavrin::sim {

// What one run did, for the report at exit and for tests that watch a running simulator.
// Written by the sim thread only, read by any thread. Relaxed order suffices: every counter
// stands alone and nothing else is published through it.
struct SimCounters {
  using Counter = std::atomic<uint64_t>;

  std::array<Counter, usb::kCatalogue.size()> received{};  // valid frames, by catalogue entry
  Counter bad_frames{0};                                   // frame starts the parser rejected
  Counter requests_answered{0};
  Counter requests_refused{0};     // answered with a non-zero status
  Counter requests_repeated{0};    // resends answered again from the first answer
  Counter requests_unanswered{0};  // left unanswered by --silent
  Counter commands_ignored{0};     // streaming commands no axis took
  Counter arm_status_sent{0};
  Counter arm_status_held_back{0};  // sent behind bytes the host had not read yet
  Counter arm_status_skipped{0};    // due while the loop ran late, and never sent
  Counter gripper_status_sent{0};
  Counter frames_dropped_in{0};  // lost on purpose by --drop
  Counter frames_dropped_out{0};
  Counter bytes_corrupted_in{0};  // given a flipped bit by --corrupt
  Counter bytes_corrupted_out{0};
  Counter frames_not_written{0};  // the device was full: the host is not reading
  Counter controller_requests_sent{0};
  Counter controller_requests_acknowledged{0};
  Counter controller_requests_unacknowledged{0};
  // Command id of the first valid frame received, 0 until one comes: what a host that
  // (re)connects sends before anything else.
  std::atomic<uint16_t> first_received{0};

  static void add(Counter& counter, uint64_t n = 1) {
    counter.fetch_add(n, std::memory_order_relaxed);
  }
  static uint64_t read(const Counter& counter) { return counter.load(std::memory_order_relaxed); }

  void countReceived(uint16_t command_id);
  uint64_t receivedOf(uint16_t command_id) const;
};

// One "name: value" line per counter, frames received listed by message name.
void printCounters(std::ostream& out, const SimCounters& counters, uint64_t seed);

// The message's catalogue name, or its id in hex for an id outside the catalogue.
std::string messageName(uint16_t command_id);

}  // namespace tavrin::sim
