#include "arm/command_path.h"

#include <utility>

#include "protocol/catalogue.h"
#include "protocol/streaming_payloads.h"

namespace tavrin::usb {

CommandPath::CommandPath(TaskQueue& worker, const std::atomic<bool>& running, RecordSink& records)
    : worker(worker), running(running), records(records), streamed(records) {}

void CommandPath::recordPendingLocked(CommandFate fate, bool joint, bool gripper) {
  if (!records.active()) return;
  const auto now = std::chrono::steady_clock::now();
  if (joint) {
    if (const CommandSlot::Payload pending = slot.pendingJoint(); pending.command_id != 0) {
      records.command(pending.command_id, pending.bytes, pending.len, fate, now);
    }
  }
  if (gripper && slot.gripper_pending) {
    records.command(command::GripperCommand, slot.gripper, sizeof slot.gripper, fate, now);
  }
}

CommandPath::Tickets CommandPath::handOverPendingLocked() {
  Tickets tickets;
  // With nothing recording, the frames go out without tickets, as cheaply as ever.
  if (!records.active()) return tickets;
  if (slot.emergency_stop_pending) {
    const uint8_t stop[kEmergencyStopSize] = {0};
    tickets.stop = streamed.handOver(command::EmergencyStop, stop, sizeof stop);
  }
  if (slot.gripper_pending) {
    tickets.gripper = streamed.handOver(command::GripperCommand, slot.gripper, sizeof slot.gripper);
  }
  if (const CommandSlot::Payload joint = slot.pendingJoint(); joint.command_id != 0) {
    tickets.joint = streamed.handOver(joint.command_id, joint.bytes, joint.len);
  }
  return tickets;
}

void CommandPath::setJointCommand(CommandSlot::Kind kind, const uint8_t* payload) {
  {
    std::lock_guard lock(command_mutex);
    recordPendingLocked(CommandFate::Superseded, true, false);
    slot.set(kind, payload, std::chrono::steady_clock::now());
    command_pending.store(true, std::memory_order_relaxed);
  }
  writeOrWake();
}

void CommandPath::setGripperCommand(const uint8_t* payload) {
  {
    std::lock_guard lock(command_mutex);
    recordPendingLocked(CommandFate::Superseded, false, true);
    slot.setGripper(payload, std::chrono::steady_clock::now());
    command_pending.store(true, std::memory_order_relaxed);
  }
  writeOrWake();
}

void CommandPath::setEmergencyStop() {
  {
    std::lock_guard lock(command_mutex);
    // A stop asked for again before the first went out is merged into it.
    if (slot.emergency_stop_pending && records.active()) {
      const uint8_t stop[kEmergencyStopSize] = {0};
      records.command(command::EmergencyStop, stop, sizeof stop, CommandFate::Superseded,
                      std::chrono::steady_clock::now());
    }
    slot.setEmergencyStop();
    command_pending.store(true, std::memory_order_relaxed);
  }
  writeOrWake();
}

void CommandPath::writeOrWake() {
  // The caller writes unless the worker is writing (the worker then takes the command on its
  // next round). The device's write never waits, so neither does the caller. Anything pending
  // goes out with it, in order.
  {
    std::unique_lock writing(output_mutex, std::try_to_lock);
    if (writing.owns_lock() && current && running.load(std::memory_order_relaxed)) {
      writePendingLocked();
      // A device the write found gone is the worker's to deal with.
      if (!current->lost()) return;
    }
  }
  worker.wake();
}

void CommandPath::writePending() {
  std::lock_guard writing(output_mutex);
  writePendingLocked();
}

void CommandPath::writePendingLocked() {
  uint8_t stop[kMaxFrame];
  uint8_t gripper[kMaxFrame];
  uint8_t joint[kMaxFrame];
  size_t stop_len = 0;
  size_t gripper_len = 0;
  size_t joint_len = 0;
  std::chrono::steady_clock::time_point gripper_made;
  std::chrono::steady_clock::time_point joint_made;
  Tickets tickets;
  {
    std::lock_guard lock(command_mutex);
    tickets = handOverPendingLocked();
    stop_len = slot.takeEmergencyStopFrame(stop);
    gripper_len = slot.takeGripperFrame(gripper);
    joint_len = slot.takeJointFrame(joint);
    gripper_made = slot.gripper_made;
    joint_made = slot.joint_made;
    command_pending.store(false, std::memory_order_relaxed);
  }
  // Most urgent first: a stop asked for after a set-point still overtakes it. A set-point made
  // while no device was open is as stale as one held for a full device, and dropped alike.
  FrameOutput& output = current->output();
  const auto now = std::chrono::steady_clock::now();
  if (stop_len > 0) {
    output.writeOrHold(FrameOutput::Streamed::EmergencyStop, stop, stop_len, now, now,
                       tickets.stop);
  }
  if (gripper_len > 0) {
    output.writeOrHold(FrameOutput::Streamed::Gripper, gripper, gripper_len, now, gripper_made,
                       tickets.gripper);
  }
  if (joint_len > 0) {
    output.writeOrHold(FrameOutput::Streamed::Joint, joint, joint_len, now, joint_made,
                       tickets.joint);
  }
}

void CommandPath::flushOutput(std::chrono::steady_clock::time_point now) {
  std::lock_guard writing(output_mutex);
  FrameOutput& output = current->output();
  if (current->takeWritable()) output.onWritable();
  output.flush(now);
}

void CommandPath::dropStreamed(bool keep_stop) {
  std::lock_guard lock(command_mutex);
  recordPendingLocked(CommandFate::Dropped, true, true);
  slot.dropStreamed();
  if (keep_stop) slot.setEmergencyStop();
  // An emergency stop left in the slot waits for the next connection, not for a cycle.
  command_pending.store(false, std::memory_order_relaxed);
}

void CommandPath::installLocked(std::unique_ptr<Connection> connection) {
  current = std::move(connection);
  current->output().reportStreamedTo(&streamed);
  io_realtime.store(current->ioRealtime(), std::memory_order_relaxed);
  device_open.store(true, std::memory_order_relaxed);
}

void CommandPath::connect(std::unique_ptr<Connection> connection) {
  std::lock_guard writing(output_mutex);
  installLocked(std::move(connection));
  current->output().padCutFrame(cut_frame_rest);
  cut_frame_rest = 0;
}

void CommandPath::reconnect(std::unique_ptr<Connection> connection) {
  std::lock_guard writing(output_mutex);
  installLocked(std::move(connection));
  // Commands given while the device was gone are as stale as those before the loss; an
  // emergency stop asked for meanwhile is written before anything else.
  dropStreamed(false);
  writePendingLocked();
}

void CommandPath::close() {
  std::lock_guard writing(output_mutex);
  // A worker waiting for a lost device left no connection, and no cut frame to finish.
  if (!current) return;
  cut_frame_rest = current->output().unfinishedBytes();
  device_open.store(false, std::memory_order_relaxed);
  io_realtime.store(false, std::memory_order_relaxed);
  current->close();
  current.reset();
}

CommandPath::LostConnection CommandPath::dropLost() {
  std::lock_guard writing(output_mutex);
  FrameOutput& output = current->output();
  // A stop still held, or lost to the failing device, goes to the next connection.
  const bool stop_unsent =
      output.holds(FrameOutput::Streamed::EmergencyStop) || output.emergencyStopFailed();
  output.handOverHeldStop();
  device_open.store(false, std::memory_order_relaxed);
  io_realtime.store(false, std::memory_order_relaxed);
  current->close();
  // The stop handed back is recorded as the command that the next connection sends.
  streamed.forgetAll();
  return {std::move(current), stop_unsent};
}

}  // namespace tavrin::usb
