#pragma once

#include <cstdint>
#include <string>

namespace tavrin::usb {

// Where and when a recording was made, for its header.
struct RecordingOrigin {
  std::string device;
  int64_t started_host_ns = 0;  // CLOCK_MONOTONIC at the start
  int64_t started_unix_ns = 0;  // the wall clock at the same moment
};

// The recording's schema as the header carries it: UTF-8 JSON naming every kind's id, record
// size and fields (name, NumPy type, offset, shape) and the names of the enums' values.
std::string recordSchemaJson(const RecordingOrigin& origin);

}  // namespace tavrin::usb
