/*
 * Tests the physics of a single simulated axis against results worked out by hand. Each test
 * starts from parameters without damping or friction, adds the one effect it is about, steps the
 * axis for a set time and reads position, velocity, torque or temperature. The effects are
 * inertia, friction, brake, gravity, damping, the torque limit, stiff velocity gains, hard stops
 * and heating.
 */
#include "sim/axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tavrin::sim {
namespace {

constexpr double kStep = 0.00025;

void run(Axis& axis, double seconds, double torque, bool braked = false) {
  // Rounds instead of cutting off, because a quotient such as 1.0 / 0.00025 may come out just
  // under 4000 and would then lose a step.
  for (int i = 0; i < static_cast<int>(std::lround(seconds / kStep)); ++i) {
    axis.step({.torque = torque}, braked, kStep);
  }
}

// The stops lie at ±100 rad, far from where most tests go, so they interfere only where a test
// moves them closer.
AxisParams frictionless() {
  AxisParams p;
  p.inertia = 0.1;
  p.damping = 0.0;
  p.friction = 0.0;
  p.max_torque = 10.0;
  p.min_position = -100.0;
  p.max_position = 100.0;
  return p;
}

TEST(SimAxis, ConstantTorqueAcceleratesByTheInertia) {
  Axis axis(frictionless());
  run(axis, 1.0, 2.0);
  // a = τ/J = 20 rad/s²: after 1 s, v = 20 rad/s and q = ½·a·t² = 10 rad.
  EXPECT_NEAR(axis.velocity(), 20.0, 1e-6);
  // Stepwise integration may be off by about ½·a·t·h = ½ · 20 · 1 · 0.00025 = 0.0025 rad, which
  // the tolerance covers.
  EXPECT_NEAR(axis.position(), 10.0, 0.01);
}

struct StillnessCase {
  const char* where;
  std::function<void(AxisParams&)> tweak;
  double torque;
  bool braked;
  bool moves;
};

const StillnessCase kStillnessCases[] = {
    {"torque below static friction", [](AxisParams& p) { p.friction = 0.5; }, 0.4, false, false},
    {"torque above static friction", [](AxisParams& p) { p.friction = 0.5; }, 0.6, false, true},
    {"brake against the full torque", [](AxisParams& p) { p.brake_torque = 50.0; }, 10.0, true,
     false},
    {"gravity load on a braked axis",
     [](AxisParams& p) {
       p.gravity_load = 20.0;
       p.brake_torque = 50.0;
     },
     0.0, true, false},
    {"gravity load on a free axis", [](AxisParams& p) { p.gravity_load = 20.0; }, 0.0, false, true},
};

TEST(SimAxis, FrictionAndBrakeHoldUntilOvercome) {
  for (const auto& c : kStillnessCases) {
    SCOPED_TRACE(c.where);
    AxisParams params = frictionless();
    c.tweak(params);
    Axis axis(params);
    // Gravity pulls with the sine of the angle, so the axis must start away from zero: at 0.5 rad
    // a load of 20 gives about 9.6 N·m, which the brake's 50 can hold.
    axis.setPosition(0.5);
    run(axis, 0.5, c.torque, c.braked);
    // Compared exactly, because a held axis must not creep even by a rounding error.
    EXPECT_EQ(axis.position() != 0.5, c.moves) << "position " << axis.position();
  }
}

TEST(SimAxis, FrictionStopsACoastingAxisWithoutReversingIt) {
  AxisParams params = frictionless();
  params.friction = 1.0;
  Axis axis(params);
  // The push leaves (10 − 1) / 0.1 · 0.1 = 9 rad/s. Friction alone then slows the axis by 10
  // rad/s², so it stops after about 0.9 s, well within the 2 s that follow.
  run(axis, 0.1, 10.0);
  ASSERT_GT(axis.velocity(), 0.0);
  run(axis, 2.0, 0.0);
  EXPECT_EQ(axis.velocity(), 0.0);
  const double stopped_at = axis.position();
  run(axis, 0.5, 0.0);
  EXPECT_EQ(axis.position(), stopped_at);
}

TEST(SimAxis, DampingSlowsAndTheTorqueLimitCaps) {
  AxisParams params = frictionless();
  params.damping = 1.0;
  Axis axis(params);
  run(axis, 5.0, 1000.0);
  EXPECT_EQ(axis.torque(), params.max_torque);
  // Terminal speed where damping balances the capped torque: τ/b = 10 rad/s.
  EXPECT_NEAR(axis.velocity(), 10.0, 0.01);
  run(axis, 5.0, -1000.0);
  EXPECT_EQ(axis.torque(), -params.max_torque);
  EXPECT_NEAR(axis.velocity(), -10.0, 0.01);
}

struct VelocityGainCase {
  const char* where;
  double gain;
  double target;    // rad/s the drive pushes toward
  double terminal;  // rad/s where the axis settles
};

// With damping 1 N·m·s/rad the capped 10 N·m holds at most 10 rad/s.
const VelocityGainCase kVelocityGainCases[] = {
    {"a stiff gain within the limit", 1e3, 5.0, 1e3 * 5.0 / (1e3 + 1.0)},
    {"a stiff gain beyond the limit", 1e3, 1000.0, 10.0},
    {"the same the other way", 1e3, -1000.0, -10.0},
    {"the largest gain a float carries, within the limit", std::numeric_limits<float>::max(), 5.0,
     5.0},
    {"the largest gain a float carries, beyond the limit", std::numeric_limits<float>::max(),
     1000.0, 10.0},
};

TEST(SimAxis, AStiffVelocityGainSettlesAndStillPushesNoHarderThanTheLimit) {
  for (const auto& c : kVelocityGainCases) {
    SCOPED_TRACE(c.where);
    AxisParams params = frictionless();
    params.damping = 1.0;
    Axis axis(params);
    // Recomputes the torque from the current velocity before each step and also hands over the
    // gain, which tells the step how that torque changes with velocity. Taken as a plain torque, a
    // gain above about 2·J/h = 2 · 0.1 / 0.00025 = 800 would overshoot further with each step, and
    // the table's gains start at 1000.
    auto push = [&] {
      axis.step({.torque = c.gain * (c.target - axis.velocity()), .velocity_gain = c.gain}, false,
                kStep);
    };
    // The capped torque gains at most τ/J·h = 0.025 rad/s a sub-step.
    push();
    EXPECT_LE(std::abs(axis.velocity()), params.max_torque / params.inertia * kStep + 1e-12);
    for (int i = 0; i < 20'000; ++i) push();
    EXPECT_NEAR(axis.velocity(), c.terminal, 1e-6);
    EXPECT_NEAR(axis.torque(), params.damping * c.terminal, 1e-6);
  }
}

TEST(SimAxis, HardStopsClampAndStopTheAxis) {
  AxisParams params = frictionless();
  params.min_position = -0.2;
  params.max_position = 0.3;
  Axis axis(params);
  run(axis, 1.0, 5.0);
  // Exact, because the position is set to the stop itself. At 50 rad/s² the axis gets there after
  // about 0.11 s and is pushed against it for the rest of the second.
  EXPECT_EQ(axis.position(), 0.3);
  EXPECT_EQ(axis.velocity(), 0.0);
  run(axis, 1.0, -5.0);
  EXPECT_EQ(axis.position(), -0.2);
}

TEST(SimAxis, TemperatureRisesWithTheSquareOfTheTorque) {
  AxisParams params = frictionless();
  params.min_position = params.max_position = 0.0;  // stalled, so all torque heats
  params.thermal_time = 1.0;
  Axis idle(params);
  Axis half(params);
  Axis full(params);
  // After ten time constants only e^-10, about 0.005 percent, of the rise is still to come, so the
  // readings can be compared with the steady values.
  run(idle, 10.0, 0.0);
  run(half, 10.0, params.max_torque / 2);
  run(full, 10.0, params.max_torque);
  EXPECT_NEAR(idle.temperature(), params.ambient_temperature, 1e-9);
  // Ten time constants: at the steady rise, heating_at_max · (τ/τmax)².
  EXPECT_NEAR(half.temperature(), params.ambient_temperature + params.heating_at_max / 4, 0.01);
  EXPECT_NEAR(full.temperature(), params.ambient_temperature + params.heating_at_max, 0.01);
}

}  // namespace
}  // namespace tavrin::sim
