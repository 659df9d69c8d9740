// ASCII white space as the C locale knows it, and case folding of wide texts.
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

TEST(Ascii, SpaceIsTheCLocalesForEveryByte) {
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(is_ascii_space(static_cast<char>(b)), std::isspace(b) != 0) << b;
}

TEST(Ascii, WideFoldingTouchesOnlyAToZ) {
  EXPECT_EQ(ascii_lower(std::wstring_view(L"Print.EXAMPLE.com:8080 ÄÖ ＡＢ")), L"print.example.com:8080 ÄÖ ＡＢ");
  EXPECT_EQ(ascii_lower(std::wstring_view(L"")), L"");
}

}  // namespace
