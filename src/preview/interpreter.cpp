// The printer's state machine over a stream: text into line buffers, images and QR codes
// onto the paper, every other command skipped by its length and listed.
#include <algorithm>
#include <optional>

#include "base/gb18030_ranges.h"
#include "base/hex.h"
#include "preview/barcode_bars.h"
#include "preview/commands.h"
#include "preview/glyphs.h"
#include "preview/preview.h"
#include "preview/qr_symbol.h"

namespace {

constexpr std::size_t LISTED_BYTES = 16;
constexpr std::uint32_t TAB_CHARACTERS = 8;  // the default tab stops, every 8 ASCII cells

enum class Justify { left, centre, right };

struct State {
  bool chinese = false;
  Justify justify = Justify::left;
  std::uint32_t pitch;
  CellStyle style;
  int qr_model = 2, qr_module = 3, qr_level = 0;  // the printer's defaults
  Bytes qr_data;
  std::uint8_t kanji_size = 0;  // FS !: 0x04 double width, 0x08 double height of double-byte characters
  std::uint8_t barcode_text = 0, barcode_height = 162, barcode_module = 3;  // GS H, GS h, GS w
};

struct Cell {
  Glyph glyph;
  CellStyle style;
  std::uint32_t width;  // dots
  bool space = false;   // a tab's gap: nothing drawn
};

class Interpreter {
 public:
  Interpreter(std::span<const std::uint8_t> stream, const PreviewOptions& options)
      : s_(stream), options_(options), drawing_{Paper(options.dots, options.max_height), {}, 0} {
    state_.pitch = options.line_pitch;
  }

  Drawing run() {
    while (pos_ < s_.size() && !drawing_.paper.truncated()) step();
    // A printer holds text without a line feed in its buffer and never prints it.
    if (!drawing_.paper.truncated() && !line_.empty()) list(0, "text left in the print buffer, not printed");
    return std::move(drawing_);
  }

 private:
  void step();
  void text_byte(std::uint8_t b);
  void gbk_byte(std::uint8_t lead);
  void command();
  bool drawn_command(std::uint8_t prefix, std::uint8_t code, std::size_t length);
  void esc_command(std::uint8_t code, std::size_t length);
  void gs_paren_k(std::size_t length);
  void cut(std::size_t length);
  void raster(std::size_t length);
  void print_qr(std::size_t length);
  void tab();
  void print_barcode(std::size_t length);
  void drawer_mark();
  void text_row(std::string_view text, std::int64_t left, std::uint64_t top);
  CellStyle kanji_style() const;

  void add_cell(const Glyph& glyph, bool space = false, std::uint32_t space_width = 0);
  void add_cell_styled(const Glyph& glyph, const CellStyle& style);
  void print_line(std::uint32_t feed_lines);
  void feed_dots(std::uint64_t dots);
  std::uint32_t line_height() const;
  std::int64_t block_left(std::uint64_t width) const;
  void list(std::size_t length, std::string_view what);
  std::uint8_t param(std::size_t i) const { return pos_ + i < s_.size() ? s_[pos_ + i] : 0; }

  std::span<const std::uint8_t> s_;
  PreviewOptions options_;
  Drawing drawing_;
  State state_;
  std::size_t pos_ = 0;
  std::uint64_t y_ = 0;  // the print head's row on the paper
  std::vector<Cell> line_;
  std::uint64_t line_width_ = 0;
  std::optional<QrSymbol> qr_cache_;  // the symbol of qr_cache_key_, reprinted without encoding
  Bytes qr_cache_key_;
};

void Interpreter::step() {
  const std::uint8_t b = s_[pos_];
  if (b == LF) {
    print_line(1);
    ++pos_;
  } else if (b == ESC || b == FS || b == GS || b == DLE) {
    command();
  } else if (b == HT) {
    tab();
    ++pos_;
  } else if (b == CR) {
    ++pos_;  // ignored, as with automatic line feed off
  } else if (b < 0x20 || b == 0x7F) {
    list(1, "control byte");
    ++pos_;
  } else {
    text_byte(b);
  }
}

void Interpreter::text_byte(std::uint8_t b) {
  if (b < 0x80) {
    add_cell(single_byte_glyph(b));
    ++pos_;
  } else if (!state_.chinese) {
    list(1, "byte above 0x7F outside Chinese mode");
    add_cell(Glyph{Glyph::not_a_character, 12, nullptr});
    ++pos_;
  } else if (b == 0x80) {
    add_cell(single_byte_glyph(b));  // the euro sign, as the WHATWG decoder reads it
    ++pos_;
  } else {
    gbk_byte(b);
  }
}

// A lead byte in Chinese mode. As in the WHATWG decoder, a bad ASCII trail byte is read
// again on its own; a bad trail byte above 0x7F goes with the lead into one box.
void Interpreter::gbk_byte(std::uint8_t lead) {
  const bool has_trail = pos_ + 1 < s_.size();
  const std::uint8_t trail = has_trail ? s_[pos_ + 1] : 0;
  // GB18030's four-byte codes: none has a glyph in the table, so each is a box of two cells.
  if (lead != 0xFF && trail >= 0x30 && trail <= 0x39 && pos_ + 3 < s_.size() && s_[pos_ + 2] >= 0x81 &&
      s_[pos_ + 2] <= 0xFE && s_[pos_ + 3] >= 0x30 && s_[pos_ + 3] <= 0x39 &&
      gb18030_ranges_code_point(gb18030_four_byte_pointer(lead, trail, s_[pos_ + 2], s_[pos_ + 3]))) {
    add_cell_styled(Glyph{Glyph::no_glyph, 24, nullptr}, kanji_style());
    pos_ += 4;
    return;
  }
  const bool valid_trail = has_trail && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
  if (lead == 0xFF || !valid_trail) {
    const std::size_t length = lead != 0xFF && trail >= 0x80 ? 2 : 1;
    list(length, "broken GBK pair");
    add_cell(Glyph{Glyph::not_a_character, static_cast<std::uint8_t>(12 * length), nullptr});
    pos_ += length;
    return;
  }
  const Glyph glyph = gbk_glyph(lead, trail);
  if (glyph.kind == Glyph::not_a_character) list(2, "broken GBK pair");
  if (glyph.kind == Glyph::no_glyph) list(2, "GBK character without a glyph");
  add_cell_styled(glyph, kanji_style());
  pos_ += 2;
}

void Interpreter::command() {
  if (pos_ + 1 >= s_.size()) {
    list(1, "incomplete command");
    ++pos_;
    return;
  }
  const std::uint8_t prefix = s_[pos_], code = s_[pos_ + 1];
  const CommandSpan span = command_span(s_, pos_);
  if (span.length > s_.size() - pos_) {
    list(s_.size() - pos_, span.name.empty() ? "incomplete command" : span.name);
    pos_ = s_.size();
    return;
  }
  if (!span.known) {
    list(span.length, "unknown command");
  } else if (!drawn_command(prefix, code, span.length)) {
    list(span.length, span.name);
  }
  pos_ += span.length;
}

// True when the command is one the drawing follows; the others are skipped and listed.
bool Interpreter::drawn_command(std::uint8_t prefix, std::uint8_t code, std::size_t length) {
  if (prefix == ESC) {
    if (std::string_view("@E-!a23dJp").find(static_cast<char>(code)) == std::string_view::npos) return false;
    esc_command(code, length);
    return true;
  }
  if (prefix == FS && (code == '&' || code == '.')) {
    state_.chinese = code == '&';
    return true;
  }
  if (prefix == FS && code == '!') {
    state_.kanji_size = param(2) & 0x0C;
    return true;
  }
  if (prefix != GS) return false;
  switch (code) {
    case '!':
      state_.style.width_scale = static_cast<std::uint8_t>((param(2) >> 4 & 7) + 1);
      state_.style.height_scale = static_cast<std::uint8_t>((param(2) & 7) + 1);
      return true;
    case 'V': cut(length); return true;
    case 'H': state_.barcode_text = param(2) & 3; return true;
    case 'h':
      if (param(2) == 0) return false;
      state_.barcode_height = param(2);
      return true;
    case 'w':
      if (param(2) < 1 || param(2) > 6) return false;
      state_.barcode_module = param(2);
      return true;
    case 'k':
      if (param(2) < 65) return false;  // the NUL-ended forms are not drawn
      print_barcode(length);
      return true;
    case 'v':
      if (param(2) != '0') return false;
      raster(length);
      return true;
    case '(':
      if (param(2) != 'k' || param(5) != 49) return false;
      gs_paren_k(length);
      return true;
    default: return false;
  }
}

void Interpreter::esc_command(std::uint8_t code, std::size_t length) {
  const std::uint8_t n = param(2);
  switch (code) {
    case '@':
      state_ = State{};
      state_.pitch = options_.line_pitch;
      line_.clear();  // the print buffer is cleared
      line_width_ = 0;
      break;
    case 'E': state_.style.bold = n & 1; break;
    case '-':
      if (n <= 2 || (n >= '0' && n <= '2')) state_.style.underline = n & 3;
      break;
    case '!':
      state_.style.bold = n & 0x08;
      state_.style.height_scale = n & 0x10 ? 2 : 1;
      state_.style.width_scale = n & 0x20 ? 2 : 1;
      state_.style.underline = n & 0x80 ? 1 : 0;
      break;
    case 'a':
      if (n <= 2 || (n >= '0' && n <= '2')) state_.justify = static_cast<Justify>(n & 3);
      break;
    case '2': state_.pitch = options_.line_pitch; break;
    case '3': state_.pitch = n; break;
    case 'd': print_line(n); break;
    case 'J':
      if (!line_.empty()) print_line(0);
      feed_dots(n);
      break;
    case 'p': drawer_mark(); break;
  }
  (void)length;
}

void Interpreter::gs_paren_k(std::size_t length) {
  if (length < 8) return list(length, "GS ( k");
  const std::uint8_t fn = param(6), n = param(7);
  switch (fn) {
    case 65:
      if (n >= 49 && n <= 51) state_.qr_model = n - 48;
      break;
    case 67:
      if (n >= 1 && n <= 16) state_.qr_module = n;
      break;
    case 69:
      if (n >= 48 && n <= 51) state_.qr_level = n - 48;
      break;
    case 80: state_.qr_data.assign(s_.begin() + pos_ + 8, s_.begin() + pos_ + length); break;
    case 81: print_qr(length); break;
    default: list(length, "GS ( k");
  }
}

// GS V m, or GS V m n: feed n dots first. A partial cut is a dashed line across the paper, a
// full cut (m 0, 48 or 65) a solid one.
void Interpreter::cut(std::size_t length) {
  if (!line_.empty()) print_line(0);
  if (length == 4) feed_dots(param(3));
  if (!drawing_.paper.reach(y_ + 2)) return;
  const std::uint8_t m = param(2);
  if (m == 0 || m == 48 || m == 65) {
    drawing_.paper.fill(0, static_cast<std::int64_t>(y_), drawing_.paper.width(), 2);
  } else {
    drawing_.paper.dashed_line(static_cast<std::uint32_t>(y_));
  }
  y_ += 2;
}

// ASCII text in normal cells from (left, top); what cannot be drawn is a box.
void Interpreter::text_row(std::string_view text, std::int64_t left, std::uint64_t top) {
  for (std::size_t i = 0; i < text.size(); ++i)
    draw_glyph(drawing_.paper, single_byte_glyph(static_cast<std::uint8_t>(text[i])), CellStyle{},
               left + static_cast<std::int64_t>(12 * i), static_cast<std::int64_t>(top));
}

// GS k m n d1..dn: the bars at the justification in force, the text above, below or both; a
// barcode wider than the paper is not printed, as by the printer.
void Interpreter::print_barcode(std::size_t length) {
  if (!line_.empty()) print_line(0);
  const std::span<const std::uint8_t> data = s_.subspan(pos_ + 4, length - 4);
  const std::optional<BarcodeBars> bars = barcode_bars(param(2), data, state_.barcode_module);
  if (!bars) return list(length, "GS k data the printer refuses");
  std::uint64_t width = 0;
  for (const std::uint32_t w : bars->widths) width += w;
  if (width > drawing_.paper.width()) return list(length, "GS k barcode wider than the paper");
  const bool above = state_.barcode_text & 1, below = state_.barcode_text & 2;
  const std::uint64_t text_height = CELL_HEIGHT + 4;
  const std::uint64_t height = state_.barcode_height + (above ? text_height : 0) + (below ? text_height : 0);
  if (!drawing_.paper.reach(y_ + height)) return;
  const std::int64_t text_left = block_left(12 * bars->text.size());
  if (above) {
    text_row(bars->text, text_left, y_);
    y_ += text_height;
  }
  std::int64_t x = block_left(width);
  for (std::size_t i = 0; i < bars->widths.size(); ++i) {
    if (i % 2 == 0) drawing_.paper.fill(x, static_cast<std::int64_t>(y_), bars->widths[i], state_.barcode_height);
    x += bars->widths[i];
  }
  y_ += state_.barcode_height;
  if (below) {
    text_row(bars->text, text_left, y_ + 4);
    y_ += text_height;
  }
}

// ESC p m t1 t2 prints nothing; the drawing marks the pulse with a framed "钱箱 · 2" (or 5).
void Interpreter::drawer_mark() {
  const std::uint8_t m = param(2);
  const char pin = (m & 1) ? '5' : '2';
  // 钱, 箱 and · in GBK, then the pin.
  const Glyph glyphs[] = {gbk_glyph(0xC7, 0xAE), gbk_glyph(0xCF, 0xE4), single_byte_glyph(' '), gbk_glyph(0xA1, 0xA4),
                          single_byte_glyph(' '), single_byte_glyph(static_cast<std::uint8_t>(pin))};
  std::uint32_t width = 0;
  for (const Glyph& g : glyphs) width += g.cell_width;
  const std::uint64_t height = CELL_HEIGHT + 8;
  if (!drawing_.paper.reach(y_ + height)) return;
  const std::uint64_t paper = drawing_.paper.width();
  const std::int64_t left = width + 8 < paper ? static_cast<std::int64_t>((paper - width) / 2) : 0;
  std::int64_t x = left;
  for (const Glyph& g : glyphs) {
    draw_glyph(drawing_.paper, g, CellStyle{}, x, static_cast<std::int64_t>(y_ + 4));
    x += g.cell_width;
  }
  const std::int64_t top = static_cast<std::int64_t>(y_), frame_w = width + 8;
  drawing_.paper.fill(left - 4, top, frame_w, 1);
  drawing_.paper.fill(left - 4, top + static_cast<std::int64_t>(height) - 1, frame_w, 1);
  drawing_.paper.fill(left - 4, top, 1, static_cast<std::int64_t>(height));
  drawing_.paper.fill(left - 4 + frame_w - 1, top, 1, static_cast<std::int64_t>(height));
  y_ += height;
}

// GS ! sizes every character; FS ! doubles the double-byte ones on top of it.
CellStyle Interpreter::kanji_style() const {
  CellStyle style = state_.style;
  if (state_.kanji_size & 0x04) style.width_scale = std::max<std::uint8_t>(style.width_scale, 2);
  if (state_.kanji_size & 0x08) style.height_scale = std::max<std::uint8_t>(style.height_scale, 2);
  return style;
}

// GS v 0 m xL xH yL yH data: m 1 doubles the width, 2 the height, 3 both.
void Interpreter::raster(std::size_t length) {
  if (!line_.empty()) print_line(0);
  const std::uint8_t m = param(3);
  const std::uint32_t row_bytes = param(4) | param(5) << 8, rows = param(6) | param(7) << 8;
  const int sx = (m & 1) + 1, sy = ((m >> 1) & 1) + 1;
  const std::uint64_t height = std::uint64_t{rows} * sy;
  if (row_bytes == 0 || rows == 0) return;
  if (!drawing_.paper.reach(y_ + height)) return;
  const std::int64_t left = block_left(std::uint64_t{row_bytes} * 8 * sx);
  const std::uint8_t* data = s_.data() + pos_ + 8;
  const std::uint32_t visible_bytes = std::min<std::uint32_t>(row_bytes, (drawing_.paper.width() + 7) / 8 + 1);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t i = 0; i < visible_bytes; ++i) {
      const std::uint8_t byte = data[std::size_t{r} * row_bytes + i];
      for (int bit = 0; bit < 8 && byte != 0; ++bit)
        if (byte & (0x80 >> bit))
          drawing_.paper.fill(left + (std::int64_t{i} * 8 + bit) * sx, static_cast<std::int64_t>(y_ + r * sy), sx, sy);
    }
  y_ += height;
  (void)length;
}

void Interpreter::print_qr(std::size_t length) {
  if (!line_.empty()) print_line(0);
  if (state_.qr_data.empty()) return;  // nothing stored: the printer prints nothing
  if (state_.qr_model != 2) return list(length, "QR model 1 or micro QR, not drawn");
  Bytes key = state_.qr_data;
  key.push_back(static_cast<std::uint8_t>(state_.qr_level));
  if (key != qr_cache_key_) {
    qr_cache_ = encode_qr_symbol(state_.qr_data, state_.qr_level);
    qr_cache_key_ = std::move(key);
  }
  if (!qr_cache_) return list(length, "QR data too long for a symbol");
  const std::uint64_t side = std::uint64_t(qr_cache_->size) * state_.qr_module;
  if (!drawing_.paper.reach(y_ + side)) return;
  const std::int64_t left = block_left(side);
  const int m = state_.qr_module;
  for (int r = 0; r < qr_cache_->size; ++r)
    for (int c = 0; c < qr_cache_->size; ++c)
      if (qr_cache_->dark[std::size_t(r) * qr_cache_->size + c])
        drawing_.paper.fill(left + std::int64_t{c} * m, static_cast<std::int64_t>(y_) + std::int64_t{r} * m, m, m);
  y_ += side;
}

// To the next stop; past the last one the line is full, and the next character wraps.
void Interpreter::tab() {
  const std::uint64_t step = std::uint64_t{TAB_CHARACTERS} * 12 * state_.style.width_scale;
  const std::uint64_t next = (line_width_ / step + 1) * step;
  const std::uint64_t width = drawing_.paper.width();
  const std::uint64_t gap = std::min(next, std::max(width, line_width_)) - line_width_;
  if (gap > 0) add_cell(Glyph{}, true, static_cast<std::uint32_t>(gap));
}

// The printer wraps: a cell that does not fit the rest of the line starts the next one.
void Interpreter::add_cell(const Glyph& glyph, bool space, std::uint32_t space_width) {
  const std::uint32_t width = space ? space_width : glyph.cell_width * state_.style.width_scale;
  if (!line_.empty() && line_width_ + width > drawing_.paper.width()) print_line(1);
  if (drawing_.paper.truncated()) return;
  line_.push_back(Cell{glyph, state_.style, width, space});
  line_width_ += width;
}

void Interpreter::add_cell_styled(const Glyph& glyph, const CellStyle& style) {
  const std::uint32_t width = glyph.cell_width * style.width_scale;
  if (!line_.empty() && line_width_ + width > drawing_.paper.width()) print_line(1);
  if (drawing_.paper.truncated()) return;
  line_.push_back(Cell{glyph, style, width, false});
  line_width_ += width;
}

std::uint32_t Interpreter::line_height() const {
  std::uint32_t height = 0;
  for (const Cell& cell : line_)
    if (!cell.space) height = std::max<std::uint32_t>(height, CELL_HEIGHT * cell.style.height_scale);
  return height;
}

std::int64_t Interpreter::block_left(std::uint64_t width) const {
  const std::uint64_t paper = drawing_.paper.width();
  if (width >= paper) return 0;
  if (state_.justify == Justify::centre) return static_cast<std::int64_t>((paper - width) / 2);
  if (state_.justify == Justify::right) return static_cast<std::int64_t>(paper - width);
  return 0;
}

// Prints the buffered line, its cells on one baseline, then feeds `feed_lines` lines; the
// first of them is at least as tall as the line.
void Interpreter::print_line(std::uint32_t feed_lines) {
  const std::uint32_t height = line_height();
  if (height > 0) {
    if (!drawing_.paper.reach(y_ + height)) return;
    std::int64_t x = block_left(line_width_);
    for (const Cell& cell : line_) {
      const std::int64_t top = static_cast<std::int64_t>(y_ + height - CELL_HEIGHT * cell.style.height_scale);
      if (!cell.space) draw_glyph(drawing_.paper, cell.glyph, cell.style, x, top);
      x += cell.width;
    }
  }
  line_.clear();
  line_width_ = 0;
  std::uint64_t advance = std::uint64_t{feed_lines} * state_.pitch;
  if (height > 0) advance = feed_lines == 0 ? height : std::max<std::uint64_t>(height, state_.pitch) + advance - state_.pitch;
  feed_dots(advance);
}

void Interpreter::feed_dots(std::uint64_t dots) {
  if (drawing_.paper.reach(y_ + dots)) y_ += dots;
}

void Interpreter::list(std::size_t length, std::string_view what) {
  if (drawing_.skipped.size() >= options_.max_listed) {
    ++drawing_.unlisted;
    return;
  }
  const std::size_t shown = std::min({length, LISTED_BYTES, s_.size() - pos_});
  drawing_.skipped.push_back(SkippedCommand{pos_, Bytes(s_.begin() + pos_, s_.begin() + pos_ + shown), length, what});
}

}  // namespace

std::uint32_t print_dots_for_width(std::uint32_t characters) {
  const std::uint64_t dots = std::uint64_t{characters} * 12;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(dots, MIN_PRINT_DOTS, MAX_PRINT_DOTS));
}

Drawing draw_stream(std::span<const std::uint8_t> stream, const PreviewOptions& options) {
  PreviewOptions checked = options;
  checked.dots = std::clamp(options.dots, MIN_PRINT_DOTS, MAX_PRINT_DOTS);
  checked.max_height = std::min(options.max_height, MAX_PAPER_HEIGHT);
  return Interpreter(stream, checked).run();
}

std::string describe(const SkippedCommand& skipped) {
  std::string line = "offset " + std::to_string(skipped.offset) + ":";
  for (std::uint8_t b : skipped.bytes) {
    line += ' ';
    append_hex_byte(line, b);
  }
  if (skipped.length > skipped.bytes.size())
    line += " ... (" + std::to_string(skipped.length) + " bytes)";
  if (!skipped.what.empty()) line += " " + std::string(skipped.what);
  return line;
}
