// Command-to-wire latency: sendMitCommand at 1 kHz to the last byte of its frame read on the
// controller side, beside the pty alone.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/frame.h"

#include "arm_bench_helpers.h"
#include "arm_bench_sections.h"
#include "bench_report.h"

namespace tavrin::usb::bench {
namespace {

// Offset within the payload, not the frame, of the command's 16-bit little-endian sequence number.
constexpr size_t kMitSeqOffset = 124;

// The pty alone: 136 bytes written on the device side at 1 kHz, timed to their arrival on the
// controller side by the same reader, so the library's share of commandToWire shows.
void ptyBaseline() {
  constexpr uint32_t kFrames = 5000;
  std::printf(
      "\npty alone: 136-byte frame written on the device side -> last byte read on the "
      "controller side, %u frames at 1 kHz\n",
      kFrames);
  PtyPair pty;
  const int device = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY);
  if (device < 0) {
    std::perror("open pty device");
    return;
  }
  std::vector<int64_t> sent(kFrames, 0);
  // -1 marks a frame that never arrived; such frames are left out of the latencies.
  std::vector<int64_t> arrived(kFrames, -1);
  const LoadWatch load;
  {
    // The inner block ends the reader before arrived is read below, so the vector needs no lock.
    WireReader reader(pty.controllerFd(), [&](uint16_t, const uint8_t* payload, size_t, int64_t t) {
      const uint32_t index = loadLe32(payload);
      // The index comes off the wire, so it is checked before it is used to address the vector.
      if (index < kFrames) arrived[index] = t;
    });
    std::thread writer([&] {
      benchThread("pty-writer");
      uint8_t payload[kMitFrameSize - kFrameOverhead] = {};
      uint8_t frame[kMaxFrame];
      const auto start = Clock::now() + 20ms;
      for (uint32_t i = 0; i < kFrames; ++i) {
        // Deadlines are counted from the start, so a late wake-up does not shift the later ones:
        // frame 3 is due 3 ms after start even if frame 2 was late.
        std::this_thread::sleep_until(start + i * 1ms);
        storeLe32(payload, i);
        const size_t n = buildFrame(0, command::MitCommand, payload, sizeof payload, frame);
        sent[i] = nowNs();
        if (::write(device, frame, n) != static_cast<ssize_t>(n)) std::perror("write");
      }
    });
    writer.join();
    // Gives the last frames time to be read before the reader is destroyed.
    std::this_thread::sleep_for(50ms);
  }
  ::close(device);
  std::vector<int64_t> latency;
  for (uint32_t i = 0; i < kFrames; ++i) {
    if (arrived[i] >= 0) latency.push_back(arrived[i] - sent[i]);
  }
  printLatencies("write to last byte read", latency);
  load.print();
}

// Pairs each call with its frame by number: sent is indexed by call, arrived by the sequence
// number in the frame. The figures hold only if the first command carries 0 and each call adds
// one.
void commandToWire() {
  constexpr uint32_t kWarmUp = 200;
  constexpr uint32_t kMeasured = 10000;
  // 10,200 commands in all, which fits the 16-bit sequence number without wrapping.
  constexpr uint32_t kTotal = kWarmUp + kMeasured;
  constexpr auto kPeriod = 1ms;
  std::printf(
      "\nsendMitCommand -> last byte of its 136-byte frame read on the controller side, "
      "%u commands at 1 kHz (after %u warm-up)\n",
      kMeasured, kWarmUp);

  ConnectedArm connected;
  auto& [pty, arm] = connected;

  // arrived[] belongs to the reader until it is joined; sent[] and after[] to the sender.
  std::vector<int64_t> sent(kTotal, 0);
  std::vector<int64_t> after(kTotal, 0);
  std::vector<int64_t> late(kTotal, 0);
  std::vector<int64_t> arrived(kTotal, -1);
  // Plain integers are enough: only the reader's callback writes these three, and they are printed
  // after the reader is gone.
  uint64_t mit_frames = 0;
  uint64_t other_frames = 0;
  uint64_t repeated = 0;
  // relaxed: the main thread only polls it to know when to stop; join() publishes the rest.
  std::atomic<uint32_t> last_seq{0};
  const LoadWatch load;
  {
    WireReader reader(pty.controllerFd(), [&](uint16_t command_id, const uint8_t* payload,
                                              size_t len, int64_t t) {
      if (command_id != command::MitCommand || len != kMitFrameSize - kFrameOverhead) {
        ++other_frames;
        return;
      }
      ++mit_frames;
      const uint16_t seq = loadLe16(payload + kMitSeqOffset);
      if (seq >= kTotal) return;
      // The first arrival is kept, so a repeated frame cannot lengthen a latency already taken.
      if (arrived[seq] >= 0) {
        ++repeated;
        return;
      }
      arrived[seq] = t;
      last_seq.store(seq, std::memory_order_relaxed);
    });

    std::thread sender([&] {
      benchThread("mit-sender");
      const auto start = Clock::now() + 50ms;
      for (uint32_t i = 0; i < kTotal; ++i) {
        const auto due = start + i * kPeriod;
        std::this_thread::sleep_until(due);
        sent[i] = nowNs();
        arm.sendMitCommand(kQ, kDq, kTau, kKp, kKd, 1);
        after[i] = nowNs();
        // How long after its due time the command was sent. The subtraction needs Clock to count
        // nanoseconds from the same epoch as nowNs.
        late[i] = sent[i] - due.time_since_epoch().count();
      }
    });
    sender.join();
    const auto give_up = Clock::now() + 2s;
    // Waits for sequence number 10,199, the last one. If that frame never comes, the two-second
    // limit ends the wait.
    while (last_seq.load(std::memory_order_relaxed) != kTotal - 1 && Clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
  }

  std::vector<int64_t> latency;
  std::vector<int64_t> call_cost;
  std::vector<int64_t> lateness;
  uint32_t missing = 0;
  // A command the next one overwrote before the worker took the slot: how soon that came.
  std::vector<int64_t> overwritten_after;
  uint32_t bunched = 0;
  for (uint32_t i = kWarmUp; i < kTotal; ++i) {
    call_cost.push_back(after[i] - sent[i]);
    lateness.push_back(late[i]);
    // Half a period, in nanoseconds. The last command has no successor, so the bound on i + 1
    // comes first and keeps sent[i + 1] inside the vector.
    const bool next_soon = i + 1 < kTotal && sent[i + 1] - sent[i] < 500'000;
    if (next_soon) ++bunched;
    // A missing command still counts towards call cost and lateness but adds no latency, so the
    // latency list can be shorter than the other two.
    if (arrived[i] < 0) {
      ++missing;
      if (i + 1 < kTotal) overwritten_after.push_back(sent[i + 1] - sent[i]);
    } else {
      latency.push_back(arrived[i] - sent[i]);
    }
  }
  printLatencies("call to last byte on the wire", latency);
  std::printf("  over 200 us: %zu; over 1 ms: %zu\n", countAbove(latency, 200'000),
              countAbove(latency, 1'000'000));
  std::printf(
      "  frames seen: %llu MitCommand, %llu other, %llu repeated seq; "
      "commands never on the wire (coalesced or lost): %u of %u\n",
      static_cast<unsigned long long>(mit_frames), static_cast<unsigned long long>(other_frames),
      static_cast<unsigned long long>(repeated), missing, kMeasured);
  printLatencies("missing command -> the next command's call", overwritten_after);
  std::printf(
      "  commands followed by the next one within 500 us (sender catching up after a "
      "late wake-up): %u\n",
      bunched);
  printLatencies("sendMitCommand call itself at 1 kHz", call_cost, Unit::Nanos);
  printLatencies("sender's lateness against its schedule", lateness);
  load.print();
}

}  // namespace

void wireSection() {
  ptyBaseline();
  commandToWire();
}

}  // namespace tavrin::usb::bench
