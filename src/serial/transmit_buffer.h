#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/serial_port.hpp>

namespace tavrin::usb {

// The bytes a Windows port takes ahead of its device. The writing thread's bytes go into
// `pending_`; the I/O thread hands them to the device one overlapped write at a time, so the
// writer never waits for the device and frames go out whole and in the order taken.
class TransmitBuffer {
 public:
  static constexpr size_t kCapacity = 65536;

  TransmitBuffer(asio::io_context& io, asio::serial_port& port);

  // The writing thread, one at a time (see SerialPort). write() blocks until its bytes are out;
  // writeSome() takes all of `bytes` or none.
  std::error_code write(std::span<const uint8_t> bytes);
  size_t writeSome(std::span<const uint8_t> bytes, std::error_code& error);
  void notifyWhenWritable(std::function<void()> on_writable);

  // Owner thread, as the port closes: every write waiting or to come fails.
  void stopAccepting();
  // I/O thread, as the port closes: drops a waiting notification and starts no other write;
  // the one in flight ends as aborted.
  void close();

 private:
  void startWrite();
  void onWriteDone(const std::error_code& error);

  asio::io_context& io_;     // set once; post() from the writing thread
  asio::serial_port& port_;  // set once; written through by the I/O thread only

  bool closed_ = false;                // I/O thread: no write starts after close
  bool write_running_ = false;         // I/O thread: an async_write is in flight
  std::vector<uint8_t> sending_;       // I/O thread: the bytes of the write in flight
  std::function<void()> on_writable_;  // I/O thread: called at the next write's completion

  std::mutex mutex_;                  // held briefly by the writing thread and the I/O thread
  std::condition_variable progress_;  // write() waits on it; notified after changes under mutex_
  std::vector<uint8_t> pending_;      // guarded by mutex_: taken, not yet handed over
  size_t in_flight_ = 0;              // guarded by mutex_: sending_.size() while it runs
  bool writing_ = false;              // guarded by mutex_: a write is posted or in flight
  bool accepting_ = true;             // guarded by mutex_: false once closing
  uint64_t taken_total_ = 0;          // guarded by mutex_
  uint64_t settled_total_ = 0;        // guarded by mutex_: taken bytes written or dropped
  uint64_t failures_ = 0;             // guarded by mutex_
  std::error_code write_error_;       // guarded by mutex_: the last failure, not yet reported
};

}  // namespace tavrin::usb
