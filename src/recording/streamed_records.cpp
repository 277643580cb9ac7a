/*
 * Keeps a copy of each streamed command until its fate is known, then passes both to the sink. The
 * ticket from handOver is the only link between the two steps, and a ticket of 0 marks a free
 * entry.
 */
#include "recording/streamed_records.h"

#include <algorithm>
#include <cstring>

namespace tavrin::usb {
namespace {

CommandFate commandFateOf(StreamedFate fate) {
  switch (fate) {
    case StreamedFate::Written:
      return CommandFate::Written;
    case StreamedFate::Superseded:
      return CommandFate::Superseded;
    case StreamedFate::Dropped:
      break;
  }
  // Also reached by a value outside the enumerators.
  return CommandFate::Dropped;
}

}  // namespace

StreamedTicket StreamedRecords::handOver(uint16_t command_id, const uint8_t* payload, size_t len) {
  Entry* free_entry = nullptr;
  Entry* oldest = &entries[0];
  for (Entry& entry : entries) {
    if (entry.ticket == 0 && free_entry == nullptr) free_entry = &entry;
    if (entry.ticket < oldest->ticket) oldest = &entry;
  }
  // Tickets only rise, so the lowest is the oldest: with 5, 6 and 7 filling every entry, 5 gives
  // way to 8.
  Entry& entry = free_entry != nullptr ? *free_entry : *oldest;
  entry.ticket = ++last_issued;
  entry.command_id = command_id;
  entry.len = std::min(len, sizeof entry.payload);
  if (entry.len > 0) std::memcpy(entry.payload, payload, entry.len);
  return entry.ticket;
}

void StreamedRecords::onStreamed(StreamedTicket ticket, StreamedFate fate,
                                 std::chrono::steady_clock::time_point now) {
  // Without this, 0 would match a free entry and record its stale payload.
  if (ticket == 0) return;
  for (Entry& entry : entries) {
    if (entry.ticket != ticket) continue;
    // Freed even while the sink is inactive, so settled commands do not use up the entries.
    entry.ticket = 0;
    if (sink.active()) {
      sink.command(entry.command_id, entry.payload, entry.len, commandFateOf(fate), now);
    }
    return;
  }
}

void StreamedRecords::forgetAll() {
  // last_issued keeps counting, so a late report for a forgotten ticket cannot match a newer
  // command.
  for (Entry& entry : entries) entry.ticket = 0;
}

size_t StreamedRecords::unsettled() const {
  return static_cast<size_t>(std::count_if(std::begin(entries), std::end(entries),
                                           [](const Entry& entry) { return entry.ticket != 0; }));
}

}  // namespace tavrin::usb
