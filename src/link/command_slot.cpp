#include "link/command_slot.h"

#include "protocol/catalogue.h"

namespace tavrin::usb {

size_t CommandSlot::takeFrame(uint8_t* out) {
  const uint8_t kind = pending_kind;
  pending_kind = None;
  switch (kind) {
    case Mit:
      return buildFrame(0, command::MitCommand, mit, kMitSize, out);
    case Posvel:
      return buildFrame(0, command::PosvelCommand, posvel, kPosvelSize, out);
    case Velocity:
      return buildFrame(0, command::VelocityCommand, velocity, kVelocitySize, out);
    case Hybrid:
      return buildFrame(0, command::HybridCommand, hybrid, kHybridSize, out);
    default:
      return 0;
  }
}

}  // namespace tavrin::usb
