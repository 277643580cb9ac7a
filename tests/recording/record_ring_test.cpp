/*
 * Pushes records into small rings and drains them again, checking that what comes out equals what
 * went in, in push order, and that a push which does not fit returns false. The single-threaded
 * tests use drainAll, which turns a drain into a vector they can compare. The last test pushes
 * from two threads while the main thread drains, and checks each record inside the drain callback.
 */
#include "recording/record_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace tavrin::usb {
namespace {

struct Taken {
  uint32_t generation;
  RecordKind kind;
  std::vector<uint8_t> bytes;
};

// Copies each record, so checks can run after drain has returned. `limit` caps the records taken
// in one call; the default takes whatever is there.
std::vector<Taken> drainAll(RecordRing& ring, size_t limit = SIZE_MAX) {
  std::vector<Taken> taken;
  ring.drain(
      [&](uint32_t generation, RecordKind kind, const uint8_t* bytes, size_t size) {
        taken.push_back({generation, kind, std::vector<uint8_t>(bytes, bytes + size)});
      },
      limit);
  return taken;
}

TEST(RecordRingTest, AFullRingRefusesUntilTheConsumerFreesASlot) {
  RecordRing ring(4);
  for (uint8_t i = 0; i < 4; ++i) EXPECT_TRUE(ring.tryPush(1, RecordKind::Event, &i, 1));
  const uint8_t extra = 9;
  EXPECT_FALSE(ring.tryPush(1, RecordKind::Event, &extra, 1));

  const auto first = drainAll(ring, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].bytes, std::vector<uint8_t>{0});
  EXPECT_TRUE(ring.tryPush(2, RecordKind::Command, &extra, 1));

  const auto rest = drainAll(ring);
  ASSERT_EQ(rest.size(), 4u);
  // The first drain took record 0, so 1, 2 and 3 come out ahead of the 9 pushed into the freed
  // slot.
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(rest[i].bytes, std::vector<uint8_t>{uint8_t(i + 1)});
  EXPECT_EQ(rest[3].generation, 2u);
  EXPECT_EQ(rest[3].kind, RecordKind::Command);
  EXPECT_EQ(rest[3].bytes, std::vector<uint8_t>{9});
  EXPECT_TRUE(drainAll(ring).empty());
}

TEST(RecordRingTest, ARecordLargerThanASlotIsRefused) {
  RecordRing ring(2);
  const std::vector<uint8_t> large(kMaxRecordSize + 1, 0xAB);
  EXPECT_FALSE(ring.tryPush(1, RecordKind::Command, large.data(), large.size()));
  EXPECT_TRUE(ring.tryPush(1, RecordKind::Command, large.data(), kMaxRecordSize));
  const auto taken = drainAll(ring);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].bytes.size(), kMaxRecordSize);
}

// Two producers race for a small ring while the consumer drains it: each producer's records
// arrive whole, once and in its order, and the refusals were only ever for a full ring. The
// consumer reads every byte of each record, so under ThreadSanitizer (the CI's sanitizer run) a
// publishing store weaker than release shows as a race on them, which x86 would hide.
TEST(RecordRingTest, ConcurrentProducersLoseNothingTheyWereNotToldOf) {
  struct Stamp {
    uint32_t producer;
    uint32_t number;
    // Two 4-byte fields plus this filler make a Stamp exactly kMaxRecordSize bytes, so every push
    // fills its slot to the end.
    uint8_t filler[kMaxRecordSize - 8];
  };
  constexpr uint32_t kPerProducer = 50000;
  RecordRing ring(64);
  uint32_t refused[2] = {0, 0};
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < 2; ++p) {
    producers.emplace_back([&, p] {
      // `n` moves on only after a successful push: a refused record is tried again with the same
      // number, so the consumer can expect numbers without gaps.
      for (uint32_t n = 0; n < kPerProducer;) {
        Stamp stamp{p, n, {}};
        std::memset(stamp.filler, static_cast<int>(n & 0xFF), sizeof stamp.filler);
        if (ring.tryPush(7, RecordKind::Event, &stamp, sizeof stamp)) {
          ++n;
        } else {
          ++refused[p];
          std::this_thread::yield();
        }
      }
    });
  }
  uint32_t next[2] = {0, 0};
  bool whole = true;
  while (next[0] < kPerProducer || next[1] < kPerProducer) {
    const size_t taken = ring.drain(
        [&](uint32_t generation, RecordKind, const uint8_t* bytes, size_t size) {
          Stamp stamp;
          std::memcpy(&stamp, bytes, sizeof stamp);
          // The producer index is checked before it is used on `next`, so a garbled record clears
          // `whole` instead of reading outside the array.
          whole = whole && generation == 7 && size == sizeof stamp && stamp.producer < 2 &&
                  stamp.number == next[stamp.producer] &&
                  stamp.filler[sizeof stamp.filler - 1] == (stamp.number & 0xFF);
          if (stamp.producer < 2) ++next[stamp.producer];
        },
        SIZE_MAX);
    if (taken == 0) std::this_thread::yield();
  }
  for (auto& producer : producers) producer.join();
  EXPECT_TRUE(whole);
  EXPECT_EQ(next[0], kPerProducer);
  EXPECT_EQ(next[1], kPerProducer);
  EXPECT_TRUE(drainAll(ring).empty());
}

}  // namespace
}  // namespace tavrin::usb
