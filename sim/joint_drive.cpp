/*
 * Computes the motor torque of one axis from its latest command, through the drive's own loops or,
 * for an impedance command, the gains it brings. follow and holdAt replace the command; torque
 * also advances ramps and references, so it must run exactly once per sub-step.
 */
#include "sim/joint_drive.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin::sim {
namespace {

// Critically damped own loops at this bandwidth settle in about a tenth of a second.
constexpr double kPositionBandwidth = 40.0;  // rad/s
constexpr double kVelocityBandwidth = 60.0;  // rad/s

// Joins the lambdas into one callable for std::visit; a command type without a matching branch
// does not compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

JointDrive::JointDrive(const AxisParams& params)
    : kp_(params.inertia * kPositionBandwidth * kPositionBandwidth),
      kd_(2.0 * params.inertia * kPositionBandwidth),
      kv_(params.inertia * kVelocityBandwidth) {}

void JointDrive::follow(const Command& command, double position) {
  // A stream of moves keeps one reference, so a new target never makes it jump.
  if (std::holds_alternative<Move>(command) && !std::holds_alternative<Move>(command_)) {
    reference_ = position;
  }
  command_ = command;
}

void JointDrive::holdAt(double position, bool gravity_compensation) {
  if (const auto* hold = std::get_if<Hold>(&command_)) {
    if (hold->gravity_compensation == gravity_compensation) return;
    // When only the gravity setting changes, the old target stays, so any sag is not taken over as
    // the new one.
    position = hold->position;
  }
  command_ = Hold{position, gravity_compensation};
}

double JointDrive::track(const Axis& axis, double position, double velocity) const {
  return kp_ * (position - axis.position()) + kd_ * (velocity - axis.velocity()) +
         frictionFeedForward(axis, velocity);
}

// Takes the wanted velocity, not the measured one. Zero needs its own case because copysign would
// return full friction for it.
double JointDrive::frictionFeedForward(const Axis& axis, double velocity) {
  // The drive knows its motor's friction, so its own loops hold speed without an error.
  const double coulomb = velocity == 0.0 ? 0.0 : std::copysign(axis.params().friction, velocity);
  return axis.params().damping * velocity + coulomb;
}

DriveTorque JointDrive::torque(const Axis& axis, double h) {
  const double compensation = -axis.gravityTorque();
  const DriveTorque torque = std::visit(
      Overloaded{
          [&](const Hold& c) -> DriveTorque {
            return {track(axis, c.position, 0.0) + (c.gravity_compensation ? compensation : 0.0)};
          },
          [&](const Impedance& c) -> DriveTorque {
            return {c.kp * (c.position - axis.position()) + c.kd * (c.velocity - axis.velocity()) +
                        c.torque + (c.gravity_compensation ? compensation : 0.0),
                    c.kd};
          },
          [&](const Move& c) -> DriveTorque {
            // At 2 rad/s and an h of 0.001 the reference advances at most 0.002 rad, and less on
            // the last step, so it lands on the target. h must be above zero, as moved / h is the
            // reference's velocity.
            const double stride = std::abs(c.speed) * h;
            const double moved = std::clamp(c.position - reference_, -stride, stride);
            reference_ += moved;
            const double torque = track(axis, reference_, moved / h) + compensation;
            return {std::clamp(torque, -c.torque_limit, c.torque_limit)};
          },
          [&](const Velocity& c) -> DriveTorque {
            return {kv_ * (c.velocity - axis.velocity()) + frictionFeedForward(axis, c.velocity) +
                    compensation};
          },
          [&](Homing& c) -> DriveTorque {
            c.elapsed = std::min(c.elapsed + h, c.duration);
            // The ramp starts and ends at rest. Halfway from 0 to 1 rad in 2 s, phase is π/2,
            // position 0.5 and velocity π/4 rad/s. The duration must not be zero.
            const double phase = std::numbers::pi * c.elapsed / c.duration;
            const double span = c.to - c.from;
            const double position = c.from + span * (1.0 - std::cos(phase)) / 2.0;
            const double velocity = span * std::numbers::pi * std::sin(phase) / (2.0 * c.duration);
            return {track(axis, position, velocity) + compensation};
          },
      },
      command_);
  if (const auto* homing = std::get_if<Homing>(&command_);
      homing && homing->elapsed >= homing->duration) {
    // This waits until the visit is over, because assigning command_ inside it would destroy the
    // Homing that c refers to.
    command_ = Hold{homing->to};
  }
  return torque;
}

}  // namespace tavrin::sim
