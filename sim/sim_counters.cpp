/*
 * Keeps and prints the counts of received messages and the rest of a run's totals. A command id is
 * turned into its position in the message catalogue, and that position selects the slot in the
 * received array, which has one slot per catalogue entry. The report walks the same positions back
 * to message names. Reads and writes are relaxed atomics, so a report made while the simulator
 * runs can mix values from slightly different moments.
 */
#include "sim/sim_counters.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin::sim {
namespace {

// An id outside the catalogue yields the catalogue's size, one past the last slot, so callers must
// check the index before using it.
size_t catalogueIndex(uint16_t command_id) {
  for (size_t i = 0; i < usb::kCatalogue.size(); ++i) {
    if (usb::kCatalogue[i].command_id == command_id) return i;
  }
  return usb::kCatalogue.size();
}

}  // namespace

std::string messageName(uint16_t command_id) {
  if (const std::string_view name = usb::messageName(command_id); !name.empty()) {
    return std::string(name);
  }
  // Seven bytes are needed: "0x", four digits and the terminator. A 16-bit id cannot take more
  // digits, so 0x620D prints in full.
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", command_id);
  return hex;
}

void SimCounters::countReceived(uint16_t command_id) {
  // Only the sim thread writes it, so a plain check before the store is enough.
  if (first_received.load(std::memory_order_relaxed) == 0) {
    first_received.store(command_id, std::memory_order_relaxed);
  }
  const size_t index = catalogueIndex(command_id);
  // An unknown id has no slot and is not tallied here, though it can still have been recorded
  // above as the first one received.
  if (index < received.size()) add(received[index]);
}

uint64_t SimCounters::receivedOf(uint16_t command_id) const {
  const size_t index = catalogueIndex(command_id);
  return index < received.size() ? read(received[index]) : 0;
}

void printCounters(std::ostream& out, const SimCounters& c, uint64_t seed) {
  out << "counters:\n";
  for (size_t i = 0; i < c.received.size(); ++i) {
    const uint64_t n = SimCounters::read(c.received[i]);
    if (n > 0)
      out << "  received " << messageName(usb::kCatalogue[i].command_id) << ": " << n << '\n';
  }
  // Pointers, because atomics cannot be copied into the table. Unlike the received lines above,
  // these are printed even when zero.
  const std::pair<const char*, const SimCounters::Counter*> lines[] = {
      {"bad frames", &c.bad_frames},
      {"requests answered", &c.requests_answered},
      {"requests refused", &c.requests_refused},
      {"requests repeated", &c.requests_repeated},
      {"requests unanswered", &c.requests_unanswered},
      {"commands ignored", &c.commands_ignored},
      {"sent ArmStatus", &c.arm_status_sent},
      {"ArmStatus held back", &c.arm_status_held_back},
      {"ArmStatus skipped", &c.arm_status_skipped},
      {"sent GripperStatus", &c.gripper_status_sent},
      {"frames dropped in", &c.frames_dropped_in},
      {"frames dropped out", &c.frames_dropped_out},
      {"bytes corrupted in", &c.bytes_corrupted_in},
      {"bytes corrupted out", &c.bytes_corrupted_out},
      {"frames not written", &c.frames_not_written},
      {"controller requests sent", &c.controller_requests_sent},
      {"controller requests acknowledged", &c.controller_requests_acknowledged},
      {"controller requests unacknowledged", &c.controller_requests_unacknowledged},
  };
  for (const auto& [name, counter] : lines) {
    out << "  " << name << ": " << SimCounters::read(*counter) << '\n';
  }
  if (const uint16_t first = c.first_received.load(std::memory_order_relaxed); first != 0) {
    out << "  first received: " << messageName(first) << '\n';
  }
  out << "  seed: " << seed << '\n';
}

}  // namespace tavrin::sim
