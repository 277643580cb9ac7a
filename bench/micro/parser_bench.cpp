/*
 * Times the parser over byte streams held in memory, and the two CRC routines on their own. A
 * stream is built before the timed loop from a fixed seed, so every iteration parses the same
 * bytes. Each pass feeds the whole stream through a new FrameBuffer into a sink that only counts
 * what it receives. The frame count noted while building then checks the intact stream, and a
 * mismatch turns the result into an error.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/crc.h"
#include "protocol/encode_frame.h"
#include "protocol/frame.h"
#include "protocol/frame_buffer.h"
#include "protocol/message_sink.h"

namespace tavrin::usb {
namespace {

constexpr size_t kStreamBytes = 4 << 20;
constexpr uint32_t kSeed = 20240611;

// Roughly what a live link carries: status telemetry dominates, with responses, acks and
// controller requests in between.
struct MixEntry {
  uint16_t command_id;
  double weight;
};
// The weights add up to 100, so each one reads as a percentage of frames, not of bytes: ArmStatus
// makes up about 40 frames in 100.
constexpr MixEntry kMix[] = {
    {command::ArmStatus, 40},
    {command::GripperStatus, 20},
    {command::Telemetry6002, 5},
    {command::Ack, 10},
    {command::HomeAllResponse, 4},
    {command::GetMotorFeedbackResponse, 5},
    {command::SetMotorControlModeResponse, 4},
    {command::SetZeroResponse, 4},
    {command::UsbSessionStartResponse, 4},
    {command::Request620D, 4},
};

struct Stream {
  std::vector<uint8_t> bytes;
  size_t frames = 0;
};

// Catalogued frames back to back until `target` bytes, then `corrupt_permille` of the bytes
// XORed with a non-zero value, so each picked byte really changes.
Stream buildStream(size_t target, unsigned corrupt_permille) {
  std::mt19937 rng(kSeed);
  std::vector<double> weights;
  for (const auto& m : kMix) weights.push_back(m.weight);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::uniform_int_distribution<int> byte(0, 255);

  Stream s;
  // The loop stops at the first frame that reaches the target, so the overshoot is less than one
  // frame and the vector never reallocates.
  s.bytes.reserve(target + kMaxFrame);
  uint8_t tx_sequence = 0;
  uint8_t payload[kMaxPayload];
  uint8_t frame[kMaxFrame];
  while (s.bytes.size() < target) {
    const uint16_t id = kMix[pick(rng)].command_id;
    const size_t size = catalogueSize(id);
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(byte(rng));
    size_t len = 0;
    // The sequence number wraps from 255 to 0. A frame that cannot be encoded ends the stream
    // before it is counted, so bytes and frames still agree.
    if (!encodeFrame(tx_sequence++, id, payload, size, frame, len)) break;
    s.bytes.insert(s.bytes.end(), frame, frame + len);
    ++s.frames;
  }

  std::uniform_int_distribution<size_t> where(0, s.bytes.size() - 1);
  std::uniform_int_distribution<int> flip(1, 255);
  // Integer division: 10 per thousand of 4,194,304 bytes gives 41,943 draws, and 0 gives none.
  // Positions are drawn independently, so the same byte can come up twice.
  const size_t corruptions = s.bytes.size() * corrupt_permille / 1000;
  for (size_t i = 0; i < corruptions; ++i) {
    s.bytes[where(rng)] ^= static_cast<uint8_t>(flip(rng));
  }
  return s;
}

struct Delivered final : MessageSink {
  void onMessage(uint16_t command_id, const uint8_t* payload, size_t len) override;

  size_t frames = 0;
  size_t payload_bytes = 0;
};

void Delivered::onMessage(uint16_t /*command_id*/, const uint8_t* payload, size_t len) {
  ++frames;
  payload_bytes += len;
  benchmark::DoNotOptimize(payload);
}

// The link's drain: chunks of at most 256 bytes, each appended and then scanned.
void drain(FrameBuffer& buffer, const uint8_t* bytes, size_t size, MessageSink& sink) {
  for (size_t pos = 0; pos < size; pos += FrameBuffer::kMaxChunk) {
    const size_t len = std::min(FrameBuffer::kMaxChunk, size - pos);
    // The scan runs only when append's result tests false; otherwise the loop goes on with the
    // next chunk.
    if (!buffer.append(bytes + pos, len)) buffer.scan(sink);
  }
}

void runParser(benchmark::State& state, const Stream& stream, size_t expected_frames) {
  Delivered delivered;
  for (auto _ : state) {
    // A new buffer for each pass keeps a partial frame at the end of one pass from joining the
    // start of the next. The sink lives outside the loop, so its totals cover all iterations.
    FrameBuffer buffer;
    drain(buffer, stream.bytes.data(), stream.bytes.size(), delivered);
    benchmark::DoNotOptimize(delivered);
  }

  const auto passes = static_cast<double>(state.iterations());
  // The sink's total spans all passes, so the expected count is scaled to match: 100 frames over 3
  // iterations must give 300. Zero means that no count is known and turns the check off.
  if (expected_frames != 0 && delivered.frames != expected_frames * state.iterations()) {
    state.SkipWithError("intact stream lost frames");
  }
  const auto bytes = static_cast<double>(stream.bytes.size()) * passes;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(delivered.frames), benchmark::Counter::kAvgIterations);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(delivered.frames), benchmark::Counter::kIsRate);
}

// Argument: corrupted bytes per thousand.
void BM_ParseMixedStream(benchmark::State& state) {
  const auto permille = static_cast<unsigned>(state.range(0));
  const Stream stream = buildStream(kStreamBytes, permille);
  // Corruption makes the number of surviving frames unpredictable, so only the intact stream is
  // checked.
  runParser(state, stream, permille == 0 ? stream.frames : 0);
}
BENCHMARK(BM_ParseMixedStream)->ArgName("corrupt_permille")->Arg(0)->Arg(10);

// Worst case for resynchronisation: every byte is a start byte whose header check fails.
void BM_ParseStartBytesOnly(benchmark::State& state) {
  Stream stream;
  stream.bytes.assign(kStreamBytes, kStartByte);
  runParser(state, stream, 0);
}
BENCHMARK(BM_ParseStartBytesOnly);

void BM_Crc16(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  std::mt19937 rng(kSeed);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc16(data.data(), data.size(), 0xFFFF));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(kMaxFrame - 2)->Arg(4096);

void BM_Crc8Header(benchmark::State& state) {
  uint8_t header[4] = {kStartByte, 0x78, 0x00, 0x2A};
  for (auto _ : state) {
    // Makes the compiler assume that the array may have changed; otherwise it could compute the
    // CRC of these constants once and leave an empty loop.
    benchmark::DoNotOptimize(header);
    benchmark::DoNotOptimize(crc8(header, sizeof header, 0xFF));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof header));
}
BENCHMARK(BM_Crc8Header);

}  // namespace
}  // namespace tavrin::usb
