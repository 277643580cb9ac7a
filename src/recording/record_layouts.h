#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tavrin/usb/arm_status.h"
#include "tavrin/usb/gripper_status.h"

namespace tavrin::usb {

// A time point as the records hold it: the host's CLOCK_MONOTONIC time in nanoseconds.
inline int64_t hostNs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The records a recording holds, one packed fixed-size layout per kind, each starting with the
// host's CLOCK_MONOTONIC time in nanoseconds. The file's schema (record_schema.cpp) describes
// them to readers, which therefore need no copy of these layouts.
enum class RecordKind : uint8_t {
  ArmStatus = 1,
  GripperStatus = 2,
  Command = 3,
  Request = 4,
  Event = 5,
};

// What became of a streamed command.
enum class CommandFate : uint8_t {
  Written = 0,     // the device took it
  Superseded = 1,  // a later one of its kind replaced it before it was written
  Dropped = 2,     // never written: stale on a full device, a write error, a lost connection
};

// The streamed command's message.
enum class CommandType : uint8_t {
  Mit = 1,
  Posvel = 2,
  Velocity = 3,
  Hybrid = 4,
  Gripper = 5,
  EmergencyStop = 6,
};

enum class EventKind : uint8_t {
  CrcError = 1,         // value: frame starts rejected by a checksum
  StatusGap = 2,        // value: ArmStatus seq values missing before this one
  Resend = 3,           // value: request attempts resent after a time-out
  Timeout = 4,          // value: requests that failed after their last attempt
  Connected = 5,        // value: connections opened so far
  Lost = 6,             // the device went away
  Disconnected = 7,     // disconnect() closed the device
  RxOverflow = 8,       // value: chunks of received bytes the host fell behind on
  WriteError = 9,       // value: frames a write error lost
  RecordsDropped = 10,  // value: records the recorder had no room for (written by the recorder)
};

#pragma pack(push, 1)

struct ArmStatusRecord {
  int64_t host_ns;
  ArmStatus status;  // the payload as received
};

struct GripperStatusRecord {
  int64_t host_ns;
  GripperStatus status;
};

// Every streamed command in one layout: the fields its message does not have stay zero. The
// gripper's values are element 0 of q, dq, tau, kp and kd.
struct CommandRecord {
  int64_t host_ns;  // when written, or when superseded or dropped
  uint8_t type;     // CommandType
  uint8_t fate;     // CommandFate
  uint8_t control_mode;
  uint8_t enabled_mask;
  uint16_t seq;
  uint8_t reserved[2];
  uint32_t dt_us;
  float q[6];
  float dq[6];
  float tau[6];
  float kp[6];
  float kd[6];
  float dq_limit[6];
  float current_limit_norm[6];
  uint8_t reserved_end[4];
};

struct RequestRecord {
  int64_t host_ns;    // first sent; when submitted if it never went out
  int64_t answer_ns;  // when its outcome was settled
  uint16_t type;      // the request's command id
  uint8_t attempts;   // 0 when it never went out
  uint8_t outcome;    // RequestOutcome
  uint8_t status;     // the controller's status byte, or 0
  uint8_t reserved[3];
  uint32_t request_id;
  uint8_t reserved_end[4];
};

struct EventRecord {
  int64_t host_ns;
  uint8_t kind;  // EventKind
  uint8_t reserved[7];
  int64_t value;
};

#pragma pack(pop)

static_assert(sizeof(ArmStatusRecord) == 128);
static_assert(sizeof(GripperStatusRecord) == 28);
static_assert(sizeof(CommandRecord) == 192);
static_assert(offsetof(CommandRecord, q) == 20);
static_assert(offsetof(CommandRecord, current_limit_norm) == 164);
static_assert(sizeof(RequestRecord) == 32);
static_assert(sizeof(EventRecord) == 24);

// The largest record of any kind: the size of a slot in the recorder's buffer.
inline constexpr size_t kMaxRecordSize = sizeof(CommandRecord);

}  // namespace tavrin::usb
