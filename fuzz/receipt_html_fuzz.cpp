// libFuzzer target: any bytes as a receipt page at a width taken from the first byte; checks
// the ParsedReceipt's contract, runs the GBK encoder over its text, and checks that the
// acceleration layer never changes a result (the page and every pattern of the reader read
// both ways).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/entities_reference.h"
#include "escpos/encoder.h"
#include "escpos/gbk.h"
#include "reader/receipt_html.h"
#include "regex/regex_replace.h"
#include "base/utf8.h"

namespace {

struct Both {
  Pattern fast;
  Pattern plain;
};

const std::vector<Both>& patterns() {
  static const std::vector<Both> all = [] {
    std::vector<Both> out;
    for (const char* source : {
             R"re((?is)<head\b[^>]*>.*?</head>)re", R"re((?is)<button[^>]*>.*?</button>)re",
             R"re((?i)<img[^>]*/?>)re", R"re((?i)<input[^>]*/?>)re", R"re((?is)<style[^>]*>.*?</style>)re",
             R"re((?is)<script[^>]*>.*?</script>)re", R"re((?i)</tr>\s*)re",
             R"re((?i)<div[^>]*class="sep"[^>]*>\s*</div>)re", R"re((?i)<hr[^>]*/?>)re",
             R"re((?is)<tr[^>]*>(.*?)</tr>)re", R"re((?is)<td[^>]*>(.*?)</td>)re",
             R"re((?is)<h[1-6][^>]*>(.*?)</h[1-6]>)re",
             R"re((?is)<p[^>]*class="[^"]*sub-title[^"]*"[^>]*>(.*?)</p>)re",
             R"re((?is)<p[^>]*(?:class="[^"]*center[^"]*"|style="[^"]*text-align:\s*center)[^>]*>(.*?)</p>)re",
             R"re((?i)</?(p|div|br|table|tbody|thead|tfoot)[^>]*/?>)re", R"re((?m)^\s*扫码(开票|关注|领券|下单)\s*$)re",
             R"re((?m)^\s*https?://\S+\s*$)re", R"re(\n{2,})re", R"re((?:\-\-\-\-\n){2,})re",
             R"re(var\s+_qrUrl\s*=\s*["']([^"']+)["'])re",
             R"re((?is)<div[^>]*class="rp-logo"[^>]*>.*?<img[^>]+src="([^"]+)")re"}) {
      out.push_back({compile_pattern(source), compile_pattern(source, Matching::Re2Only)});
    }
    return out;
  }();
  return all;
}

const Pattern& both_plain_tags() {
  static const Pattern tags = compile_pattern("<[^>]+>", Matching::Re2Only);
  return tags;
}

std::string marked_matches(std::string_view text, const Pattern& p) {
  std::string out(text);
  replace_in_place_with(out, p, [](std::string_view whole, std::string_view group1) {
    return "\x01[" + std::string(whole) + "|" + std::string(group1) + "]\x01";
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t width = data[0] % 65;  // 0 to 64 keeps separators and gaps small
  const std::string_view page(reinterpret_cast<const char*>(data + 1), size - 1);
  const ParsedReceipt receipt = parse_receipt_html(page, width);
  // What the reader promises about `text`: valid UTF-8, no CR, no white space at either end.
  if (!is_valid_utf8(receipt.text) || receipt.text.find('\r') != std::string_view::npos ||
      trim_white_space(receipt.text).size() != receipt.text.size()) {
    __builtin_trap();
  }
  // qr_url and logo_src are pieces of the page (as read: ill-formed bytes became U+FFFD).
  const std::string valid = to_valid_utf8(page);
  if (valid.find(receipt.qr_url) == std::string::npos || valid.find(receipt.logo_src) == std::string::npos) {
    __builtin_trap();
  }
  (void)encode_gbk(receipt.text);
  // A page with the style or barcode classes: its marks are read back without a fault.
  if (receipt.marked_lines) {
    const LogoLoader no_logo{[](std::string_view) -> std::optional<Bytes> { return std::nullopt; }};
    (void)encode_receipt(receipt.text, "", "", width, no_logo,
                         ReceiptOptions{.cut = PaperCut::full, .encoding = TextEncoding::gb18030, .drawer_pin = 2,
                                        .marked_lines = true});
  }
  const ParsedReceipt plain = parse_receipt_html(page, width, Matching::Re2Only);
  if (plain.text != receipt.text || plain.qr_url != receipt.qr_url || plain.logo_src != receipt.logo_src ||
      plain.marked_lines != receipt.marked_lines) {
    __builtin_trap();
  }

  for (const Both& both : patterns()) {
    if (marked_matches(valid, both.fast) != marked_matches(valid, both.plain)) __builtin_trap();
    std::string a = valid, b = valid;
    replace_in_place(a, both.fast, "#");
    replace_in_place(b, both.plain, "#");
    if (a != b) __builtin_trap();
  }
  if (strip_tags(valid) != regex_replace(valid, both_plain_tags(), "")) __builtin_trap();
  if (decode_receipt_entities(valid) != entities_one_by_one(valid)) __builtin_trap();
  return 0;
}
