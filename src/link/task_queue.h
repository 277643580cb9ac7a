#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tavrin::usb {

// The worker's task queue and the one place it sleeps. Any thread posts tasks or wakes the
// worker for other work; only the worker runs tasks and waits. task_mutex is never held while a
// task runs.
class TaskQueue {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // Any thread. Tasks are never rejected.
  void post(Task task);

  // Worker: runs queued tasks one at a time, in order, until the queue is found empty, so
  // tasks posted meanwhile run in the same call.
  void runAll();

  // Any thread, after making work visible that the worker's `has_work` predicate reads. Costs
  // no system call while the worker is awake.
  void wake();

  // Worker: returns once a task is queued, `has_work()` holds, or `deadline` (none: no time
  // limit) has passed. Both are checked under task_mutex before sleeping, and wake() and post()
  // cannot slip in between the check and the sleep, so no wake-up is lost.
  template <typename HasWork>
  void waitUntil(std::optional<Clock::time_point> deadline, HasWork has_work);

 private:
  std::mutex task_mutex;
  std::deque<Task> task_queue;      // guarded by task_mutex
  std::condition_variable task_cv;  // waited on by the worker with task_mutex held
  // Set by the worker, under task_mutex, from just before it checks for work until it wakes.
  // wake() reads it after a seq_cst fence that pairs with the worker's: either the waker sees it
  // set, or the worker's check sees the waker's work.
  std::atomic<bool> worker_waiting{false};
};

template <typename HasWork>
void TaskQueue::waitUntil(std::optional<Clock::time_point> deadline, HasWork has_work) {
  std::unique_lock lock(task_mutex);
  worker_waiting.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const auto ready = [&] { return !task_queue.empty() || has_work(); };
  if (deadline) {
    task_cv.wait_until(lock, *deadline, ready);
  } else {
    task_cv.wait(lock, ready);
  }
  worker_waiting.store(false, std::memory_order_relaxed);
}

}  // namespace tavrin::usb
