#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/serial_port.hpp>

namespace tavrin::usb {

// The Linux part of a serial port's state: opens the device and writes to it. The writes use the
// device's write side only, which the kernel lets run beside the I/O thread's reads, so there is
// no mutex.
class LinuxPortState {
 public:
  LinuxPortState(asio::io_context& io, asio::serial_port& port);

  static int noHandle() { return -1; }

  // Owner thread, before the I/O thread starts: opens `device` into the port, locked to it when
  // `exclusive` (the lock goes with the descriptors, so closing the port releases it).
  std::error_code open(const std::string& device, bool exclusive);

  // I/O thread: a read always ends with bytes or with an error, never empty.
  void readIssued() {}
  bool emptyReadCameEarly(size_t) const { return false; }

  // Owner thread, as the port closes: nothing waits on the write side but the watch.
  void stopAccepting() {}
  // I/O thread, as the port closes: ends the wait for room.
  void close();

  // The writing thread, one at a time (see SerialPort).
  std::error_code write(std::span<const uint8_t> bytes);
  size_t writeSome(std::span<const uint8_t> bytes, std::error_code& error);
  void notifyWhenWritable(std::function<void()> on_writable);

 private:
  asio::io_context& io_;     // set once; post() from the writing thread
  asio::serial_port& port_;  // set once; opened by the owner, written through by the writer
  // A second descriptor of the device, used only to wait until it takes bytes again.
  asio::posix::stream_descriptor write_watch_;  // opened by the owner; then I/O thread
  bool closed_ = false;                         // I/O thread: no wait starts or ends after close
};

}  // namespace tavrin::usb
