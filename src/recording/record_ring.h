#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "recording/record_layouts.h"

namespace tavrin::usb {

// Bounded lock-free queue of records from any number of producers (any thread that records)
// to one consumer (the recorder's writer thread). A producer never waits: a full ring
// refuses the record and the producer counts it dropped. Each slot carries a sequence number
// (after D. Vyukov's bounded queue): a producer claims a position with one compare-and-swap on
// the shared enqueue count, fills the slot and publishes it by its sequence; the consumer takes
// slots in order while their sequence says they are published. A producer stalled between claim
// and publish holds back only the consumer, which tries again on its next round.
class RecordRing {
 public:
  // `capacity` must be a power of two.
  explicit RecordRing(size_t capacity)
      : mask(capacity - 1), slots(std::make_unique<Slot[]>(capacity)) {
    for (size_t i = 0; i < capacity; ++i) slots[i].sequence.store(i, std::memory_order_relaxed);
  }
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  size_t capacity() const { return mask + 1; }

  // Any thread. False when the ring is full (or `size` is too large): nothing was stored.
  bool tryPush(uint32_t generation, RecordKind kind, const void* record, size_t size) {
    if (size > kMaxRecordSize) return false;
    // relaxed: the slot's sequence, not this count, orders the slot's bytes.
    uint64_t position = enqueue_count.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
      slot = &slots[position & mask];
      // acquire: the consumer's reads of this slot's last record are done before we refill it.
      const uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
      const int64_t lag = static_cast<int64_t>(sequence - position);
      if (lag == 0) {
        // relaxed: claiming a position publishes nothing; the release below does.
        if (enqueue_count.compare_exchange_weak(position, position + 1,
                                                std::memory_order_relaxed)) {
          break;
        }
      } else if (lag < 0) {
        return false;  // the slot still holds a record from one lap ago: full
      } else {
        position = enqueue_count.load(std::memory_order_relaxed);
      }
    }
    slot->generation = generation;
    slot->kind = kind;
    slot->size = static_cast<uint16_t>(size);
    std::memcpy(slot->bytes, record, size);
    // release: the record's bytes are visible to the consumer once it sees this sequence.
    slot->sequence.store(position + 1, std::memory_order_release);
    return true;
  }

  // The consumer only. Hands each published record, oldest first, to
  // `take(generation, kind, bytes, size)`, at most `limit` of them; returns how many.
  template <typename Take>
  size_t drain(Take&& take, size_t limit) {
    size_t taken = 0;
    while (taken < limit) {
      Slot& slot = slots[dequeue_count & mask];
      // acquire: pairs with the producer's release, so its bytes are visible.
      if (slot.sequence.load(std::memory_order_acquire) != dequeue_count + 1) break;
      take(slot.generation, slot.kind, static_cast<const uint8_t*>(slot.bytes),
           static_cast<size_t>(slot.size));
      // release: our reads are done before a producer may refill the slot a lap later.
      slot.sequence.store(dequeue_count + capacity(), std::memory_order_release);
      ++dequeue_count;
      ++taken;
    }
    return taken;
  }

 private:
  struct Slot {
    std::atomic<uint64_t> sequence{0};
    uint32_t generation = 0;                   // handed over by sequence
    RecordKind kind{};                         // handed over by sequence
    uint16_t size = 0;                         // handed over by sequence
    alignas(8) uint8_t bytes[kMaxRecordSize];  // handed over by sequence
  };
  static constexpr size_t kCacheLine = 64;

  const size_t mask;              // set once
  std::unique_ptr<Slot[]> slots;  // set once; each slot handed over by its sequence
  alignas(kCacheLine) std::atomic<uint64_t> enqueue_count{0};  // producers
  alignas(kCacheLine) uint64_t dequeue_count = 0;              // the consumer
};

}  // namespace tavrin::usb
