// What the flight recorder costs: the process's CPU while an arm takes 1 kHz telemetry from
// tavrin-sim and streams MIT set-points at 1 kHz, with the recorder off, recording to a file,
// keeping a black box, and both; the recording's size per minute; the black box's dump. The
// variants take turns within each round on one simulator, so that a busy machine slows them
// alike; the figures are medians over the rounds with each variant's CPU against "off" in the
// same round. Not a test: it asserts nothing.
//
// Usage: tavrin_usb_recording_bench --sim PATH [--seconds N] [--rounds N] [--dir DIR]

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tavrin/usb/arm.h"

namespace {

using tavrin::usb::Arm;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string sim;
  double seconds = 5;
  int rounds = 3;
  std::string dir = "/tmp";
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--sim") o.sim = argv[i + 1];
    if (arg == "--seconds") o.seconds = std::atof(argv[i + 1]);
    if (arg == "--rounds") o.rounds = std::atoi(argv[i + 1]);
    if (arg == "--dir") o.dir = argv[i + 1];
  }
  if (o.sim.empty()) {
    std::fprintf(stderr, "usage: %s --sim PATH [--seconds N] [--rounds N] [--dir DIR]\n", argv[0]);
    std::exit(2);
  }
  return o;
}

// tavrin-sim as a child process with a link at `link`; ended with SIGINT.
struct Simulator {
  pid_t pid = -1;

  Simulator(const std::string& binary, const std::string& link) {
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(binary.c_str(), binary.c_str(), "--link", link.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Its first line, the device path, says it is ready; the rest goes unread to the pipe.
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
    }
  }
  ~Simulator() {
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
  }
};

// CPU seconds of this process's threads named `name` so far (at the clock tick's resolution).
double threadCpuSeconds(const char* name) {
  double total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + task->d_name;
    char comm[64] = {};
    if (FILE* f = std::fopen((dir + "/comm").c_str(), "r")) {
      if (std::fgets(comm, sizeof comm, f) == nullptr) comm[0] = 0;
      std::fclose(f);
    }
    if (std::strncmp(comm, name, std::strlen(name)) != 0) continue;
    if (FILE* f = std::fopen((dir + "/stat").c_str(), "r")) {
      char line[1024] = {};
      if (std::fgets(line, sizeof line, f) != nullptr) {
        // After the command's closing parenthesis: state, then fields 4.. ; utime and stime
        // are fields 14 and 15.
        const char* rest = std::strrchr(line, ')');
        unsigned long utime = 0, stime = 0;
        if (rest != nullptr &&
            std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) == 2) {
          total += static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
        }
      }
      std::fclose(f);
    }
  }
  closedir(tasks);
  return total;
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void advance(timespec& t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1'000'000'000) {
    t.tv_nsec -= 1'000'000'000;
    ++t.tv_sec;
  }
}

enum class Variant { Off, Recording, BlackBox, Both };
constexpr Variant kVariants[] = {Variant::Off, Variant::Recording, Variant::BlackBox,
                                 Variant::Both};
const char* nameOf(Variant v) {
  switch (v) {
    case Variant::Off:
      return "off";
    case Variant::Recording:
      return "recording";
    case Variant::BlackBox:
      return "black box (5 s)";
    case Variant::Both:
      return "recording + black box";
  }
  return "";
}

struct Sample {
  double cpu_share = 0;      // CPU seconds per wall second, while streaming
  double writer_share = 0;   // of that, the recorder's writer thread
  double mb_per_minute = 0;  // of the recording file
  double dump_ms = 0;        // black box dump
  double dump_mb = 0;
  uint64_t dropped = 0;
  uint64_t statuses = 0;
};

Sample run(const Options& o, const std::string& link, Variant variant, int round) {
  Arm::Config config;
  config.device = link;
  Arm arm(config);
  Sample s;
  if (!arm.connect()) {
    std::fprintf(stderr, "cannot connect to %s\n", link.c_str());
    std::exit(1);
  }
  // Telemetry flowing before the measurement starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string file = o.dir + "/recording_bench_" + std::to_string(round) + ".tvr";
  const bool records = variant == Variant::Recording || variant == Variant::Both;
  const bool boxes = variant == Variant::BlackBox || variant == Variant::Both;
  if (records && arm.startRecording(file)) std::exit(1);
  if (boxes && arm.startBlackBox(std::chrono::seconds(5))) std::exit(1);

  const uint64_t statuses_before = arm.linkStats().arm_status_received;
  const float zeros[6] = {};
  const float kp[6] = {5, 5, 5, 5, 5, 5};
  const double cpu_start = processCpuSeconds();
  const double writer_start = threadCpuSeconds("tavrin-recorder");
  const auto wall_start = Clock::now();
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const long steps = std::lround(o.seconds * 1000);
  for (long i = 0; i < steps; ++i) {
    advance(next, 1'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    const float q[6] = {0.01f * std::sin(i / 100.0f)};
    arm.sendMitCommand(q, zeros, zeros, kp, zeros, 1);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  s.cpu_share = (processCpuSeconds() - cpu_start) / wall;
  s.writer_share = (threadCpuSeconds("tavrin-recorder") - writer_start) / wall;
  s.statuses = arm.linkStats().arm_status_received - statuses_before;

  if (boxes) {
    const std::string dump = o.dir + "/recording_bench_box.tvr";
    const auto dump_start = Clock::now();
    if (arm.dumpBlackBox(dump)) std::exit(1);
    s.dump_ms = std::chrono::duration<double, std::milli>(Clock::now() - dump_start).count();
    FILE* f = std::fopen(dump.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    s.dump_mb = std::ftell(f) / 1e6;
    std::fclose(f);
    std::remove(dump.c_str());
  }
  arm.disconnect();
  arm.stopRecording();
  arm.stopBlackBox();
  const tavrin::usb::RecordingStats stats = arm.recordingStats();
  s.dropped = stats.records_dropped;
  if (records) s.mb_per_minute = stats.bytes_written / 1e6 / wall * 60;
  std::remove(file.c_str());
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::string link = o.dir + "/recording_bench_" + std::to_string(getpid()) + ".tty";
  Simulator sim(o.sim, link);

  std::vector<std::vector<Sample>> samples(std::size(kVariants));
  for (int round = 0; round < o.rounds; ++round) {
    for (size_t v = 0; v < std::size(kVariants); ++v) {
      samples[v].push_back(run(o, link, kVariants[v], round));
    }
  }

  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::printf(
      "recorder cost: 1 kHz telemetry and 1 kHz MIT streaming, %.0f s per variant, "
      "%d rounds, %u cores (%s)\n",
      o.seconds, o.rounds, std::thread::hardware_concurrency(), host);
  std::printf("%-24s %8s %9s %9s %8s %8s %8s %8s\n", "variant", "CPU", "vs off", "writer", "MB/min",
              "dump ms", "dump MB", "dropped");
  for (size_t v = 0; v < std::size(kVariants); ++v) {
    std::vector<double> cpu, ratio, writer, mb, dump, dump_mb;
    uint64_t dropped = 0;
    for (int r = 0; r < o.rounds; ++r) {
      cpu.push_back(samples[v][r].cpu_share * 100);
      ratio.push_back(samples[v][r].cpu_share / samples[0][r].cpu_share);
      writer.push_back(samples[v][r].writer_share * 100);
      mb.push_back(samples[v][r].mb_per_minute);
      dump.push_back(samples[v][r].dump_ms);
      dump_mb.push_back(samples[v][r].dump_mb);
      dropped += samples[v][r].dropped;
    }
    std::printf("%-24s %7.2f%% %8.3fx %8.2f%% %8.2f %8.2f %8.2f %8llu\n", nameOf(kVariants[v]),
                median(cpu), median(ratio), median(writer), median(mb), median(dump),
                median(dump_mb), static_cast<unsigned long long>(dropped));
  }
  return 0;
}
