#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "recording/record_layouts.h"

namespace tavrin::usb {

// A recording file as it is written: the header (magic, schema length, schema), then blocks of
// whole records of one kind, each written with one call so that a reader following the file
// never finds a block header without the writer having handed over its records with it. Plain
// data for one thread at a time, its owner: a recording's file is made by the control call that
// starts it and handed to the recorder's writer thread; a dump's is made and written there.
class RecordFile {
 public:
  static constexpr char kMagic[8] = {'T', 'A', 'V', 'R', 'R', 'E', 'C', '1'};
  // kind_id u8, zero u8, record_size u16, record_count u32
  static constexpr size_t kBlockHeaderSize = 8;

  // Creates (or truncates) `path` and writes the header. Null with `error` set when the file
  // cannot be opened or the header cannot be written; nothing is left open then.
  static std::unique_ptr<RecordFile> create(const std::string& path, const std::string& schema,
                                            std::error_code& error);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Writes one block of `count` records of `record_size` bytes each, from `block`, which
  // starts with kBlockHeaderSize bytes of room that this fills in. Returns how many whole
  // records reached the file: `count`, or fewer, with the error kept, when the write failed
  // (a reader of the file finds those few, as in a file cut short).
  uint32_t writeBlock(RecordKind kind, size_t record_size, uint8_t* block, uint32_t count);

  // Bytes written so far, the header's included.
  uint64_t bytesWritten() const { return bytes; }
  // The first write error, if any.
  std::error_code error() const { return first_error; }

 private:
  explicit RecordFile(std::FILE* file) : file(file) {}
  bool writeAll(const void* data, size_t len);

  std::FILE* file;              // owner; unbuffered, so each writeAll is one write to the system
  uint64_t bytes = 0;           // owner
  std::error_code first_error;  // owner
};

}  // namespace tavrin::usb
