/*
 * Checks the message catalogue against the rules its users depend on: which ids exist, how long
 * their payloads are, and which of them start with a request id. It also checks that the packed
 * records match the bytes on the wire.
 */
#include "protocol/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "tavrin/usb/arm.h"

namespace tavrin::usb {
namespace {

TEST(CatalogueTest, FortyDistinctIdsWithSizesBetweenOneAnd127) {
  std::set<uint16_t> ids;
  for (const auto& e : kCatalogue) {
    ids.insert(e.command_id);
    EXPECT_GE(e.payload_size, 1);
    EXPECT_LE(e.payload_size, 127);
    EXPECT_EQ(catalogueSize(e.command_id), e.payload_size);
  }
  EXPECT_EQ(ids.size(), 40u);
  // Walks the whole 16-bit id space. The counter is wider than an id because a uint16_t would wrap
  // from 0xFFFF to 0 and the loop would never end.
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    if (ids.count(static_cast<uint16_t>(id)) == 0) {
      ASSERT_EQ(catalogueSize(static_cast<uint16_t>(id)), 0u) << std::hex << id;
    }
  }
}

TEST(CatalogueTest, EveryRequestHasItsResponseAtTheNextId) {
  for (const auto& e : kCatalogue) {
    // Requests in this range have odd ids, so 0x6103 needs an entry at 0x6104.
    if (e.command_id >= 0x6100 && e.command_id <= 0x62FF && (e.command_id & 1) != 0) {
      EXPECT_NE(catalogueSize(static_cast<uint16_t>(e.command_id + 1)), 0u)
          << std::hex << e.command_id;
    }
  }
}

// A run of ids, both ends included, that share one payload length.
struct RequestIdCase {
  uint16_t first;
  uint16_t last;
  size_t len;
};

// The messages whose payload starts with a request id, and the one length each is read at.
const RequestIdCase kCarriesRequestId[] = {
    {0x6103, 0x6103, 13}, {0x6104, 0x6104, 5},   {0x6106, 0x6106, 5}, {0x6105, 0x6105, 6},
    {0x6107, 0x610A, 5},  {0x6201, 0x6206, 5},   {0x6208, 0x6213, 5}, {0x6207, 0x6207, 12},
    {0x6214, 0x6214, 123}, {0x6215, 0x6215, 6}, {0x6216, 0x6216, 5}, {0x6FF0, 0x6FF0, 7},
};

TEST(CatalogueTest, RequestIdIsReadOnlyAtTheExactCataloguedLength) {
  // Low byte first, these four bytes read as 0x12345678. The array is larger than the longest
  // length tried, including the one that is a byte too long.
  uint8_t payload[130] = {0x78, 0x56, 0x34, 0x12};
  std::set<uint16_t> carrying;
  for (const auto& c : kCarriesRequestId) {
    for (uint32_t id = c.first; id <= c.last; ++id) {
      SCOPED_TRACE(id);
      carrying.insert(static_cast<uint16_t>(id));
      EXPECT_EQ(requestIdOf(static_cast<uint16_t>(id), payload, c.len), 0x12345678u);
      // A length off by one in either direction gives 0, the answer for no request id.
      EXPECT_EQ(requestIdOf(static_cast<uint16_t>(id), payload, c.len - 1), 0u);
      EXPECT_EQ(requestIdOf(static_cast<uint16_t>(id), payload, c.len + 1), 0u);
    }
  }
  for (const auto& e : kCatalogue) {
    if (carrying.count(e.command_id) == 0) {
      // The payload still starts with a nonzero number, so a 0 shows that the id itself was ruled
      // out.
      EXPECT_EQ(requestIdOf(e.command_id, payload, e.payload_size), 0u) << std::hex << e.command_id;
    }
  }
  EXPECT_EQ(requestIdOf(0x6000, payload, 5), 0u);
}

TEST(CatalogueTest, MotorFeedbackPackedByteDecodes) {
  // 0x9A is 1 0011 010 in binary: the joint id in the low three bits, the status above it and the
  // enabled flag on top.
  const uint8_t entry[17] = {0x9A};
  MotorFeedback feedback;
  std::memcpy(&feedback, entry, sizeof feedback);
  EXPECT_EQ(feedback.joint_id, 2);
  EXPECT_EQ(feedback.device_status, 3);
  EXPECT_EQ(feedback.enabled, 1);
}

TEST(CatalogueTest, RecordsMatchTheirMessageSizes) {
  EXPECT_EQ(sizeof(ArmStatus), catalogueSize(command::ArmStatus));
  EXPECT_EQ(sizeof(GripperStatus), catalogueSize(command::GripperStatus));
  // The response is four bytes longer than the record. Padding slipped into any of these records
  // would break the match.
  EXPECT_EQ(sizeof(MotorFeedbackArray) + 4, catalogueSize(command::GetMotorFeedbackResponse));
}

}  // namespace
}  // namespace tavrin::usb
