// Feeds arbitrary byte streams through the receive buffer in arbitrary chunk sizes and checks,
// after every step, the buffer's region invariants and every delivery; at the end the frames
// delivered must be exactly those a straightforward parser finds in the unchunked stream.
//
// Input: byte 0 gives the number k (1..8) of chunk-size bytes that follow; each of them is a
// chunk size of 1..256, used in turn; everything after them is the stream.
//
// Run with --write-seeds=DIR to write a small corpus of valid frames into DIR and exit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/crc.h"
#include "protocol/encode_frame.h"
#include "protocol/frame.h"
#include "protocol/frame_buffer.h"
#include "protocol/message_sink.h"
#include "reference_parser.h"
#include "seed_files.h"

namespace tavrin::usb {
namespace {

constexpr size_t kMaxChunkSizes = 8;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
  }
}

void checkRegions(const FrameBuffer& b) {
  check(b.size() <= FrameBuffer::kCapacity, "size() <= capacity");
  check(b.firstOffset() + b.firstLen() <= FrameBuffer::kCapacity, "first region inside data");
  check(b.secondLen() == 0 || b.secondLen() <= b.firstOffset(),
        "second region ends before the first starts");
  check(b.firstLen() != 0 || (b.firstOffset() == 0 && b.secondLen() == 0),
        "empty first region is reset and has no second region");
}

struct Collector final : MessageSink {
  void onMessage(uint16_t command_id, const uint8_t* payload, size_t len) override;

  const FrameBuffer* buffer = nullptr;
  std::vector<Frame> frames;
};

void Collector::onMessage(uint16_t command_id, const uint8_t* payload, size_t len) {
  const size_t size = catalogueSize(command_id);
  check(size != 0, "only catalogued ids are delivered");
  check(len == size, "delivered length is the catalogued size");
  check(payload != nullptr, "payload pointer set");

  // A payload handed over in place must lie inside the buffered first region; anything else is
  // a copy, whose every byte ASan checks as it is read below.
  const uint8_t* data = buffer->data();
  if (payload >= data && payload < data + FrameBuffer::kCapacity) {
    const uint8_t* first = data + buffer->firstOffset();
    check(payload >= first && payload + len <= first + buffer->firstLen(),
          "in-place payload lies inside the first region");
  }
  frames.push_back({command_id, std::vector<uint8_t>(payload, payload + len)});
}

void fuzzOne(const uint8_t* input, size_t size) {
  if (size == 0) return;
  const size_t k = 1 + input[0] % kMaxChunkSizes;
  if (size < 1 + k) return;
  const uint8_t* sizes = input + 1;
  const uint8_t* stream = input + 1 + k;
  const size_t stream_len = size - 1 - k;

  FrameBuffer buffer;
  Collector collector;
  collector.buffer = &buffer;

  size_t pos = 0;
  for (size_t i = 0; pos < stream_len; ++i) {
    const size_t len = std::min<size_t>(1 + sizes[i % k], stream_len - pos);
    // Scanning leaves at most one incomplete frame, so a drain-sized chunk always fits.
    check(!buffer.append(stream + pos, len), "append after scan never overflows");
    checkRegions(buffer);
    buffer.scan(collector);
    checkRegions(buffer);
    check(buffer.size() < kMaxFrame, "at most one incomplete frame stays buffered");
    pos += len;
  }

  check(collector.frames == referenceFrames(stream, stream_len),
        "delivered frames match the unchunked stream");
}

struct Seed {
  const char* name;
  std::vector<uint8_t> chunk_sizes;  // as stored: chunk size minus one
  std::vector<uint8_t> stream;
};

void appendFrame(std::vector<uint8_t>& out, uint8_t& seq, uint16_t id) {
  uint8_t payload[kMaxPayload];
  const size_t size = catalogueSize(id);
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 37 + id);
  uint8_t frame[kMaxFrame];
  size_t len = 0;
  if (encodeFrame(seq++, id, payload, size, frame, len)) out.insert(out.end(), frame, frame + len);
}

void appendRaw(std::vector<uint8_t>& out, uint16_t id, size_t n) {
  uint8_t payload[kMaxPayload] = {};
  uint8_t frame[kMaxFrame];
  const size_t len = buildFrame(0, id, payload, n, frame);
  out.insert(out.end(), frame, frame + len);
}

std::vector<Seed> makeSeeds() {
  std::vector<Seed> seeds;
  uint8_t seq = 0;

  Seed all{"catalogue", {7, 64, 255}, {}};
  for (const auto& e : kCatalogue) appendFrame(all.stream, seq, e.command_id);
  seeds.push_back(std::move(all));

  // Long enough to wrap around the buffer several times.
  Seed telemetry{"telemetry", {255, 99, 12}, {}};
  for (int i = 0; i < 12; ++i) {
    appendFrame(telemetry.stream, seq, command::ArmStatus);
    appendFrame(telemetry.stream, seq, command::GripperStatus);
    appendFrame(telemetry.stream, seq, command::Ack);
  }
  seeds.push_back(std::move(telemetry));

  Seed largest{"largest", {0, 134, 2}, {}};
  for (int i = 0; i < 10; ++i) appendFrame(largest.stream, seq, command::MitCommand);
  seeds.push_back(std::move(largest));

  Seed odd{"odd", {3, 200}, {0x00, 0x11}};
  appendFrame(odd.stream, seq, command::HomeAllResponse);
  odd.stream.push_back(kStartByte);
  appendFrame(odd.stream, seq, command::GetMotorFeedbackResponse);
  appendRaw(odd.stream, 0x6000, 8);
  appendRaw(odd.stream, command::ArmStatus, 30);
  appendRaw(odd.stream, command::EmergencyStop, 0);
  appendRaw(odd.stream, command::Ack, 20);
  appendFrame(odd.stream, seq, command::Request620D);
  seeds.push_back(std::move(odd));
  return seeds;
}

std::vector<SeedFile> seedFiles() {
  std::vector<SeedFile> files;
  for (const Seed& s : makeSeeds()) {
    SeedFile file{s.name, {static_cast<uint8_t>(s.chunk_sizes.size() - 1)}};
    file.bytes.insert(file.bytes.end(), s.chunk_sizes.begin(), s.chunk_sizes.end());
    file.bytes.insert(file.bytes.end(), s.stream.begin(), s.stream.end());
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace
}  // namespace tavrin::usb

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  tavrin::usb::writeSeedsIfAsked(*argc, *argv, tavrin::usb::seedFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavrin::usb::fuzzOne(data, size);
  return 0;
}
