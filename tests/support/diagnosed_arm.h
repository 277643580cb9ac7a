#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "tavrin/usb/arm.h"

namespace tavrin::usb::testing {

// The library's arm implementation with the few worker-side hooks and diagnostics the
// benchmarks read, so that their code needs none of the library's internal headers. Each
// member keeps the thread rules of the implementation's call it forwards to.
class DiagnosedArm {
 public:
  explicit DiagnosedArm(Arm::Config config);
  ~DiagnosedArm();
  DiagnosedArm(const DiagnosedArm&) = delete;
  DiagnosedArm& operator=(const DiagnosedArm&) = delete;

  bool connect();
  bool isConnected() const;
  // Runs `task` on the worker thread.
  void post(std::function<void()> task);
  bool homeAll(std::chrono::milliseconds timeout);
  void sendMitCommand(const float* q, const float* dq, const float* tau, const float* kp,
                      const float* kd, uint8_t control_mode);
  ArmStatus getArmStatus() const;
  // Received chunks the links' rings had to drop. Any thread.
  uint64_t receivedChunksDropped() const;

 private:
  struct Held;                  // the library's arm implementation, out of the benchmarks' sight
  std::unique_ptr<Held> held_;  // any thread: set once by the constructor
};

}  // namespace tavrin::usb::testing
