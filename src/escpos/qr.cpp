// The QR block: GS ( k commands that let the printer draw the symbol itself, then the caption.
#include "escpos/qr.h"

#include <cstddef>
#include <initializer_list>
#include <string>

#include "base/log.h"
#include "escpos/gbk.h"

namespace {

// The store command's length field counts the content plus its three parameter bytes.
constexpr std::size_t MAX_QR_CONTENT = 0xFFFF - 3;

void append_hex(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

Bytes build_qr_block(std::string_view qr_url) {
  if (qr_url.size() > MAX_QR_CONTENT) {
    // A wrapped length would make the printer run the tail of the content as commands.
    log_warn(log_target::escpos,
             "二维码内容过长，已省略: " + std::to_string(qr_url.size()) + " bytes, at most " +
                 std::to_string(MAX_QR_CONTENT));
    return {};
  }
  Bytes out;
  append_hex(out, {0x0A, 0x1B, 0x61, 0x01});
  append_hex(out, {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});
  append_hex(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x04});
  append_hex(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31});
  const std::size_t stored = qr_url.size() + 3;
  append_hex(out, {0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(stored & 0xFF),
                   static_cast<std::uint8_t>(stored >> 8), 0x31, 0x50, 0x30});
  append(out, qr_url);
  append_hex(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});
  out.push_back(0x0A);
  append_gbk(out, "扫码开票");
  append_hex(out, {0x0A, 0x1B, 0x61, 0x00});
  return out;
}
