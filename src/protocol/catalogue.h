#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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
  uint8_t payload_size;
  bool carries_request_id;  // payload starts with a uint32 request id
};

// Every message the protocol knows, each with its one payload size.
inline constexpr std::array<CatalogueEntry, 40> kCatalogue{{
    {0x6001, 120, false}, {0x6002, 119, false}, {0x6003, 20, false},  {0x6103, 13, true},
    {0x6104, 5, true},    {0x6105, 6, true},    {0x6106, 5, true},    {0x6107, 5, true},
    {0x6108, 5, true},    {0x6109, 5, true},    {0x610A, 5, true},    {0x6201, 5, true},
    {0x6202, 5, true},    {0x6203, 5, true},    {0x6204, 5, true},    {0x6205, 5, true},
    {0x6206, 5, true},    {0x6207, 12, true},   {0x6208, 5, true},    {0x6209, 5, true},
    {0x620A, 5, true},    {0x620B, 5, true},    {0x620C, 5, true},    {0x620D, 5, true},
    {0x620E, 5, true},    {0x620F, 5, true},    {0x6210, 5, true},    {0x6211, 5, true},
    {0x6212, 5, true},    {0x6213, 5, true},    {0x6214, 123, true},  {0x6215, 6, true},
    {0x6216, 5, true},    {0x6301, 127, false}, {0x6303, 1, false},   {0x6305, 27, false},
    {0x6306, 51, false},  {0x6307, 27, false},  {0x6308, 75, false},  {0x6FF0, 7, true},
}};

// Catalogued payload size of `command_id`, or 0 when the id is not catalogued.
size_t catalogueSize(uint16_t command_id);

// The same at compile time, for tying fixed payload buffers to the catalogue.
constexpr size_t cataloguedSize(uint16_t command_id) {
  for (const auto& e : kCatalogue) {
    if (e.command_id == command_id) return e.payload_size;
  }
  return 0;
}

// The request id at payload offset 0 when the message carries one and `len` is exactly
// its catalogued size; 0 otherwise (0 also stands for "no request id").
uint32_t requestIdOf(uint16_t command_id, const uint8_t* payload, size_t len);

}  // namespace tavrin::usb
