/*
 * Holds the message catalogue to its rules, partly by walking kCatalogue and partly by tables
 * written out here, so an edited entry must agree with both. Lookups by id are compared with the
 * entry they should find. An id without an entry must give size 0, a null entry, an empty name and
 * response id 0, but its kind is still worked out from the range it lies in. The record layouts
 * are compared with the catalogued payload sizes at the end.
 */
#include "protocol/catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

#include "tavrin/usb/arm.h"

namespace tavrin::usb {
namespace {

TEST(CatalogueTest, FortyDistinctIdsWithSizesBetweenOneAnd127) {
  std::set<uint16_t> ids;
  for (const auto& e : kCatalogue) {
    ids.insert(e.command_id);
    // Size 0 is the answer for an id without an entry, so an entry of size 0 could not be told
    // from a missing one.
    EXPECT_GE(e.payload_size, 1);
    EXPECT_LE(e.payload_size, 127);
    EXPECT_EQ(catalogueSize(e.command_id), e.payload_size);
  }
  EXPECT_EQ(ids.size(), 40u);
  // The counter is wider than an id because a 16-bit one would wrap from 0xFFFF to 0 and never end
  // the loop.
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    if (ids.count(static_cast<uint16_t>(id)) == 0) {
      ASSERT_EQ(catalogueSize(static_cast<uint16_t>(id)), 0u) << std::hex << id;
    }
  }
}

TEST(CatalogueTest, EveryRequestHasItsResponseAtTheNextId) {
  for (const auto& e : kCatalogue) {
    // Goes by the id alone, not by the kind: an odd id such as 0x6201 needs an entry at 0x6202.
    if (e.command_id >= 0x6100 && e.command_id <= 0x62FF && (e.command_id & 1) != 0) {
      EXPECT_NE(catalogueSize(static_cast<uint16_t>(e.command_id + 1)), 0u)
          << std::hex << e.command_id;
    }
  }
}

struct RequestIdCase {
  uint16_t first;
  uint16_t last;
  size_t len;
};

// The messages whose payload starts with a request id, and the one length each is read at.
const RequestIdCase kCarriesRequestId[] = {
    {0x6103, 0x6103, 13},  {0x6104, 0x6104, 5}, {0x6106, 0x6106, 5}, {0x6105, 0x6105, 6},
    {0x6107, 0x610A, 5},   {0x6201, 0x6206, 5}, {0x6208, 0x6213, 5}, {0x6207, 0x6207, 12},
    {0x6214, 0x6214, 123}, {0x6215, 0x6215, 6}, {0x6216, 0x6216, 5}, {0x6FF0, 0x6FF0, 7},
};

TEST(CatalogueTest, RequestIdIsReadOnlyAtTheExactCataloguedLength) {
  // The first four bytes, read low byte first, give 0x12345678. The buffer is longer than the
  // largest catalogued payload, 127 bytes, so the lengths that are one too long stay inside it as
  // well.
  uint8_t payload[130] = {0x78, 0x56, 0x34, 0x12};
  std::set<uint16_t> carrying;
  for (const auto& c : kCarriesRequestId) {
    for (uint32_t id = c.first; id <= c.last; ++id) {
      SCOPED_TRACE(id);
      carrying.insert(static_cast<uint16_t>(id));
      EXPECT_EQ(requestIdOf(static_cast<uint16_t>(id), payload, c.len), 0x12345678u);
      EXPECT_EQ(requestIdOf(static_cast<uint16_t>(id), payload, c.len - 1), 0u);
      EXPECT_EQ(requestIdOf(static_cast<uint16_t>(id), payload, c.len + 1), 0u);
    }
  }
  // The table covers 31 ids. The remaining entries must give 0, meaning no request id, even at
  // their own catalogued size, so a matching length alone is not enough.
  for (const auto& e : kCatalogue) {
    if (carrying.count(e.command_id) == 0) {
      EXPECT_EQ(requestIdOf(e.command_id, payload, e.payload_size), 0u) << std::hex << e.command_id;
    }
  }
  EXPECT_EQ(requestIdOf(0x6000, payload, 5), 0u);
}

// Usable where a size or an id must be known at compile time.
static_assert(responseIdOf(command::HomeAll) == command::HomeAllResponse);
static_assert(messageName(command::Ack) == "Ack");
// An id without an entry gets the index one past the last entry, so a result has to be compared
// with size() before it is used as a subscript.
static_assert(catalogueIndex(0x6000) == kCatalogue.size());

TEST(CatalogueTest, EachEntryIsFoundByItsIdWithItsOwnFields) {
  std::set<std::string_view> names;
  // Taken by reference because the address is compared: catalogueEntry() must return this very
  // element, which cannot hold for two entries that share an id.
  for (const auto& e : kCatalogue) {
    SCOPED_TRACE(e.name);
    EXPECT_FALSE(e.name.empty());
    EXPECT_TRUE(names.insert(e.name).second) << "name used twice";
    EXPECT_EQ(catalogueEntry(e.command_id), &e);
    EXPECT_EQ(messageName(e.command_id), e.name);
    EXPECT_EQ(messageKind(e.command_id), e.kind);
    EXPECT_EQ(responseIdOf(e.command_id), e.response_id);
    EXPECT_NE(e.kind, MessageKind::Unknown);
  }
}

struct NamedMessageCase {
  uint16_t command_id;
  std::string_view name;
  MessageKind kind;
};

// The messages this library sends or reads, under the names the code uses for their ids.
const NamedMessageCase kNamedMessages[] = {
    {command::ArmStatus, "ArmStatus", MessageKind::Telemetry},
    {command::Telemetry6002, "Telemetry6002", MessageKind::UnreadTelemetry},
    {command::GripperStatus, "GripperStatus", MessageKind::Telemetry},
    {command::SetZero, "SetZero", MessageKind::Request},
    {command::SetZeroResponse, "SetZeroResponse", MessageKind::Response},
    {command::HomeAll, "HomeAll", MessageKind::Request},
    {command::HomeAllResponse, "HomeAllResponse", MessageKind::Response},
    {command::ClearFaults, "ClearFaults", MessageKind::Request},
    {command::ClearFaultsResponse, "ClearFaultsResponse", MessageKind::Response},
    {command::Request620D, "Request620D", MessageKind::ControllerRequest},
    {command::UsbSessionStart, "UsbSessionStart", MessageKind::Request},
    {command::UsbSessionStartResponse, "UsbSessionStartResponse", MessageKind::Response},
    {command::UsbSessionStop, "UsbSessionStop", MessageKind::Request},
    {command::UsbSessionStopResponse, "UsbSessionStopResponse", MessageKind::Response},
    {command::GetMotorFeedback, "GetMotorFeedback", MessageKind::Request},
    {command::GetMotorFeedbackResponse, "GetMotorFeedbackResponse", MessageKind::Response},
    {command::SetMotorControlMode, "SetMotorControlMode", MessageKind::Request},
    {command::SetMotorControlModeResponse, "SetMotorControlModeResponse", MessageKind::Response},
    {command::MitCommand, "MitCommand", MessageKind::StreamedCommand},
    {command::EmergencyStop, "EmergencyStop", MessageKind::StreamedCommand},
    {command::GripperCommand, "GripperCommand", MessageKind::StreamedCommand},
    {command::PosvelCommand, "PosvelCommand", MessageKind::StreamedCommand},
    {command::VelocityCommand, "VelocityCommand", MessageKind::StreamedCommand},
    {command::HybridCommand, "HybridCommand", MessageKind::StreamedCommand},
    {command::Ack, "Ack", MessageKind::Acknowledgement},
};

TEST(CatalogueTest, NamedMessagesHaveTheirNamesAndKinds) {
  for (const auto& c : kNamedMessages) {
    SCOPED_TRACE(c.name);
    // Without an entry messageKind() would still answer from the id's range and might match, so
    // the entry is required first.
    ASSERT_NE(catalogueEntry(c.command_id), nullptr);
    EXPECT_EQ(messageName(c.command_id), c.name);
    EXPECT_EQ(messageKind(c.command_id), c.kind);
  }
}

// A message the library only catalogues is named for its kind and its id, e.g. Response6104.
TEST(CatalogueTest, CataloguedOnlyMessagesAreNamedForTheirKindAndId) {
  std::set<uint16_t> named;
  for (const auto& c : kNamedMessages) named.insert(c.command_id);
  size_t catalogued_only = 0;
  for (const auto& e : kCatalogue) {
    if (named.count(e.command_id) != 0) continue;
    SCOPED_TRACE(e.name);
    ++catalogued_only;
    // Any other kind, such as a streamed command, gets a question mark, so the comparison fails
    // unless the message is listed in kNamedMessages.
    const char* word = isRequest(e.kind)                 ? "Request"
                       : e.kind == MessageKind::Response ? "Response"
                       : isTelemetry(e.kind)             ? "Telemetry"
                                                         : "?";
    char expected[32];
    std::snprintf(expected, sizeof expected, "%s%04X", word, e.command_id);
    EXPECT_EQ(e.name, std::string_view(expected));
  }
  // With 40 entries and 25 named rows, 15 must be left over. A row that repeats an id breaks the
  // sum, since the set holds the id once while std::size counts both rows.
  EXPECT_EQ(catalogued_only, kCatalogue.size() - std::size(kNamedMessages));
}

TEST(CatalogueTest, EveryRequestIsAnsweredByTheResponseOneIdAbove) {
  for (const auto& e : kCatalogue) {
    SCOPED_TRACE(e.name);
    if (!isRequest(e.kind)) {
      // Response id 0 marks an entry that has no response.
      EXPECT_EQ(e.response_id, 0u);
      continue;
    }
    EXPECT_EQ(e.response_id, e.command_id + 1);
    const CatalogueEntry* response = catalogueEntry(e.response_id);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->kind, MessageKind::Response);
    EXPECT_TRUE(response->carries_request_id);
  }
  // The reverse direction finds a response that no request points to, which the loop over requests
  // would pass over.
  for (const auto& e : kCatalogue) {
    if (e.kind != MessageKind::Response) continue;
    SCOPED_TRACE(e.name);
    const CatalogueEntry* request = catalogueEntry(static_cast<uint16_t>(e.command_id - 1));
    ASSERT_NE(request, nullptr) << "a response answers no request";
    EXPECT_EQ(request->response_id, e.command_id);
  }
}

TEST(CatalogueTest, RequestsResponsesAndAcksCarryARequestIdAndNothingElseDoes) {
  struct KindCase {
    MessageKind kind;
    bool carries_request_id;
  };
  const KindCase kCases[] = {
      {MessageKind::Telemetry, false},        {MessageKind::UnreadTelemetry, false},
      {MessageKind::StreamedCommand, false},  {MessageKind::Request, true},
      {MessageKind::ControllerRequest, true}, {MessageKind::Response, true},
      {MessageKind::Acknowledgement, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Counted because the loop would pass without checking anything if no entry had this kind.
    size_t entries = 0;
    for (const auto& e : kCatalogue) {
      if (e.kind != c.kind) continue;
      ++entries;
      EXPECT_EQ(e.carries_request_id, c.carries_request_id) << e.name;
    }
    EXPECT_GT(entries, 0u) << "no message of this kind";
  }
}

TEST(CatalogueTest, AnIdOutsideTheCatalogueTakesTheKindOfItsRange) {
  struct RangeCase {
    uint16_t command_id;
    MessageKind kind;
  };
  // The rows sit around the range borders. From 0x6000 to 0x60FF the odd ids are telemetry and the
  // even ones unread telemetry; the 0x61xx and 0x62xx rows are unknown; the 0x63xx rows are
  // streamed commands whether odd or even; above those only the odd rows are.
  const RangeCase kCases[] = {
      {0x0000, MessageKind::Unknown},         {0x0001, MessageKind::Unknown},
      {0x5FFF, MessageKind::Unknown},         {0x6000, MessageKind::UnreadTelemetry},
      {0x6005, MessageKind::Telemetry},       {0x60FE, MessageKind::UnreadTelemetry},
      {0x60FF, MessageKind::Telemetry},       {0x6100, MessageKind::Unknown},
      {0x6101, MessageKind::Unknown},         {0x6217, MessageKind::Unknown},
      {0x62FF, MessageKind::Unknown},         {0x6300, MessageKind::StreamedCommand},
      {0x6302, MessageKind::StreamedCommand}, {0x63FF, MessageKind::StreamedCommand},
      {0x6400, MessageKind::Unknown},         {0x6401, MessageKind::StreamedCommand},
      {0x6FF1, MessageKind::StreamedCommand}, {0x6FF2, MessageKind::Unknown},
      {0xFFFE, MessageKind::Unknown},         {0xFFFF, MessageKind::StreamedCommand},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command_id);
    // Fatal because a catalogued id would say nothing about the fallback by range.
    ASSERT_EQ(catalogueEntry(c.command_id), nullptr);
    EXPECT_EQ(messageKind(c.command_id), c.kind);
    EXPECT_TRUE(messageName(c.command_id).empty());
    EXPECT_EQ(responseIdOf(c.command_id), 0u);
  }
}

TEST(CatalogueTest, MotorFeedbackPackedByteDecodes) {
  // From the top bit down 0x9A is 1 0011 010, which gives enabled 1, status 3 and joint 2. The
  // other 16 bytes are zero. The copy takes sizeof feedback bytes, so the array must be at least
  // as large as the record.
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
  // The payload starts with a four-byte request id that the record does not hold, hence the 4.
  EXPECT_EQ(sizeof(MotorFeedbackArray) + 4, catalogueSize(command::GetMotorFeedbackResponse));
}

}  // namespace
}  // namespace tavrin::usb
