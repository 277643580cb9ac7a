// Drives a whole ProtocolLink with fuzzer-chosen traffic on a clock the fuzzer advances: requests
// are submitted, and the bytes received are noise mixed with valid frames of every catalogued id
// (at their size or not, carrying the ids of submitted requests or not, repeated or not). Checks
// after every step and at the end what the link promises:
// - every submitted request ends in exactly one callback, or is still pending; none twice;
//   after long enough every request has ended (a response with the request's id but another
//   command id ends it with no callback at all, by design: its caller's own time-out ends the
//   wait);
// - the outbound queue never holds more than its capacity;
// - no poll ends with a request queued while a slot is free;
// - every copy of a request from the controller is acknowledged, and it is handled once while
//   its key is among the last keys remembered.
//
// Input: a program of one-byte operations, each followed by its operands (see step()).
// Run with --write-seeds=DIR to write a small corpus into DIR and exit.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/protocol_link.h"
#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/frame.h"
#include "reference_parser.h"
#include "requests/recent_keys.h"
#include "seed_files.h"
#include "support/protocol_link_probe.h"

namespace tavrin::usb {
namespace {

using Clock = ProtocolLink::Clock;
using namespace std::chrono_literals;

// Pushed between polls at most, so a burst can never make forced acknowledgements displace
// each other in the outbound queue (its bound is part of the design, not a fault).
constexpr size_t kMaxBytesPerPoll = 160;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
  }
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Catalogue entries the host may send as requests.
std::vector<CatalogueEntry> requestEntries() {
  std::vector<CatalogueEntry> out;
  for (const auto& e : kCatalogue) {
    if (isRequest(e.kind)) out.push_back(e);
  }
  return out;
}

// How the link routes a frame that is a request from the controller.
bool isControllerRequest(const Frame& f) {
  return isRequest(messageKind(f.command_id)) &&
         requestIdOf(f.command_id, f.payload.data(), f.payload.size()) != 0;
}

uint64_t keyOf(uint16_t command_id, uint32_t request_id) {
  return RecentKeys::keyOf(command_id, request_id);
}

class LinkFuzz {
 public:
  LinkFuzz()
      : link(1, [this](const uint8_t* frame, size_t len) {
          if (!writer_accepts) return false;
          check(len >= kFrameOverhead && frame[0] == kStartByte, "only whole frames are written");
          const uint16_t id = loadLe16(frame + 5);
          if (id == command::Ack) {
            ++acks_written[keyOf(loadLe16(frame + kHeaderSize + 4), loadLe32(frame + kHeaderSize))];
          }
          return true;
        }) {
    for (const auto& e : kCatalogue) {
      if (isRequest(e.kind)) {
        link.registerHandler(e.command_id, [this](uint16_t id, uint32_t rid, const uint8_t*,
                                                  size_t) { onControllerRequest(id, rid); });
      }
    }
  }

  void run(Input& in) {
    link.requests().seed(loadLe32Safe(in));
    while (!in.empty()) {
      step(in);
      check(ProtocolLinkProbe::transmitQueue(link).size() <= TxQueue::kCapacity,
            "outbound queue within bound");
      checkCallbacks();
    }
    finish();
  }

 private:
  struct Outcome {
    int responses = 0;
    int errors = 0;
  };

  static uint32_t loadLe32Safe(Input& in) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in.byte()) << (8 * i);
    return v;
  }

  void step(Input& in) {
    switch (in.byte() % 7) {
      case 0:
        submit(in);
        break;
      case 1: {
        std::vector<uint8_t> noise(in.byte() % 64);
        for (auto& b : noise) b = in.byte();
        push(noise);
        break;
      }
      case 2:
        pushFrame(in);
        break;
      case 3:
        now += std::chrono::milliseconds(in.byte()) * 4;
        poll();
        break;
      case 4:
        poll();
        break;
      case 5:
        if (!last_frame.empty()) push(last_frame);
        break;
      case 6:
        writer_accepts = !writer_accepts;
        if (!writer_accepts) acks_may_be_displaced = true;
        break;
    }
  }

  void submit(Input& in) {
    static const std::vector<CatalogueEntry> kRequests = requestEntries();
    const CatalogueEntry e = kRequests[in.byte() % kRequests.size()];
    const auto timeout = std::chrono::milliseconds(1 + in.byte());
    const uint8_t retries = in.byte() % 4;
    RequestTracker& tracker = link.requests();
    const uint32_t id = tracker.takeRequestId();
    std::vector<uint8_t> payload(e.payload_size, 0);
    storeLe32(payload.data(), id);
    const size_t index = outcomes.size();
    outcomes.emplace_back();
    submitted.push_back({id, e.command_id});
    tracker.submit(
        id, e.command_id, e.response_id, payload.data(), payload.size(),
        [this, index](const uint8_t*, size_t) { ++outcomes[index].responses; },
        [this, index](SessionError) { ++outcomes[index].errors; }, timeout, retries, now);
  }

  void pushFrame(Input& in) {
    const CatalogueEntry e = kCatalogue[in.byte() % kCatalogue.size()];
    const uint8_t mode = in.byte();
    size_t len = (mode & 2) != 0 ? in.byte() % (kMaxPayload + 1) : e.payload_size;
    std::vector<uint8_t> payload(len);
    for (auto& b : payload) b = in.byte();
    uint16_t id = e.command_id;
    if ((mode & 1) != 0 && !submitted.empty() && len >= 4) {
      // Aimed at a submitted request: its id, as its answer, an Ack of it, or another id.
      const auto& [rid, cmd] = submitted[in.byte() % submitted.size()];
      storeLe32(payload.data(), rid);
      if ((mode & 4) != 0) id = responseIdOf(cmd);
      if ((mode & 8) != 0 && len >= 7) {
        id = command::Ack;
        storeLe16(payload.data() + 4, cmd);
      }
    }
    std::vector<uint8_t> frame(len + kFrameOverhead);
    buildFrame(in.byte(), id, payload.data(), len, frame.data());
    push(frame);
    last_frame = std::move(frame);
  }

  void push(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    if (pushed_since_poll + bytes.size() > kMaxBytesPerPoll) poll();
    if (bytes.size() > kMaxBytesPerPoll) return;
    link.receiveRing().push(bytes);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    pushed_since_poll += bytes.size();
  }

  void poll() {
    link.poll(now);
    pushed_since_poll = 0;
    check(!link.requests().hasSendable(),
          "a queued request goes out in the poll that frees a slot");
  }

  // Handled at most once while the key is among the last RecentKeys::kSlots handled.
  void onControllerRequest(uint16_t id, uint32_t rid) {
    const uint64_t key = keyOf(id, rid);
    for (const uint64_t k : recent_handled) check(k != key, "controller request handled twice");
    recent_handled.push_back(key);
    if (recent_handled.size() > RecentKeys::kSlots) recent_handled.pop_front();
  }

  // Whether a frame routed as a response carried request `index`'s id under a command id other
  // than the one it expects.
  bool answeredWithAnotherCommand(const std::vector<Frame>& received, size_t index) const {
    const auto& [rid, cmd] = submitted[index];
    for (const Frame& f : received) {
      const bool response = messageKind(f.command_id) == MessageKind::Response;
      if (response && f.command_id != responseIdOf(cmd) &&
          requestIdOf(f.command_id, f.payload.data(), f.payload.size()) == rid) {
        return true;
      }
    }
    return false;
  }

  void checkCallbacks() const {
    for (const Outcome& o : outcomes) {
      check(o.responses + o.errors <= 1, "a request ended more than once");
    }
  }

  void finish() {
    writer_accepts = true;
    poll();
    // Long enough for every attempt of every queued request to run out.
    for (size_t i = 0; i < 8 * (outcomes.size() + 1) && link.requests().pendingCount() > 0; ++i) {
      now += 300ms;
      poll();
    }
    check(link.requests().pendingCount() == 0, "every request ends in time");
    const std::vector<Frame> received = referenceFrames(stream.data(), stream.size());
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const int callbacks = outcomes[i].responses + outcomes[i].errors;
      check(callbacks == 1 || (callbacks == 0 && answeredWithAnotherCommand(received, i)),
            "every request ends in exactly one callback");
    }
    if (acks_may_be_displaced) return;
    std::map<uint64_t, int> copies;
    for (const Frame& f : received) {
      if (isControllerRequest(f)) ++copies[keyOf(f.command_id, loadLe32(f.payload.data()))];
    }
    check(copies == acks_written, "every copy of a controller request is acknowledged once");
  }

  ProtocolLink link;
  Clock::time_point now = Clock::time_point{} + 1000s;
  bool writer_accepts = true;
  bool acks_may_be_displaced = false;
  size_t pushed_since_poll = 0;
  std::vector<uint8_t> stream;  // every byte received, in order
  std::vector<uint8_t> last_frame;
  std::vector<Outcome> outcomes;                         // by submission
  std::vector<std::pair<uint32_t, uint16_t>> submitted;  // (request id, command id)
  std::map<uint64_t, int> acks_written;                  // by (command id, request id)
  std::deque<uint64_t> recent_handled;
};

std::vector<SeedFile> makeSeeds() {
  const std::vector<uint8_t> seed_id = {0x10, 0x00, 0x00, 0x00};
  auto with = [&](std::vector<uint8_t> ops) {
    std::vector<uint8_t> program = seed_id;
    program.insert(program.end(), ops.begin(), ops.end());
    return program;
  };
  return {
      // Submit a request, poll it onto the wire, answer it with its response.
      {"answered", with({0, 0, 50, 1, 4, 2, 12, 5, 0, 0x00})},
      // Submit, then an Ack of it, let time pass and resend, then time out.
      {"acked_then_timed_out",
       with({0, 3, 20, 2, 4, 2, 39, 9, 0, 0, 0, 0, 0, 0, 0, 3, 30, 3, 60, 3, 255})},
      // A request from the controller (0x620D), twice, then polls.
      {"controller_request", with({2, 23, 0, 7, 0, 0, 0, 0, 1, 5, 4, 5, 4})},
      // Telemetry, noise and a frame of the wrong length.
      {"telemetry_noise", with({2, 0,  0,  3, 1, 16, 0xa5, 0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                9, 10, 11, 2, 2, 2,  9,    1,    2, 3, 4, 5, 6, 7, 8, 9, 0, 4})},
      // The device stops taking frames while requests and controller requests pile up.
      {"writer_stalls", with({6, 0, 1, 10, 0, 2, 23, 0, 8, 0, 0, 0, 0, 0, 4, 3, 100, 6, 4})},
  };
}

}  // namespace
}  // namespace tavrin::usb

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  tavrin::usb::writeSeedsIfAsked(*argc, *argv, tavrin::usb::makeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavrin::usb::Input input(data, size);
  tavrin::usb::LinkFuzz fuzz;
  fuzz.run(input);
  return 0;
}
