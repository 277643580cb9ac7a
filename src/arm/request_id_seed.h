#pragma once

#include <cstdint>

namespace tavrin::usb {

// First request id of a connection, in 1..2^31-1: 64-bit FNV-1a over the four bytes of
// `thread_id` (least significant first), XOR the steady-clock count, low 31 bits, never 0.
uint32_t requestIdSeed(uint32_t thread_id, uint64_t steady_clock_ns);

// The calling thread's numeric id (the operating system's thread id).
uint32_t currentThreadId();

}  // namespace tavrin::usb
