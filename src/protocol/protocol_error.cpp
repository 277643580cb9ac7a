/*
 * Gives ProtocolError values the std::error_category their codes need, as one function-local
 * static: categories compare by address, so a second instance would make equal codes compare
 * unequal.
 */
#include "protocol/protocol_error.h"

#include <string>

namespace tavrin::usb {
namespace {

class ProtocolErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ProtocolError"; }
  std::string message(int value) const override {
    return value == static_cast<int>(ProtocolError::BufferOverflow) ? "Buffer overflow"
                                                                    : "Unknown protocol error";
  }
};

}  // namespace

const std::error_category& protocolErrorCategory() {
  static const ProtocolErrorCategory category;
  return category;
}

}  // namespace tavrin::usb
