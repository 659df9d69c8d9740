// UTF-8 validation of request bodies and the description of the first bad sequence.
#include "server/utf8_check.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Error, DescribesTheFirstBadSequenceAndItsPosition) {
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"plain 小票 ￥ 😀", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 1"},          // overlong lead
      {"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},      // overlong 3-byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},       // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // past U+10FFFF
      {"x\xE5\xB0z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"xy\xE5\xB0", "incomplete utf-8 byte sequence from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.text), c.expected) << testing::PrintToString(c.text);
}

}  // namespace
