#pragma once

#include <atomic>
#include <cstdint>

namespace tavrin::usb {

// Settles, once, the race between a service request's caller giving up and the request's first
// transmission: a caller told that its request failed must never see it go out afterwards. The
// caller withdraws the request when its wait ends unanswered; the worker claims it just before
// putting it on the wire. Whichever comes first wins. A withdrawn request is never sent, and one
// withdrawn after it went out is not sent again. Shared by the caller and the worker.
class RequestClaim {
 public:
  // Worker, before the first transmission: true when the request may go out.
  bool claimForSending() {
    uint8_t expected = kWaiting;
    return state.compare_exchange_strong(expected, kSent, std::memory_order_relaxed);
  }

  // Caller, once its wait ended unanswered: true when the request never went out, and now never
  // will. Either way, it is not sent again.
  bool withdraw() { return state.exchange(kWithdrawn, std::memory_order_relaxed) != kSent; }

  // Worker, before a resend or before handing the request to the link.
  bool withdrawn() const { return state.load(std::memory_order_relaxed) == kWithdrawn; }

 private:
  static constexpr uint8_t kWaiting = 0;
  static constexpr uint8_t kSent = 1;
  static constexpr uint8_t kWithdrawn = 2;

  // Caller and worker. Relaxed: each decision is one read-modify-write of this one variable,
  // whose modification order is total, and no other data is handed over with it.
  std::atomic<uint8_t> state{kWaiting};
};

}  // namespace tavrin::usb
