#pragma once

namespace tavrin::sim {

// Mechanical and thermal constants of one motor with the load it moves.
struct AxisParams {
  double inertia = 0.01;       // kg·m², motor and load seen at the joint
  double damping = 0.05;       // viscous, N·m·s/rad
  double friction = 0.05;      // Coulomb, N·m
  double max_torque = 10.0;    // the motor's limit, N·m
  double gravity_load = 0.0;   // torque the load's weight exerts at sin(angle) = 1, N·m
  double min_position = -3.0;  // hard stops, rad
  double max_position = 3.0;
  double brake_torque = 200.0;        // holding torque of the brake of a disabled motor, N·m
  double heating_at_max = 60.0;       // steady temperature rise at max_torque, K
  double thermal_time = 20.0;         // time constant of the winding temperature, s
  double ambient_temperature = 25.0;  // °C
};

// What a drive asks of its motor for one sub-step. The torque falls as the axis speeds up, by
// `velocity_gain` per rad/s; the axis resolves that within the sub-step, so a stiff velocity
// feedback settles instead of overshooting from one sub-step to the next.
struct DriveTorque {
  double torque = 0.0;         // N·m, at the velocity the axis has when the sub-step starts
  double velocity_gain = 0.0;  // N·m·s/rad
};

// One joint (or the gripper) as a rigid body on a motor: inertia, viscous damping, Coulomb
// friction that can hold it still, a torque limit, a gravity load, hard stops, and a winding
// temperature that rises with the square of the torque. Plain data: the owner decides the
// thread.
class Axis {
 public:
  explicit Axis(const AxisParams& params);

  // Torque the load's weight exerts at the current angle; a drive cancels it by adding the
  // negative.
  double gravityTorque() const;

  // Advances by one sub-step of `h` seconds under the drive's torque (clamped to the limit)
  // with semi-implicit Euler: the drive's velocity gain and the viscous damping act on the
  // velocity at the end of the sub-step, so no gain, however stiff, makes a sub-step overshoot.
  // A braked axis is held by the brake instead of the plain friction.
  void step(const DriveTorque& drive, bool braked, double h);

  // Advances by one sub-step of `h` seconds in which a hand carries the axis (its motor off)
  // to `position` at `velocity`, up to the hard stops.
  void carry(double position, double velocity, double h);

  // Places the axis somewhere without moving it there (tests and start-up).
  void setPosition(double angle);

  const AxisParams& params() const { return params_; }
  double position() const { return position_; }  // rad, from the mechanical zero
  double velocity() const { return velocity_; }  // rad/s
  double torque() const { return torque_; }      // motor torque applied in the last step
  double temperature() const { return temperature_; }

 private:
  // The motor's torque over a sub-step in which `others` (gravity and friction) also act.
  double motorTorque(const DriveTorque& drive, double others, double h) const;
  void stopAtTheHardStops();
  void updateTemperature(double h);

  AxisParams params_;      // owner thread
  double position_ = 0.0;  // owner thread
  double velocity_ = 0.0;  // owner thread
  double torque_ = 0.0;    // owner thread
  double temperature_;     // owner thread
};

}  // namespace tavrin::sim
