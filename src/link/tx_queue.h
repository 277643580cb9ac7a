#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "protocol/frame.h"

namespace tavrin::usb {

// One queued outbound frame, copied whole so that a queued frame never points elsewhere.
struct TxEntry {
  uint8_t frame[kMaxFrame] = {};  // zero after `length`
  size_t length = 0;
  bool evictable = false;
};

// Complete outbound frames the link originates (request frames, acknowledgements) waiting to be
// written, front first. Owned by the worker thread: every member is touched only inside the
// link's poll and the tasks it runs, so there is no lock. At most kCapacity entries: the
// container does not enforce it, the two operations that add entries do.
class TxQueue {
 public:
  static constexpr size_t kCapacity = 16;

  using Writer = std::function<bool(const uint8_t* frame, size_t length)>;

  // Frames of a telemetry message may be discarded to make room: a newer one supersedes them.
  static bool isEvictable(const uint8_t* frame, size_t length);

  // The eviction rule: removes the first evictable entry, keeping the others in order; false
  // when there is none.
  bool evictOne();

  // Queues a request frame at the back when there is room or evictOne() makes it; otherwise
  // refuses it, and the request's time-out takes over. A frame longer than kMaxFrame is refused.
  bool enqueueRequest(const uint8_t* frame, size_t length);

  // Queues an acknowledgement, which the controller resends until it comes, so it is never
  // refused: a full queue makes room with evictOne() or else drops its newest entry (a request,
  // whose time-out covers it). A frame longer than kMaxFrame is dropped.
  void enqueueAck(const uint8_t* frame, size_t length);

  // Offers the front frame to `writer` and drops it only when the write succeeded, so a
  // failed write is retried on the next call and the frames behind it wait. True when a frame
  // went out.
  bool flushOne(const Writer& writer);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const TxEntry& front() const { return entries_.front(); }

 private:
  void pushBack(const uint8_t* frame, size_t length);

  std::deque<TxEntry> entries_;  // worker
};

}  // namespace tavrin::usb
