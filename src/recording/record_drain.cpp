/*
 * Moves records from the ring into the black box and, when a file is set, into one buffer per
 * kind. Each round of draining ends by writing the filled buffers, which keeps them to a round's
 * worth of records and leaves them empty between calls. The tallies are updated from what the file
 * reports as written.
 */
#include "recording/record_drain.h"

#include <utility>

namespace tavrin::usb {

RecordDrain::RecordDrain() {
  for (Block& block : blocks) block.bytes.assign(RecordFile::kBlockHeaderSize, 0);
}

void RecordDrain::setFile(std::unique_ptr<RecordFile> next) {
  // Must come before the swap, or records buffered for the old file would go to the new one.
  writeBlocks();
  file = std::move(next);
  file_bytes_counted = 0;
  if (file) {
    bytes_written.add(file->bytesWritten());
    file_bytes_counted = file->bytesWritten();
  }
}

void RecordDrain::drainFrom(RecordRing& ring, uint32_t generation, uint64_t dropped,
                            int64_t now_ns) {
  const auto take_one = [&](uint32_t record_generation, RecordKind kind, const uint8_t* record,
                            size_t size) {
    if (record_generation == generation) take(kind, record, size);
  };
  for (;;) {
    const size_t taken = ring.drain(take_one, kRoundLimit);
    writeBlocks();
    // A short round means the next slot was not yet published; a full one may have left more
    // behind.
    if (taken < kRoundLimit) break;
  }
  if (dropped > dropped_seen) {
    EventRecord event{};
    event.host_ns = now_ns;
    event.kind = static_cast<uint8_t>(EventKind::RecordsDropped);
    // Only the rise is told: a total of 12 after 9 gives a value of 3.
    event.value = static_cast<int64_t>(dropped - dropped_seen);
    dropped_seen = dropped;
    take(RecordKind::Event, reinterpret_cast<const uint8_t*>(&event), sizeof event);
    writeBlocks();
  }
  if (black_box) black_box_records.store(black_box->size(), std::memory_order_relaxed);
}

void RecordDrain::take(RecordKind kind, const uint8_t* record, size_t size) {
  // Kind 0 wraps to the largest size_t, so the one comparison below rejects it as well as kinds
  // above 5.
  const size_t index = static_cast<size_t>(kind) - 1;
  if (index >= kKinds) return;
  if (black_box) black_box->add(kind, record, size);
  if (!file) return;
  Block& block = blocks[index];
  block.record_size = size;
  block.bytes.insert(block.bytes.end(), record, record + size);
  ++block.count;
}

void RecordDrain::writeBlocks() {
  for (size_t index = 0; index < kKinds; ++index) {
    Block& block = blocks[index];
    if (block.count == 0) continue;
    // Records of a block written in part are in the file: a reader finds them.
    const uint32_t written =
        file ? file->writeBlock(static_cast<RecordKind>(index + 1), block.record_size,
                                block.bytes.data(), block.count)
             : 0;
    records_written.add(written);
    records_unwritten.add(block.count - written);
    block.count = 0;
    // Shrinks to the header's room, so the next record is appended right behind it.
    block.bytes.resize(RecordFile::kBlockHeaderSize);
  }
  if (file) {
    bytes_written.add(file->bytesWritten() - file_bytes_counted);
    file_bytes_counted = file->bytesWritten();
  }
}

}  // namespace tavrin::usb
