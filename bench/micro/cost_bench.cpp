// The caller's cost of one streaming command: Google Benchmark runs, the per-call distribution,
// and what waking a bare thread costs with no library involved.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "arm_bench_helpers.h"
#include "arm_bench_sections.h"
#include "bench_report.h"

namespace tavrin::usb::bench {
namespace {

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

// What waking a sleeping thread costs the waker, with no library involved: the floor under
// sendMitCommand's cost, which wakes the worker asleep until work arrives. The sleeper's 1 ms
// timeout only bounds its wait.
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

}  // namespace

void costSection() {
  std::printf("\n");
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  callCostDistribution();
  bareNotifyCost();
}

}  // namespace tavrin::usb::bench
