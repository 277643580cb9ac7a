#include "arm/arm_impl.h"

namespace tavrin::usb {

void Arm::Impl::post(std::function<void()> task) {
  tasks.post(std::move(task));
}

bool Arm::Impl::hasWork() const {
  if (!running.load(std::memory_order_relaxed) || command_pending.load(std::memory_order_relaxed) ||
      device_lost.load(std::memory_order_relaxed)) {
    return true;
  }
  // No link: the device is gone, and only tasks, commands and the stop need the worker.
  return link && (writable_ready.load(std::memory_order_relaxed) ||
                  link->receiveRing().buffered() > 0 || link->requests().hasSendable());
}

void Arm::Impl::workerLoop() {
  while (running.load(std::memory_order_acquire)) {
    if (device_lost.exchange(false, std::memory_order_relaxed) && port) dropLostDevice();
    if (!port) {
      awaitDevice();
      continue;
    }
    {
      std::lock_guard writing(output_mutex);
      if (writable_ready.exchange(false, std::memory_order_relaxed)) output->onWritable();
      output->flush(std::chrono::steady_clock::now());
    }
    tasks.runAll();
    {
      std::lock_guard writing(output_mutex);
      sendPendingCommands();
    }
    link->poll();
    // Sleeps until there is work: a task, a command, received bytes, room on a full device,
    // the end of a request attempt, or the stop.
    tasks.waitUntil(link->nextDeadline(), [this] { return hasWork(); });
  }
}

void Arm::Impl::sendPendingCommands() {
  uint8_t stop[kMaxFrame];
  uint8_t gripper[kMaxFrame];
  uint8_t joint[kMaxFrame];
  size_t stop_len = 0;
  size_t gripper_len = 0;
  size_t joint_len = 0;
  {
    std::lock_guard lock(command_mutex);
    stop_len = slot.takeEmergencyStopFrame(stop);
    gripper_len = slot.takeGripperFrame(gripper);
    joint_len = slot.takeJointFrame(joint);
    command_pending.store(false, std::memory_order_relaxed);
  }
  // Most urgent first: a stop asked for after a set-point still overtakes it.
  const auto now = std::chrono::steady_clock::now();
  if (stop_len > 0) output->writeOrHold(FrameOutput::Streamed::EmergencyStop, stop, stop_len, now);
  if (gripper_len > 0)
    output->writeOrHold(FrameOutput::Streamed::Gripper, gripper, gripper_len, now);
  if (joint_len > 0) output->writeOrHold(FrameOutput::Streamed::Joint, joint, joint_len, now);
}

}  // namespace tavrin::usb
