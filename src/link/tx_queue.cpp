/*
 * Keeps outbound frames in order and decides what gives way once 16 are waiting. Both enqueue
 * paths try evictOne() first, then differ: a request is refused, an acknowledgement displaces the
 * newest entry. flushOne() takes from the front.
 */
#include "link/tx_queue.h"

#include <algorithm>
#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"

namespace tavrin::usb {
namespace {

constexpr size_t kCommandIdOffset = 5;

}  // namespace

bool TxQueue::isEvictable(const uint8_t* frame, size_t length) {
  // The command id fills bytes 5 and 6, so a frame under 7 bytes has none to read and counts as
  // not evictable.
  if (frame == nullptr || length < kCommandIdOffset + 2) return false;
  const uint16_t command_id = loadLe16(frame + kCommandIdOffset);
  return isTelemetry(messageKind(command_id));
}

bool TxQueue::evictOne() {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [](const TxEntry& entry) { return entry.evictable; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool TxQueue::enqueueRequest(const uint8_t* frame, size_t length) {
  if (length > kMaxFrame) return false;
  if (entries_.size() >= kCapacity && !evictOne()) return false;
  pushBack(frame, length);
  return true;
}

void TxQueue::enqueueAck(const uint8_t* frame, size_t length) {
  if (length > kMaxFrame) return;
  // With 16 entries and none evictable, the 16th goes and the new frame takes its place, so the
  // count stays 16.
  if (entries_.size() >= kCapacity && !evictOne()) entries_.pop_back();
  pushBack(frame, length);
}

bool TxQueue::flushOne(const Writer& writer) {
  if (!writer || entries_.empty()) return false;
  const TxEntry& entry = entries_.front();
  if (!writer(entry.frame, entry.length)) return false;
  entries_.pop_front();
  return true;
}

void TxQueue::pushBack(const uint8_t* frame, size_t length) {
  TxEntry& entry = entries_.emplace_back();  // value-initialised: the frame area is all zero
  if (length > 0) std::memcpy(entry.frame, frame, length);
  entry.length = length;
  // Decided once, on entry, so evictOne() need not parse frames.
  entry.evictable = isEvictable(frame, length);
}

}  // namespace tavrin::usb
