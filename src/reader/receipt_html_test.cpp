// The reader's edge cases, as a table of pages and the ParsedReceipt each must give.
#include "reader/receipt_html.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/entities_reference.h"

namespace {

const std::string SEP32(32, '-');

struct ReaderCase {
  const char* name;
  std::string html;
  std::string text;
  std::string qr_url = "";
  std::string logo_src = "";
  std::uint32_t width = 32;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, GivesTheReceipt) {
  const ReaderCase& c = GetParam();
  ScopedLogCapture capture;  // no pattern of the reader may fail to compile
  for (const Matching matching : {Matching::Accelerated, Matching::Re2Only}) {
    const ParsedReceipt r = parse_receipt_html(c.html, c.width, matching);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.qr_url, c.qr_url);
    EXPECT_EQ(r.logo_src, c.logo_src);
  }
  EXPECT_TRUE(capture.records().empty());
}

const ReaderCase CASES[] = {
    {"empty page", "", ""},
    {"plain text with tags removed", "<span>a</span> <em>b</em>", "a b"},
    // QR content
    {"qr with double quotes", "<script>var _qrUrl = \"https://x.cn/q?a=1&amp;b\";</script>", "",
     "https://x.cn/q?a=1&amp;b"},
    {"qr with single quotes", "<script>var _qrUrl='abc';</script>", "", "abc"},
    {"only the first qr counts", "<script>var _qrUrl='one'; var _qrUrl='two';</script>", "", "one"},
    {"qr value ends at any quote", "<script>var _qrUrl = \"ab'c\";</script>", "", "ab"},
    {"qr with let is not found", "<script>let _qrUrl = 'x';</script>", ""},
    {"qr with const is not found", "<script>const _qrUrl = 'x';</script>", ""},
    {"qr outside a script still counts", "var _qrUrl = 'q'", "var _qrUrl = 'q'", "q"},
    {"qr after U+3000 white space", "<script>var\u3000_qrUrl\u00A0=\u3000'u'</script>", "", "u"},
    {"qr empty value is not found", "<script>var _qrUrl = '';</script>", ""},
    // Logo source
    {"logo in the rp-logo div", "<div class=\"rp-logo\"><img alt=x src=\"data:image/png;base64,AAAA\"></div>", "",
     "", "data:image/png;base64,AAAA"},
    {"logo img later in the page", "<DIV id=l class=\"rp-logo\">\n</div><p>x</p><img src=\"a.png\">", "x", "", "a.png"},
    {"logo class with more words", "<div class=\"rp-logo big\"><img src=\"a.png\"></div>", ""},
    {"logo class in single quotes", "<div class='rp-logo'><img src=\"a.png\"></div>", ""},
    {"logo src in single quotes", "<div class=\"rp-logo\"><img src='a.png'></div>", ""},
    {"logo src kept as written", "<div class=\"rp-logo\"><img src=\" https://h/l.png?a&amp;b\"></div>", "", "",
     " https://h/l.png?a&amp;b"},
    // Removed elements
    {"head style script button removed",
     "<head><title>T</title></head><style>p{}</style><p>a</p><script>x()</script><button>打印</button><p>b</p>",
     "a\nb"},
    {"header is not head", "<header>H</header><head>x</head>", "H"},
    {"head needs a Unicode word boundary", "<headé>x</head>y", "xy"},
    {"unclosed head stays", "<head><p>a</p>", "a"},
    {"img and input removed", "<p>a<img src=x.png/>b<input type=text value=1>c</p>", "abc"},
    // Entities
    {"entities in order", "<p>&nbsp;a&amp;b &lt;x&gt; &yen;1 &#165;2 \u00A53 &quot;q&quot; &copy;</p>",
     "a&b  ￥1 ￥2 ￥3 &quot;q&quot; &copy;"},
    {"amp lt becomes a tag opener", "<p>1 &amp;lt; 2</p>\n<p>3 &gt; 0</p>", "1  0"},
    {"decoded lt stays without a later gt", "<p>a &lt; b</p>", "a < b"},
    // Rows
    {"total row at width 32", "<table><tr><td>合计</td><td>￥12.00</td></tr></table>",
     "合计" + std::string(21, ' ') + "￥12.00"},
    {"two cells meeting the width", "<tr><td>" + std::string(16, 'a') + "</td><td>" + std::string(16, 'b') + "</td></tr>",
     std::string(16, 'a') + " " + std::string(16, 'b')},
    {"two cells passing the width", "<tr><td>商品名称很长很长很长很长</td><td>￥1234567.00</td></tr>",
     "商品名称很长很长很长很长 ￥1234567.00"},
    {"two cells one short of the width", "<tr><td>" + std::string(15, 'a') + "</td><td>" + std::string(16, 'b') + "</td></tr>",
     std::string(15, 'a') + " " + std::string(16, 'b')},
    {"two cells at width 48", "<tr><td>合计</td><td>￥12.00</td></tr>", "合计" + std::string(37, ' ') + "￥12.00", "",
     "", 48},
    {"two cells, one empty", "<p>a</p><tr><td></td><td>x</td></tr><tr><td>y</td><td> </td></tr><p>b</p>",
     "a\n" + std::string(31, ' ') + "x\ny" + std::string(31, ' ') + "\nb"},
    {"two empty cells", "<p>a</p><tr><td> </td><td></td></tr><p>b</p>", "a\nb"},
    {"three cells", "<tr><td>西瓜</td><td> 2 </td><td>￥15.00</td></tr>", "西瓜 2 ￥15.00"},
    {"three cells with empty ones", "<tr><td>a</td><td></td><td>c</td></tr>", "a  c"},
    {"th row folds away", "<table><tr><th>名称</th><th>金额</th></tr><tr><td>x</td></tr></table>", "x"},
    {"th cells beside td cells", "<tr><th>h</th><td>a</td><td>b</td></tr>", "a" + std::string(30, ' ') + "b"},
    {"single cell centred by class", "<tr><td class=\"center\">—— 折扣 ——</td></tr>", "\x01—— 折扣 ——"},
    {"single cell aligned right is still a title", "<tr style=\"x\"><td style=\"text-align:right\">r</td></tr>",
     "\x01r"},
    {"single cell plain", "<tr><td> 谢谢 </td></tr>", "谢谢"},
    {"single empty cell", "<p>a</p><tr><td><b> </b></td></tr><p>b</p>", "a\nb"},
    {"Center in capitals is no centring", "<tr><td class=\"Center\">c</td></tr>", "c"},
    {"heading inside a cell loses its mark", "<tr><td><h2>标题</h2></td></tr>", "标题"},
    {"row end swallows white space", "<tr><td>a</td></tr>\u3000 \n\t<tr><td>b</td></tr>", "a\nb"},
    {"rows in upper case", "<TR><TD>a</TD><TD>b</TD></TR>", "a" + std::string(30, ' ') + "b"},
    {"unclosed row is no row", "<tr><td>a</td><td>b</td>", "ab"},
    // Separators
    {"hr is a separator", "<p>a</p><hr><p>b</p>", "a\n" + SEP32 + "\nb"},
    {"sep div is a separator", "<p>a</p><div class=\"sep\"> \n </div><p>b</p>", "a\n" + SEP32 + "\nb"},
    {"sep div with more classes is not", "<p>a</p><div class=\"sep thin\"></div><p>b</p>", "a\nb"},
    {"sep div in single quotes is not", "<p>a</p><div class='sep'></div><p>b</p>", "a\nb"},
    {"separators on consecutive lines fold", "<p>a</p>\n<hr>\n<hr/>\n<div class=\"sep\"></div>\n<p>b</p>",
     "a\n" + SEP32 + "\nb"},
    {"separators written together make one long line", "<p>a</p><hr><hr><p>b</p>", "a\n" + SEP32 + SEP32 + "\nb"},
    {"separator at width 8", "<p>a</p><hr>\n<hr><p>b</p>", "a\n--------\nb", "", "", 8},
    {"separator at width 0", "<p>a</p><hr><p>b</p>", "a\nb", "", "", 0},
    {"hyphen runs inside a line fold too", "<p>x" + SEP32 + "</p><hr><p>y</p>", "x" + SEP32 + "\ny"},
    {"a last separator without line feed does not fold", "<p>x</p><hr>\n<hr>", "x\n" + SEP32 + "\n" + SEP32},
    // Titles
    {"headings", "<h1>店名</h1>\n<h3 class=x> <b>分店</b> </h3>", "\x01店名\n\x01分店"},
    {"headings make no line break", "<h1>店名</h1><h6>分店</h6>", "\x01店名\x01分店"},
    {"sub-title", "<p class=\"sub-title\">欢迎 <i>光临</i></p>", "\x03欢迎 光临"},
    {"sub-title and center together", "<p class=\"sub-title center\">小标题</p>", "\x03小标题"},
    {"centred by class", "<p class=\"text-center big\">谢谢</p>", "\x01谢谢"},
    {"centred by style", "<p style=\"color:red; text-align:\u3000center\">满减</p>", "\x01满减"},
    {"left aligned style is plain", "<p style=\"text-align: left\">l</p>", "l"},
    {"empty heading keeps its mark", "<p>a</p><h2> </h2><p>b</p>", "a\n\x01\nb"},
    // Block tags
    {"block tags break lines", "a<br>b<br/>c<div>d</div><table><tbody><tr><td>e</td></tr></tbody></table>",
     "a\nb\nc\nd\ne"},
    {"pre starts with p", "x<pre>y</pre>z", "x\ny\nz"},
    {"inline elements make no break", "<ul><li>a</li><li>b</li></ul>\n<section>c</section><span>d</span>",
     "ab\ncd"},
    // QR captions and links
    {"the four captions vanish", "<p>a</p><p>扫码开票</p><p> 扫码关注 </p><p>扫码领券</p><p>\u3000扫码下单</p><p>b</p>",
     "a\nb"},
    {"caption inside other text stays", "<p>请扫码开票</p><p>扫码开票吧</p>", "请扫码开票\n扫码开票吧"},
    {"caption with a mark stays", "<h3>扫码关注</h3>", "\x01扫码关注"},
    {"bare link lines vanish", "<p>a</p><p>https://x.cn/q?a=1</p><p> http://b </p><p>b</p>", "a\nb"},
    {"link inside text stays", "<p>见 https://x.cn</p><p>ftp://x</p>", "见 https://x.cn\nftp://x"},
    {"link with two words stays", "<p>https://a b</p>", "https://a b"},
    // Line structure
    {"CR removed and blank runs folded", "a\r\n\r\n\r\nb\r\n", "a\nb"},
    {"indentation is kept", "<p>a</p>\n    b\n  <h1>T</h1>", "a\n    b\n  \x01T"},
    {"trailing spaces are kept inside", "<p>a</p>  \n<p>b</p>", "a\n  \nb"},
    {"whole text trimmed of Unicode white space", "\u3000\u00A0<p> a </p>\u2028\u3000", "a"},
    {"marks are no white space", "<p>\x02x</p>", "\x02x"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Reader, ::testing::ValuesIn(CASES), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST(ReaderPage, TypicalReceiptFixture) {
  std::ifstream in(KIV_SOURCE_DIR "/tests/fixtures/receipts/typical.html", std::ios::binary);
  ASSERT_TRUE(in) << "fixture missing";
  std::stringstream page;
  page << in.rdbuf();
  const ParsedReceipt r = parse_receipt_html(page.str(), 32);
  EXPECT_EQ(r.qr_url, "https://fapiao.example.cn/q?no=20260501-0001&amp;s=7f3a");
  EXPECT_TRUE(r.logo_src.starts_with("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_TRUE(r.text.starts_with("\x01鲜果时光 (人民路店)\n  \x03欢迎光临"));
  EXPECT_NE(r.text.find("\n      芒果 (大)                ￥18.50\n"), std::string::npos);
  EXPECT_NE(r.text.find("\n西瓜 2 ￥15.00\n\x01—— 会员折扣 ——\n"), std::string::npos);
  EXPECT_NE(r.text.find("\n支付方式                微信支付\n"), std::string::npos);
  EXPECT_TRUE(r.text.ends_with("\n  \x01满 100 元包邮 € 会员日"));
  EXPECT_EQ(r.text.find("扫码开票"), std::string::npos);
  EXPECT_EQ(r.text.find("打印"), std::string::npos);
  EXPECT_EQ(r.text.find('<'), std::string::npos);
  const ParsedReceipt plain = parse_receipt_html(page.str(), 32, Matching::Re2Only);
  EXPECT_EQ(plain.text, r.text);
  EXPECT_EQ(plain.qr_url, r.qr_url);
  EXPECT_EQ(plain.logo_src, r.logo_src);
}

TEST(ReaderPage, InvalidUtf8IsReadAsReplacementCharacters) {
  EXPECT_EQ(parse_receipt_html("<p>a\xFF" "b</p>", 32).text, "a\uFFFD" "b");
}

TEST(ReaderPage, HugeWidthWithoutSeparatorsBuildsNothingLarge) {
  EXPECT_EQ(parse_receipt_html("<p>a</p><p>b</p>", 4000000000u).text, "a\nb");
}

}  // namespace

namespace {

TEST(ReaderEntities, OnePassGivesWhatTheSevenPassesGive) {
  static const char* const pieces[] = {"&", "amp;", "nbsp;", "lt;", "gt;", "yen;", "#165;", "\u00A5", "a",
                                       "&amp;", "&lt;", "&nbsp;", "#", "165;", "\xC2", "\xA5", ";", "&#"};
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(decode_receipt_entities(text), entities_one_by_one(text)) << text;
  }
  EXPECT_EQ(decode_receipt_entities("&amp;amp;lt; &amp;nbsp; &amp;#165; &&lt;"), "&amp;lt; &nbsp; ￥ &<");
}

// Separators and padded rows are where a page grows; the bounded reader gives up there.
TEST(ReaderBudget, GivesUpOnceSeparatorsOrRowsPassTheBudget) {
  const std::string rules = "<hr><hr><hr>";
  ASSERT_TRUE(parse_receipt_html_within(rules, 10, 40).has_value());
  EXPECT_EQ(parse_receipt_html_within(rules, 10, 40)->text, parse_receipt_html(rules, 10).text);
  EXPECT_FALSE(parse_receipt_html_within(rules, 10, 25).has_value());
  const std::string rows = "<tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr>";
  EXPECT_TRUE(parse_receipt_html_within(rows, 100, 250).has_value());
  EXPECT_FALSE(parse_receipt_html_within(rows, 100, 150).has_value());
}

}  // namespace
