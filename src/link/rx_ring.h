#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <system_error>

#include "link/link_counters.h"

namespace tavrin::usb {

// Lock-free single-producer, single-consumer byte ring from the serial port's I/O thread to
// the worker. No mutex: storage bytes are handed over by the two counts. write_count and
// the ring counters are written only by push() on the I/O thread; read_count only by drain() on
// the worker. The counts run free (the index is count & kIndexMask), so all kCapacity bytes
// are usable and buffered = write_count - read_count never needs an empty slot to tell full
// from empty.
class RxRing {
 public:
  // Room for about 100 ms of telemetry at 5 kHz: with 4096 bytes (6 ms) a worker that a busy
  // machine kept off its core for a few milliseconds lost whole chunks of status frames.
  static constexpr size_t kCapacity = 64 * 1024;
  static constexpr size_t kDrainChunk = 256;

  // Counts into counters of its own.
  RxRing() = default;
  // Counts into `counters`, which must outlive the ring.
  explicit RxRing(RingCounters& counters) : counters(&counters) {}
  RxRing(const RxRing&) = delete;
  RxRing& operator=(const RxRing&) = delete;

  // I/O thread. Takes the whole chunk or, when it does not fit, drops it whole and counts it;
  // never waits for the worker.
  void push(std::span<const uint8_t> chunk) {
    const size_t n = chunk.size();
    // acquire: the worker's copies out of the space it freed finish before we overwrite it.
    const uint64_t read = read_count.load(std::memory_order_acquire);
    // relaxed: only this thread writes write_count.
    const uint64_t write = write_count.load(std::memory_order_relaxed);
    counters->bytes_received.add(n);
    if (n > kCapacity || n > kCapacity - (write - read)) {
      counters->chunks_dropped.add();
      return;
    }
    const size_t start = static_cast<size_t>(write & kIndexMask);
    const size_t head = std::min(n, kCapacity - start);
    if (head > 0) std::memcpy(storage + start, chunk.data(), head);
    if (n > head) std::memcpy(storage, chunk.data() + head, n - head);
    // release: the bytes copied above are visible to the worker once it sees the new count.
    write_count.store(write + n, std::memory_order_release);
  }

  // Worker thread. Moves everything buffered into `buffer` at most kDrainChunk bytes at a
  // time, scanning after each successful append so a long burst never needs more than one
  // chunk of room beyond an incomplete frame. A chunk the buffer refuses is discarded. Ends
  // only when it finds the ring empty, so bytes arriving meanwhile are taken in the same call.
  // Buffer is FrameBuffer in the library: append(bytes, n) -> std::error_code, and
  // scan(sink), which hands the frames it finds to `sink`.
  template <typename Buffer, typename Sink>
  void drain(Buffer& buffer, Sink& sink) {
    // relaxed: only this thread writes read_count.
    uint64_t read = read_count.load(std::memory_order_relaxed);
    // acquire: pairs with push's release, so the bytes counted are visible before we copy them.
    uint64_t available = write_count.load(std::memory_order_acquire) - read;
    while (available != 0) {
      uint8_t chunk[kDrainChunk];
      const size_t n = static_cast<size_t>(std::min<uint64_t>(available, kDrainChunk));
      const size_t start = static_cast<size_t>(read & kIndexMask);
      const size_t head = std::min(n, kCapacity - start);
      std::memcpy(chunk, storage + start, head);
      if (n > head) std::memcpy(chunk + head, storage, n - head);
      read += n;
      // release: our copy is done before the I/O thread may reuse this space.
      read_count.store(read, std::memory_order_release);
      const std::error_code error = buffer.append(chunk, n);
      if (!error) buffer.scan(sink);
      // acquire: as above, for bytes pushed while this chunk was being parsed.
      available = write_count.load(std::memory_order_acquire) - read;
    }
  }

  // Chunks refused by push() so far, by this ring and any other counting into its counters.
  // Any thread.
  uint64_t droppedChunks() const { return counters->chunks_dropped.read(); }

  // Read-only views for tests and diagnostics. Any thread; acquire so that a caller that has
  // seen a count also sees the bytes behind it.
  uint64_t writeCount() const { return write_count.load(std::memory_order_acquire); }
  uint64_t readCount() const { return read_count.load(std::memory_order_acquire); }
  uint64_t buffered() const {
    const uint64_t read = readCount();
    return writeCount() - read;
  }
  // Only meaningful while neither side is running.
  std::span<const uint8_t, kCapacity> storageBytes() const {
    return std::span<const uint8_t, kCapacity>(storage, kCapacity);
  }

 private:
  static constexpr uint64_t kIndexMask = kCapacity - 1;
  static_assert((kCapacity & kIndexMask) == 0, "capacity must be a power of two");

  // The producer's counts and the consumer's count sit on separate cache lines so that each
  // side's stores do not keep invalidating the line the other side writes.
  static constexpr size_t kCacheLine = 64;

  uint8_t storage[kCapacity] = {};
  alignas(kCacheLine) std::atomic<uint64_t> write_count{0};
  RingCounters own_counters;               // used unless counters are passed in
  RingCounters* counters = &own_counters;  // set once by the constructor
  alignas(kCacheLine) std::atomic<uint64_t> read_count{0};
};

}  // namespace tavrin::usb
