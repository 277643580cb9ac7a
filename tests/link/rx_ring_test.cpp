#include "link/rx_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/frame_buffer.h"
#include "protocol/protocol_error.h"
#include "support/frames.h"
#include "support/recording_sink.h"

namespace tavrin::usb {
namespace {

using testing::Bytes;

// For drains into a stand-in buffer that parses nothing.
MessageSink& ignoredMessages() {
  static testing::RecordingSink sink;
  return sink;
}

// Stands in for the FrameBuffer: keeps the bytes of every accepted chunk and writes each call
// into `trace` ("a256 s" is an append of 256 bytes followed by a scan, "a256x" a refused
// append). Appends whose zero-based call number is in `refuse` fail like a full buffer.
struct RecordingBuffer {
  std::set<size_t> refuse;
  Bytes bytes;
  std::string trace;
  size_t appends = 0;

  std::error_code append(const uint8_t* chunk, size_t n) {
    if (!trace.empty()) trace += ' ';
    trace += 'a' + std::to_string(n);
    if (refuse.count(appends++) > 0) {
      trace += 'x';
      return ProtocolError::BufferOverflow;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
    return {};
  }
  void scan(MessageSink&) { trace += " s"; }
};

// Pseudo-random bytes from a fixed seed, so a misplaced, repeated or reordered byte shows.
Bytes patternBytes(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : out) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return out;
}

// Moves both counts to `count` through an ordinary push and drain, so later pushes start at
// index count % kCapacity.
void advanceTo(RxRing& ring, size_t count) {
  RecordingBuffer sink;
  for (size_t moved = 0; moved < count;) {
    const size_t step = std::min(count - moved, RxRing::kCapacity);
    ring.push(Bytes(step, 0xEE));
    ring.drain(sink, ignoredMessages());
    moved += step;
  }
  ASSERT_EQ(ring.readCount(), count);
}

struct FitCase {
  const char* name;
  size_t start;    // both counts before the prefill
  size_t prefill;  // bytes buffered before the chunk
  size_t chunk;    // size of the chunk pushed
  bool accepted;
};

constexpr size_t kRing = RxRing::kCapacity;
constexpr FitCase kFitCases[] = {
    {"empty ring, exactly full", 0, 0, kRing, true},
    {"empty ring, one byte too many", 0, 0, kRing + 1, false},
    {"part full, exactly the free space", 0, 1000, kRing - 1000, true},
    {"part full, one byte more than free", 0, 1000, kRing - 999, false},
    {"counts past a wrap, exactly the free space", kRing + 904, 100, kRing - 100, true},
    {"counts past a wrap, one byte more than free", kRing + 904, 100, kRing - 99, false},
    {"full ring, one byte", 0, kRing, 1, false},
};

TEST(RxRingPush, ChunkIsTakenWholeWhenItFitsAndDroppedWholeOtherwise) {
  for (const auto& c : kFitCases) {
    SCOPED_TRACE(c.name);
    auto ring = std::make_unique<RxRing>();
    advanceTo(*ring, c.start);
    const Bytes prefill = patternBytes(c.prefill, 1);
    ring->push(prefill);
    ASSERT_EQ(ring->buffered(), c.prefill);

    const std::array<uint8_t, RxRing::kCapacity> storage_before = [&] {
      std::array<uint8_t, RxRing::kCapacity> copy;
      std::ranges::copy(ring->storageBytes(), copy.begin());
      return copy;
    }();
    const uint64_t write_before = ring->writeCount();
    const uint64_t read_before = ring->readCount();
    const uint64_t dropped_before = ring->droppedChunks();

    const Bytes chunk = patternBytes(c.chunk, 2);
    ring->push(chunk);

    EXPECT_EQ(ring->readCount(), read_before);
    if (c.accepted) {
      EXPECT_EQ(ring->writeCount(), write_before + c.chunk);
      EXPECT_EQ(ring->droppedChunks(), dropped_before);
      RecordingBuffer out;
      ring->drain(out, ignoredMessages());
      Bytes expected = prefill;
      expected.insert(expected.end(), chunk.begin(), chunk.end());
      EXPECT_TRUE(out.bytes == expected);
    } else {
      EXPECT_EQ(ring->writeCount(), write_before);
      EXPECT_EQ(ring->droppedChunks(), dropped_before + 1);
      EXPECT_TRUE(std::ranges::equal(ring->storageBytes(), storage_before));
    }
  }
}

TEST(RxRingPush, FullRingDropsEveryNonEmptyChunkUntilDrained) {
  auto ring = std::make_unique<RxRing>();
  const Bytes full = patternBytes(RxRing::kCapacity, 3);
  ring->push(full);
  EXPECT_EQ(ring->buffered(), RxRing::kCapacity);
  EXPECT_EQ(ring->droppedChunks(), 0u);

  ring->push(Bytes{0x01});
  ring->push(Bytes(200, 0x02));
  EXPECT_EQ(ring->droppedChunks(), 2u);
  ring->push(Bytes{});  // nothing to drop
  EXPECT_EQ(ring->droppedChunks(), 2u);
  EXPECT_EQ(ring->buffered(), RxRing::kCapacity);

  RecordingBuffer out;
  ring->drain(out, ignoredMessages());
  EXPECT_TRUE(out.bytes == full);
  EXPECT_EQ(ring->buffered(), 0u);

  ring->push(Bytes{0x03});
  EXPECT_EQ(ring->droppedChunks(), 2u);
  EXPECT_EQ(ring->buffered(), 1u);
}

struct WrapCase {
  size_t start;
  size_t size;
  const char* where;
};

constexpr WrapCase kWrapCases[] = {
    {kRing - 96, 200, "wrap inside the first drain chunk"},
    {kRing - 1, 2, "last byte of storage, then the first"},
    {kRing - 196, 600, "wrap inside the second drain chunk"},
    {kRing - 256, 512, "drain chunks meet exactly at the end of storage"},
    {kRing, 300, "counts one lap on, no wrap"},
};

TEST(RxRingWrap, ChunkAcrossTheEndOfStorageIsDrainedIntactAndInOrder) {
  for (const auto& c : kWrapCases) {
    SCOPED_TRACE(c.where);
    auto ring = std::make_unique<RxRing>();
    advanceTo(*ring, c.start);
    const Bytes chunk = patternBytes(c.size, static_cast<uint32_t>(c.start));
    ring->push(chunk);
    EXPECT_EQ(ring->droppedChunks(), 0u);

    const auto storage = ring->storageBytes();
    const size_t at = c.start % RxRing::kCapacity;
    const size_t head = std::min(c.size, RxRing::kCapacity - at);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + head, storage.begin() + at));
    EXPECT_TRUE(std::equal(chunk.begin() + head, chunk.end(), storage.begin()));

    RecordingBuffer out;
    ring->drain(out, ignoredMessages());
    EXPECT_TRUE(out.bytes == chunk);
    EXPECT_EQ(ring->readCount(), c.start + c.size);
  }
}

TEST(RxRingDrain, TakesAtMost256BytesAndScansAfterEachAppend) {
  auto ring = std::make_unique<RxRing>();
  const Bytes data = patternBytes(600, 4);
  ring->push(data);

  RecordingBuffer out;
  ring->drain(out, ignoredMessages());
  EXPECT_EQ(out.trace, "a256 s a256 s a88 s");
  EXPECT_TRUE(out.bytes == data);
  EXPECT_EQ(ring->readCount(), 600u);

  ring->drain(out, ignoredMessages());  // empty ring: no append, no scan
  EXPECT_EQ(out.trace, "a256 s a256 s a88 s");
}

TEST(RxRingDrain, RefusedChunkIsDiscardedAndTheDrainGoesOn) {
  auto ring = std::make_unique<RxRing>();
  const Bytes data = patternBytes(600, 5);
  ring->push(data);

  RecordingBuffer out;
  out.refuse = {1};
  ring->drain(out, ignoredMessages());
  EXPECT_EQ(out.trace, "a256 s a256x a88 s");
  Bytes expected(data.begin(), data.begin() + 256);
  expected.insert(expected.end(), data.begin() + 512, data.end());
  EXPECT_TRUE(out.bytes == expected);
  EXPECT_EQ(ring->buffered(), 0u);
}

// Pushes more bytes into the ring from inside the first append, as the I/O thread may while
// the worker parses.
struct PushingBuffer : RecordingBuffer {
  RxRing* ring = nullptr;
  Bytes late;
  std::error_code append(const uint8_t* chunk, size_t n) {
    const std::error_code result = RecordingBuffer::append(chunk, n);
    if (!late.empty()) {
      ring->push(late);
      late.clear();
    }
    return result;
  }
};

TEST(RxRingDrain, BytesArrivingDuringTheDrainAreTakenInTheSameCall) {
  auto ring = std::make_unique<RxRing>();
  const Bytes first = patternBytes(100, 6);
  const Bytes late = patternBytes(300, 7);
  ring->push(first);

  PushingBuffer out;
  out.ring = ring.get();
  out.late = late;
  ring->drain(out, ignoredMessages());

  EXPECT_EQ(out.trace, "a100 s a256 s a44 s");
  Bytes expected = first;
  expected.insert(expected.end(), late.begin(), late.end());
  EXPECT_TRUE(out.bytes == expected);
  EXPECT_EQ(ring->buffered(), 0u);
}

// A burst of valid frames longer than the FrameBuffer reaches the sink whole, because the
// drain scans after every 256-byte chunk instead of appending the whole burst first.
TEST(RxRingDrain, BurstLongerThanTheFrameBufferReachesTheSink) {
  // EmergencyStop, payload 00, sequence 0.
  const Bytes stop = {0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd5};
  constexpr int kStatusFrames = 12;
  Bytes burst;
  for (int i = 0; i < kStatusFrames; ++i) {
    const Bytes frame = testing::frameOf(
        command::ArmStatus, testing::countingPayload(120, static_cast<uint8_t>(i * 16)),
        static_cast<uint8_t>(i));
    burst.insert(burst.end(), frame.begin(), frame.end());
    burst.insert(burst.end(), stop.begin(), stop.end());
  }
  ASSERT_GT(burst.size(), FrameBuffer::kCapacity);
  ASSERT_LE(burst.size(), RxRing::kCapacity);

  testing::RecordingSink sink;
  auto ring = std::make_unique<RxRing>();
  auto buffer = std::make_unique<FrameBuffer>();
  ring->push(burst);
  ring->drain(*buffer, sink);

  ASSERT_EQ(sink.frames.size(), 2u * kStatusFrames);
  for (int i = 0; i < kStatusFrames; ++i) {
    SCOPED_TRACE(i);
    const auto& status = sink.frames[2 * i];
    EXPECT_EQ(status.command_id, command::ArmStatus);
    EXPECT_TRUE(status.payload == testing::countingPayload(120, static_cast<uint8_t>(i * 16)));
    const auto& estop = sink.frames[2 * i + 1];
    EXPECT_EQ(estop.command_id, command::EmergencyStop);
    EXPECT_TRUE(estop.payload == Bytes{0x00});
  }
  EXPECT_EQ(buffer->size(), 0u);
  EXPECT_EQ(ring->buffered(), 0u);
}

// The I/O thread pushes a long deterministic stream in chunks of varied sizes, some too large
// ever to fit, while the worker drains; every byte of an accepted chunk must arrive once and
// in order, and every other chunk must be counted as dropped.
TEST(RxRingThreads, AcceptedBytesArriveInOrderAndDroppedChunksAreCounted) {
  constexpr size_t kTotal = 1 << 20;
  const Bytes stream = patternBytes(kTotal, 8);

  struct Chunk {
    size_t offset;
    size_t size;
    bool accepted;
  };
  std::vector<Chunk> chunks;
  {
    uint32_t state = 12345;
    size_t offset = 0;
    while (offset < kTotal) {
      state = state * 1664525u + 1013904223u;
      size_t size = 1 + (state >> 8) % 700;
      if ((state >> 4) % 97 == 0) size = RxRing::kCapacity + 1 + (state >> 20) % 100;
      size = std::min(size, kTotal - offset);
      chunks.push_back({offset, size, false});
      offset += size;
    }
  }
  ASSERT_TRUE(std::ranges::any_of(chunks, [](const auto& c) { return c.size > RxRing::kCapacity; }))
      << "the stream must hold chunks that can never fit";

  auto ring = std::make_unique<RxRing>();
  std::atomic<bool> done{false};
  RecordingBuffer received;

  std::thread producer([&] {
    for (auto& chunk : chunks) {
      const uint64_t dropped = ring->droppedChunks();
      ring->push(std::span<const uint8_t>(stream.data() + chunk.offset, chunk.size));
      chunk.accepted = ring->droppedChunks() == dropped;
      if (!chunk.accepted) std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
  });
  for (;;) {
    // Read the flag before draining: once it is set, this drain sees every push.
    const bool finished = done.load(std::memory_order_acquire);
    ring->drain(received, ignoredMessages());
    if (finished) break;
    std::this_thread::yield();
  }
  producer.join();

  Bytes expected;
  size_t dropped = 0;
  size_t dropped_bytes = 0;
  for (const auto& chunk : chunks) {
    if (chunk.accepted) {
      expected.insert(expected.end(), stream.begin() + chunk.offset,
                      stream.begin() + chunk.offset + chunk.size);
    } else {
      ++dropped;
      dropped_bytes += chunk.size;
    }
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_GT(expected.size(), 0u);
  EXPECT_EQ(ring->droppedChunks(), dropped);
  EXPECT_EQ(received.bytes.size() + dropped_bytes, kTotal);
  ASSERT_EQ(received.bytes.size(), expected.size());
  const auto mismatch = std::ranges::mismatch(received.bytes, expected);
  EXPECT_EQ(mismatch.in1 - received.bytes.begin(), static_cast<std::ptrdiff_t>(expected.size()))
      << "first byte out of order";
  EXPECT_EQ(ring->buffered(), 0u);
  EXPECT_EQ(ring->readCount(), expected.size());
}

}  // namespace
}  // namespace tavrin::usb
