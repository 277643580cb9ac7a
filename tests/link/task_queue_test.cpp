#include "link/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

// Each wait is given a minute; only the post or wake() from the other thread can end it sooner.
// The other thread acts only once the waiter has checked for work, so the wait has begun (the
// check and the sleep happen under one lock) and only the notification can end it.
constexpr auto kLongWait = std::chrono::seconds(60);
constexpr auto kEndedEarly = std::chrono::seconds(30);

// A work predicate that reports its first call, so another thread can act after it.
class CheckedOnce {
 public:
  void wasChecked() {
    if (!checked_.exchange(true)) first_check_.set_value();
  }
  void waitForFirstCheck() { first_check_.get_future().wait(); }

 private:
  std::atomic<bool> checked_{false};
  std::promise<void> first_check_;
};

TEST(TaskQueueTest, PostFromAnotherThreadEndsALongWait) {
  TaskQueue queue;
  CheckedOnce check;
  bool ran = false;
  std::thread poster([&] {
    check.waitForFirstCheck();
    queue.post([&ran] { ran = true; });
  });
  const auto start = std::chrono::steady_clock::now();
  queue.waitUntil(start + kLongWait, [&] {
    check.wasChecked();
    return false;
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, kEndedEarly);
  poster.join();
  queue.runAll();
  EXPECT_TRUE(ran);
}

TEST(TaskQueueTest, WakeAfterPublishingWorkEndsALongWait) {
  TaskQueue queue;
  CheckedOnce check;
  std::atomic<bool> work{false};
  std::thread waker([&] {
    check.waitForFirstCheck();
    work.store(true, std::memory_order_relaxed);
    queue.wake();
  });
  const auto start = std::chrono::steady_clock::now();
  queue.waitUntil(start + kLongWait, [&] {
    check.wasChecked();
    return work.load(std::memory_order_relaxed);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, kEndedEarly);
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
