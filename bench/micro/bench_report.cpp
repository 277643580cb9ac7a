/*
 * Describes the machine and turns raw samples into printed figures. Machine load comes from
 * counters in /proc that only grow meaningful as differences: LoadWatch takes a snapshot when
 * constructed, and print() takes a second one and reports the shares between the two. It must
 * therefore be constructed just before the measured work and printed right after it.
 */
#include "bench_report.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tavrin::usb::bench {

int64_t nowNs() {
  return Clock::now().time_since_epoch().count();
}

std::string firstLineStartingWith(const char* path, const std::string& prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  // A file that cannot be opened ends up here too, so callers cannot tell it from a missing line.
  return {};
}

std::string readWhole(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void printMachine() {
  std::string model = firstLineStartingWith("/proc/cpuinfo", "model name");
  if (const auto colon = model.find(": "); colon != std::string::npos) model.erase(0, colon + 2);
  utsname u{};
  ::uname(&u);
  std::printf(
      "machine: nproc=%ld, cpu \"%s\", kernel %s, clocksource %s\n",
      ::sysconf(_SC_NPROCESSORS_ONLN), model.c_str(), u.release,
      readWhole("/sys/devices/system/clocksource/clocksource0/current_clocksource").c_str());
}

MachineCpu machineCpu() {
  // The space in the prefix selects the line for all CPUs together; cpu0 and its siblings do not
  // match.
  std::istringstream line(firstLineStartingWith("/proc/stat", "cpu "));
  std::string label;
  line >> label;
  MachineCpu cpu;
  uint64_t value = 0;
  for (int field = 0; line >> value; ++field) {
    cpu.total += value;
    // Stolen time counts as busy as well as steal, so the two shares printed by LoadWatch overlap.
    if (field != 3 && field != 4) cpu.busy += value;  // idle and iowait
    if (field == 7) cpu.steal += value;
  }
  return cpu;
}

double processCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

LoadWatch::LoadWatch() : cpu_(machineCpu()), own_(processCpuSeconds()), wall_(Clock::now()) {}

void LoadWatch::print() const {
  const MachineCpu cpu = machineCpu();
  const double cores = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
  const double wall = std::chrono::duration<double>(Clock::now() - wall_).count();
  // At least 1, so a window shorter than one jiffy does not divide by zero.
  const double jiffies = static_cast<double>(std::max<uint64_t>(1, cpu.total - cpu_.total));
  const double busy_share = static_cast<double>(cpu.busy - cpu_.busy) / jiffies;
  const double steal_share = static_cast<double>(cpu.steal - cpu_.steal) / jiffies;
  // CPU seconds of all the process's threads over the CPU seconds the machine had: one thread
  // spinning for 2 s on 4 cores gives 2 / 8, or 25%.
  const double own_share = (processCpuSeconds() - own_) / (wall * cores);
  std::printf(
      "  machine during run: %.0f%% of %.0f cores busy, %.0f%% by this process, %.1f%% "
      "stolen by the hypervisor; loadavg %s\n",
      100 * busy_share, cores, 100 * own_share, 100 * steal_share,
      readWhole("/proc/loadavg").c_str());
}

void printLatencies(const char* what, std::vector<int64_t> ns, Unit unit) {
  if (ns.empty()) {
    std::printf("  %s: no samples\n", what);
    return;
  }
  std::sort(ns.begin(), ns.end());
  const double scale = unit == Unit::Micros ? 1e3 : 1.0;
  const char* name = unit == Unit::Micros ? "us" : "ns";
  // Nearest rank, without interpolation, so each figure is a real sample. With 250 samples p99 is
  // ceil(247.5) = 248, index 247. Below 1000 samples p99.9 is simply the maximum.
  const auto at = [&](double q) {
    const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(ns.size())));
    return static_cast<double>(ns[std::min(ns.size() - 1, rank > 0 ? rank - 1 : 0)]) / scale;
  };
  std::printf("  %s: n=%zu  median %.1f %s  p90 %.1f %s  p99 %.1f %s  p99.9 %.1f %s  max %.1f %s\n",
              what, ns.size(), at(0.5), name, at(0.9), name, at(0.99), name, at(0.999), name,
              static_cast<double>(ns.back()) / scale, name);
}

size_t countAbove(const std::vector<int64_t>& ns, int64_t limit) {
  return static_cast<size_t>(
      std::count_if(ns.begin(), ns.end(), [&](int64_t v) { return v > limit; }));
}

}  // namespace tavrin::usb::bench
