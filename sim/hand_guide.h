#pragma once

#include <array>
#include <cstddef>

namespace tavrin::sim {

// The path a person's hand takes a leader arm along: every axis swings slowly about where it
// started, as a sum of two sines of unrelated periods (2 to 15 s), well inside its hard stops,
// and the gripper opens and closes. Starts at `center` with no jump. Plain data.
class HandGuide {
 public:
  static constexpr size_t kAxes = 7;
  using Values = std::array<double, kAxes>;

  struct Pose {
    Values position;  // rad, mechanical
    Values velocity;  // rad/s
  };

  explicit HandGuide(const Values& center) : center_(center) {}

  // Where the hand holds each axis `seconds` after it took the arm.
  Pose at(double seconds) const;

 private:
  Values center_;  // owner thread
};

}  // namespace tavrin::sim
