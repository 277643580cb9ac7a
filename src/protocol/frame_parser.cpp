#include "protocol/frame_parser.h"

#include <algorithm>
#include <span>

#include "protocol/byte_order.h"
#include "protocol/crc.h"
#include "protocol/fit_payload.h"
#include "protocol/frame.h"
#include "protocol/frame_buffer.h"
#include "protocol/message_sink.h"

namespace tavrin::usb {

ParseResult parseFrame(FrameBuffer& buffer, MessageSink& sink) {
  const size_t total = buffer.size();
  if (total < kHeaderSize) return ParseResult::Incomplete;

  const uint8_t* data = buffer.data();
  const uint8_t* first = data + buffer.firstOffset();
  const size_t first_len = buffer.firstLen();

  uint8_t header_copy[kHeaderSize];
  const uint8_t* header = first;
  if (first_len < kHeaderSize) {
    for (size_t i = 0; i < kHeaderSize; ++i) header_copy[i] = buffer.at(i);
    header = header_copy;
  }
  if (crc8(header, 4, 0xFF) != header[4]) return ParseResult::Invalid;
  const size_t n = loadLe16(header + 1);
  if (n > kMaxPayload) return ParseResult::Invalid;
  if (total < n + kFrameOverhead) return ParseResult::Incomplete;

  const size_t body = kHeaderSize + n;  // bytes covered by the frame CRC
  uint16_t crc;
  if (body <= first_len) {
    crc = crc16(first, body, 0xFFFF);
  } else {
    crc = crc16(data, body - first_len, crc16(first, first_len, 0xFFFF));
  }
  const uint16_t stored =
      static_cast<uint16_t>(buffer.at(body) | (static_cast<uint16_t>(buffer.at(body + 1)) << 8));
  if (crc != stored) return ParseResult::Invalid;

  const uint16_t command_id = loadLe16(header + 5);
  std::span<const uint8_t> in_first;
  std::span<const uint8_t> in_second;
  if (first_len > kHeaderSize) {
    in_first = {first + kHeaderSize, std::min(n, first_len - kHeaderSize)};
    in_second = {data, n - in_first.size()};
  } else {
    in_second = {data + (kHeaderSize - first_len), n};
  }
  uint8_t scratch[kMaxPayload];
  const std::span<const uint8_t> payload = fitPayload(command_id, in_first, in_second, scratch);
  if (!payload.empty()) sink.onMessage(command_id, payload.data(), payload.size());
  buffer.consume(n + kFrameOverhead);
  return ParseResult::Frame;
}

}  // namespace tavrin::usb
