#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tavrin::usb::testing {

// A recording file as the tests read it back, parsed without the recorder's code: the schema
// text and each kind's records in file order. A cut tail yields its whole records, as the
// format promises its readers.
struct RecordingContents {
  bool header_complete = false;
  std::string schema;
  std::map<uint8_t, std::vector<std::vector<uint8_t>>> records;  // by kind id

  size_t count(uint8_t kind) const {
    const auto it = records.find(kind);
    return it == records.end() ? 0 : it->second.size();
  }
  // The records of `kind` as `Record` (a packed layout of the library's).
  template <typename Record>
  std::vector<Record> as(uint8_t kind) const {
    std::vector<Record> out;
    const auto it = records.find(kind);
    if (it == records.end()) return out;
    for (const auto& bytes : it->second) {
      Record record{};
      std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
      out.push_back(record);
    }
    return out;
  }
};

RecordingContents readRecording(const std::string& path);

}  // namespace tavrin::usb::testing
