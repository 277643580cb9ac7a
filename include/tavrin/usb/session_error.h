#pragma once

#include <cstdint>

namespace tavrin::usb {

// Why a request's callback was told it failed.
enum class SessionError : uint8_t { Timeout = 1 };

}  // namespace tavrin::usb
