// libFuzzer target: any bytes as a receipt page at a width taken from the first byte; checks
// the ParsedReceipt's contract and runs the GBK encoder over its text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "escpos/gbk.h"
#include "escpos/receipt_html.h"
#include "escpos/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t width = data[0] % 65;  // 0 to 64 keeps separators and gaps small
  const std::string_view page(reinterpret_cast<const char*>(data + 1), size - 1);
  const ParsedReceipt receipt = parse_receipt_html(page, width);
  // The Part's promises about `text`: valid UTF-8, no CR, no white space at either end.
  if (!is_valid_utf8(receipt.text) || receipt.text.find('\r') != std::string_view::npos ||
      trim_white_space(receipt.text).size() != receipt.text.size()) {
    __builtin_trap();
  }
  // qr_url and logo_src are pieces of the page.
  if (receipt.qr_url.size() > page.size() || receipt.logo_src.size() > page.size()) __builtin_trap();
  (void)encode_gbk(receipt.text);
  return 0;
}
