#pragma once

// What every benchmark program prints besides its samples: the machine, how busy it was
// during a run, and latency percentiles.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::usb::bench {

using Clock = std::chrono::steady_clock;

int64_t nowNs();

// First line of a text file that starts with `prefix`, and a whole file without its
// trailing newlines.
std::string firstLineStartingWith(const char* path, const std::string& prefix);
std::string readWhole(const char* path);

void printMachine();

// Busy and total jiffies of the whole machine, from the first line of /proc/stat.
struct MachineCpu {
  uint64_t busy = 0;
  uint64_t steal = 0;  // time the hypervisor ran something else on our virtual CPUs
  uint64_t total = 0;
};

MachineCpu machineCpu();
double processCpuSeconds();

// How busy the machine was while a measurement ran, and how much of that was this process,
// so a figure taken beside someone's compile can be recognised as such.
class LoadWatch {
 public:
  LoadWatch();
  void print() const;

 private:
  MachineCpu cpu_;
  double own_;
  Clock::time_point wall_;
};

enum class Unit { Micros, Nanos };

// Sorts the samples (nanoseconds) and prints count, median, p90, p99, p99.9 and max.
void printLatencies(const char* what, std::vector<int64_t> ns, Unit unit = Unit::Micros);
size_t countAbove(const std::vector<int64_t>& ns, int64_t limit);

}  // namespace tavrin::usb::bench
