#pragma once

#include <variant>

#include "sim/axis.h"

namespace tavrin::sim {

// The motor controller of one axis: turns the latest command into a torque each sub-step.
// Angles here are mechanical (from the axis's mechanical zero); the arm model converts from
// the zero the host sees. Plain data: the owner decides the thread.
class JointDrive {
 public:
  // Stays where it is: the state after enabling, switching mode, homing or clearing faults.
  struct Hold {
    double position;
    bool gravity_compensation = true;
  };
  // Impedance: kp·(position − q) + kd·(velocity − dq) + torque, gravity compensation optional.
  // With kp and kd zero it is pure torque control.
  struct Impedance {
    double position;
    double velocity;
    double torque;
    double kp;
    double kd;
    bool gravity_compensation;
  };
  // Moves toward `position` no faster than `speed`, pushing with at most `torque_limit`.
  struct Move {
    double position;
    double speed;
    double torque_limit;
  };
  struct Velocity {
    double velocity;
  };
  // Goes from `from` to `to` along a smooth ramp lasting `duration`, then holds `to`.
  struct Homing {
    double from;
    double to;
    double duration;
    double elapsed = 0.0;
  };
  using Command = std::variant<Hold, Impedance, Move, Velocity, Homing>;

  // Gains of the drive's own position and velocity loops, scaled to the axis's inertia.
  explicit JointDrive(const AxisParams& params);

  // Switches to `command`; `position` is where the axis is now, the start of a Move's
  // reference.
  void follow(const Command& command, double position);
  // Holds at `position` unless already holding, so a repeated hold does not creep.
  void holdAt(double position, bool gravity_compensation);
  const Command& command() const { return command_; }
  bool homing() const { return std::holds_alternative<Homing>(command_); }

  // Torque for the next sub-step of `h` seconds; advances ramps and references. An impedance
  // command hands its kd on to the axis, which resolves it within the sub-step: applied as a
  // plain torque, a kd above twice the inertia over the sub-step overshoots every sub-step. The
  // drive's own gains are far below that and apply as plain torques.
  DriveTorque torque(const Axis& axis, double h);

 private:
  double track(const Axis& axis, double position, double velocity) const;
  static double frictionFeedForward(const Axis& axis, double velocity);

  double kp_;                   // owner thread: own position loop, N·m/rad
  double kd_;                   // owner thread: N·m·s/rad
  double kv_;                   // owner thread: own velocity loop, N·m·s/rad
  Command command_{Hold{0.0}};  // owner thread
  double reference_ = 0.0;      // owner thread: where a Move's speed-limited reference has got to
};

}  // namespace tavrin::sim
