// The four-byte codes both ways: the standard's examples and a round trip over every range.
#include "base/gb18030_ranges.h"

#include <gtest/gtest.h>

namespace {

TEST(Gb18030Ranges, KnownCodes) {
  struct Case {
    char32_t cp;
    std::array<std::uint8_t, 4> bytes;
  };
  const Case cases[] = {
      {0x80, {0x81, 0x30, 0x81, 0x30}},    {0x20BB7, {0x95, 0x34, 0xB2, 0x35}}, {0x3400, {0x81, 0x39, 0xEE, 0x39}},
      {0xE7C7, {0x81, 0x35, 0xF4, 0x37}},  {0xFFFF, {0x84, 0x31, 0xA4, 0x39}},  {0x10000, {0x90, 0x30, 0x81, 0x30}},
      {0x10FFFF, {0xE3, 0x32, 0x9A, 0x35}},
  };
  for (const Case& c : cases) {
    const auto pointer = gb18030_ranges_pointer(c.cp);
    const auto hex = static_cast<std::uint32_t>(c.cp);
    ASSERT_TRUE(pointer) << std::hex << hex;
    EXPECT_EQ(gb18030_four_bytes(*pointer), c.bytes) << std::hex << hex;
    const auto& b = c.bytes;
    EXPECT_EQ(static_cast<std::uint32_t>(
                  gb18030_ranges_code_point(gb18030_four_byte_pointer(b[0], b[1], b[2], b[3])).value_or(0)),
              hex);
  }
  EXPECT_FALSE(gb18030_ranges_pointer(0xD800));
  EXPECT_FALSE(gb18030_ranges_pointer(0x110000));
  EXPECT_FALSE(gb18030_ranges_code_point(39420));
  EXPECT_FALSE(gb18030_ranges_code_point(189000 + 0x100000));
}

TEST(Gb18030Ranges, EveryBmpPointerRoundTrips) {
  for (std::uint32_t pointer = 0; pointer <= 39419; ++pointer) {
    const auto cp = gb18030_ranges_code_point(pointer);
    ASSERT_TRUE(cp) << pointer;
    if (*cp == 0xE7C7) continue;  // the standard maps it from pointer 7457 and back
    EXPECT_EQ(gb18030_ranges_pointer(*cp), pointer) << pointer;
  }
}

}  // namespace
