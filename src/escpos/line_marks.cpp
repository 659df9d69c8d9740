// Reading the style and barcode marks of a line, and the commands of a style.
#include "escpos/line_marks.h"

#include <string>

#include "base/decimal.h"
#include "base/hex.h"

namespace {

// Splits the marks off the front of a line into a LineMarks, strips them from text that must not
// carry them, and turns style bits into printer commands. read_line_marks moves one position over
// the centring and style marks, then hands what follows a barcode mark to barcode_request, which
// consumes its fields in order.
bool is_centring_mark(char c) { return c == '\x01' || c == '\x02' || c == '\x03'; }

// The field up to the next comma, taken off `rest`.
std::string_view take_field(std::string_view& rest) {
  const std::size_t comma = rest.find(',');
  const std::string_view field = rest.substr(0, comma);
  // With no comma left the field is the whole remainder and `rest` becomes empty, so missing later
  // fields read as empty.
  rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  return field;
}

// An unknown or empty name falls back to below.
BarcodeText barcode_text(std::string_view name) {
  if (name == "none") return BarcodeText::none;
  if (name == "above") return BarcodeText::above;
  if (name == "both") return BarcodeText::both;
  return BarcodeText::below;
}

// "type,height,text,hex content"; the reader writes the content in hex so that no later pass
// of its pipeline can change it.
BarcodeRequest barcode_request(std::string_view fields) {
  BarcodeRequest request;
  request.type = std::string(take_field(fields));
  request.height = parse_decimal<std::uint8_t>(take_field(fields)).value_or(80);
  request.text = barcode_text(take_field(fields));
  // Two digits make one byte, so "4142" gives "AB"; a last odd digit is dropped, and the first
  // pair that is not hex ends the content, keeping what came before.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const int high = hex_value(fields[i]), low = hex_value(fields[i + 1]);
    if (high < 0 || low < 0) break;
    request.content += static_cast<char>(high << 4 | low);
  }
  return request;
}

}  // namespace

std::optional<LineMarks> read_line_marks(std::string_view piece) {
  LineMarks marks;
  bool styled = false;
  std::size_t at = 0;
  // Two turns let the marks come in either order, each at most once: "\x01\x04AT" gives centred,
  // style 1 and rest "T".
  for (int i = 0; i < 2 && at < piece.size(); ++i) {
    if (is_centring_mark(piece[at]) && !marks.centred) {
      marks.centred = true;
      ++at;
    } else if (piece[at] == STYLE_MARK && !styled && at + 1 < piece.size() && piece[at + 1] >= '@' &&
               piece[at + 1] <= 'G') {
      styled = true;
      marks.style = static_cast<std::uint8_t>(piece[at + 1] - '@');
      at += 2;
    }
  }
  // `rest` stays empty for a barcode, while a centring or style mark read before it is kept.
  if (at < piece.size() && piece[at] == BARCODE_MARK) {
    marks.barcode = true;
    marks.barcode_request = barcode_request(piece.substr(at + 1));
    return marks;
  }
  // A centring mark alone is not enough: the result is nothing, although the mark was read.
  if (!styled) return std::nullopt;
  marks.rest = piece.substr(at);
  return marks;
}

std::string without_line_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == BARCODE_MARK) continue;
    if (text[i] == STYLE_MARK) {
      // A following character outside '@' to 'G' is no style letter and stays in the text.
      if (i + 1 < text.size() && text[i + 1] >= '@' && text[i + 1] <= 'G') ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

void append_style_on(Bytes& out, std::uint8_t style) {
  if (style & STYLE_BOLD) append(out, "\x1B\x45\x01");
  if (style & (STYLE_WIDE | STYLE_TALL)) {
    // The two commands place their bits differently: wide and tall together give 0x11 for GS ! and
    // 0x0C for FS !.
    const std::uint8_t gs = (style & STYLE_WIDE ? 0x10 : 0) | (style & STYLE_TALL ? 0x01 : 0);
    const std::uint8_t fs = (style & STYLE_WIDE ? 0x04 : 0) | (style & STYLE_TALL ? 0x08 : 0);
    const std::uint8_t size[] = {0x1D, '!', gs, 0x1C, '!', fs};
    out.insert(out.end(), std::begin(size), std::end(size));
  }
}

void append_style_off(Bytes& out, std::uint8_t style) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes, at which a plain literal's length would stop.
  if (style & STYLE_BOLD) append(out, "\x1B\x45\x00"sv);
  if (style & (STYLE_WIDE | STYLE_TALL)) append(out, "\x1D\x21\x00\x1C\x21\x00"sv);
}
