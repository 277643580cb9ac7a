#include "sim/hand_guide.h"

#include <cmath>
#include <numbers>

namespace tavrin::sim {
namespace {

struct Swing {
  double amplitude;  // rad, the reach of both sines together
  double slow_hz;    // the sine with 70 % of the reach
  double fast_hz;    // the one with 30 %
};

// Six joints, then the gripper (which swings from nearly closed to half open about its rest).
// Peak speeds stay below 1.1 rad/s, a calm hand's, so a follower can track them.
constexpr std::array<Swing, HandGuide::kAxes> kSwings{{
    {0.60, 0.13, 0.31},
    {0.35, 0.11, 0.23},
    {0.40, 0.17, 0.29},
    {0.70, 0.19, 0.37},
    {0.50, 0.07, 0.41},
    {0.60, 0.23, 0.43},
    {0.25, 0.25, 0.09},
}};

constexpr double kSlowShare = 0.7;

}  // namespace

HandGuide::Pose HandGuide::at(double seconds) const {
  Pose pose{};
  for (size_t i = 0; i < kAxes; ++i) {
    const Swing& swing = kSwings[i];
    const double slow = 2.0 * std::numbers::pi * swing.slow_hz;
    const double fast = 2.0 * std::numbers::pi * swing.fast_hz;
    const double slow_reach = kSlowShare * swing.amplitude;
    const double fast_reach = (1.0 - kSlowShare) * swing.amplitude;
    pose.position[i] =
        center_[i] + slow_reach * std::sin(slow * seconds) + fast_reach * std::sin(fast * seconds);
    pose.velocity[i] =
        slow_reach * slow * std::cos(slow * seconds) + fast_reach * fast * std::cos(fast * seconds);
  }
  return pose;
}

}  // namespace tavrin::sim
