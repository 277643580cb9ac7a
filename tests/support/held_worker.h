#pragma once

#include <future>

namespace tavrin::usb::testing {

// Holds an arm's worker thread in a task until release() or destruction, so that a test can act
// while the worker is busy. Declare it after the arm: it must let the worker go before the arm
// joins it, even when an assertion ends the test early.
class HeldWorker {
 public:
  // Returns once the worker runs the holding task. `arm` is anything with post(task).
  template <typename Arm>
  explicit HeldWorker(Arm& arm) {
    std::promise<void> started;
    auto running = started.get_future();
    arm.post([&started, gate = gate_.get_future().share()] {
      started.set_value();
      gate.wait();
    });
    running.wait();
  }
  ~HeldWorker() { release(); }
  HeldWorker(const HeldWorker&) = delete;
  HeldWorker& operator=(const HeldWorker&) = delete;

  void release() {
    if (released_) return;
    released_ = true;
    gate_.set_value();
  }

 private:
  std::promise<void> gate_;  // the test's thread
  bool released_ = false;    // the test's thread
};

}  // namespace tavrin::usb::testing
