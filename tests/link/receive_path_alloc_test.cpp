/*
 * Checks that receiving frames through FrameBuffer makes no heap allocation. The global operators
 * new and delete are replaced by versions that count while an ArmedScope is active, and a first
 * test proves that the counter sees each form of new in its table. The others build their input
 * beforehand, arm the counter only around append() and scan(), and read the count before making
 * assertions, which may allocate themselves. The long stream is made so that payloads are
 * delivered in place, after a wrap and zero-extended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <system_error>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/encode_frame.h"
#include "protocol/frame.h"
#include "protocol/frame_buffer.h"
#include "protocol/message_sink.h"

// Every global allocation goes through these, so the test can count what happens while armed.
// Atomics with relaxed order: each is a plain counter or switch read on the arming thread.
namespace {

std::atomic<bool> g_armed{false};
std::atomic<size_t> g_allocations{0};

// Shared by every operator new below; returns null on failure and leaves it to the caller to throw
// or not. An alignment of 0 stands for the plain forms and takes the malloc path. The attempt is
// counted before it is made, so a failed one counts too.
void* allocate(std::size_t size, std::size_t alignment) {
  if (g_armed.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  // malloc(0) may return null, which would look like a failure, while operator new must return a
  // non-null pointer even for size 0.
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, alignment, size) != 0) {
    // posix_memalign reports failure through its return value, so p is set to null here instead of
    // relying on what the call left in it.
    p = nullptr;
  }
  return p;
}

// The ordinary forms of new must never return null, so failure becomes std::bad_alloc.
void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  return allocateOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
  return allocateOrThrow(size, 0);
}
// The compiler picks the align_val_t forms for types aligned more strictly than plain new
// guarantees, such as Overaligned below.
void* operator new(std::size_t size, std::align_val_t al) {
  return allocateOrThrow(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return allocateOrThrow(size, static_cast<std::size_t>(al));
}
// The nothrow forms must hand back null, and throwing from a noexcept function would end the
// program, so these call allocate() directly.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(al));
}

// free() takes memory from both malloc and posix_memalign, so every form of delete can ignore its
// size and alignment arguments. Replacing them all keeps each block with the allocator it came
// from.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
// The nothrow forms of delete are called when a constructor throws inside a nothrow new
// expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace tavrin::usb {
namespace {

// Counts the allocations made between construction and count(); one at a time.
class ArmedScope {
 public:
  ArmedScope() {
    g_allocations.store(0, std::memory_order_relaxed);
    g_armed.store(true, std::memory_order_relaxed);
  }
  // Disarms even when the scope is left without a call to count().
  ~ArmedScope() { g_armed.store(false, std::memory_order_relaxed); }
  size_t count() {
    // Disarmed before reading, so allocations made after this call, for example by a failing
    // assertion, are not counted.
    g_armed.store(false, std::memory_order_relaxed);
    return g_allocations.load(std::memory_order_relaxed);
  }
};

// Keeps the optimiser from proving an allocation unused and removing it.
void escape(const void* p) {
  // The empty assembly takes the pointer as input and claims to touch memory, so the compiler has
  // to keep the allocation behind it.
  asm volatile("" : : "g"(p) : "memory");
}

struct alignas(64) Overaligned {
  uint8_t bytes[64];
};

struct AllocationCase {
  const char* what;
  void (*run)();
};

const AllocationCase kAllocationCases[] = {
    {"vector",
     [] {
       std::vector<uint8_t> v(64);
       escape(v.data());
     }},
    {"array new",
     [] {
       auto* p = new uint8_t[32];
       escape(p);
       delete[] p;
     }},
    {"over-aligned new",
     [] {
       auto* p = new Overaligned;
       escape(p);
       delete p;
     }},
    {"nothrow new",
     [] {
       auto* p = new (std::nothrow) uint32_t(7);
       escape(p);
       delete p;
     }},
};

// Without this the zero below could mean that the replacement operators are not in use.
TEST(ReceivePathAllocTest, CountsEveryFormOfAllocationWhileArmed) {
  for (const auto& c : kAllocationCases) {
    SCOPED_TRACE(c.what);
    // Armed after SCOPED_TRACE, whose own bookkeeping may allocate.
    ArmedScope armed;
    c.run();
    EXPECT_EQ(armed.count(), 1u);
  }
}

// Sent with 10 payload bytes, fewer than its catalogued size. This id is left out of kIds below,
// so each frame that carries it is a short one.
constexpr uint16_t kShortCommand = command::Telemetry6002;
constexpr size_t kShortPayload = 10;

struct Expectation {
  std::vector<uint8_t> stream;
  // The number of frames the sink should receive: catalogued and undamaged, the short ones
  // included.
  size_t intact_catalogued = 0;
};

// Catalogued frames with garbage between some, every 11th frame's payload damaged, some
// uncatalogued frames, and some short frames of kShortCommand that must be zero-extended.
Expectation buildStream(size_t frame_count) {
  static constexpr uint16_t kIds[] = {
      command::ArmStatus,       command::GripperStatus,   command::Ack,
      command::HomeAllResponse, command::SetZeroResponse, command::GetMotorFeedbackResponse,
      command::MitCommand,      command::EmergencyStop,
  };
  // A fixed seed gives the same stream on every run.
  std::mt19937 rng(7);
  Expectation e;
  uint8_t tx_sequence = 0;
  uint8_t payload[kMaxPayload];
  uint8_t frame[kMaxFrame];
  for (size_t i = 0; i < frame_count; ++i) {
    for (auto& b : payload) b = static_cast<uint8_t>(rng());
    size_t len = 0;
    bool catalogued = true;
    // Short frames come at i = 5, 18, 31 and so on, uncatalogued ones at 3, 20, 37. Where both
    // match, first at i = 122, the frame is a short one.
    if (i % 13 == 5) {
      len = buildFrame(0, kShortCommand, payload, kShortPayload, frame);
    } else if (i % 17 == 3) {
      len = buildFrame(0, 0x6000, payload, 20, frame);
      catalogued = false;
    } else {
      const uint16_t id = kIds[rng() % std::size(kIds)];
      encodeFrame(tx_sequence++, id, payload, catalogueSize(id), frame, len);
    }
    const bool damaged = i % 11 == 0;
    // Flips one bit of the first payload byte after the frame has been built, so its contents no
    // longer match its checksum.
    if (damaged) frame[kHeaderSize] ^= 0x40;
    if (i % 7 == 0) {
      // Holds a start byte that begins no frame, so the scan has to give up on it and still find
      // the real frame that follows.
      const uint8_t garbage[] = {0x00, 0x11, kStartByte, 0x3C};
      e.stream.insert(e.stream.end(), std::begin(garbage), std::end(garbage));
    }
    e.stream.insert(e.stream.end(), frame, frame + len);
    // For example, i = 5 counts although it is short, i = 3 does not because it is uncatalogued,
    // and i = 11 does not because it is damaged.
    if (catalogued && !damaged) ++e.intact_catalogued;
  }
  return e;
}

// Runs while the counter is armed, so it only adds to counters and keeps no payloads. buffer must
// be set before the first scan; the fixture does so in SetUp().
struct Received final : MessageSink {
  void onMessage(uint16_t command_id, const uint8_t* payload, size_t len) override;

  const FrameBuffer* buffer = nullptr;
  size_t frames = 0;
  size_t in_place = 0;
  size_t wrapped = 0;
  size_t zero_extended = 0;
};

// Sorts each delivery by the path it took: in place, assembled after a wrap, or zero-extended.
void Received::onMessage(uint16_t command_id, const uint8_t* payload, size_t /*len*/) {
  ++frames;
  const uint8_t* begin = buffer->data();
  // A payload pointer inside the buffer's own storage means nothing was copied; anything outside
  // was assembled elsewhere.
  const bool in_buffer = payload >= begin && payload < begin + FrameBuffer::kCapacity;
  if (in_buffer) {
    ++in_place;
  } else if (command_id == kShortCommand) {
    ++zero_extended;
  } else {
    ++wrapped;
  }
}

class ReceivePathAllocFixture : public ::testing::Test {
 protected:
  void SetUp() override { received_.buffer = &buffer_; }

  FrameBuffer buffer_;
  Received received_;
};

TEST_F(ReceivePathAllocFixture, DrainingALongStreamAllocatesNothing) {
  const Expectation e = buildStream(3000);
  // Chunk sizes vary so that frames land at every offset and wrap around the buffer's end.
  std::vector<size_t> chunks;
  std::mt19937 rng(11);
  for (size_t total = 0; total < e.stream.size();) {
    // Between 1 and kMaxChunk bytes, cut to what is left of the stream. The sizes are worked out
    // before arming because the vector allocates as it grows.
    const size_t len =
        std::min<size_t>(1 + rng() % FrameBuffer::kMaxChunk, e.stream.size() - total);
    chunks.push_back(len);
    total += len;
  }

  size_t failed_appends = 0;
  size_t allocations;
  {
    ArmedScope armed;
    size_t pos = 0;
    for (const size_t len : chunks) {
      // append() returns an error code that tests true on failure. Scanning after each accepted
      // chunk makes room for the next.
      if (buffer_.append(e.stream.data() + pos, len)) {
        ++failed_appends;
      } else {
        buffer_.scan(received_);
      }
      pos += len;
    }
    allocations = armed.count();
  }

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(failed_appends, 0u);
  EXPECT_EQ(received_.frames, e.intact_catalogued);
  // These three show that every delivery path was taken, so the zero above covers each of them.
  EXPECT_GT(received_.in_place, 0u);
  EXPECT_GT(received_.wrapped, 0u);
  EXPECT_GT(received_.zero_extended, 0u);
}

// Nothing is scanned here, so the buffer fills up: four chunks are taken and the fifth is refused.
TEST_F(ReceivePathAllocFixture, OverflowingAppendAllocatesNothing) {
  uint8_t chunk[FrameBuffer::kMaxChunk] = {};
  size_t failures = 0;
  std::error_code last;
  size_t allocations;
  {
    ArmedScope armed;
    for (int i = 0; i < 5; ++i) {
      if (const std::error_code ec = buffer_.append(chunk, sizeof chunk)) {
        ++failures;
        // An error_code holds just a number and a category pointer, so keeping it allocates
        // nothing.
        last = ec;
      }
    }
    allocations = armed.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(failures, 1u);
  EXPECT_EQ(last.value(), 5);
  // The refused append leaves the buffer full instead of emptying it.
  EXPECT_EQ(buffer_.size(), FrameBuffer::kCapacity);
}

}  // namespace
}  // namespace tavrin::usb
