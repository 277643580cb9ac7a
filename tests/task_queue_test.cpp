#include "link/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace tavrin::usb {
namespace {

TEST(TaskQueueTest, RunAllRunsEveryTaskInOrderIncludingThosePostedMeanwhile) {
  TaskQueue queue;
  std::vector<int> order;
  for (int i = 0; i < 10; ++i) {
    queue.post([&order, &queue, i] {
      order.push_back(i);
      if (i == 9) queue.post([&order] { order.push_back(10); });
    });
  }
  queue.runAll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  queue.runAll();
  EXPECT_EQ(order.size(), 11u);
}

// Each wait is given a minute; only the post or wake() from the other thread can end it sooner,
// whether it lands before the wait starts or during it.
constexpr auto kLongWait = std::chrono::seconds(60);
constexpr auto kEndedEarly = std::chrono::seconds(30);

TEST(TaskQueueTest, PostFromAnotherThreadEndsALongWait) {
  TaskQueue queue;
  bool ran = false;
  std::thread poster([&] { queue.post([&ran] { ran = true; }); });
  const auto start = std::chrono::steady_clock::now();
  queue.waitUntil(start + kLongWait, [] { return false; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, kEndedEarly);
  poster.join();
  queue.runAll();
  EXPECT_TRUE(ran);
}

TEST(TaskQueueTest, WakeAfterPublishingWorkEndsAWaitWithoutDeadline) {
  TaskQueue queue;
  std::atomic<bool> work{false};
  std::thread waker([&] {
    work.store(true, std::memory_order_relaxed);
    queue.wake();
  });
  // Without a deadline a lost wake-up would hang here; the test runner's time-out catches it.
  queue.waitUntil(std::nullopt, [&] { return work.load(std::memory_order_relaxed); });
  waker.join();
  EXPECT_TRUE(work.load());
}

TEST(TaskQueueTest, WaitReturnsAtOnceWhenWorkIsAlreadyThere) {
  TaskQueue queue;
  queue.post([] {});
  const auto start = std::chrono::steady_clock::now();
  queue.waitUntil(start + kLongWait, [] { return false; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, kEndedEarly);
}

}  // namespace
}  // namespace tavrin::usb
