/*
 * Keeps the latest records in a ring and turns them into a recording file on request. Adding fills
 * the slot behind the newest until the ring is full, then overwrites the oldest. A dump finds the
 * latest host time, then passes over the ring once per kind, because a block holds records of one
 * kind and size.
 */
#include "recording/black_box.h"

#include <algorithm>
#include <cstring>

#include "recording/record_file.h"

namespace tavrin::usb {

// A window of 5 s is 5000 ms, which gives 20000 entries. A window under 1 ms divides to 0, and the
// minimum of 1 keeps the modulo in add() defined.
BlackBox::BlackBox(int64_t window_ns)
    : window_ns(window_ns),
      capacity(std::max<size_t>(
          1, static_cast<size_t>(window_ns / 1'000'000) * kEntriesPerSecond / 1000)) {
  // Allocated here because entries is declared before capacity and would be initialised before it.
  entries = std::make_unique<Entry[]>(capacity);
}

int64_t BlackBox::hostNs(const Entry& entry) const {
  int64_t host_ns = 0;
  std::memcpy(&host_ns, entry.bytes, sizeof host_ns);
  return host_ns;
}

void BlackBox::add(RecordKind kind, const uint8_t* record, size_t size) {
  Entry* entry = nullptr;
  if (count < capacity) {
    entry = &entries[(oldest + count) % capacity];
    ++count;
  } else {
    entry = &entries[oldest];
    oldest = (oldest + 1) % capacity;
  }
  entry->kind = kind;
  entry->size = static_cast<uint16_t>(std::min(size, kMaxRecordSize));
  std::memcpy(entry->bytes, record, entry->size);
}

std::error_code BlackBox::dump(const std::string& path, const std::string& schema) const {
  std::error_code error;
  auto file = RecordFile::create(path, schema, error);
  if (!file) return error;
  if (count == 0) return {};
  // The newest record's time bounds the window; records come from several threads, so the
  // newest by time is not always the last added.
  int64_t newest = hostNs(entries[oldest]);
  for (size_t i = 0; i < count; ++i)
    newest = std::max(newest, hostNs(entries[(oldest + i) % capacity]));
  // With the newest at 10 s and a window of 5 s, a record at exactly 5 s is still written.
  const int64_t since = newest - window_ns;

  std::vector<uint8_t> block;
  for (const RecordKind kind : {RecordKind::ArmStatus, RecordKind::GripperStatus,
                                RecordKind::Command, RecordKind::Request, RecordKind::Event}) {
    block.assign(RecordFile::kBlockHeaderSize, 0);
    size_t record_size = 0;
    uint32_t records = 0;
    for (size_t i = 0; i < count; ++i) {
      const Entry& entry = entries[(oldest + i) % capacity];
      if (entry.kind != kind || hostNs(entry) < since) continue;
      record_size = entry.size;
      block.insert(block.end(), entry.bytes, entry.bytes + entry.size);
      ++records;
    }
    if (records > 0 && file->writeBlock(kind, record_size, block.data(), records) != records) {
      return file->error();
    }
  }
  return {};
}

}  // namespace tavrin::usb
