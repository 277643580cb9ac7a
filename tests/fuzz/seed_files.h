#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::usb {

struct SeedFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// For LLVMFuzzerInitialize: with --write-seeds=DIR among the arguments, writes the seeds
// `make()` returns into DIR and exits (non-zero when a file cannot be written).
template <typename MakeSeeds>
void writeSeedsIfAsked(int argc, char** argv, MakeSeeds make) {
  constexpr std::string_view kFlag = "--write-seeds=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kFlag)) continue;
    const std::string dir(arg.substr(kFlag.size()));
    for (const SeedFile& seed : make()) {
      const std::string path = dir + "/" + seed.name;
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
      }
      std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f);
      std::fclose(f);
    }
    std::exit(0);
  }
}

}  // namespace tavrin::usb
