// Symbol widths and the module width the paper allows, and the check digits of EAN and UPC.
#include "escpos/barcode.h"

#include <gtest/gtest.h>

namespace {

TEST(Barcode, WidestModuleThatFitsThePaper) {
  const struct {
    const char* type;
    const char* content;
    std::uint32_t width_at_1;  // dots
    std::uint8_t at_384, at_576;
  } cases[] = {
      {"ean13", "690123456789", 95, 3, 3},
      {"ean8", "9638507", 67, 3, 3},
      {"upca", "03600029145", 95, 3, 3},
      // Start, 13 symbols (three code changes among them), check, 11 modules each; stop 13.
      {"code128", "No.20260501-0001", 11 * 15 + 13, 2, 3},
      {"code128", "12345678901234567890123456789012", 11 * 18 + 13, 1, 2},
      // Seven characters with the start and stop, 6 narrow and 3 wide elements and a gap each.
      {"code39", "AB-12", 7 * (6 + 9) + 6, 3, 3},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto symbol = barcode_symbol(c.type, c.content, &why);
    ASSERT_TRUE(symbol) << c.content << ": " << why;
    EXPECT_EQ(symbol->width_dots[1], c.width_at_1) << c.content;
    EXPECT_EQ(barcode_module_width(*symbol, 384), c.at_384) << c.content;
    EXPECT_EQ(barcode_module_width(*symbol, 576), c.at_576) << c.content;
  }
}

TEST(Barcode, CheckDigits) {
  EXPECT_EQ(ean_check_digit("690123456789"), 2);
  EXPECT_EQ(ean_check_digit("9638507"), 4);
  EXPECT_EQ(ean_check_digit("03600029145"), 2);
  EXPECT_EQ(ean_check_digit("000000000000"), 0);
}

}  // namespace
