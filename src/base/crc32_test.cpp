// The CRC-32 check value and a PNG chunk's known checksum.
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

std::uint32_t crc_of(std::string_view text) {
  return crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc_of(""), 0u);
  EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc_of("IEND"), 0xAE426082u);  // every PNG's last chunk
}

}  // namespace
