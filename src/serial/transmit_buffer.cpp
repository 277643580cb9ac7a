/*
 * Carries bytes from the writing thread to the serial port through two vectors that are swapped
 * under the mutex. write() and writeSome() append to pending_ and post startWrite() only if
 * writing_ was false. From then on onWriteDone() calls startWrite() again until it finds pending_
 * empty and clears writing_. Two running byte totals tell a blocked write() when its own bytes
 * have been dealt with.
 */
#include "serial/transmit_buffer.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include <asio/post.hpp>
#include <asio/write.hpp>

#include "serial/asio_port_options.h"
#include "serial/serial_error.h"

namespace tavrin::usb {

TransmitBuffer::TransmitBuffer(asio::io_context& io, asio::serial_port& port)
    : io_(io), port_(port) {
  // Both vectors get the full capacity because they trade places at each swap. Queued and
  // in-flight bytes together stay within kCapacity, so appending under the lock doesn't
  // reallocate.
  pending_.reserve(kCapacity);
  sending_.reserve(kCapacity);
}

std::error_code TransmitBuffer::write(std::span<const uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  const uint64_t failures = failures_;
  while (!bytes.empty()) {
    progress_.wait(lock, [&] {
      return !accepting_ || failures_ != failures || pending_.size() + in_flight_ < kCapacity;
    });
    if (!accepting_) return SerialError::DeviceDisconnected;
    if (failures_ != failures) return write_error_;
    // Long input goes in by pieces: with an empty buffer, 100000 bytes enter as 65536, then 34464
    // once that write completes.
    const size_t n = std::min(bytes.size(), kCapacity - pending_.size() - in_flight_);
    pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    taken_total_ += n;
    bytes = bytes.subspan(n);
    if (!writing_) {
      writing_ = true;
      asio::post(io_, [this] { startWrite(); });
    }
  }
  const uint64_t target = taken_total_;
  progress_.wait(lock,
                 [&] { return !accepting_ || failures_ != failures || settled_total_ >= target; });
  // Failure is tested before the totals, because dropped bytes count as settled too.
  if (failures_ != failures) return write_error_;
  if (settled_total_ < target) return SerialError::DeviceDisconnected;
  return {};
}

size_t TransmitBuffer::writeSome(std::span<const uint8_t> bytes, std::error_code& error) {
  error.clear();
  if (bytes.empty()) {
    return 0;
  }
  bool start = false;
  size_t n = 0;
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) {
      error = SerialError::DeviceDisconnected;
      return 0;
    }
    if (write_error_) {
      error = std::exchange(write_error_, {});
      return 0;
    }
    const size_t room = kCapacity - pending_.size() - in_flight_;
    // A frame is taken whole or not at all; only what could never fit is taken in part.
    n = bytes.size() <= room ? bytes.size() : (room == kCapacity ? room : 0);
    // With room for 100 bytes, a frame of 101 is refused whole. With the buffer empty, 70000 bytes
    // are taken as 65536.
    if (n == 0) {
      error = std::make_error_code(std::errc::operation_would_block);
      return 0;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    taken_total_ += n;
    start = !writing_;
    writing_ = true;
  }
  if (start) asio::post(io_, [this] { startWrite(); });
  return n;
}

void TransmitBuffer::notifyWhenWritable(std::function<void()> on_writable) {
  // Posting keeps closed_ and on_writable_ on the I/O thread, so they need no lock.
  asio::post(io_, [this, callback = std::move(on_writable)]() mutable {
    if (closed_) return;
    bool busy = false;
    {
      std::lock_guard lock(mutex_);
      busy = writing_;
    }
    // Room only comes back when a write completes; with none running there is room now, or a
    // failure for the next write to report. A newer request replaces a waiting one.
    if (busy) {
      on_writable_ = std::move(callback);
    } else {
      on_writable_ = nullptr;
      callback();
    }
  });
}

void TransmitBuffer::stopAccepting() {
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
  }
  progress_.notify_all();
}

void TransmitBuffer::close() {
  closed_ = true;
  on_writable_ = nullptr;
}

void TransmitBuffer::startWrite() {
  // The running async_write reads from sending_, so the swap must not happen until it completes.
  if (closed_ || write_running_) return;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      writing_ = false;
      return;
    }
    sending_.swap(pending_);
    in_flight_ = sending_.size();
  }
  write_running_ = true;
  // async_write issues the next overlapped write from each completion until all is out.
  asio::async_write(port_, asio::buffer(sending_),
                    [this](const std::error_code& error, size_t) { onWriteDone(error); });
}

void TransmitBuffer::onWriteDone(const std::error_code& error) {
  if (closed_) return;
  write_running_ = false;
  {
    std::lock_guard lock(mutex_);
    settled_total_ += sending_.size();
    in_flight_ = 0;
    if (error) {
      // The device is gone or refused: what waits behind goes with it.
      settled_total_ += pending_.size();
      pending_.clear();
      write_error_ = platformError(error);
      ++failures_;
    }
  }
  sending_.clear();
  progress_.notify_all();
  // writing_ is still true here, so bytes the callback adds post no second start; the startWrite()
  // below picks them up.
  if (on_writable_) std::exchange(on_writable_, nullptr)();
  startWrite();
}

}  // namespace tavrin::usb
