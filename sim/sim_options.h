#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavrin::sim {

// How one simulator run behaves; the command line fills it, tests set it directly.
struct SimOptions {
  std::string link;                // symlink to the device, made at start and removed at exit
  double rate_hz = 1000.0;         // ArmStatus; 0 sends none until streamArmStatus() asks
  double gripper_rate_hz = 100.0;  // GripperStatus; 0 sends none
  double drop = 0.0;               // fraction of frames lost, each direction
  double corrupt = 0.0;            // fraction of bytes with a flipped bit, each direction
  uint32_t delay_us = 0;           // before each answer to a request
  bool silent = false;             // never answer requests
  std::optional<double> stop_reading_after_s;   // then never read the device again
  std::optional<double> controller_requests_s;  // period of controller-originated requests
  std::optional<uint64_t> seed;   // of the fault injection; drawn at random when absent
  bool start_in_session = false;  // as if the host had opened a session before anything else
  bool hand_guided = false;       // without a session the arm moves along a scripted path
};

struct ParsedOptions {
  SimOptions options;
  bool help = false;
  std::string error;  // one line; empty when the arguments are good
};

// Reads the arguments after the program name. Both "--name value" and "--name=value" work.
ParsedOptions parseOptions(std::span<const char* const> args);

// What --help prints.
std::string helpText();

}  // namespace tavrin::sim
