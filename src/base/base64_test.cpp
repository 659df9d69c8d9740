// Strict Base64: padding required, no white space, unused bits zero.
#include "base/base64.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* text;
  std::optional<std::string> bytes;
};

TEST(DecodeBase64, AcceptsOnlyTheStrictForm) {
  const Case cases[] = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"+/+/", std::string("\xFB\xFF\xBF")},
      {"TWE", std::nullopt},         // padding missing
      {"TQ", std::nullopt},
      {"TW Fu", std::nullopt},       // white space
      {"TWFu\n", std::nullopt},
      {"TR==", std::nullopt},        // unused bits not zero
      {"TWF=", std::nullopt},
      {"T=Fu", std::nullopt},        // "=" inside
      {"====", std::nullopt},
      {"TW-_", std::nullopt},        // the URL alphabet is not ours
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::string(as_text(*got)), *c.bytes) << c.text;
    }
  }
}

}  // namespace
