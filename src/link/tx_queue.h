#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

namespace tavrin::usb {

// One queued outbound frame, copied whole so that a queued frame never points elsewhere.
struct TxEntry {
  uint8_t frame[512] = {};  // zero after `length`
  size_t length = 0;
  bool evictable = false;
};

// Complete outbound frames (request frames, acknowledgements) waiting to be written, front
// first. Owned by the worker thread: every member is touched only inside the link's poll and
// the tasks it runs, so there is no lock. At most kCapacity entries: the container does not
// enforce it, the operations that add entries do.
class TxQueue {
 public:
  static constexpr size_t kCapacity = 16;
  static constexpr size_t kMaxFrameLength = sizeof(TxEntry::frame);

  using Writer = std::function<bool(const uint8_t* frame, size_t length)>;

  // Telemetry frames (by the kind of their command id) may be discarded to make room.
  static bool isEvictable(const uint8_t* frame, size_t length);

  // Removes the first evictable entry, keeping the others in order; false when there is none.
  bool evictOne();

  // Room for one more request frame: fewer than kCapacity entries, or one evicted to make it.
  bool hasRoom();

  // Queues a frame at the back after hasRoom(). A frame longer than an entry is not queued.
  void append(const uint8_t* frame, size_t length);

  // Queues a ready frame. A full queue refuses it unless it is forced or evictable; otherwise
  // it displaces the oldest evictable entry or, when there is none, the newest entry.
  // `frame` may be null only when `length` is 0.
  bool enqueueFrame(const uint8_t* frame, size_t length, bool force);

  // Offers the front frame to `writer` and drops it only when the write succeeded, so a
  // failed write is retried on the next call and the frames behind it wait. True when a frame
  // went out.
  bool flushOne(const Writer& writer);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const TxEntry& front() const { return entries_.front(); }

 private:
  void pushBack(const uint8_t* frame, size_t length, bool evictable);

  std::deque<TxEntry> entries_;
};

}  // namespace tavrin::usb
