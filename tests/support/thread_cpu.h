#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace tavrin::usb::testing {

// Ids of this process's threads whose name is `name`, as the kernel lists them.
inline std::vector<pid_t> threadsNamed(const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) {
      found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
  }
  return found;
}

// User plus system CPU time of one thread of this process, from its stat line (fields 14 and
// 15, in clock ticks): coarse, but the kernel's own account, whatever the thread does.
inline std::chrono::nanoseconds threadCpuTime(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The name may hold spaces and parentheses; the fields after it start with the state (field 3).
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  uint64_t ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stoull(field);
  }
  return std::chrono::nanoseconds(ticks * 1'000'000'000ULL /
                                  static_cast<uint64_t>(::sysconf(_SC_CLK_TCK)));
}

// How long one thread of this process was ready to run but had no CPU (second field of its
// schedstat, in ns): on a busy machine a thread that never sleeps spends here what it does not
// get as CPU time.
inline std::chrono::nanoseconds threadRunQueueWait(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  uint64_t on_cpu = 0;
  uint64_t waiting = 0;
  in >> on_cpu >> waiting;
  return std::chrono::nanoseconds(waiting);
}

}  // namespace tavrin::usb::testing
