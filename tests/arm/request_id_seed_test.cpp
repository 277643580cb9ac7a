#include "arm/request_id_seed.h"

#include <gtest/gtest.h>

namespace tavrin::usb {
namespace {

// FNV-1a over the four bytes of the id, least significant first.
uint64_t fnv1a(uint32_t id) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 4; ++i) h = (h ^ ((id >> (8 * i)) & 0xFF)) * 0x100000001b3ULL;
  return h;
}

TEST(RequestIdSeedTest, KnownValue) {
  // FNV-1a of the bytes 00 00 00 00 is 0x4d25767f9dce13f5.
  EXPECT_EQ(fnv1a(0), 0x4d25767f9dce13f5ULL);
  EXPECT_EQ(requestIdSeed(0, 0), 0x1dce13f5u);
  EXPECT_EQ(requestIdSeed(0, 0x80000000ULL), 0x1dce13f5u);
  EXPECT_EQ(requestIdSeed(0, 0x1dce13f5ULL), 1u);  // would be 0
}

TEST(RequestIdSeedTest, AlwaysWithinOneTo2Pow31Minus1) {
  for (uint32_t thread_id : {0u, 1u, 1234u, 0xFFFFFFFFu}) {
    const uint64_t hash = fnv1a(thread_id);
    for (uint64_t clock :
         {uint64_t{0}, hash, hash ^ uint64_t{0x80000000}, hash + 1, ~uint64_t{0}}) {
      const uint32_t seed = requestIdSeed(thread_id, clock);
      EXPECT_GE(seed, 1u);
      EXPECT_LE(seed, 0x7FFFFFFFu);
    }
  }
}

}  // namespace
}  // namespace tavrin::usb
