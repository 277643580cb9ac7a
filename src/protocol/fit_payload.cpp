/*
 * Brings a payload to its catalogued size, copying only when it wrapped or is short; the result
 * lives no longer than the storage it points into, the received bytes or the caller's scratch.
 */
#include "protocol/fit_payload.h"

#include <algorithm>
#include <cstring>

#include "protocol/catalogue.h"

namespace tavrin::usb {

std::span<const uint8_t> fitPayload(uint16_t command_id, std::span<const uint8_t> first,
                                    std::span<const uint8_t> second,
                                    std::span<uint8_t, kMaxPayload> scratch) {
  const size_t size = catalogueSize(command_id);
  if (size == 0) return {};

  if (second.empty() && first.size() >= size) return first.first(size);
  // Clearing first makes the missing tail of a short payload read as zero.
  std::memset(scratch.data(), 0, size);
  const size_t from_first = std::min(first.size(), size);
  if (from_first > 0) std::memcpy(scratch.data(), first.data(), from_first);
  const size_t from_second = std::min(second.size(), size - from_first);
  if (from_second > 0) std::memcpy(scratch.data() + from_first, second.data(), from_second);
  return scratch.first(size);
}

}  // namespace tavrin::usb
