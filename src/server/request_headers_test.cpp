// Print headers: which values are taken and which fall back.
#include "server/request_headers.h"

#include <gtest/gtest.h>

namespace {

HttpRequest with_headers(HeaderList headers) {
  HttpRequest request;
  request.headers = std::move(headers);
  return request;
}

TEST(ParseHeaderNumber, AcceptsOnlyPlainUnsigned32BitDecimals) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"0", 0},          {"7", 7},          {"+2", 2},       {"007", 7},          {"4294967295", 4294967295u},
      {"4294967296", {}}, {"99999999999999999999", {}},     {"-1", {}},          {"2.5", {}},
      {"3 ", {}},        {"3 4", {}},       {"", {}},        {"+", {}},           {"++2", {}},
      {"abc", {}},       {" 3", {}},        {"0x10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_header_number(c.text), c.expected) << '"' << c.text << '"';
}

TEST(SettlePrintSettings, HeadersOverrideConfigurationWhenUsable) {
  struct Case {
    HeaderList headers;
    std::string printer;
    std::uint32_t width;
    std::uint32_t copies;
  };
  const Case cases[] = {
      {{}, "P", 32, 1},
      {{{"x-printer-name", "Q"}, {"x-paper-width", "48"}, {"x-copies", "+2"}}, "Q", 48, 2},
      {{{"x-printer-name", ""}}, "", 32, 1},                   // empty name: choose automatically
      {{{"x-printer-name", "收银机"}}, "P", 32, 1},            // non-ASCII ignored
      {{{"x-printer-name", "A\tB ~"}}, "A\tB ~", 32, 1},        // tabs and visible ASCII kept
      {{{"x-printer-name", "A\x01"}}, "P", 32, 1},
      {{{"x-paper-width", "abc"}}, "P", 32, 1},
      {{{"x-copies", "0"}}, "P", 32, 1},                       // raised to one
      {{{"x-copies", "-1"}}, "P", 32, 1},
      {{{"x-copies", "3"}, {"x-copies", "5"}}, "P", 32, 3},    // the first one counts
      {{{"x-copies", "x"}, {"x-copies", "5"}}, "P", 32, 1},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    std::string sent;
    for (const auto& [name, value] : c.headers) sent += " " + name + ": \"" + value + "\"";
    SCOPED_TRACE("row " + std::to_string(row) + ":" + (sent.empty() ? " no headers" : sent));
    PrintSettings settings = settle_print_settings(with_headers(c.headers), "P", 32);
    EXPECT_EQ(settings.printer_name, c.printer);
    EXPECT_EQ(settings.paper_width, c.width);
    EXPECT_EQ(settings.copies, c.copies);
  }
}

}  // namespace
