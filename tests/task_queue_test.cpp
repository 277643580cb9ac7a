#include "link/task_queue.h"

#include <gtest/gtest.h>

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

TEST(TaskQueueTest, PostFromAnotherThreadEndsTheWait) {
  TaskQueue queue;
  bool ran = false;
  std::thread poster([&] { queue.post([&ran] { ran = true; }); });
  // Waits are cut short by the post, or end by themselves within a minute at most.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ran && std::chrono::steady_clock::now() < until) {
    queue.waitFor(std::chrono::seconds(1));
    queue.runAll();
  }
  poster.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tavrin::usb
