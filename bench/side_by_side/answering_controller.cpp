// The controller of the side-by-side benchmark: the simulator, in a session from the start so
// that the clients' requests succeed without opening one, answering at once, streaming
// ArmStatus only when told to, and logging when each MitCommand arrived. It prints the device
// path first.
//
// Commands on stdin, one per line:
//   stream <rate_hz> <first_write_ns>   start ArmStatus at that rate, the first write at that
//                                       CLOCK_MONOTONIC time
//   stop                                stop the ArmStatus stream
// At end of input it stops, prints its report on stdout and exits:
//   status <written> <held_back> <not_written> <skipped>
//   mit <count>, then one "<seq> <arrival_ns>" line per MitCommand in arrival order
//   end

#include <sys/prctl.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/catalogue.h"
#include "sim/command_payloads.h"
#include "sim/sim_thread.h"

namespace tavrin::usb::bench {
namespace {

using sim::SimCounters;

struct MitArrival {
  uint16_t seq;
  int64_t ns;  // CLOCK_MONOTONIC after the read that completed the frame
};

sim::SimOptions answeringOptions() {
  sim::SimOptions options;
  options.rate_hz = 0;
  options.gripper_rate_hz = 0;
  options.seed = 1;
  options.start_in_session = true;
  return options;
}

void command(sim::SimController& controller, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "stream") {
    double rate_hz = 0;
    int64_t first_ns = 0;
    in >> rate_hz >> first_ns;
    controller.streamArmStatus(rate_hz, std::chrono::nanoseconds(first_ns));
  } else if (verb == "stop") {
    controller.streamArmStatus(0, {});
  } else if (!verb.empty()) {
    std::fprintf(stderr, "answering_controller: unknown command '%s'\n", line.c_str());
  }
}

void report(const SimCounters& c, const std::vector<MitArrival>& arrivals) {
  std::printf("status %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
              SimCounters::read(c.arm_status_sent), SimCounters::read(c.arm_status_held_back),
              SimCounters::read(c.frames_not_written), SimCounters::read(c.arm_status_skipped));
  std::printf("mit %zu\n", arrivals.size());
  for (const auto& a : arrivals) std::printf("%u %" PRId64 "\n", a.seq, a.ns);
  std::printf("end\n");
  std::fflush(stdout);
}

int run() {
  // The status deadlines are the measurement: the simulator's thread, started below, inherits
  // a timer slack that does not defer its wake-ups.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  std::vector<MitArrival> arrivals;
  arrivals.reserve(1 << 20);
  sim::SimThread sim(answeringOptions(), [&arrivals](uint16_t command_id, const uint8_t* payload,
                                                     size_t len, std::chrono::nanoseconds at) {
    if (command_id == command::MitCommand && len == cataloguedSize(command::MitCommand)) {
      arrivals.push_back({sim::decodeMitCommand(payload).seq, at.count()});
    }
  });
  std::printf("%s\n", sim.devicePath().c_str());
  std::fflush(stdout);

  for (std::string line; std::getline(std::cin, line);) command(sim.controller(), line);
  sim.stop();  // joins the simulator's thread: `arrivals` is complete and ours from here
  report(sim.controller().counters(), arrivals);
  return 0;
}

}  // namespace
}  // namespace tavrin::usb::bench

int main() {
  try {
    return tavrin::usb::bench::run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "answering_controller: %s\n", error.what());
    return 1;
  }
}
