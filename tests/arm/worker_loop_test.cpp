#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "protocol/catalogue.h"
#include "support/arm_config.h"
#include "support/controller_stand_in.h"
#include "support/eventually.h"
#include "support/thread_cpu.h"
#include "tavrin/usb/arm.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ControllerStandIn;

// Longer than any test: the requests end only when the test lets their callers go.
constexpr auto kNeverEnds = 60s;
// The worker's CPU is sampled over this much wall time; the sample is the measurement itself.
constexpr auto kWindow = 500ms;

// Service requests waiting on two caller threads until the test ends them. Declared after the
// arm, it lets the callers go before the arm is destroyed, even when an assertion ends the test.
class WaitingCallers {
 public:
  explicit WaitingCallers(Arm& arm) : arm_(arm) {}
  ~WaitingCallers() { release(); }
  WaitingCallers(const WaitingCallers&) = delete;
  WaitingCallers& operator=(const WaitingCallers&) = delete;

  // Starts homeAll on a thread of its own; returns once its request has been posted to the
  // worker, which the first ask of its KeepWaiting proves.
  void startHomeAll() {
    auto posted = std::make_shared<std::promise<void>>();
    auto asked = posted->get_future();
    calls_.push_back(std::async(std::launch::async, [this, posted] {
      bool first_ask = true;
      return arm_.homeAll(kNeverEnds, [&] {
        if (first_ask) posted->set_value();
        first_ask = false;
        return !released_.load();
      });
    }));
    asked.wait();
  }

  // Ends every wait; the results of the calls, in the order they started.
  std::vector<bool> release() {
    released_.store(true);
    std::vector<bool> results;
    for (auto& call : calls_) results.push_back(call.get());
    calls_.clear();
    return results;
  }

 private:
  Arm& arm_;                              // set by the constructor; the callers wait on it
  std::atomic<bool> released_{false};     // the test thread writes, the callers read
  std::vector<std::future<bool>> calls_;  // test thread
};

// A controller that reads every frame and answers none keeps the first request in flight for
// good, and the second waits behind it, since one request is on the wire at a time. Nothing can
// go out until the first ends, so the worker must sleep: a worker that takes the waiting request
// for work polls without a pause and burns a whole core.
TEST(WorkerLoopTest, WorkerSleepsWhileOneRequestIsInFlightAndAnotherWaits) {
  ControllerStandIn controller;
  Arm::Config config = testing::configFor(controller.devicePath());
  config.session_timeout_ms = kNeverEnds;
  config.max_retries = 0;
  Arm arm(config);
  ASSERT_TRUE(arm.connect());
  std::vector<pid_t> workers;
  ASSERT_TRUE(testing::eventually([&] {
    workers = testing::threadsNamed("tavrin-worker");
    return workers.size() == 1;
  })) << workers.size()
      << " workers";

  WaitingCallers callers(arm);
  callers.startHomeAll();
  const auto first = controller.readFrame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->command_id, command::HomeAll);
  callers.startHomeAll();

  const pid_t worker = workers[0];
  const auto cpu_before = testing::threadCpuTime(worker);
  const auto waited_before = testing::threadRunQueueWait(worker);
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(kWindow);
  const auto cpu = testing::threadCpuTime(worker) - cpu_before;
  const auto waited = testing::threadRunQueueWait(worker) - waited_before;
  const auto wall = Clock::now() - wall_before;
  // Busy is running or ready to run: a worker that never sleeps is busy nearly all the window,
  // however little CPU a loaded machine gives it, and one that sleeps is neither. A generous
  // bound.
  using std::chrono::milliseconds;
  EXPECT_LT((cpu + waited) * 10, wall * 3)
      << "the worker ran " << std::chrono::duration_cast<milliseconds>(cpu).count()
      << " ms and waited for a CPU " << std::chrono::duration_cast<milliseconds>(waited).count()
      << " ms in " << std::chrono::duration_cast<milliseconds>(wall).count() << " ms";

  EXPECT_EQ(callers.release(), (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace tavrin::usb
