#include "serial/serial_port_windows.h"

#include "serial/asio_port_options.h"
#include "serial/serial_error.h"

namespace tavrin::usb {
namespace {

// The driver queues asked for.
constexpr DWORD kDriverQueueSize = 65536;

// With the interval and the multiplier at MAXDWORD, a read returns at once with the bytes
// already queued, or as soon as one arrives; on an idle line it completes empty after the
// constant, and the loop issues the next one: one wake-up per second, never a spin.
// Wine 8 answers such reads about 30 ms late under steady traffic, as it does with Asio's own
// time-outs: the delay is Wine's.
constexpr DWORD kIdleReadTimeoutMs = 1000;
// An empty read that did not wait out most of that time-out is no idle line but a device that
// is gone without saying so; it waits out the retry delay like a failed one.
constexpr std::chrono::milliseconds kShortestIdleRead{kIdleReadTimeoutMs / 2};

std::error_code lastError() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Asio opens with DTR and RTS off; Linux raises both while a port is open, and USB CDC devices
// may hold their output until DTR is up.
std::error_code configure(HANDLE handle) {
  ::SetupComm(handle, kDriverQueueSize, kDriverQueueSize);
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!::GetCommState(handle, &dcb)) return lastError();
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!::SetCommState(handle, &dcb)) return lastError();
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kIdleReadTimeoutMs;
  if (!::SetCommTimeouts(handle, &timeouts)) return lastError();
  return {};
}

}  // namespace

WindowsPortState::WindowsPortState(asio::io_context& io, asio::serial_port& port)
    : port_(port), transmit_(io, port) {}

std::error_code WindowsPortState::open(const std::string& device, bool) {
  std::error_code error;
  // Asio puts \\.\ before a name that lacks it: COM10 and above open only that way. The handle
  // is opened overlapped, shared with no other handle and not inherited by child processes.
  port_.open(device, error);
  if (error) {
    return openError(platformError(error));
  }
  return configure(port_.native_handle());
}

bool WindowsPortState::emptyReadCameEarly(size_t bytes) const {
  return bytes == 0 && std::chrono::steady_clock::now() - read_issued_ < kShortestIdleRead;
}

}  // namespace tavrin::usb
