/*
 * Holds the newest joint command, gripper command and stop request until a writer takes them as
 * finished frames. set() fills the area of its kind and marks that kind pending; a take clears the
 * mark and frames the bytes, which stay in their area. Two switches map a kind to its message,
 * size and area, so a new kind needs a case in both.
 */
#include "link/command_slot.h"

#include <cstring>

#include "protocol/catalogue.h"

namespace tavrin::usb {
namespace {

struct KindLayout {
  uint16_t command_id;
  size_t size;
};

KindLayout layoutOf(uint8_t kind) {
  switch (kind) {
    case CommandSlot::Mit:
      return {command::MitCommand, CommandSlot::kMitSize};
    case CommandSlot::Posvel:
      return {command::PosvelCommand, CommandSlot::kPosvelSize};
    case CommandSlot::Velocity:
      return {command::VelocityCommand, CommandSlot::kVelocitySize};
    case CommandSlot::Hybrid:
      return {command::HybridCommand, CommandSlot::kHybridSize};
    default:
      // Size 0 stands for no command, and callers test it before they use the area.
      return {0, 0};
  }
}

// A template so that one switch serves const and mutable slots: a const slot yields a pointer to
// const bytes.
template <typename Slot>
auto areaOf(Slot& slot, uint8_t kind) -> decltype(&slot.mit[0]) {
  switch (kind) {
    case CommandSlot::Mit:
      return slot.mit;
    case CommandSlot::Posvel:
      return slot.posvel;
    case CommandSlot::Velocity:
      return slot.velocity;
    case CommandSlot::Hybrid:
      return slot.hybrid;
    default:
      return nullptr;
  }
}

}  // namespace

CommandSlot::Payload CommandSlot::pendingJoint() const {
  const KindLayout layout = layoutOf(pending_kind);
  if (layout.size == 0) return {};
  // Points into the slot itself, so a later set() of the same kind overwrites what it shows.
  return {layout.command_id, areaOf(*this, pending_kind), layout.size};
}

void CommandSlot::set(Kind kind, const uint8_t* payload,
                      std::chrono::steady_clock::time_point made) {
  uint8_t* area = areaOf(*this, kind);
  if (area == nullptr) return;
  std::memcpy(area, payload, layoutOf(kind).size);
  // Counts a replacement by any kind: Mit followed by Hybrid before a take adds 1, and only Hybrid
  // is sent.
  if (pending_kind != None) superseded.add();
  pending_kind = kind;
  joint_made = made;
}

void CommandSlot::setGripper(const uint8_t* payload, std::chrono::steady_clock::time_point made) {
  std::memcpy(gripper, payload, kGripperSize);
  if (gripper_pending) superseded.add();
  gripper_pending = true;
  gripper_made = made;
}

size_t CommandSlot::takeJointFrame(uint8_t* out) {
  const uint8_t kind = pending_kind;
  pending_kind = None;
  const KindLayout layout = layoutOf(kind);
  if (layout.size == 0) return 0;
  return buildFrame(0, layout.command_id, areaOf(*this, kind), layout.size, out);
}

size_t CommandSlot::takeGripperFrame(uint8_t* out) {
  if (!gripper_pending) return 0;
  gripper_pending = false;
  return buildFrame(0, command::GripperCommand, gripper, kGripperSize, out);
}

size_t CommandSlot::takeEmergencyStopFrame(uint8_t* out) {
  if (!emergency_stop_pending) return 0;
  emergency_stop_pending = false;
  const uint8_t payload[kEmergencyStopSize] = {0};
  return buildFrame(0, command::EmergencyStop, payload, sizeof payload, out);
}

}  // namespace tavrin::usb
