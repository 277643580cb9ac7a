#include "link/task_queue.h"

namespace tavrin::usb {

void TaskQueue::post(Task task) {
  {
    std::lock_guard lock(task_mutex);
    task_queue.push_back(std::move(task));
  }
  // The worker checks the queue under task_mutex, so it either saw this task or is waiting.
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

void TaskQueue::wake() {
  // Orders the caller's publication of work before the read of worker_waiting.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!worker_waiting.load(std::memory_order_relaxed)) return;
  // Taking the mutex waits out a worker that has checked for work but not yet slept.
  {
    std::lock_guard lock(task_mutex);
  }
  task_cv.notify_one();
}

}  // namespace tavrin::usb
