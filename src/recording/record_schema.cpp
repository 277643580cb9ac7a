/*
 * Writes the JSON that tells a reader how to decode the binary records. recordSchemaJson builds a
 * table of record kinds, with sizes and offsets taken from the record structs by sizeof and
 * offsetof, then appends the origin, the kinds and the enum names to one string. The append
 * helpers each add one complete fragment, and their caller writes the commas between fragments.
 * Names, types and labels go in unescaped, so they must hold no character that JSON needs escaped;
 * the device text alone passes through escaped().
 */
#include "recording/record_schema.h"

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "protocol/catalogue.h"
#include "recording/record_layouts.h"
#include "tavrin/usb/request_result.h"

namespace tavrin::usb {
namespace {

// One member of a record as a NumPy structured type names it. The offset counts bytes from the
// start of the whole record, so members of nested structs need the offsets of every level added
// up.
struct Field {
  std::string_view name;
  std::string_view type;  // NumPy's type string
  size_t offset;
  size_t count = 1;  // 1: a scalar; otherwise the shape of a one-dimensional array
};

// The list does not own its elements. Initialised in braces as in recordSchemaJson, the elements
// live as long as the Kind itself; a Kind copied out of that scope would point at dead ones.
struct Kind {
  std::string_view name;
  RecordKind id;
  size_t itemsize;
  std::initializer_list<Field> fields;
};

constexpr size_t kStatus = offsetof(ArmStatusRecord, status);
// Two levels deep: the gripper's place within ArmStatus on top of the status's place within the
// record.
constexpr size_t kGripperInStatus = kStatus + offsetof(ArmStatus, gripper);
constexpr size_t kGripper = offsetof(GripperStatusRecord, status);

void appendField(std::string& out, const Field& field) {
  out += R"({"name": ")";
  out += field.name;
  out += R"(", "type": ")";
  out += field.type;
  out += R"(", "offset": )";
  out += std::to_string(field.offset);
  // A scalar gets no shape key at all, since a shape of [1] would make NumPy yield one-element
  // arrays. A count of 6 adds "shape": [6].
  if (field.count > 1) {
    out += R"(, "shape": [)";
    out += std::to_string(field.count);
    out += "]";
  }
  out += "}";
}

// The itemsize is the struct's full size, including any padding the listed fields do not cover, so
// a reader must step by it and not by the sum of the field sizes.
void appendKind(std::string& out, const Kind& kind) {
  out += '"';
  out += kind.name;
  out += R"(": {"id": )";
  out += std::to_string(static_cast<int>(kind.id));
  out += R"(, "itemsize": )";
  out += std::to_string(kind.itemsize);
  out += R"(, "fields": [)";
  bool first = true;
  for (const Field& field : kind.fields) {
    // The comma goes before each element but the first, because JSON allows none after the last;
    // an empty list comes out as [].
    if (!first) out += ", ";
    first = false;
    appendField(out, field);
  }
  out += "]}";
}

// Values become quoted keys, as JSON object keys must be strings: the pair {2, "x"} is written as
// "2": "x". Two pairs with the same value would give a duplicate key.
void appendEnum(std::string& out, std::string_view name,
                std::initializer_list<std::pair<int, std::string_view>> values) {
  out += '"';
  out += name;
  out += R"(": {)";
  bool first = true;
  for (const auto& [value, label] : values) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += std::to_string(value);
    out += R"(": ")";
    out += label;
    out += '"';
  }
  out += "}";
}

// The requests' types are their command ids, named as the catalogue names them.
void appendRequestTypes(std::string& out) {
  out += R"("requests.type": {)";
  bool first = true;
  for (const CatalogueEntry& entry : kCatalogue) {
    // Skipped before the separator is written, so entries of other kinds leave no stray comma.
    if (entry.kind != MessageKind::Request) continue;
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += std::to_string(entry.command_id);
    out += R"(": ")";
    out += entry.name;
    out += '"';
  }
  out += "}";
}

// JSON string contents: quotes, backslashes and control characters escaped.
std::string escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    // Plain char may be signed; without the cast the bytes of a multi-byte UTF-8 character could
    // turn negative and be taken for control characters. As it is they pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string recordSchemaJson(const RecordingOrigin& origin) {
  // Offsets and sizes follow the structs by themselves, but the type strings and array lengths are
  // written by hand: changing a member's type or length needs the same change here. Nested status
  // members are listed flat, under names of their own. The two status kinds state host_ns at
  // offset 0, so it must stay the first member of those records.
  const Kind kinds[] = {
      {"arm_status",
       RecordKind::ArmStatus,
       sizeof(ArmStatusRecord),
       {{"host_ns", "<i8", 0},
        {"mode", "u1", kStatus + offsetof(ArmStatus, mode)},
        {"seq", "<u4", kStatus + offsetof(ArmStatus, seq)},
        {"timestamp_us", "<u8", kStatus + offsetof(ArmStatus, timestamp_us)},
        {"q", "<f4", kStatus + offsetof(ArmStatus, q), 6},
        {"dq", "<f4", kStatus + offsetof(ArmStatus, dq), 6},
        {"tau", "<f4", kStatus + offsetof(ArmStatus, tau), 6},
        {"gripper_q", "<f4", kGripperInStatus + offsetof(GripperStatus, q)},
        {"gripper_dq", "<f4", kGripperInStatus + offsetof(GripperStatus, dq)},
        {"gripper_tau", "<f4", kGripperInStatus + offsetof(GripperStatus, tau)},
        {"gripper_temp_c", "<f4", kGripperInStatus + offsetof(GripperStatus, temp_c)},
        {"gripper_enabled", "u1", kGripperInStatus + offsetof(GripperStatus, enabled)}}},
      {"gripper_status",
       RecordKind::GripperStatus,
       sizeof(GripperStatusRecord),
       {{"host_ns", "<i8", 0},
        {"q", "<f4", kGripper + offsetof(GripperStatus, q)},
        {"dq", "<f4", kGripper + offsetof(GripperStatus, dq)},
        {"tau", "<f4", kGripper + offsetof(GripperStatus, tau)},
        {"temp_c", "<f4", kGripper + offsetof(GripperStatus, temp_c)},
        {"enabled", "u1", kGripper + offsetof(GripperStatus, enabled)}}},
      {"commands",
       RecordKind::Command,
       sizeof(CommandRecord),
       {{"host_ns", "<i8", offsetof(CommandRecord, host_ns)},
        {"type", "u1", offsetof(CommandRecord, type)},
        {"fate", "u1", offsetof(CommandRecord, fate)},
        {"control_mode", "u1", offsetof(CommandRecord, control_mode)},
        {"enabled_mask", "u1", offsetof(CommandRecord, enabled_mask)},
        {"seq", "<u2", offsetof(CommandRecord, seq)},
        {"dt_us", "<u4", offsetof(CommandRecord, dt_us)},
        {"q", "<f4", offsetof(CommandRecord, q), 6},
        {"dq", "<f4", offsetof(CommandRecord, dq), 6},
        {"tau", "<f4", offsetof(CommandRecord, tau), 6},
        {"kp", "<f4", offsetof(CommandRecord, kp), 6},
        {"kd", "<f4", offsetof(CommandRecord, kd), 6},
        {"dq_limit", "<f4", offsetof(CommandRecord, dq_limit), 6},
        {"current_limit_norm", "<f4", offsetof(CommandRecord, current_limit_norm), 6}}},
      {"requests",
       RecordKind::Request,
       sizeof(RequestRecord),
       {{"host_ns", "<i8", offsetof(RequestRecord, host_ns)},
        {"answer_ns", "<i8", offsetof(RequestRecord, answer_ns)},
        {"type", "<u2", offsetof(RequestRecord, type)},
        {"attempts", "u1", offsetof(RequestRecord, attempts)},
        {"outcome", "u1", offsetof(RequestRecord, outcome)},
        {"status", "u1", offsetof(RequestRecord, status)},
        {"request_id", "<u4", offsetof(RequestRecord, request_id)}}},
      {"events",
       RecordKind::Event,
       sizeof(EventRecord),
       {{"host_ns", "<i8", offsetof(EventRecord, host_ns)},
        {"kind", "u1", offsetof(EventRecord, kind)},
        {"value", "<i8", offsetof(EventRecord, value)}}},
  };

  // The device is the one text that comes from the caller, hence the one that is escaped; the
  // start times are bare integers.
  std::string out = R"({"version": 1, "clock": "CLOCK_MONOTONIC ns", "device": ")";
  out += escaped(origin.device);
  out += R"(", "started_host_ns": )";
  out += std::to_string(origin.started_host_ns);
  out += R"(, "started_unix_ns": )";
  out += std::to_string(origin.started_unix_ns);
  out += R"(, "kinds": {)";
  bool first = true;
  for (const Kind& kind : kinds) {
    if (!first) out += ", ";
    first = false;
    appendKind(out, kind);
  }
  out += R"(}, "enums": {)";
  // The key pairs a kind with one of its fields, here the "type" field of "commands". The numbers
  // follow the enumerators, but a new enumerator has to be added to the list by hand, or a reader
  // finds a value without a name.
  appendEnum(out, "commands.type",
             {{static_cast<int>(CommandType::Mit), "mit"},
              {static_cast<int>(CommandType::Posvel), "posvel"},
              {static_cast<int>(CommandType::Velocity), "velocity"},
              {static_cast<int>(CommandType::Hybrid), "hybrid"},
              {static_cast<int>(CommandType::Gripper), "gripper"},
              {static_cast<int>(CommandType::EmergencyStop), "emergency_stop"}});
  out += ", ";
  appendEnum(out, "commands.fate",
             {{static_cast<int>(CommandFate::Written), "written"},
              {static_cast<int>(CommandFate::Superseded), "superseded"},
              {static_cast<int>(CommandFate::Dropped), "dropped"}});
  out += ", ";
  appendRequestTypes(out);
  out += ", ";
  appendEnum(out, "requests.outcome",
             {{static_cast<int>(RequestOutcome::Success), "success"},
              {static_cast<int>(RequestOutcome::Timeout), "timeout"},
              {static_cast<int>(RequestOutcome::NotConnected), "not_connected"},
              {static_cast<int>(RequestOutcome::Refused), "refused"}});
  out += ", ";
  appendEnum(out, "events.kind",
             {{static_cast<int>(EventKind::CrcError), "crc_error"},
              {static_cast<int>(EventKind::StatusGap), "status_gap"},
              {static_cast<int>(EventKind::Resend), "resend"},
              {static_cast<int>(EventKind::Timeout), "timeout"},
              {static_cast<int>(EventKind::Connected), "connected"},
              {static_cast<int>(EventKind::Lost), "lost"},
              {static_cast<int>(EventKind::Disconnected), "disconnected"},
              {static_cast<int>(EventKind::RxOverflow), "rx_overflow"},
              {static_cast<int>(EventKind::WriteError), "write_error"},
              {static_cast<int>(EventKind::RecordsDropped), "records_dropped"}});
  // Closes the enums object and then the outermost one.
  out += "}}";
  return out;
}

}  // namespace tavrin::usb
