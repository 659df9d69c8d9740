// The UTF-8 printer name header: what decodes, what is refused, and how it meets x-printer-name.
#include "server/printer_name_header.h"

#include <gtest/gtest.h>

#include "server/request_headers.h"

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DecodePrinterNameUtf8, DecodesPercentEscapesAndKeepsOtherVisibleAscii) {
  struct Case {
    std::string value;
    std::string name;
  };
  const Case cases[] = {
      {"%E5%B0%8F%E7%A5%A8%E6%9C%BA", "小票机"},
      {"%e5%b0%8f%e7%a5%a8%e6%9c%ba", "小票机"},            // lower-case hex
      {"XP-58%20(%E5%89%8D%E5%8F%B0)", "XP-58 (前台)"},
      {"a+b", "a+b"},                                          // a plus is a plus, not a space
      {"A B~!*'()", "A B~!*'()"},                              // visible ASCII as it is
      {"%25", "%"},
      {"", ""},                                                // the automatic choice
      {repeat("%E6%9C%BA", 341) + "x", repeat("机", 341) + "x"},  // exactly 1024 bytes
  };
  for (const auto& c : cases) {
    auto name = decode_printer_name_utf8(c.value);
    ASSERT_TRUE(name) << c.value << ": " << name.error().description;
    EXPECT_EQ(*name, c.name);
  }
}

TEST(DecodePrinterNameUtf8, RefusesBrokenValues) {
  struct Case {
    std::string value;
    std::string_view reason;  // a piece of the description
  };
  const Case cases[] = {
      {"%", "percent-encoding at index 0"},
      {"ab%4", "percent-encoding at index 2"},
      {"%G1", "percent-encoding"},
      {"%%41", "percent-encoding"},
      {"%FF", "invalid utf-8"},
      {"%E5%B0", "incomplete utf-8"},
      {"%C0%AF", "invalid utf-8"},                     // overlong "/"
      {"%ED%A0%80", "invalid utf-8"},                  // a surrogate
      {"\xE5\xB0\x8F", "not visible ASCII"},           // raw UTF-8 is not percent-encoded
      {"a\tb", "not visible ASCII"},
      {"a%09b", "control character at index 1"},
      {"a%00", "control character"},
      {"%7F", "control character"},
      {"%C2%85", "control character"},                 // C1 control NEL
      {repeat("%E6%9C%BA", 341) + "xy", "longer than 1024 bytes"},
      {repeat("a", 100000), "longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    auto name = decode_printer_name_utf8(c.value);
    ASSERT_FALSE(name) << c.value.substr(0, 40);
    EXPECT_NE(name.error().description.find(c.reason), std::string::npos)
        << c.value.substr(0, 40) << ": " << name.error().description;
  }
}

HttpRequest with_headers(HeaderList headers) {
  HttpRequest request;
  request.headers = std::move(headers);
  return request;
}

TEST(PrinterNameUtf8, AbsentBrokenOrUsable) {
  EXPECT_FALSE(printer_name_utf8(with_headers({{"x-printer-name", "Q"}})));
  auto broken = printer_name_utf8(with_headers({{"x-printer-name-utf8", "%E5"}, {"x-printer-name", "Q"}}));
  ASSERT_TRUE(broken);
  ASSERT_FALSE(*broken);
  EXPECT_TRUE(broken->error().description.starts_with("请求头 x-printer-name-utf8 无效: "));
  // The first header counts, as for the other print headers.
  auto first = printer_name_utf8(with_headers({{"x-printer-name-utf8", "%41"}, {"x-printer-name-utf8", "%"}}));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "A");
}

TEST(SettlePrintSettings, Utf8NameWinsOverPlainNameAndConfiguration) {
  struct Case {
    HeaderList headers;
    std::string printer;
  };
  const Case cases[] = {
      {{{"x-printer-name-utf8", "%E5%B0%8F%E7%A5%A8%E6%9C%BA"}}, "小票机"},
      {{{"x-printer-name", "Q"}, {"x-printer-name-utf8", "%E5%B0%8F%E7%A5%A8%E6%9C%BA"}}, "小票机"},
      {{{"x-printer-name", "Q"}, {"x-printer-name-utf8", ""}}, ""},  // empty: choose automatically
      {{{"x-printer-name", "Q"}}, "Q"},
      {{}, "P"},
  };
  for (const auto& c : cases) EXPECT_EQ(settle_print_settings(with_headers(c.headers), "P", 32).printer_name, c.printer);
}

}  // namespace
