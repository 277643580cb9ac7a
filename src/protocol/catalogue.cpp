#include "protocol/catalogue.h"

#include "protocol/byte_order.h"

namespace tavrin::usb {
namespace {

// Direct lookup for 0x6000..0x63FF; the one id outside that range (Ack) is tested apart.
constexpr uint16_t kDenseBase = 0x6000;
constexpr size_t kDenseCount = 0x400;

// The kind of an id the catalogue does not list: in 0x6000..0x60FF telemetry, read when odd
// like 0x6001 and unread when even like 0x6002; in 0x6300..0x63FF, and any odd id above,
// streamed; everywhere else unknown. The receive path delivers no such id; the outbound queue
// may hold one.
constexpr MessageKind uncataloguedKind(uint16_t command_id) {
  const bool odd = (command_id & 1) != 0;
  if (command_id >= 0x6000 && command_id <= 0x60FF) {
    return odd ? MessageKind::Telemetry : MessageKind::UnreadTelemetry;
  }
  if (command_id >= 0x6300 && (odd || command_id <= 0x63FF)) return MessageKind::StreamedCommand;
  return MessageKind::Unknown;
}

struct DenseEntry {
  uint8_t size = 0;
  bool carries_request_id = false;
  MessageKind kind = MessageKind::Unknown;
};

constexpr std::array<DenseEntry, kDenseCount> makeDense() {
  std::array<DenseEntry, kDenseCount> dense{};
  for (size_t i = 0; i < kDenseCount; ++i) {
    dense[i].kind = uncataloguedKind(static_cast<uint16_t>(kDenseBase + i));
  }
  for (const auto& e : kCatalogue) {
    if (e.command_id >= kDenseBase && e.command_id < kDenseBase + kDenseCount) {
      dense[e.command_id - kDenseBase] = {e.payload_size, e.carries_request_id, e.kind};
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
  if (command_id == command::Ack) {
    return {kAckEntry.payload_size, kAckEntry.carries_request_id, kAckEntry.kind};
  }
  return {0, false, uncataloguedKind(command_id)};
}

}  // namespace

size_t catalogueSize(uint16_t command_id) {
  return lookup(command_id).size;
}

MessageKind messageKind(uint16_t command_id) {
  return lookup(command_id).kind;
}

uint32_t requestIdOf(uint16_t command_id, const uint8_t* payload, size_t len) {
  const DenseEntry e = lookup(command_id);
  if (!e.carries_request_id || len != e.size) return 0;
  return loadLe32(payload);
}

}  // namespace tavrin::usb
