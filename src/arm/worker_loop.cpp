#include "arm/arm_impl.h"

namespace tavrin::usb {

void Arm::Impl::post(std::function<void()> task) { tasks.post(std::move(task)); }

void Arm::Impl::workerLoop() {
  while (running.load(std::memory_order_acquire)) {
    tasks.runAll();
    sendPendingCommand();
    link->poll();
    // Bounds the idle wake-up rate to about 1 kHz; posts and commands cut it short.
    tasks.waitFor(std::chrono::milliseconds(1));
  }
}

void Arm::Impl::sendPendingCommand() {
  uint8_t frame[kMaxFrame];
  std::lock_guard lock(command_mutex);
  const size_t len = slot.takeFrame(frame);
  if (len > 0) writeDirect(frame, len);
}

void Arm::Impl::writeDirect(const uint8_t* frame, size_t len) {
  if (port) (void)port->write(std::span<const uint8_t>(frame, len));
}

}  // namespace tavrin::usb
