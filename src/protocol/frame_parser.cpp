/*
 * Checks a candidate in stages: header checksum, length limit, enough bytes, frame checksum. The
 * pieces are read in place, except that a header split by the wrap is copied together, and the
 * payload is returned as views into the inputs.
 */
#include "protocol/frame_parser.h"

#include <algorithm>

#include "protocol/byte_order.h"
#include "protocol/crc.h"
#include "protocol/frame.h"

namespace tavrin::usb {

ParsedFrame parseFrame(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  const size_t total = first.size() + second.size();
  if (total < kHeaderSize) return {ParseResult::Incomplete};
  const auto at = [&](size_t i) { return i < first.size() ? first[i] : second[i - first.size()]; };

  uint8_t header_copy[kHeaderSize];
  const uint8_t* header = first.data();
  if (first.size() < kHeaderSize) {
    for (size_t i = 0; i < kHeaderSize; ++i) header_copy[i] = at(i);
    header = header_copy;
  }
  if (crc8(header, 4, 0xFF) != header[4]) return {ParseResult::Invalid, Rejection::Header};
  const size_t n = loadLe16(header + 1);
  if (n > kMaxPayload) return {ParseResult::Invalid, Rejection::Header};
  // Decided only after the length has passed its checks, so a corrupt header is rejected at once
  // instead of waiting for bytes.
  if (total < n + kFrameOverhead) return {ParseResult::Incomplete};

  const size_t body = kHeaderSize + n;  // bytes covered by the frame CRC
  uint16_t crc;
  if (body <= first.size()) {
    crc = crc16(first.data(), body, 0xFFFF);
  } else {
    // The first piece's result seeds the second, giving the same value as one contiguous run.
    crc = crc16(second.data(), body - first.size(), crc16(first.data(), first.size(), 0xFFFF));
  }
  const uint16_t stored =
      static_cast<uint16_t>(at(body) | (static_cast<uint16_t>(at(body + 1)) << 8));
  if (crc != stored) return {ParseResult::Invalid, Rejection::FrameCrc};

  ParsedFrame frame;
  frame.result = ParseResult::Frame;
  frame.command_id = loadLe16(header + 5);
  frame.length = n + kFrameOverhead;
  if (first.size() > kHeaderSize) {
    frame.payload_first = first.subspan(kHeaderSize, std::min(n, first.size() - kHeaderSize));
    frame.payload_second = second.first(n - frame.payload_first.size());
  } else {
    // The first piece ends within or right after the header: if it holds 4 bytes, the payload
    // starts at offset 3 of the second.
    frame.payload_second = second.subspan(kHeaderSize - first.size(), n);
  }
  return frame;
}

}  // namespace tavrin::usb
