#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "protocol/tally.h"
#include "recording/black_box.h"
#include "recording/record_file.h"
#include "recording/record_layouts.h"
#include "recording/record_ring.h"

namespace tavrin::usb {

// What the recorder's writer thread does with the records it takes from the ring: it groups
// them by kind into blocks for the recording file, and keeps them in the black box. Owned by
// the writer thread: every member is touched only by it, except the tallies, which any thread
// reads.
class RecordDrain {
 public:
  // Records taken from the ring in one round at most: a round of 20 ms at several kHz.
  static constexpr size_t kRoundLimit = 4096;

  RecordDrain();

  // The file that the records go to from now on, after what was buffered went to the one it
  // replaces, which is closed; null for none.
  void setFile(std::unique_ptr<RecordFile> file);
  // The black box that the records go to from now on; null for none.
  void setBlackBox(std::unique_ptr<BlackBox> box) {
    black_box = std::move(box);
    black_box_records.store(0, std::memory_order_relaxed);
  }
  const BlackBox* blackBox() const { return black_box.get(); }

  // Takes what `ring` holds of `generation` (records of an earlier generation are skipped) and
  // writes it out, the file's records kind by kind, one block each. `dropped` is the ring's
  // total of refused records, a rise of which goes in as a RecordsDropped event at `now_ns`.
  void drainFrom(RecordRing& ring, uint32_t generation, uint64_t dropped, int64_t now_ns);

  // The first write error of the current file; none without a file.
  std::error_code fileError() const { return file ? file->error() : std::error_code{}; }

  // Bumped by the writer thread; any thread reads. A new run's thread starts after the last
  // one's was joined, which orders the tallies' writers.
  Tally records_written;    // records the files took
  Tally bytes_written;      // of the files already closed and the current one
  Tally records_unwritten;  // records a failed file write lost
  // Records the black box holds now. Stored by the writer thread, read by any; relaxed: a
  // report that publishes no other data.
  std::atomic<uint64_t> black_box_records{0};

 private:
  struct Block {
    size_t record_size = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;  // room for the block header, then the records
  };
  static constexpr size_t kKinds = 5;  // RecordKind 1..5

  void take(RecordKind kind, const uint8_t* record, size_t size);
  void writeBlocks();

  std::unique_ptr<RecordFile> file;     // writer thread
  std::unique_ptr<BlackBox> black_box;  // writer thread
  // Writer thread: indexed by RecordKind - 1; their buffers keep their capacity.
  Block blocks[kKinds];
  uint64_t dropped_seen = 0;        // writer thread: the ring's drops already told in the file
  uint64_t file_bytes_counted = 0;  // writer thread: of the current file, in bytes_written
};

}  // namespace tavrin::usb
