#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <span>

#include "sim/sim_controller.h"
#include "sim/sim_counters.h"
#include "sim/sim_options.h"

int main(int argc, char** argv) {
  using namespace tavrin::sim;

  const ParsedOptions parsed =
      parseOptions(std::span<const char* const>(argv + 1, static_cast<size_t>(argc - 1)));
  if (parsed.help) {
    std::cout << helpText();
    return 0;
  }
  if (!parsed.error.empty()) {
    std::cerr << "tavrin-sim: " << parsed.error << " (see --help)\n";
    return 2;
  }

  // SIGINT and SIGTERM arrive as readable data on a descriptor the poll loop watches, so the
  // simulator ends between two passes and still removes its link and prints its counters.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
    std::cerr << "tavrin-sim: cannot block SIGINT and SIGTERM\n";
    return 1;
  }
  const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (signal_fd < 0) {
    std::cerr << "tavrin-sim: cannot make a signal descriptor\n";
    return 1;
  }

  try {
    SimController controller(parsed.options);
    std::cout << controller.devicePath() << std::endl;
    controller.run(signal_fd);
    printCounters(std::cout, controller.counters(), controller.seed());
    std::cout.flush();
  } catch (const std::exception& error) {
    std::cerr << "tavrin-sim: " << error.what() << '\n';
    close(signal_fd);
    return 1;
  }
  close(signal_fd);
  return 0;
}
