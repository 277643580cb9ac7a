// Arm figures against a pseudo-terminal playing the controller: command-to-wire latency,
// service-request round trip, the caller's cost of one streaming command, and telemetry ingest
// at several rates. Prints samples; asserts nothing.
//
//   tavrin_usb_arm_bench [wire] [roundtrip] [cost] [ingest] [--benchmark_...]
//   (no section named: all of them; the Google Benchmark flags apply to `cost`)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/crc.h"
#include "support/arm_config.h"
#include "support/diagnosed_arm.h"
#include "support/frame_decoder.h"
#include "support/frames.h"
#include "support/pty_pair.h"

#include "bench_report.h"

namespace tavrin::usb {
namespace {

using namespace bench;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::DiagnosedArm;
using testing::frameOf;
using testing::PtyPair;

constexpr size_t kMitFrameSize = 136;
constexpr size_t kMitSeqOffset = 124;
constexpr size_t kArmStatusSize = 120;
constexpr size_t kArmStatusSeqOffset = 4;
constexpr size_t kArmStatusTimestampOffset = 8;

constexpr float kQ[6] = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f};
constexpr float kDq[6] = {};
constexpr float kTau[6] = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f};
constexpr float kKp[6] = {30, 30, 30, 20, 10, 10};
constexpr float kKd[6] = {1, 1, 1, 0.5f, 0.2f, 0.2f};

// Names a bench thread so it can be told from the library's in perf output. Threads that pace
// themselves also ask for exact timer expiry; the library's threads keep the default slack
// because they are never started from these threads.
void benchThread(const char* name, bool precise_timers = true) {
  ::pthread_setname_np(::pthread_self(), name);
  if (precise_timers) ::prctl(PR_SET_TIMERSLACK, 1UL);
}

Arm::Config configFor(const PtyPair& pty) {
  return testing::configFor(pty.devicePath());
}

void connectOrExit(DiagnosedArm& arm, const PtyPair& pty) {
  if (!arm.connect()) {
    std::fprintf(stderr, "cannot connect to %s\n", pty.devicePath().c_str());
    std::exit(1);
  }
}

// The controller side of the pty, read on a thread of its own with poll(). Every complete,
// valid frame goes to `on_frame` (on that thread) with the time of the read that completed it;
// without `on_frame` the bytes are only counted and thrown away. The parse state lives in
// run() on the reader thread; other threads use only bytes() and the destructor.
class WireReader {
 public:
  using OnFrame = std::function<void(uint16_t command_id, const uint8_t* payload, size_t len,
                                     int64_t arrived_ns)>;

  WireReader(int fd, OnFrame on_frame)
      : fd_(fd), on_frame_(std::move(on_frame)), thread_([this] { run(); }) {}
  ~WireReader() {
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
  }
  WireReader(const WireReader&) = delete;
  WireReader& operator=(const WireReader&) = delete;

  // relaxed: a running tally read for reporting only.
  uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  void run() {
    benchThread(on_frame_ ? "wire-reader" : "wire-drain", false);
    testing::FrameDecoder decoder;
    uint8_t chunk[4096];
    // relaxed: the flag publishes nothing; join() orders everything after it.
    while (!stop_.load(std::memory_order_relaxed)) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) continue;
      const int64_t arrived = nowNs();
      bytes_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      if (!on_frame_) continue;
      decoder.feed(chunk, static_cast<size_t>(n));
      while (auto frame = decoder.next()) {
        on_frame_(frame->command_id, frame->payload.data(), frame->payload.size(), arrived);
      }
    }
  }

  const int fd_;
  const OnFrame on_frame_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread thread_;  // last: starts once everything above exists
};

// The pty alone: 136 bytes written on the device side at 1 kHz, timed to their arrival on the
// controller side by the same reader, so the library's share of commandToWire shows.
void ptyBaseline() {
  constexpr uint32_t kFrames = 5000;
  std::printf(
      "\npty alone: 136-byte frame written on the device side -> last byte read on the "
      "controller side, %u frames at 1 kHz\n",
      kFrames);
  PtyPair pty;
  const int device = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY);
  if (device < 0) {
    std::perror("open pty device");
    return;
  }
  std::vector<int64_t> sent(kFrames, 0);
  std::vector<int64_t> arrived(kFrames, -1);
  const LoadWatch load;
  {
    WireReader reader(pty.controllerFd(), [&](uint16_t, const uint8_t* payload, size_t, int64_t t) {
      const uint32_t index = loadLe32(payload);
      if (index < kFrames) arrived[index] = t;
    });
    std::thread writer([&] {
      benchThread("pty-writer");
      uint8_t payload[kMitFrameSize - kFrameOverhead] = {};
      uint8_t frame[kMaxFrame];
      const auto start = Clock::now() + 20ms;
      for (uint32_t i = 0; i < kFrames; ++i) {
        std::this_thread::sleep_until(start + i * 1ms);
        storeLe32(payload, i);
        const size_t n = buildFrame(0, command::MitCommand, payload, sizeof payload, frame);
        sent[i] = nowNs();
        if (::write(device, frame, n) != static_cast<ssize_t>(n)) std::perror("write");
      }
    });
    writer.join();
    std::this_thread::sleep_for(50ms);
  }
  ::close(device);
  std::vector<int64_t> latency;
  for (uint32_t i = 0; i < kFrames; ++i) {
    if (arrived[i] >= 0) latency.push_back(arrived[i] - sent[i]);
  }
  printLatencies("write to last byte read", latency);
  load.print();
}

void commandToWire() {
  constexpr uint32_t kWarmUp = 200;
  constexpr uint32_t kMeasured = 10000;
  constexpr uint32_t kTotal = kWarmUp + kMeasured;
  constexpr auto kPeriod = 1ms;
  std::printf(
      "\nsendMitCommand -> last byte of its 136-byte frame read on the controller side, "
      "%u commands at 1 kHz (after %u warm-up)\n",
      kMeasured, kWarmUp);

  PtyPair pty;
  DiagnosedArm arm(configFor(pty));
  connectOrExit(arm, pty);

  // arrived[] belongs to the reader until it is joined; sent[] and after[] to the sender.
  std::vector<int64_t> sent(kTotal, 0);
  std::vector<int64_t> after(kTotal, 0);
  std::vector<int64_t> late(kTotal, 0);
  std::vector<int64_t> arrived(kTotal, -1);
  uint64_t mit_frames = 0;
  uint64_t other_frames = 0;
  uint64_t repeated = 0;
  // relaxed: the main thread only polls it to know when to stop; join() publishes the rest.
  std::atomic<uint32_t> last_seq{0};
  const LoadWatch load;
  {
    WireReader reader(pty.controllerFd(), [&](uint16_t command_id, const uint8_t* payload,
                                              size_t len, int64_t t) {
      if (command_id != command::MitCommand || len != kMitFrameSize - kFrameOverhead) {
        ++other_frames;
        return;
      }
      ++mit_frames;
      const uint16_t seq = loadLe16(payload + kMitSeqOffset);
      if (seq >= kTotal) return;
      if (arrived[seq] >= 0) {
        ++repeated;
        return;
      }
      arrived[seq] = t;
      last_seq.store(seq, std::memory_order_relaxed);
    });

    std::thread sender([&] {
      benchThread("mit-sender");
      const auto start = Clock::now() + 50ms;
      for (uint32_t i = 0; i < kTotal; ++i) {
        const auto due = start + i * kPeriod;
        std::this_thread::sleep_until(due);
        sent[i] = nowNs();
        arm.sendMitCommand(kQ, kDq, kTau, kKp, kKd, 1);
        after[i] = nowNs();
        late[i] = sent[i] - due.time_since_epoch().count();
      }
    });
    sender.join();
    const auto give_up = Clock::now() + 2s;
    while (last_seq.load(std::memory_order_relaxed) != kTotal - 1 && Clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
  }

  std::vector<int64_t> latency;
  std::vector<int64_t> call_cost;
  std::vector<int64_t> lateness;
  uint32_t missing = 0;
  // A command the next one overwrote before the worker took the slot: how soon that came.
  std::vector<int64_t> overwritten_after;
  uint32_t bunched = 0;
  for (uint32_t i = kWarmUp; i < kTotal; ++i) {
    call_cost.push_back(after[i] - sent[i]);
    lateness.push_back(late[i]);
    const bool next_soon = i + 1 < kTotal && sent[i + 1] - sent[i] < 500'000;
    if (next_soon) ++bunched;
    if (arrived[i] < 0) {
      ++missing;
      if (i + 1 < kTotal) overwritten_after.push_back(sent[i + 1] - sent[i]);
    } else {
      latency.push_back(arrived[i] - sent[i]);
    }
  }
  printLatencies("call to last byte on the wire", latency);
  std::printf("  over 200 us: %zu; over 1 ms: %zu\n", countAbove(latency, 200'000),
              countAbove(latency, 1'000'000));
  std::printf(
      "  frames seen: %llu MitCommand, %llu other, %llu repeated seq; "
      "commands never on the wire (coalesced or lost): %u of %u\n",
      static_cast<unsigned long long>(mit_frames), static_cast<unsigned long long>(other_frames),
      static_cast<unsigned long long>(repeated), missing, kMeasured);
  printLatencies("missing command -> the next command's call", overwritten_after);
  std::printf(
      "  commands followed by the next one within 500 us (sender catching up after a "
      "late wake-up): %u\n",
      bunched);
  printLatencies("sendMitCommand call itself at 1 kHz", call_cost, Unit::Nanos);
  printLatencies("sender's lateness against its schedule", lateness);
  load.print();
}

// Requests the controller answers at once, from the thread that reads them.
struct ImmediateResponder {
  PtyPair& pty;
  // Times of the last exchange; relaxed: the caller reads them after homeAll returned, which
  // needed the reply, which is written only after both stores.
  std::atomic<int64_t> request_read{0};
  std::atomic<int64_t> reply_sent{0};

  void onFrame(uint16_t command_id, const uint8_t* payload, size_t len, int64_t t) {
    if (command_id != command::HomeAll || len < 4) return;
    request_read.store(t, std::memory_order_relaxed);
    const Bytes reply_payload = {payload[0], payload[1], payload[2], payload[3], 0x00};
    const Bytes reply = frameOf(command::HomeAllResponse, reply_payload);
    reply_sent.store(nowNs(), std::memory_order_relaxed);
    pty.write(reply);
  }
};

void serviceRoundTrip() {
  constexpr int kCalls = 3000;
  PtyPair pty;
  DiagnosedArm arm(configFor(pty));
  connectOrExit(arm, pty);
  ImmediateResponder responder{pty};
  WireReader reader(pty.controllerFd(), [&](uint16_t id, const uint8_t* payload, size_t len,
                                            int64_t t) { responder.onFrame(id, payload, len, t); });
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> pause_us(0, 1000);

  for (const bool paused : {true, false}) {
    std::printf("\nhomeAll round trip, controller answers at once, %d calls %s\n", kCalls,
                paused ? "with a 0..1 ms pause between them" : "back to back");
    const LoadWatch load;
    std::vector<int64_t> total;
    std::vector<int64_t> outbound;
    std::vector<int64_t> at_controller;
    std::vector<int64_t> inbound;
    int failed = 0;
    for (int i = 0; i < kCalls; ++i) {
      const int64_t t0 = nowNs();
      const bool ok = arm.homeAll(1000ms);
      const int64_t t1 = nowNs();
      if (!ok) {
        ++failed;
        continue;
      }
      const int64_t read_at = responder.request_read.load(std::memory_order_relaxed);
      const int64_t sent_at = responder.reply_sent.load(std::memory_order_relaxed);
      total.push_back(t1 - t0);
      outbound.push_back(read_at - t0);
      at_controller.push_back(sent_at - read_at);
      inbound.push_back(t1 - sent_at);
      if (paused) std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    }
    printLatencies("homeAll call, whole", total);
    printLatencies("  call -> request read by controller", outbound);
    printLatencies("  controller read -> reply written", at_controller);
    printLatencies("  reply written -> homeAll returns", inbound);
    std::printf("  failed calls: %d\n", failed);
    load.print();
  }
}

// A connected arm whose frames are read and thrown away, so the worker really writes.
// The arm is declared last so that it disconnects before the drain stops.
struct DrainedArm {
  PtyPair pty;
  WireReader drain{pty.controllerFd(), nullptr};
  DiagnosedArm arm{configFor(pty)};

  DrainedArm() { connectOrExit(arm, pty); }
};

void BM_SendMitCommand_Connected(benchmark::State& state) {
  DrainedArm drained;
  const uint64_t bytes0 = drained.drain.bytes();
  for (auto _ : state) drained.arm.sendMitCommand(kQ, kDq, kTau, kKp, kKd, 1);
  std::this_thread::sleep_for(20ms);
  state.counters["frames_written"] =
      benchmark::Counter(static_cast<double>(drained.drain.bytes() - bytes0) / kMitFrameSize);
}
BENCHMARK(BM_SendMitCommand_Connected)->MinTime(2.0);

void BM_SendMitCommand_Disconnected(benchmark::State& state) {
  PtyPair pty;
  DiagnosedArm arm(configFor(pty));
  for (auto _ : state) arm.sendMitCommand(kQ, kDq, kTau, kKp, kKd, 1);
}
BENCHMARK(BM_SendMitCommand_Disconnected)->MinTime(2.0);

void callCostDistribution() {
  constexpr int kCalls = 1'000'000;
  std::printf(
      "\nsendMitCommand per-call cost in a tight loop, connected and drained, %d calls "
      "(each timed with two steady_clock reads)\n",
      kCalls);
  std::vector<int64_t> clock_pair(kCalls);
  for (auto& sample : clock_pair) {
    const int64_t t0 = nowNs();
    sample = nowNs() - t0;
  }
  printLatencies("two clock reads alone", clock_pair, Unit::Nanos);

  DrainedArm drained;
  const LoadWatch load;
  std::vector<int64_t> cost(kCalls);
  const uint64_t bytes0 = drained.drain.bytes();
  const int64_t start = nowNs();
  for (auto& sample : cost) {
    const int64_t t0 = nowNs();
    drained.arm.sendMitCommand(kQ, kDq, kTau, kKp, kKd, 1);
    sample = nowNs() - t0;
  }
  const double wall = static_cast<double>(nowNs() - start) * 1e-9;
  std::this_thread::sleep_for(20ms);
  const double frames = static_cast<double>(drained.drain.bytes() - bytes0) / kMitFrameSize;
  printLatencies("sendMitCommand", cost, Unit::Nanos);
  std::printf("  frames on the wire meanwhile: %.0f (%.0f per second; the rest coalesced)\n",
              frames, frames / wall);
  load.print();
}

// What waking a thread asleep in a 1 ms timed wait costs the waker, with no library involved:
// the floor under sendMitCommand's cost when the worker is idle between commands.
void bareNotifyCost() {
  constexpr int kCalls = 10000;
  std::printf(
      "\ncondition_variable::notify_one to a thread asleep in wait_for(1 ms), at 1 kHz, "
      "%d calls (no library)\n",
      kCalls);
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;  // guarded by mutex
  std::thread sleeper([&] {
    std::unique_lock lock(mutex);
    while (!stop) cv.wait_for(lock, 1ms);
  });
  const LoadWatch load;
  std::vector<int64_t> cost(kCalls);
  std::thread waker([&] {
    benchThread("notify-waker");
    const auto start = Clock::now() + 20ms;
    for (int i = 0; i < kCalls; ++i) {
      std::this_thread::sleep_until(start + i * 1ms);
      const int64_t t0 = nowNs();
      cv.notify_one();
      cost[static_cast<size_t>(i)] = nowNs() - t0;
    }
  });
  waker.join();
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  sleeper.join();
  printLatencies("notify_one", cost, Unit::Nanos);
  load.print();
}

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

void telemetryIngest(unsigned rate_hz, std::chrono::seconds duration) {
  const uint32_t frames = rate_hz * static_cast<uint32_t>(duration.count());
  const auto period = std::chrono::nanoseconds(1'000'000'000 / rate_hz);
  std::printf("\nArmStatus ingest at %u Hz for %lld s (%u frames, seq 1..%u)\n", rate_hz,
              static_cast<long long>(duration.count()), frames, frames);

  PtyPair pty;
  DiagnosedArm arm(configFor(pty));
  connectOrExit(arm, pty);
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
      if (seq < last) ++r.backwards;
      if (seq != last) ++r.distinct;
      if (seq > 0 && seq <= frames) {
        r.age.push_back(t - written[seq].load(std::memory_order_relaxed));
        if (!arm.isConnected()) ++r.not_connected;
      }
      last = seq;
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
      std::this_thread::sleep_until(start + (seq - 1) * period);
      const int64_t t = nowNs();
      storeLe32(payload + kArmStatusSeqOffset, seq);
      const uint64_t controller_us = static_cast<uint64_t>(t / 1000);
      std::memcpy(payload + kArmStatusTimestampOffset, &controller_us, sizeof controller_us);
      const size_t n = buildFrame(0, command::ArmStatus, payload, sizeof payload, frame);
      written[seq].store(t, std::memory_order_relaxed);
      pty.write(std::span<const uint8_t>(frame, n));
      if (seq == 1) first_write = t;
    }
    last_write = nowNs();
  });
  writer.join();

  const auto give_up = Clock::now() + 2s;
  while (arm.getArmStatus().seq != frames && Clock::now() < give_up) {
    std::this_thread::sleep_for(100us);
  }
  r.settle_ms = static_cast<double>(nowNs() - last_write) / 1e6;
  writing.store(false, std::memory_order_relaxed);
  sampler.join();
  r.final_seq = arm.getArmStatus().seq;
  r.dropped_chunks = arm.receivedChunksDropped();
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
}  // namespace tavrin::usb

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool wire = argc < 2;
  bool roundtrip = argc < 2;
  bool cost = argc < 2;
  bool ingest = argc < 2;
  for (int i = 1; i < argc; ++i) {
    const std::string section = argv[i];
    if (section == "wire") {
      wire = true;
    } else if (section == "roundtrip") {
      roundtrip = true;
    } else if (section == "cost") {
      cost = true;
    } else if (section == "ingest") {
      ingest = true;
    } else {
      std::fprintf(stderr, "usage: %s [wire] [roundtrip] [cost] [ingest] [--benchmark_...]\n",
                   argv[0]);
      return 2;
    }
  }
  tavrin::usb::printMachine();
  if (wire) {
    tavrin::usb::ptyBaseline();
    tavrin::usb::commandToWire();
  }
  if (roundtrip) tavrin::usb::serviceRoundTrip();
  if (cost) {
    std::printf("\n");
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tavrin::usb::callCostDistribution();
    tavrin::usb::bareNotifyCost();
  }
  if (ingest) {
    for (const unsigned rate : {1000u, 2000u, 5000u}) {
      tavrin::usb::telemetryIngest(rate, std::chrono::seconds(4));
    }
  }
  return 0;
}
