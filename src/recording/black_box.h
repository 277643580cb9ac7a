#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "recording/record_layouts.h"

namespace tavrin::usb {

// The last few seconds of records, kept in memory and written out on request in the
// recording format. A fixed ring of entries, sized at start for the window at a generous rate:
// the oldest entry makes room for the newest, and entries older than the window before the
// newest one are left out of a dump. Plain data: made by the control call that starts it and
// handed to the recorder's writer thread, which alone uses it from then on.
class BlackBox {
 public:
  // Entries per second of window: ArmStatus at 1 kHz, a command per status, the gripper's
  // statuses and events, with room to spare.
  static constexpr size_t kEntriesPerSecond = 4000;

  // `window_ns` > 0.
  explicit BlackBox(int64_t window_ns);

  void add(RecordKind kind, const uint8_t* record, size_t size);

  // Writes the entries of the window to `path` under `schema`, every kind's in one block.
  std::error_code dump(const std::string& path, const std::string& schema) const;

  // Entries held now, older ones outside the window included.
  size_t size() const { return count; }

 private:
  struct Entry {
    RecordKind kind{};
    uint16_t size = 0;
    alignas(8) uint8_t bytes[kMaxRecordSize];  // the record, its host_ns first
  };

  int64_t hostNs(const Entry& entry) const;

  const int64_t window_ns;           // set once
  std::unique_ptr<Entry[]> entries;  // writer thread; made once
  size_t capacity;                   // set once
  size_t oldest = 0;                 // writer thread: index of the oldest entry
  size_t count = 0;                  // writer thread
};

}  // namespace tavrin::usb
