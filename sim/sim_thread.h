#pragma once

#include <exception>
#include <thread>

#include "sim/sim_controller.h"
#include "sim/sim_options.h"

namespace tavrin::sim {

// A SimController running on a thread of its own, for tests and benchmarks that play the host
// in-process. Construction starts it; stop() or destruction ends and joins it.
class SimThread {
 public:
  explicit SimThread(SimOptions options, SimController::FrameObserver observer = {});
  ~SimThread();
  SimThread(const SimThread&) = delete;
  SimThread& operator=(const SimThread&) = delete;

  SimController& controller() { return controller_; }
  const std::string& devicePath() const { return controller_.devicePath(); }

  // Stops and joins the thread; rethrows what run() threw, if anything.
  void stop();

 private:
  SimController controller_;    // its own thread rules apply
  std::exception_ptr failure_;  // written by the sim thread, read after the join
  std::thread thread_;          // owner thread
};

}  // namespace tavrin::sim
