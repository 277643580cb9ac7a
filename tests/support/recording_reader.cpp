/*
 * Loads a whole recording into memory and splits it into the schema text and records grouped by
 * kind. A file that is missing, too short or without the expected opening bytes gives empty
 * contents with header_complete false.
 */
#include "support/recording_reader.h"

#include <fstream>
#include <iterator>

namespace tavrin::usb::testing {
namespace {

uint32_t le(const uint8_t* p, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= uint32_t{p[i]} << (8 * i);
  return value;
}

}  // namespace

RecordingContents readRecording(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  RecordingContents contents;
  if (data.size() < 12 || std::string(data.begin(), data.begin() + 8) != "TAVRREC1") {
    return contents;
  }
  // The schema's length is a little-endian number at byte 8 and its text starts at byte 12, so a
  // length of 100 puts the first block at 112.
  const size_t schema_end = 12 + le(data.data() + 8, 4);
  if (data.size() < schema_end) return contents;
  contents.header_complete = true;
  contents.schema.assign(data.begin() + 12, data.begin() + static_cast<long>(schema_end));
  size_t at = schema_end;
  while (data.size() - at >= 8) {
    const uint8_t kind = data[at];
    const size_t size = le(data.data() + at + 2, 2);
    const size_t count = le(data.data() + at + 4, 4);
    at += 8;
    auto& records = contents.records[kind];
    size_t read = 0;
    // With size 10, count 3 and 25 bytes left, two records are kept and read stops at 2, which
    // ends the parse below. A size of zero with a nonzero count ends it too.
    for (; read < count && size > 0 && data.size() - at >= size; ++read, at += size) {
      records.emplace_back(data.begin() + static_cast<long>(at),
                           data.begin() + static_cast<long>(at + size));
    }
    if (read < count) break;  // the file ends inside this block
  }
  return contents;
}

}  // namespace tavrin::usb::testing
