// Service-request round trip: homeAll against a controller that answers from the thread that
// reads the request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "protocol/catalogue.h"
#include "support/frames.h"

#include "arm_bench_helpers.h"
#include "arm_bench_sections.h"
#include "bench_report.h"

namespace tavrin::usb::bench {
namespace {

using testing::Bytes;
using testing::frameOf;

// Requests the controller answers at once, from the thread that reads them.
struct ImmediateResponder {
  PtyPair& pty;
  // Times of the last exchange; relaxed: the caller reads them after homeAll returned, which
  // needed the reply, which is written only after both stores.
  std::atomic<int64_t> request_read{0};
  std::atomic<int64_t> reply_sent{0};

  void onFrame(uint16_t command_id, const uint8_t* payload, size_t len, int64_t t) {
    // The length check covers the four payload bytes read below. Other commands get no reply.
    if (command_id != command::HomeAll || len < 4) return;
    request_read.store(t, std::memory_order_relaxed);
    // Echoes the first four request bytes and adds a zero, five bytes in all.
    const Bytes reply_payload = {payload[0], payload[1], payload[2], payload[3], 0x00};
    const Bytes reply = frameOf(command::HomeAllResponse, reply_payload);
    // Taken before the write, so the cost of building the reply counts as controller time and the
    // write itself as part of the inbound leg.
    reply_sent.store(nowNs(), std::memory_order_relaxed);
    pty.write(reply);
  }
};

}  // namespace

void roundTripSection() {
  constexpr int kCalls = 3000;
  ConnectedArm connected;
  auto& [pty, arm] = connected;
  ImmediateResponder responder{pty};
  // Declared after the pty and the responder, so it is destroyed before them and its callback
  // never uses a dead object.
  WireReader reader(pty.controllerFd(), [&](uint16_t id, const uint8_t* payload, size_t len,
                                            int64_t t) { responder.onFrame(id, payload, len, t); });
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> pause_us(0, 1000);

  for (const bool paused : {true, false}) {
    std::printf("\nhomeAll round trip, controller answers at once, %d calls %s\n", kCalls,
                paused ? "with a 0..1 ms pause between them" : "back to back");
    const LoadWatch load;
    std::vector<int64_t> total;
    std::vector<int64_t> outbound;
    std::vector<int64_t> at_controller;
    std::vector<int64_t> inbound;
    int failed = 0;
    for (int i = 0; i < kCalls; ++i) {
      const int64_t t0 = nowNs();
      const bool ok = arm.homeAll(1000ms);
      const int64_t t1 = nowNs();
      // After a failed call the stored times may belong to an earlier exchange, so the call is
      // only counted. The latency lists can therefore hold fewer than kCalls entries.
      if (!ok) {
        ++failed;
        continue;
      }
      const int64_t read_at = responder.request_read.load(std::memory_order_relaxed);
      const int64_t sent_at = responder.reply_sent.load(std::memory_order_relaxed);
      // The three legs add up to the whole: with t0 = 0, read at 40, reply at 45 and return at 90,
      // they are 40 + 5 + 45 = 90. This needs the reader's timestamps to come from the same clock
      // as nowNs.
      total.push_back(t1 - t0);
      outbound.push_back(read_at - t0);
      at_controller.push_back(sent_at - read_at);
      inbound.push_back(t1 - sent_at);
      // The pause comes after t1 and before the next t0, so it is in none of the figures.
      if (paused) std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    }
    printLatencies("homeAll call, whole", total);
    printLatencies("  call -> request read by controller", outbound);
    printLatencies("  controller read -> reply written", at_controller);
    printLatencies("  reply written -> homeAll returns", inbound);
    std::printf("  failed calls: %d\n", failed);
    load.print();
  }
}

}  // namespace tavrin::usb::bench
