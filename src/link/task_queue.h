#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tavrin::usb {

// The worker's task queue. Any thread posts; only the worker runs tasks and waits.
// task_queue is guarded by task_mutex, which is never held while a task runs.
class TaskQueue {
 public:
  using Task = std::function<void()>;

  // Any thread. Tasks are never rejected.
  void post(Task task);

  // Worker: runs queued tasks one at a time, in order, until the queue is found empty, so
  // tasks posted meanwhile run in the same call.
  void runAll();

  // Worker: one wait of at most `timeout`; a notification, the time-out or a spurious wake-up
  // all end it.
  void waitFor(std::chrono::nanoseconds timeout);

  // Wakes a waiting worker without taking task_mutex.
  void notifyOne() { task_cv.notify_one(); }
  void notifyAll() { task_cv.notify_all(); }

 private:
  std::mutex task_mutex;
  std::deque<Task> task_queue;      // guarded by task_mutex
  std::condition_variable task_cv;  // waited on by the worker with task_mutex held
};

}  // namespace tavrin::usb
