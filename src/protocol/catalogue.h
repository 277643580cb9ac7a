#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/message_kind.h"

namespace tavrin::usb {

// Command ids of the messages this library sends or reads; the full list is kCatalogue.
namespace command {
inline constexpr uint16_t ArmStatus = 0x6001;
inline constexpr uint16_t Telemetry6002 = 0x6002;
inline constexpr uint16_t GripperStatus = 0x6003;
inline constexpr uint16_t SetZero = 0x6107;
inline constexpr uint16_t SetZeroResponse = 0x6108;
inline constexpr uint16_t HomeAll = 0x6201;
inline constexpr uint16_t HomeAllResponse = 0x6202;
inline constexpr uint16_t ClearFaults = 0x6205;
inline constexpr uint16_t ClearFaultsResponse = 0x6206;
inline constexpr uint16_t Request620D = 0x620D;
inline constexpr uint16_t UsbSessionStart = 0x620F;
inline constexpr uint16_t UsbSessionStartResponse = 0x6210;
inline constexpr uint16_t UsbSessionStop = 0x6211;
inline constexpr uint16_t UsbSessionStopResponse = 0x6212;
inline constexpr uint16_t GetMotorFeedback = 0x6213;
inline constexpr uint16_t GetMotorFeedbackResponse = 0x6214;
inline constexpr uint16_t SetMotorControlMode = 0x6215;
inline constexpr uint16_t SetMotorControlModeResponse = 0x6216;
inline constexpr uint16_t MitCommand = 0x6301;
inline constexpr uint16_t EmergencyStop = 0x6303;
inline constexpr uint16_t GripperCommand = 0x6305;
inline constexpr uint16_t PosvelCommand = 0x6306;
inline constexpr uint16_t VelocityCommand = 0x6307;
inline constexpr uint16_t HybridCommand = 0x6308;
inline constexpr uint16_t Ack = 0x6FF0;
}  // namespace command

struct CatalogueEntry {
  uint16_t command_id;
  std::string_view name;
  uint8_t payload_size;
  bool carries_request_id;  // payload starts with a uint32 request id
  MessageKind kind;
  uint16_t response_id;  // for a request, the id of its response; 0 otherwise
};

// Every message the protocol knows: its name, its one payload size, its kind and, for a
// request, the id of its response.
inline constexpr std::array<CatalogueEntry, 40> kCatalogue{{
    {0x6001, "ArmStatus", 120, false, MessageKind::Telemetry, 0},
    {0x6002, "Telemetry6002", 119, false, MessageKind::UnreadTelemetry, 0},
    {0x6003, "GripperStatus", 20, false, MessageKind::Telemetry, 0},
    {0x6103, "Request6103", 13, true, MessageKind::Request, 0x6104},
    {0x6104, "Response6104", 5, true, MessageKind::Response, 0},
    {0x6105, "Request6105", 6, true, MessageKind::Request, 0x6106},
    {0x6106, "Response6106", 5, true, MessageKind::Response, 0},
    {0x6107, "SetZero", 5, true, MessageKind::Request, 0x6108},
    {0x6108, "SetZeroResponse", 5, true, MessageKind::Response, 0},
    {0x6109, "Request6109", 5, true, MessageKind::Request, 0x610A},
    {0x610A, "Response610A", 5, true, MessageKind::Response, 0},
    {0x6201, "HomeAll", 5, true, MessageKind::Request, 0x6202},
    {0x6202, "HomeAllResponse", 5, true, MessageKind::Response, 0},
    {0x6203, "Request6203", 5, true, MessageKind::Request, 0x6204},
    {0x6204, "Response6204", 5, true, MessageKind::Response, 0},
    {0x6205, "ClearFaults", 5, true, MessageKind::Request, 0x6206},
    {0x6206, "ClearFaultsResponse", 5, true, MessageKind::Response, 0},
    {0x6207, "Request6207", 12, true, MessageKind::Request, 0x6208},
    {0x6208, "Response6208", 5, true, MessageKind::Response, 0},
    {0x6209, "Request6209", 5, true, MessageKind::Request, 0x620A},
    {0x620A, "Response620A", 5, true, MessageKind::Response, 0},
    {0x620B, "Request620B", 5, true, MessageKind::Request, 0x620C},
    {0x620C, "Response620C", 5, true, MessageKind::Response, 0},
    {0x620D, "Request620D", 5, true, MessageKind::ControllerRequest, 0x620E},
    {0x620E, "Response620E", 5, true, MessageKind::Response, 0},
    {0x620F, "UsbSessionStart", 5, true, MessageKind::Request, 0x6210},
    {0x6210, "UsbSessionStartResponse", 5, true, MessageKind::Response, 0},
    {0x6211, "UsbSessionStop", 5, true, MessageKind::Request, 0x6212},
    {0x6212, "UsbSessionStopResponse", 5, true, MessageKind::Response, 0},
    {0x6213, "GetMotorFeedback", 5, true, MessageKind::Request, 0x6214},
    {0x6214, "GetMotorFeedbackResponse", 123, true, MessageKind::Response, 0},
    {0x6215, "SetMotorControlMode", 6, true, MessageKind::Request, 0x6216},
    {0x6216, "SetMotorControlModeResponse", 5, true, MessageKind::Response, 0},
    {0x6301, "MitCommand", 127, false, MessageKind::StreamedCommand, 0},
    {0x6303, "EmergencyStop", 1, false, MessageKind::StreamedCommand, 0},
    {0x6305, "GripperCommand", 27, false, MessageKind::StreamedCommand, 0},
    {0x6306, "PosvelCommand", 51, false, MessageKind::StreamedCommand, 0},
    {0x6307, "VelocityCommand", 27, false, MessageKind::StreamedCommand, 0},
    {0x6308, "HybridCommand", 75, false, MessageKind::StreamedCommand, 0},
    {0x6FF0, "Ack", 7, true, MessageKind::Acknowledgement, 0},
}};

// The position of `command_id` in kCatalogue, or kCatalogue.size() when it is not catalogued.
// The compile-time lookups below go by position: GCC's undefined-behaviour sanitizer cannot
// compare pointers into the table in a constant expression.
constexpr size_t catalogueIndex(uint16_t command_id) {
  for (size_t i = 0; i < kCatalogue.size(); ++i) {
    if (kCatalogue[i].command_id == command_id) return i;
  }
  return kCatalogue.size();
}

// The entry of `command_id`, or null when the id is not catalogued.
constexpr const CatalogueEntry* catalogueEntry(uint16_t command_id) {
  const size_t i = catalogueIndex(command_id);
  return i < kCatalogue.size() ? &kCatalogue[i] : nullptr;
}

// The message's name; empty when the id is not catalogued.
constexpr std::string_view messageName(uint16_t command_id) {
  const size_t i = catalogueIndex(command_id);
  return i < kCatalogue.size() ? kCatalogue[i].name : std::string_view{};
}

// For a request, the id of the response that answers it; 0 for every other id.
constexpr uint16_t responseIdOf(uint16_t command_id) {
  const size_t i = catalogueIndex(command_id);
  return i < kCatalogue.size() ? kCatalogue[i].response_id : 0;
}

// The kind of any id: a catalogued id's own, and for an id outside the catalogue the kind of
// the range it lies in, so that routing and eviction are defined for every id. A table lookup.
MessageKind messageKind(uint16_t command_id);

// Catalogued payload size of `command_id`, or 0 when the id is not catalogued.
size_t catalogueSize(uint16_t command_id);

// The same at compile time, for tying fixed payload buffers to the catalogue.
constexpr size_t cataloguedSize(uint16_t command_id) {
  const size_t i = catalogueIndex(command_id);
  return i < kCatalogue.size() ? kCatalogue[i].payload_size : 0;
}

// The request id at payload offset 0 when the message carries one and `len` is exactly
// its catalogued size; 0 otherwise (0 also stands for "no request id").
uint32_t requestIdOf(uint16_t command_id, const uint8_t* payload, size_t len);

}  // namespace tavrin::usb
