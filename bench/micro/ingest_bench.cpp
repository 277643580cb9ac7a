// Telemetry ingest: ArmStatus written to the host at several rates while a sampler reads
// getArmStatus, to see how fresh and how complete what the caller sees is.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/frame.h"

#include "arm_bench_helpers.h"
#include "arm_bench_sections.h"
#include "bench_report.h"

namespace tavrin::usb::bench {
namespace {

constexpr size_t kArmStatusSize = 120;
constexpr size_t kArmStatusSeqOffset = 4;
constexpr size_t kArmStatusTimestampOffset = 8;

// Filled by the sampler thread, except `sent`, `final_seq`, `settle_ms`, `achieved_hz` and
// `dropped_chunks`, which only the main thread writes.
struct IngestResult {
  uint32_t sent = 0;
  uint32_t final_seq = 0;
  double settle_ms = 0;
  double achieved_hz = 0;
  uint64_t samples = 0;
  uint64_t distinct = 0;
  uint64_t backwards = 0;
  uint64_t not_connected = 0;
  uint64_t dropped_chunks = 0;
  std::vector<int64_t> age;
};

// Runs one rate on a fresh arm and pty. The writer thread sends numbered frames and notes when
// each was written; the sampler thread looks up the number it sees in the arm's snapshot to get
// its age. The main thread waits for both and prints.
void telemetryIngest(unsigned rate_hz, std::chrono::seconds duration) {
  const uint32_t frames = rate_hz * static_cast<uint32_t>(duration.count());
  const auto period = std::chrono::nanoseconds(1'000'000'000 / rate_hz);
  std::printf("\nArmStatus ingest at %u Hz for %lld s (%u frames, seq 1..%u)\n", rate_hz,
              static_cast<long long>(duration.count()), frames, frames);

  ConnectedArm connected;
  auto& [pty, arm] = connected;
  // Write time of each seq; relaxed: a time stamp read by the sampler, publishing nothing.
  std::vector<std::atomic<int64_t>> written(frames + 1);
  std::atomic<bool> writing{true};
  IngestResult r;
  r.sent = frames;
  const LoadWatch load;

  std::thread sampler([&] {
    benchThread("ingest-sampler");
    uint32_t last = 0;
    // relaxed: only tells the sampler to stop; join() publishes its results.
    while (writing.load(std::memory_order_relaxed)) {
      const uint32_t seq = arm.getArmStatus().seq;
      const int64_t t = nowNs();
      ++r.samples;
      // A step back also counts as distinct, which tallies changes and not unique numbers: reading
      // 3, 3, 5, 4 gives distinct 3 and backwards 1.
      if (seq < last) ++r.backwards;
      if (seq != last) ++r.distinct;
      // Keeps the index inside `written`, whose slot 0 is unused because numbering starts at 1.
      // Samples before the first status therefore add neither an age nor a connection check.
      if (seq > 0 && seq <= frames) {
        r.age.push_back(t - written[seq].load(std::memory_order_relaxed));
        if (!arm.isConnected()) ++r.not_connected;
      }
      last = seq;
      // Allows at most about 4000 samples a second, so at 5000 Hz the sampler must miss some
      // numbers even if every frame arrives.
      std::this_thread::sleep_for(250us);
    }
  });

  int64_t first_write = 0;
  int64_t last_write = 0;
  std::thread writer([&] {
    benchThread("ingest-writer");
    uint8_t payload[kArmStatusSize] = {};
    payload[0] = 1;
    uint8_t frame[kMaxFrame];
    const auto start = Clock::now() + 20ms;
    for (uint32_t seq = 1; seq <= frames; ++seq) {
      // Deadlines count from `start`, so a late write does not push back the later ones: at 2000
      // Hz, seq 5 is due 2 ms after `start`. Overdue frames go out without a pause.
      std::this_thread::sleep_until(start + (seq - 1) * period);
      const int64_t t = nowNs();
      storeLe32(payload + kArmStatusSeqOffset, seq);
      const uint64_t controller_us = static_cast<uint64_t>(t / 1000);
      std::memcpy(payload + kArmStatusTimestampOffset, &controller_us, sizeof controller_us);
      const size_t n = buildFrame(0, command::ArmStatus, payload, sizeof payload, frame);
      // Stored before the frame goes out; afterwards, the sampler could see this seq while its
      // slot still held zero and record a huge age.
      written[seq].store(t, std::memory_order_relaxed);
      pty.write(std::span<const uint8_t>(frame, n));
      if (seq == 1) first_write = t;
    }
    last_write = nowNs();
  });
  // After this join the plain `first_write` and `last_write` can be read here without a race.
  writer.join();

  // If the last frame never shows up, the wait ends after 2 s and the report says DIFFERENT. The
  // sampler keeps running meanwhile, so its ages include this tail.
  const auto give_up = Clock::now() + 2s;
  while (arm.getArmStatus().seq != frames && Clock::now() < give_up) {
    std::this_thread::sleep_for(100us);
  }
  r.settle_ms = static_cast<double>(nowNs() - last_write) / 1e6;
  writing.store(false, std::memory_order_relaxed);
  sampler.join();
  r.final_seq = arm.getArmStatus().seq;
  r.dropped_chunks = arm.receivedChunksDropped();
  // N writes span N - 1 periods: 4000 frames at 1000 Hz take about 3.999 s. A single frame has no
  // interval to divide by.
  r.achieved_hz =
      frames > 1 ? (frames - 1) / (static_cast<double>(last_write - first_write) * 1e-9) : 0.0;

  std::printf(
      "  final getArmStatus().seq %u, last seq sent %u: %s (settled %.2f ms after "
      "the last write)\n",
      r.final_seq, r.sent, r.final_seq == r.sent ? "equal" : "DIFFERENT", r.settle_ms);
  std::printf("  receivedChunksDropped %llu; writes achieved %.0f Hz\n",
              static_cast<unsigned long long>(r.dropped_chunks), r.achieved_hz);
  std::printf(
      "  samples %llu, distinct seq seen %llu, going backwards %llu, isConnected false "
      "while streaming %llu\n",
      static_cast<unsigned long long>(r.samples), static_cast<unsigned long long>(r.distinct),
      static_cast<unsigned long long>(r.backwards),
      static_cast<unsigned long long>(r.not_connected));
  printLatencies("snapshot age (sample time - write time of the seq it shows)", r.age);
  load.print();
}

}  // namespace

void ingestSection() {
  for (const unsigned rate : {1000u, 2000u, 5000u}) telemetryIngest(rate, std::chrono::seconds(4));
}

}  // namespace tavrin::usb::bench
