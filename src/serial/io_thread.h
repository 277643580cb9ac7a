#pragma once

#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "os/thread_name.h"
#include "os/thread_priority.h"

namespace tavrin::usb {

// Runs `fn` on the I/O thread that runs `io` and waits for it. Without a running I/O thread the
// caller is alone with the port and runs it directly; on the I/O thread itself it is queued
// behind the current handler, so a callback is never replaced while it runs.
template <typename Fn>
void runOnIoThread(asio::io_context& io, const std::thread& io_thread, Fn fn) {
  if (!io_thread.joinable()) {
    fn();
    return;
  }
  if (io.get_executor().running_in_this_thread()) {
    asio::post(io, std::move(fn));
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(io, [&fn, &done] {
    fn();
    done.set_value();
  });
  finished.wait();
}

// Starts the thread that runs `io`, named and scheduled as asked, and waits for it to settle its
// scheduling, so that `realtime` (whether real-time scheduling was granted) is known when the
// port is handed out. Fails with resource_unavailable_try_again when no thread can be started.
inline std::error_code startIoThread(std::thread& io_thread, asio::io_context& io,
                                     int realtime_priority, bool& realtime) {
  std::promise<bool> scheduled;
  auto granted = scheduled.get_future();
  try {
    io_thread = std::thread([&io, &scheduled, realtime_priority] {
      nameThread("tavrin-io");
      scheduled.set_value(applyThreadPriority(realtime_priority));
      io.run();
    });
  } catch (const std::system_error&) {
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  realtime = granted.get();
  return {};
}

}  // namespace tavrin::usb
