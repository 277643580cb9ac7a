/*
 * Holds received bytes in up to two regions of one array and extracts frames from them. Appending
 * fills the space behind the stream or the gap in front of it, and consuming promotes the second
 * region once the first is used up. Scanning searches, parses, delivers and consumes in turn until
 * the buffer is empty or its front frame is incomplete.
 */
#include "protocol/frame_buffer.h"

#include <cstring>
#include <span>

#include "protocol/fit_payload.h"
#include "protocol/frame.h"
#include "protocol/frame_parser.h"
#include "protocol/message_sink.h"
#include "protocol/protocol_error.h"

namespace tavrin::usb {

std::error_code FrameBuffer::append(const uint8_t* bytes, size_t len) {
  size_t position;
  size_t room;
  if (second_len_ > 0) {
    // Once wrapped, the only usable space lies between the end of the second region and the start
    // of the first.
    position = second_len_;
    room = first_offset_ - second_len_;
  } else if (first_offset_ + first_len_ < kCapacity) {
    position = first_offset_ + first_len_;
    room = kCapacity - position;
  } else {
    position = 0;
    room = first_offset_;
  }

  if (room >= len) {
    if (len > 0) std::memcpy(data_ + position, bytes, len);
    if (second_len_ > 0) {
      second_len_ += len;
    } else if (position == first_offset_ + first_len_) {
      first_len_ += len;
    } else {
      second_len_ = len;
    }
    return {};
  }
  // Too little room behind the stream: start the second region if the gap in front fits.
  if (second_len_ == 0 && first_offset_ >= len) {
    // A chunk is not split across the end: with 300 bytes at offset 700, a 100-byte chunk finds 24
    // free behind and goes whole to offset 0.
    std::memcpy(data_, bytes, len);
    second_len_ = len;
    return {};
  }
  return ProtocolError::BufferOverflow;
}

bool FrameBuffer::consume(size_t count) {
  if (count > size()) return false;
  if (count <= first_len_) {
    first_offset_ += count;
    first_len_ -= count;
  } else {
    // With 10 and 30 bytes buffered, consuming 15 leaves a first region of 25 bytes at offset 5.
    const size_t from_second = count - first_len_;
    first_offset_ = from_second;
    first_len_ = second_len_ - from_second;
    second_len_ = 0;
  }
  // Keeps the first region non-empty whenever bytes are buffered, which scan relies on, and
  // restarts an empty buffer at offset 0.
  if (first_len_ == 0) {
    first_offset_ = 0;
    first_len_ = second_len_;
    second_len_ = 0;
  }
  return true;
}

size_t FrameBuffer::scan(MessageSink& sink) {
  // Counted locally and added once: the tallies are atomics, which the compiler keeps out of
  // registers, and each rejection costs only a few nanoseconds.
  size_t frames = 0;
  size_t header_errors = 0;
  size_t frame_crc_errors = 0;
  size_t skipped = 0;
  while (size() > 0) {
    const uint8_t* first = data_ + first_offset_;
    const void* hit = std::memchr(first, kStartByte, first_len_);
    if (hit == nullptr) {
      skipped += first_len_;
      consume(first_len_);
      continue;
    }
    const size_t garbage = static_cast<size_t>(static_cast<const uint8_t*>(hit) - first);
    skipped += garbage;
    consume(garbage);
    const ParsedFrame frame = parseFrame({data_ + first_offset_, first_len_}, {data_, second_len_});
    if (frame.result == ParseResult::Incomplete) break;
    if (frame.result == ParseResult::Invalid) {
      consume(1);  // resynchronise one byte on: a start byte may hide in the rejected bytes
      ++skipped;
      ++(frame.rejection == Rejection::FrameCrc ? frame_crc_errors : header_errors);
      continue;
    }
    uint8_t scratch[kMaxPayload];
    const std::span<const uint8_t> payload =
        fitPayload(frame.command_id, frame.payload_first, frame.payload_second, scratch);
    ++frames;
    // A valid frame with an uncatalogued id is counted and consumed but not delivered.
    if (!payload.empty()) sink.onMessage(frame.command_id, payload.data(), payload.size());
    // The payload may point into data_, so its bytes are released only after the sink returns.
    consume(frame.length);
  }
  if (frames > 0) counters_->frames.add(frames);
  if (header_errors > 0) counters_->header_errors.add(header_errors);
  if (frame_crc_errors > 0) counters_->frame_crc_errors.add(frame_crc_errors);
  if (skipped > 0) counters_->bytes_skipped.add(skipped);
  return header_errors + frame_crc_errors;
}

}  // namespace tavrin::usb
