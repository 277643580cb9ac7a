/*
 * Runs the simulator's loop on its own thread and hands an exception from it to the caller of
 * stop().
 */
#include "sim/sim_thread.h"

#include <utility>

namespace tavrin::sim {

// The thread starts here, so thread_ must stay the last member: its lambda uses the two before it.
SimThread::SimThread(SimOptions options, SimController::FrameObserver observer)
    : controller_(std::move(options), std::move(observer)), thread_([this] {
        try {
          controller_.run();
        } catch (...) {
          failure_ = std::current_exception();
        }
      }) {}

SimThread::~SimThread() {
  if (thread_.joinable()) {
    controller_.requestStop();
    thread_.join();
  }
}

void SimThread::stop() {
  if (thread_.joinable()) {
    controller_.requestStop();
    thread_.join();
  }
  // Read after the join, and cleared so that a second stop() does not throw it again.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace tavrin::sim
