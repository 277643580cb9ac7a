#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::usb {

enum class ParseResult : uint8_t {
  Frame = 0,       // a complete, valid frame is at the front
  Invalid = 1,     // the front cannot start a valid frame
  Incomplete = 2,  // more bytes are needed to decide
};

// Why a candidate is Invalid.
enum class Rejection : uint8_t {
  None = 0,
  Header = 1,    // the header CRC failed, or the header names a payload beyond kMaxPayload
  FrameCrc = 2,  // the header is sound, the frame CRC failed
};

// What the parser found at the front of the buffered bytes.
struct ParsedFrame {
  ParseResult result = ParseResult::Incomplete;
  Rejection rejection = Rejection::None;  // set for an Invalid result only
  // The rest is set for a valid frame only.
  uint16_t command_id = 0;
  std::span<const uint8_t> payload_first{};   // the payload's bytes in `first`
  std::span<const uint8_t> payload_second{};  // the rest of them, at the start of `second`
  size_t length = 0;                          // bytes the whole frame takes
};

// Validates the candidate frame at the front of the buffered bytes: `first`, which begins with
// the start byte, followed by `second`, the bytes that wrapped around the end of the buffer's
// storage. Only reads them: the caller consumes the frame and hands its payload on.
ParsedFrame parseFrame(std::span<const uint8_t> first, std::span<const uint8_t> second);

}  // namespace tavrin::usb
