#include "link/task_queue.h"

namespace tavrin::usb {

void TaskQueue::post(Task task) {
  {
    std::lock_guard lock(task_mutex);
    task_queue.push_back(std::move(task));
  }
  task_cv.notify_one();
}

void TaskQueue::runAll() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(task_mutex);
      if (task_queue.empty()) return;
      task = std::move(task_queue.front());
      task_queue.pop_front();
    }
    task();
  }
}

void TaskQueue::waitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(task_mutex);
  task_cv.wait_for(lock, timeout);
}

}  // namespace tavrin::usb
