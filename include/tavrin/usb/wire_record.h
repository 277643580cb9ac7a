#pragma once

#include <bit>

// The status and feedback records are the wire payloads themselves, copied as bytes: packed,
// little-endian, laid out as the controller sends them.
static_assert(std::endian::native == std::endian::little, "little-endian host required");
