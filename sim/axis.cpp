#include "sim/axis.h"

#include <algorithm>
#include <cmath>

namespace tavrin::sim {

Axis::Axis(const AxisParams& params) : params_(params), temperature_(params.ambient_temperature) {}

double Axis::gravityTorque() const {
  return params_.gravity_load * std::sin(position_);
}

void Axis::step(const DriveTorque& drive, bool braked, double h) {
  const double gravity = gravityTorque();
  const double friction = braked ? params_.brake_torque : params_.friction;
  const double at_rest = std::clamp(drive.torque, -params_.max_torque, params_.max_torque);

  if (velocity_ == 0.0 && std::abs(at_rest + gravity) <= friction) {
    // Static friction holds the axis until the other torques overcome it.
    torque_ = at_rest;
  } else {
    // Friction opposes the motion, or the push that starts it.
    const double direction = velocity_ != 0.0 ? velocity_ : at_rest + gravity;
    const double others = gravity - std::copysign(friction, direction);
    torque_ = motorTorque(drive, others, h);
    const double next = (params_.inertia * velocity_ + h * (torque_ + others)) /
                        (params_.inertia + h * params_.damping);
    // Friction stops a slowing axis within the step rather than reversing it.
    velocity_ = (next > 0.0) == (direction > 0.0) ? next : 0.0;
  }

  position_ += h * velocity_;
  stopAtTheHardStops();
  updateTemperature(h);
}

void Axis::carry(double position, double velocity, double h) {
  position_ = position;
  velocity_ = velocity;
  torque_ = 0.0;
  stopAtTheHardStops();
  updateTemperature(h);
}

void Axis::stopAtTheHardStops() {
  if (position_ < params_.min_position || position_ > params_.max_position) {
    position_ = std::clamp(position_, params_.min_position, params_.max_position);
    velocity_ = 0.0;
  }
}

void Axis::updateTemperature(double h) {
  // First-order winding model: heat grows with torque squared, the housing sheds it.
  const double ratio = torque_ / params_.max_torque;
  const double target = params_.ambient_temperature + params_.heating_at_max * ratio * ratio;
  temperature_ += h * (target - temperature_) / params_.thermal_time;
}

double Axis::motorTorque(const DriveTorque& drive, double others, double h) const {
  // A negative gain feeds speed back as more push; nothing makes that settle, so it stays in
  // the torque as it is and only the limit bounds it.
  const double gain = std::max(drive.velocity_gain, 0.0);
  const double inertia = params_.inertia;
  const double damping = params_.damping;
  // The torque where the drive's law meets the axis's motion at the end of the sub-step:
  // J·(v' − v) = h·(τ + others − b·v') with τ = torque − gain·(v' − v). Solved for τ directly,
  // so a huge gain never subtracts two huge numbers.
  const double unlimited =
      (drive.torque * (inertia + h * damping) - h * gain * (others - damping * velocity_)) /
      (inertia + h * (gain + damping));
  // The end velocity rises with the torque while the drive's torque falls with it, so when the
  // unlimited answer lies past the limit, the limit is the answer.
  return std::clamp(unlimited, -params_.max_torque, params_.max_torque);
}

void Axis::setPosition(double angle) {
  position_ = std::clamp(angle, params_.min_position, params_.max_position);
  velocity_ = 0.0;
}

}  // namespace tavrin::sim
