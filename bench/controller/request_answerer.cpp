/*
 * Sorts each scanned host frame into a logged arrival, an immediate reply or a tally of the rest.
 * Arrivals carry the time last given to setReadTime, so that call must come before the scan.
 * Replies are built in a local buffer and leave through the pty's locked write, which the status
 * stream shares.
 */
#include "controller/request_answerer.h"

#include <chrono>
#include <cstring>

#include "controller/controller_pty.h"
#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/encode_frame.h"
#include "protocol/frame.h"

namespace tavrin::usb::bench {
namespace {

constexpr size_t kMitSeqOffset = 124;
constexpr size_t kMotorCount = 7;
constexpr size_t kMotorEntrySize = 17;
constexpr auto kWritePatience = std::chrono::milliseconds(100);

// Seven plausible motor entries after the request id: joint i, enabled, small readings.
void fillMotorFeedback(uint8_t* entries) {
  for (size_t i = 0; i < kMotorCount; ++i) {
    uint8_t* entry = entries + i * kMotorEntrySize;
    // Joint 3 gives 0x83; this byte and the four floats fill the 17-byte entry exactly.
    entry[0] = static_cast<uint8_t>(0x80 | i);
    const float values[4] = {0.1f * static_cast<float>(i), 0.0f, 0.2f, 35.0f};
    std::memcpy(entry + 1, values, sizeof values);
  }
}

}  // namespace

RequestAnswerer::RequestAnswerer(ControllerPty& pty) : pty_(pty) {
  // Room for 1,048,576 arrivals up front, so logging does not reallocate in the middle of a run
  // until that many are stored.
  mit_arrivals_.reserve(1 << 20);
}

void RequestAnswerer::onMessage(uint16_t command_id, const uint8_t* payload, size_t len) {
  // The seq occupies bytes 124 and 125, so at least 126 bytes are needed; a shorter MitCommand
  // falls through to the checks below.
  if (command_id == command::MitCommand && len > kMitSeqOffset + 1) {
    mit_arrivals_.push_back({loadLe16(payload + kMitSeqOffset), read_ns_});
    return;
  }
  const uint32_t request_id = requestIdOf(command_id, payload, len);
  // Odd ids below the streaming range are requests; their responses are the next id.
  if (request_id != 0 && (command_id & 1) != 0 && command_id < 0x6300) {
    answer(command_id, request_id);
    return;
  }
  ++other_frames_;
}

void RequestAnswerer::answer(uint16_t command_id, uint32_t request_id) {
  uint8_t out[2 * kMaxFrame];
  size_t ack_len = 0;
  size_t response_len = 0;

  uint8_t ack[7] = {};
  storeLe32(ack, request_id);
  storeLe16(ack + 4, command_id);
  if (encodeFrame(tx_sequence_, command::Ack, ack, sizeof ack, out, ack_len)) ++tx_sequence_;

  const uint16_t response_id = static_cast<uint16_t>(command_id + 1);
  const size_t response_size = catalogueSize(response_id);
  uint8_t response[kMaxPayload] = {};  // status byte 0: success
  storeLe32(response, request_id);
  if (response_id == command::GetMotorFeedbackResponse) fillMotorFeedback(response + 4);
  // The response goes directly behind the Ack. If it cannot be encoded, its length is zeroed and
  // the Ack goes out alone, still counted as an answered request.
  if (encodeFrame(tx_sequence_, response_id, response, response_size, out + ack_len,
                  response_len)) {
    ++tx_sequence_;
  } else {
    response_len = 0;
  }
  if (pty_.writeAll(out, ack_len + response_len, kWritePatience) !=
      ControllerPty::Written::GaveUp) {
    ++requests_answered_;
  } else {
    ++answer_stalls_;
  }
}

}  // namespace tavrin::usb::bench
