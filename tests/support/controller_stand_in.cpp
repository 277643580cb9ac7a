/*
 * Frames from the host are decoded off the pseudo-terminal, either by the test calling readFrame
 * or by a responder thread that loops over it, records each frame and writes the replies. The
 * decoder has no lock, so only one of the two may read at a time; the mutex covers the stop flag
 * and the recorded frames.
 */
#include "support/controller_stand_in.h"

#include <algorithm>

#include "protocol/byte_order.h"

namespace tavrin::usb::testing {

ControllerStandIn::~ControllerStandIn() {
  stopResponding();
}

std::optional<WireFrame> ControllerStandIn::readFrame(std::chrono::milliseconds deadline) {
  // Fixed once, so bytes that trickle in without completing a frame cannot extend the wait.
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Asked before reading, because one read may have brought several frames.
    if (auto frame = decoder_.next()) return frame;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    decoder_.feed(pty_.readSome(left));
  }
}

void ControllerStandIn::send(uint16_t command_id, const Bytes& payload, uint8_t seq) {
  sendRaw(frameOf(command_id, payload, seq));
}

void ControllerStandIn::sendRaw(const Bytes& bytes) {
  pty_.write(bytes);
}

void ControllerStandIn::startResponding(Responder responder) {
  // Joins an earlier responder first; two would share the decoder, and assigning to a joinable
  // std::thread terminates the program.
  stopResponding();
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  responder_thread_ = std::thread([this, responder = std::move(responder)] {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      // The short wait bounds how long an idle responder takes to notice the stop flag.
      auto frame = readFrame(std::chrono::milliseconds(20));
      if (!frame) continue;
      // Recorded before the reply goes out: a caller whose request the reply ends must
      // find its frame among received() the moment its call returns.
      const std::vector<Bytes> replies = responder(*frame);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(*frame));
        changed_.notify_all();
      }
      for (const Bytes& reply : replies) sendRaw(reply);
    }
  });
}

void ControllerStandIn::stopResponding() {
  if (!responder_thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // Joined with the mutex released, since the responder needs it to see the flag.
  responder_thread_.join();
}

std::vector<WireFrame> ControllerStandIn::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

bool ControllerStandIn::waitForReceived(size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // Counts frames since construction, as restarting the responder does not clear them.
  return changed_.wait_for(lock, deadline, [&] { return received_.size() >= count; });
}

Bytes responsePayload(uint32_t request_id, uint8_t status) {
  Bytes payload(5);
  storeLe32(payload.data(), request_id);
  payload[4] = status;
  return payload;
}

uint32_t requestIdIn(const WireFrame& frame) {
  return frame.payload.size() >= 4 ? loadLe32(frame.payload.data()) : 0;
}

}  // namespace tavrin::usb::testing
