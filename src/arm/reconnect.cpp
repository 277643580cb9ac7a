#include <system_error>

#include "arm/arm_impl.h"

namespace tavrin::usb {
namespace {

// How often a lost device is looked for again: a replugged device is back within a fraction of
// a second, and five failed opens a second cost nothing measurable.
constexpr std::chrono::milliseconds kReopenInterval{200};

}  // namespace

void Arm::Impl::dropLostDevice() {
  bool stop_unsent = false;
  {
    std::lock_guard writing(output_mutex);
    // A stop still held, or lost to the failing device, goes to the next connection.
    stop_unsent =
        output->holds(FrameOutput::Streamed::EmergencyStop) || output->emergencyStopFailed();
    output->handOverHeldStop();
    output->abandon();
    port_open.store(false, std::memory_order_relaxed);
    io_realtime.store(false, std::memory_order_relaxed);
    // Closing joins the I/O thread: nothing pushes into the old ring or reports a loss after it.
    port.reset();
    output.reset();
  }
  writable_ready.store(false, std::memory_order_relaxed);
  device_lost.store(false, std::memory_order_relaxed);
  {
    // The next connection counts as live only from its own first ArmStatus.
    std::lock_guard lock(status_mutex);
    last_arm_status_time = {};
  }
  // Callers waiting on the lost connection's requests get their answer now, not at their
  // time-outs; the requests go with the link and are never sent again. The one failure a
  // request reports is the time-out, and its caller sees false either way.
  const std::unique_ptr<ProtocolLink> lost = std::move(link);
  lost->requests().failAll(SessionError::Timeout);
  dropStreamedCommands(stop_unsent);
  next_open_attempt = std::chrono::steady_clock::now() + kReopenInterval;
}

void Arm::Impl::awaitDevice() {
  // Requests posted meanwhile find no link and fail at once.
  tasks.runAll();
  dropStreamedCommands(false);
  const auto now = std::chrono::steady_clock::now();
  if (now >= next_open_attempt) {
    if (reopen()) return;
    next_open_attempt = now + kReopenInterval;
  }
  tasks.waitUntil(next_open_attempt, [this] { return hasWork(); });
}

bool Arm::Impl::reopen() {
  std::lock_guard writing(output_mutex);
  std::error_code error;
  try {
    error = openConnection();
  } catch (const std::system_error& failure) {
    // No I/O thread could be started: as good as a device that is not there yet.
    error = failure.code();
  }
  if (error) return false;
  // Commands given while the device was gone are as stale as those before the loss; an
  // emergency stop asked for meanwhile is written before anything else.
  dropStreamedCommands(false);
  sendPendingCommands();
  return true;
}

void Arm::Impl::dropStreamedCommands(bool keep_stop) {
  std::lock_guard lock(command_mutex);
  slot.dropStreamed();
  if (keep_stop) slot.setEmergencyStop();
  // An emergency stop left in the slot waits for the next connection, not for a cycle.
  command_pending.store(false, std::memory_order_relaxed);
}

}  // namespace tavrin::usb
