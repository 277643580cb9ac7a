#include "sim/axis.h"

#include <algorithm>
#include <cmath>

namespace tavrin::sim {

Axis::Axis(const AxisParams& params) : params_(params), temperature_(params.ambient_temperature) {}

double Axis::gravityTorque() const {
  return params_.gravity_load * std::sin(position_);
}

void Axis::step(double motor_torque, bool braked, double h) {
  torque_ = std::clamp(motor_torque, -params_.max_torque, params_.max_torque);
  const double drive = torque_ + gravityTorque() - params_.damping * velocity_;
  const double friction = braked ? params_.brake_torque : params_.friction;

  if (velocity_ == 0.0) {
    // Static friction holds the axis until the other torques overcome it.
    if (std::abs(drive) <= friction) {
      velocity_ = 0.0;
    } else {
      velocity_ = h * (drive - std::copysign(friction, drive)) / params_.inertia;
    }
  } else {
    const double next =
        velocity_ + h * (drive - std::copysign(friction, velocity_)) / params_.inertia;
    // Friction stops a slowing axis within the step rather than reversing it.
    velocity_ = (next > 0.0) == (velocity_ > 0.0) ? next : 0.0;
  }

  position_ += h * velocity_;
  if (position_ < params_.min_position || position_ > params_.max_position) {
    position_ = std::clamp(position_, params_.min_position, params_.max_position);
    velocity_ = 0.0;
  }

  // First-order winding model: heat grows with torque squared, the housing sheds it.
  const double ratio = torque_ / params_.max_torque;
  const double target = params_.ambient_temperature + params_.heating_at_max * ratio * ratio;
  temperature_ += h * (target - temperature_) / params_.thermal_time;
}

void Axis::setPosition(double angle) {
  position_ = std::clamp(angle, params_.min_position, params_.max_position);
  velocity_ = 0.0;
}

}  // namespace tavrin::sim
