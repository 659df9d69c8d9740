// The lines the style and barcode classes give, and the pages they leave alone.
#include "reader/receipt_marks.h"

#include <gtest/gtest.h>

#include "reader/receipt_html.h"

namespace {

using namespace std::string_literals;

TEST(ReceiptMarks, LinesOfTheClasses) {
  const struct {
    const char* page;
    std::string text;
  } cases[] = {
      {R"(<p class="rp-bold">a</p>)", "\x04" "Aa"},
      {R"(<h1 class="rp-large">店</h1>)", "\x01\x04" "F店"},
      {R"(<P CLASS="rp-wide rp-tall">x</P>)", "\x04" "Fx"},
      {R"(<tr class="rp-wide"><td>a</td><td>b</td></tr>)", "\x04" "Ba              b"},
      {R"(<div class="rp-barcode" data-type="EAN13" data-hri="none" data-height="999">69 01</div>)",
       "\x05" "ean13,255,none,3639203031"},
      {R"(<div class="rp-barcode"><b>A</b>&amp;</div>)", "\x05" "code128,80,below,4126"},
      {R"(<div class="rp-barcode">A)", "A"},  // unclosed: plain text
  };
  for (const auto& c : cases) {
    const ParsedReceipt receipt = parse_receipt_html(c.page, 32);
    EXPECT_EQ(receipt.text, c.text) << c.page;
    EXPECT_TRUE(receipt.marked_lines) << c.page;
  }
}

TEST(ReceiptMarks, PagesWithoutTheClassesAreLeftAsTheyWere) {
  for (const std::string& page : {"<p>\x04" "Ax\x05</p>"s, R"(<div class="rp-logo"><p class="rp-boldish">a</p></div>)"s,
                                 R"(<p data-x="rp-bold">a</p>)"s}) {
    std::string body = page;
    EXPECT_FALSE(mark_styled_elements(body)) << page;
    EXPECT_EQ(body, page);
    EXPECT_FALSE(parse_receipt_html(page, 32).marked_lines);
  }
}

}  // namespace
