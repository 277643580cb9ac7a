/*
 * Keeps the newest arm and gripper status the link delivers and lets other threads copy it, test
 * its freshness or block until a newer one comes. An arm status passes the size check, the gap
 * count and recording before it is published under status_mutex with a new number, and
 * waitForNewer compares against that number. A lost connection or a change of the running state
 * alters the conditions a wait ends on, so both are set under the same mutex and then wake the
 * waiters.
 */
#include "arm/status_cache.h"

#include <cstring>

#include "arm/liveness.h"
#include "protocol/catalogue.h"

namespace tavrin::usb {

void StatusCache::attachTo(ProtocolLink& link) {
  link.registerHandler(command::ArmStatus, [this](uint16_t, uint32_t, const uint8_t* payload,
                                                  size_t len) { storeArmStatus(payload, len); });
  link.registerHandler(command::GripperStatus,
                       [this](uint16_t, uint32_t, const uint8_t* payload, size_t len) {
                         storeGripperStatus(payload, len);
                       });
  status_gaps.restart();
}

void StatusCache::storeArmStatus(const uint8_t* payload, size_t len) {
  // A longer payload passes, but only its first sizeof(ArmStatus) bytes are copied into the cache.
  if (len < sizeof(ArmStatus)) return;
  uint32_t seq = 0;
  std::memcpy(&seq, payload + offsetof(ArmStatus, seq), sizeof seq);
  const Clock::time_point now = Clock::now();
  arm_status_received.add();
  // With seq 7 stored before, seq 10 adds 2 here; a repeat, or the first message after a restart,
  // adds nothing.
  if (const uint64_t missed = status_gaps.missedBefore(seq); missed > 0) {
    arm_status_gaps.add(missed);
    records.event(EventKind::StatusGap, static_cast<int64_t>(missed), now);
  }
  records.armStatus(payload, now);
  bool notify = false;
  {
    std::lock_guard lock(status_mutex);
    std::memcpy(&arm_status, payload, sizeof arm_status);
    // An arm status carries gripper values too, so gripper_status holds whichever of the two
    // messages came last.
    std::memcpy(&gripper_status, payload + offsetof(ArmStatus, gripper), sizeof gripper_status);
    last_arm_status_time = now;
    last_arm_status_seen = last_arm_status_time;
    ++arm_status_number;
    device_lost = false;
    // A waiter counts itself and tests its condition under this mutex, so it either sees the new
    // number or is counted here; no wake-up is missed.
    notify = waiters > 0;
  }
  if (notify) fresh.notify_all();
}

void StatusCache::storeGripperStatus(const uint8_t* payload, size_t len) {
  if (len < sizeof(GripperStatus)) return;
  if (records.active()) records.gripperStatus(payload, Clock::now());
  std::lock_guard lock(status_mutex);
  std::memcpy(&gripper_status, payload, sizeof gripper_status);
}

void StatusCache::connectionLost() {
  {
    std::lock_guard lock(status_mutex);
    last_arm_status_time = {};
    device_lost = true;
  }
  fresh.notify_all();
}

StatusWait StatusCache::waitForNewer(uint64_t after, Clock::time_point deadline,
                                     ArmStatusSample& latest, WhileLost while_lost) const {
  std::unique_lock lock(status_mutex);
  ++waiters;
  fresh.wait_until(lock, deadline, [&] {
    if (!arm_running) return true;
    // A status stored before the loss came from the device that is gone: not a fresh one.
    if (device_lost) return while_lost == WhileLost::End;
    return arm_status_number > after;
  });
  --waiters;
  latest = {arm_status, arm_status_number, last_arm_status_seen};
  // The state decides the result, not how the wait ended: a deadline that passes while the device
  // is lost gives DeviceLost, not TimedOut.
  if (!arm_running) return StatusWait::Disconnected;
  if (device_lost) return StatusWait::DeviceLost;
  return arm_status_number > after ? StatusWait::Fresh : StatusWait::TimedOut;
}

void StatusCache::setRunning(bool running) {
  {
    std::lock_guard lock(status_mutex);
    arm_running = running;
    if (!running) device_lost = false;
  }
  fresh.notify_all();
}

ArmStatusSample StatusCache::armStatusSample() const {
  std::lock_guard lock(status_mutex);
  return {arm_status, arm_status_number, last_arm_status_seen};
}

ArmStatus StatusCache::armStatus() const {
  std::lock_guard lock(status_mutex);
  return arm_status;
}

GripperStatus StatusCache::gripperStatus() const {
  std::lock_guard lock(status_mutex);
  return gripper_status;
}

bool StatusCache::isFresh(Clock::time_point now) const {
  std::lock_guard lock(status_mutex);
  return statusIsFresh(last_arm_status_time, now);
}

StatusCache::Clock::time_point StatusCache::lastArmStatusTime() const {
  std::lock_guard lock(status_mutex);
  return last_arm_status_seen;
}

}  // namespace tavrin::usb
