/*
 * Writes a recording file through a single function that counts the bytes and keeps the first
 * error. The header goes out during creation, so a file handed to a caller already has it, and
 * blocks follow.
 */
#include "recording/record_file.h"

#include <cerrno>

#include "protocol/byte_order.h"

namespace tavrin::usb {

std::unique_ptr<RecordFile> RecordFile::create(const std::string& path, const std::string& schema,
                                               std::error_code& error) {
  error.clear();
  errno = 0;
  std::FILE* opened = std::fopen(path.c_str(), "wb");
  if (opened == nullptr) {
    error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return nullptr;
  }
  // Each block goes to the system as one write, never split by a library buffer.
  std::setvbuf(opened, nullptr, _IONBF, 0);
  std::unique_ptr<RecordFile> file(new RecordFile(opened));
  std::string header(kMagic, sizeof kMagic);
  uint8_t length[4];
  storeLe32(length, static_cast<uint32_t>(schema.size()));
  header.append(reinterpret_cast<const char*>(length), sizeof length);
  header += schema;
  if (!file->writeAll(header.data(), header.size())) {
    error = file->first_error;
    // Destroying `file` on this return closes the stream.
    return nullptr;
  }
  return file;
}

RecordFile::~RecordFile() {
  std::fclose(file);
}

uint32_t RecordFile::writeBlock(RecordKind kind, size_t record_size, uint8_t* block,
                                uint32_t count) {
  block[0] = static_cast<uint8_t>(kind);
  block[1] = 0;
  storeLe16(block + 2, static_cast<uint16_t>(record_size));
  storeLe32(block + 4, count);
  const uint64_t before = bytes;
  if (writeAll(block, kBlockHeaderSize + record_size * count)) return count;
  const uint64_t reached = bytes - before;
  if (reached <= kBlockHeaderSize || record_size == 0) return 0;
  // A cut record does not count: with records of 24 bytes and 100 bytes reached, (100 - 8) / 24
  // gives 3.
  return static_cast<uint32_t>((reached - kBlockHeaderSize) / record_size);
}

bool RecordFile::writeAll(const void* data, size_t len) {
  // After a failure nothing more is written, so no later block can follow a cut one.
  if (first_error) return false;
  // Cleared so that an old errno is not taken for this write's; if fwrite sets none, EIO stands
  // in.
  errno = 0;
  const size_t written = std::fwrite(data, 1, len, file);
  bytes += written;
  if (written == len) return true;
  first_error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  return false;
}

}  // namespace tavrin::usb
