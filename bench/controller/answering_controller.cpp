// A controller that answers at once and costs next to nothing, for the side-by-side benchmark:
// it opens a raw pseudo-terminal, prints the device path, answers every request with an Ack
// and its response, logs when each MitCommand arrived, and streams ArmStatus when told to.
//
// Commands on stdin, one per line:
//   stream <rate_hz> <first_write_ns>   start ArmStatus at that rate, the first write at that
//                                       CLOCK_MONOTONIC time
//   stop                                stop the ArmStatus stream
// At end of input it stops, prints its report on stdout and exits:
//   status <written> <waited> <stalled> <skipped> <first_ns> <last_ns>
//   requests <answered> <stalled> <other_frames> <overflowed_chunks>
//   mit <count>, then one "<seq> <arrival_ns>" line per MitCommand in arrival order
//   end

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "controller/controller_pty.h"
#include "controller/request_answerer.h"
#include "controller/status_stream.h"
#include "protocol/frame_buffer.h"
#include "sim/monotonic_clock.h"

namespace tavrin::usb::bench {
namespace {

struct Controller {
  ControllerPty pty;
  FrameBuffer frames;
  RequestAnswerer answerer{pty};
  std::unique_ptr<StatusStream> stream;
  StatusStream::Summary streamed;
  uint64_t overflowed_chunks = 0;

  // Reads whatever the host wrote and scans it, FrameBuffer::kMaxChunk bytes at a time.
  void readHost() {
    uint8_t bytes[4096];
    for (;;) {
      const ssize_t n = ::read(pty.fd(), bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      answerer.setReadTime(sim::monotonicNow().count());
      for (size_t at = 0; at < static_cast<size_t>(n); at += FrameBuffer::kMaxChunk) {
        const size_t len = std::min(FrameBuffer::kMaxChunk, static_cast<size_t>(n) - at);
        if (frames.append(bytes + at, len)) {
          ++overflowed_chunks;
          continue;
        }
        frames.scan(answerer);
      }
    }
  }

  void stopStream() {
    if (!stream) return;
    const StatusStream::Summary s = stream->stop();
    streamed.written += s.written;
    streamed.waited += s.waited;
    streamed.stalled += s.stalled;
    streamed.skipped += s.skipped;
    if (streamed.first_ns == 0) streamed.first_ns = s.first_ns;
    if (s.last_ns != 0) streamed.last_ns = s.last_ns;
    stream.reset();
  }

  void command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "stream") {
      uint32_t rate_hz = 0;
      int64_t first_ns = 0;
      in >> rate_hz >> first_ns;
      stopStream();
      if (rate_hz > 0) stream = std::make_unique<StatusStream>(pty, rate_hz, first_ns);
    } else if (verb == "stop") {
      stopStream();
    } else if (!verb.empty()) {
      std::fprintf(stderr, "answering_controller: unknown command '%s'\n", line.c_str());
    }
  }

  void report() {
    stopStream();
    std::printf("status %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 "\n",
                streamed.written, streamed.waited, streamed.stalled, streamed.skipped,
                streamed.first_ns, streamed.last_ns);
    std::printf("requests %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
                answerer.requestsAnswered(), answerer.answerStalls(), answerer.otherFrames(),
                overflowed_chunks);
    const auto& arrivals = answerer.mitArrivals();
    std::printf("mit %zu\n", arrivals.size());
    for (const auto& a : arrivals) std::printf("%u %" PRId64 "\n", a.seq, a.ns);
    std::printf("end\n");
    std::fflush(stdout);
  }
};

int run() {
  Controller controller;
  std::printf("%s\n", controller.pty.devicePath().c_str());
  std::fflush(stdout);

  std::string input;
  for (;;) {
    pollfd fds[2] = {{controller.pty.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("poll");
      return 1;
    }
    if (fds[0].revents & POLLIN) controller.readHost();
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char chunk[256];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) break;
      input.append(chunk, static_cast<size_t>(n));
      for (size_t eol; (eol = input.find('\n')) != std::string::npos;) {
        controller.command(input.substr(0, eol));
        input.erase(0, eol + 1);
      }
    }
  }
  controller.report();
  return 0;
}

}  // namespace
}  // namespace tavrin::usb::bench

int main() {
  return tavrin::usb::bench::run();
}
