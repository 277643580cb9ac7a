#include "protocol/catalogue.h"

#include "protocol/byte_order.h"

namespace tavrin::usb {
namespace {

// Direct lookup for 0x6000..0x63FF; the one id outside that range (Ack) is tested apart.
constexpr uint16_t kDenseBase = 0x6000;
constexpr size_t kDenseCount = 0x400;

struct DenseEntry {
  uint8_t size = 0;
  bool carries_request_id = false;
};

constexpr std::array<DenseEntry, kDenseCount> makeDense() {
  std::array<DenseEntry, kDenseCount> dense{};
  for (const auto& e : kCatalogue) {
    if (e.command_id >= kDenseBase && e.command_id < kDenseBase + kDenseCount) {
      dense[e.command_id - kDenseBase] = {e.payload_size, e.carries_request_id};
    }
  }
  return dense;
}

constexpr auto kDense = makeDense();
constexpr CatalogueEntry kAckEntry = kCatalogue.back();
static_assert(kAckEntry.command_id == command::Ack);

DenseEntry lookup(uint16_t command_id) {
  if (command_id >= kDenseBase && command_id < kDenseBase + kDenseCount) {
    return kDense[command_id - kDenseBase];
  }
  if (command_id == command::Ack) return {kAckEntry.payload_size, kAckEntry.carries_request_id};
  return {};
}

}  // namespace

size_t catalogueSize(uint16_t command_id) { return lookup(command_id).size; }

uint32_t requestIdOf(uint16_t command_id, const uint8_t* payload, size_t len) {
  const DenseEntry e = lookup(command_id);
  if (!e.carries_request_id || len != e.size) return 0;
  return loadLe32(payload);
}

}  // namespace tavrin::usb
