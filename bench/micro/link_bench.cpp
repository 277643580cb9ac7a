// Worker-loop figures: the CPU an idle connected arm costs (its worker sleeps until there is
// work; beside it, a bare thread in a 1 ms timed wait shows what polling would cost), and how
// long a posted task waits before the worker starts it. Prints samples; asserts nothing.
//
//   tavrin_usb_link_bench [idle] [post]     (no argument: both)

#include <pthread.h>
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
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/arm_config.h"
#include "support/diagnosed_arm.h"
#include "support/pty_pair.h"

#include "bench_report.h"

namespace tavrin::usb {
namespace {

using namespace bench;
using namespace std::chrono_literals;
using testing::DiagnosedArm;
using testing::PtyPair;

// A connected arm on a fresh pty whose controller side stays silent.
struct IdleArm {
  PtyPair pty;
  DiagnosedArm arm;

  IdleArm() : arm(testing::configFor(pty.devicePath())) {
    if (!arm.connect()) {
      std::fprintf(stderr, "cannot connect to %s\n", pty.devicePath().c_str());
      std::exit(1);
    }
  }
};

// The worker identifies itself from inside a task: its kernel thread id and CPU clock.
struct WorkerIdentity {
  pid_t tid = 0;
  clockid_t cpu_clock{};
};

WorkerIdentity identifyWorker(DiagnosedArm& arm) {
  std::promise<WorkerIdentity> found;
  auto identity = found.get_future();
  arm.post([&found] {
    WorkerIdentity id;
    id.tid = ::gettid();
    ::pthread_getcpuclockid(::pthread_self(), &id.cpu_clock);
    found.set_value(id);
  });
  return identity.get();
}

double cpuClockSeconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Voluntary context switches of one thread: the worker blocks once per cycle until a task, a
// command, received bytes, room on a full device, a request deadline or the stop wakes it, so
// this counts its wake-ups without touching the library.
uint64_t voluntarySwitches(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/status";
  const std::string line = firstLineStartingWith(path.c_str(), "voluntary_ctxt_switches:");
  return line.empty() ? 0 : std::stoull(line.substr(line.find(':') + 1));
}

// Run-queue wait of one thread in ns (second field of schedstat): time it was ready but had
// no CPU, which shows when the machine was too busy for the figures to mean much.
uint64_t runQueueWaitNs(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  uint64_t on_cpu = 0;
  uint64_t waiting = 0;
  in >> on_cpu >> waiting;
  return waiting;
}

// User and system CPU of one thread in clock ticks (fields 14 and 15 of its stat line); coarse,
// but enough to show where an idle thread's time goes.
struct TickSplit {
  uint64_t user = 0;
  uint64_t system = 0;
};

TickSplit userSystemTicks(pid_t tid) {
  const std::string stat = readWhole(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str());
  // The command name may hold spaces; the fields after it start with the state (field 3).
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  TickSplit ticks;
  for (int number = 3; fields >> field && number <= 15; ++number) {
    if (number == 14) ticks.user = std::stoull(field);
    if (number == 15) ticks.system = std::stoull(field);
  }
  return ticks;
}

// Samples one sleeping-and-waking thread over a window and prints what it cost.
void measureWakingThread(const char* who, const WorkerIdentity& thread,
                         std::chrono::seconds window) {
  const LoadWatch load;
  const auto wall0 = Clock::now();
  const double cpu0 = cpuClockSeconds(thread.cpu_clock);
  const double process0 = processCpuSeconds();
  const uint64_t wakeups0 = voluntarySwitches(thread.tid);
  const uint64_t waited0 = runQueueWaitNs(thread.tid);
  const TickSplit ticks0 = userSystemTicks(thread.tid);
  std::this_thread::sleep_for(window);
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const double cpu = cpuClockSeconds(thread.cpu_clock) - cpu0;
  const double process_cpu = processCpuSeconds() - process0;
  const uint64_t wakeups = voluntarySwitches(thread.tid) - wakeups0;
  const uint64_t waited = runQueueWaitNs(thread.tid) - waited0;
  const TickSplit ticks = userSystemTicks(thread.tid);
  const uint64_t user = ticks.user - ticks0.user;
  const uint64_t system = ticks.system - ticks0.system;

  std::printf("  %s: %.3f%% of one core (%.1f ms CPU in %.2f s); ticks user %llu, system %llu\n",
              who, 100 * cpu / wall, cpu * 1e3, wall, static_cast<unsigned long long>(user),
              static_cast<unsigned long long>(system));
  std::printf("  whole process: %.3f%% of one core\n", 100 * process_cpu / wall);
  std::printf(
      "  wake-ups: %.0f per second (%llu voluntary switches), %.2f us CPU each, %.1f us "
      "run-queue wait each\n",
      static_cast<double>(wakeups) / wall, static_cast<unsigned long long>(wakeups),
      wakeups ? cpu * 1e6 / static_cast<double>(wakeups) : 0.0,
      wakeups ? static_cast<double>(waited) / 1e3 / static_cast<double>(wakeups) : 0.0);
  load.print();
}

void idleCpu() {
  constexpr auto kWindow = 5s;
  std::printf("\nidle connected arm, controller silent, %lld s window\n",
              static_cast<long long>(kWindow.count()));
  {
    IdleArm idle;
    const WorkerIdentity worker = identifyWorker(idle.arm);
    std::this_thread::sleep_for(200ms);  // let connect's own work settle
    measureWakingThread("worker thread", worker, kWindow);
  }

  // A 1 ms timed wait with nothing else in the loop: what a worker polling at 1 kHz would pay
  // on this machine, against which the worker's wake-ups for work alone compare.
  std::printf(
      "\nbare thread: condition-variable wait_for(1 ms) in a loop, nothing else, %lld s "
      "window\n",
      static_cast<long long>(kWindow.count()));
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;  // guarded by mutex
  std::promise<WorkerIdentity> found;
  std::thread bare([&] {
    WorkerIdentity id;
    id.tid = ::gettid();
    ::pthread_getcpuclockid(::pthread_self(), &id.cpu_clock);
    found.set_value(id);
    std::unique_lock lock(mutex);
    while (!stop) cv.wait_for(lock, 1ms);
  });
  const WorkerIdentity bare_id = found.get_future().get();
  std::this_thread::sleep_for(200ms);
  measureWakingThread("bare thread", bare_id, kWindow);
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  bare.join();
}

// Filled by the task on the worker, read by the poster once `done` says so.
struct PostProbe {
  std::vector<int64_t> started;
  std::atomic<uint32_t> done{0};

  // The task: stamps its start and reports completion.
  auto task(uint32_t index) {
    return [this, index] {
      started[index] = nowNs();
      // release: the stamp above is visible to the poster once it sees the count.
      done.fetch_add(1, std::memory_order_release);
      done.notify_one();
    };
  }

  void awaitCount(uint32_t count) {
    // acquire: pairs with the task's release, so its stamp can be read.
    for (uint32_t seen = done.load(std::memory_order_acquire); seen < count;
         seen = done.load(std::memory_order_acquire)) {
      done.wait(seen, std::memory_order_acquire);
    }
  }
};

void postLatency() {
  constexpr uint32_t kSamples = 20000;
  constexpr uint32_t kBurst = 100;
  IdleArm idle;
  identifyWorker(idle.arm);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pause_us(0, 1000);

  std::printf(
      "\npost -> task start on the worker, idle worker between posts "
      "(post, await completion, pause 0..1 ms)\n");
  {
    const LoadWatch load;
    PostProbe probe;
    probe.started.resize(kSamples);
    std::vector<int64_t> latency(kSamples);
    for (uint32_t i = 0; i < kSamples; ++i) {
      const int64_t posted = nowNs();
      idle.arm.post(probe.task(i));
      probe.awaitCount(i + 1);
      latency[i] = probe.started[i] - posted;
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    }
    printLatencies("post to start", latency);
    std::printf(
        "  samples over 500 us (posted while the worker was between its queue check and "
        "its wait, so the wake-up was lost until the 1 ms timer): %zu\n",
        countAbove(latency, 500'000));
    load.print();
  }

  std::printf("\npost -> task start, ping-pong (next post as soon as the previous task ran)\n");
  {
    const LoadWatch load;
    PostProbe probe;
    probe.started.resize(kSamples);
    std::vector<int64_t> latency(kSamples);
    for (uint32_t i = 0; i < kSamples; ++i) {
      const int64_t posted = nowNs();
      idle.arm.post(probe.task(i));
      probe.awaitCount(i + 1);
      latency[i] = probe.started[i] - posted;
    }
    printLatencies("post to start", latency);
    std::printf("  samples over 500 us: %zu\n", countAbove(latency, 500'000));
    load.print();
  }

  std::printf(
      "\npost -> task start, back-to-back bursts of %u posts (await the burst, pause "
      "0..1 ms)\n",
      kBurst);
  {
    const LoadWatch load;
    PostProbe probe;
    probe.started.resize(kSamples);
    std::vector<int64_t> posted(kSamples);
    std::vector<int64_t> first_in_burst;
    std::vector<int64_t> later_in_burst;
    for (uint32_t burst = 0; burst < kSamples / kBurst; ++burst) {
      const uint32_t first = burst * kBurst;
      for (uint32_t i = first; i < first + kBurst; ++i) {
        posted[i] = nowNs();
        idle.arm.post(probe.task(i));
      }
      probe.awaitCount(first + kBurst);
      for (uint32_t i = first; i < first + kBurst; ++i) {
        (i == first ? first_in_burst : later_in_burst).push_back(probe.started[i] - posted[i]);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    }
    printLatencies("first post of a burst", first_in_burst);
    printLatencies("the other posts", later_in_burst);
    load.print();
  }
}

}  // namespace
}  // namespace tavrin::usb

int main(int argc, char** argv) {
  bool idle = argc < 2;
  bool post = argc < 2;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "idle") == 0) {
      idle = true;
    } else if (std::strcmp(argv[i], "post") == 0) {
      post = true;
    } else {
      std::fprintf(stderr, "usage: %s [idle] [post]\n", argv[0]);
      return 2;
    }
  }
  tavrin::usb::printMachine();
  if (idle) tavrin::usb::idleCpu();
  if (post) tavrin::usb::postLatency();
  return 0;
}
