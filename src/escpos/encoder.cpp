// The receipt stream: header, logo block, the receipt lines, QR block, feed and cut, in that order.
#include "escpos/encoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "escpos/barcode.h"
#include "escpos/byte_cursor.h"
#include "escpos/gb18030.h"
#include "escpos/gbk.h"
#include "escpos/line_marks.h"
#include "escpos/logo.h"
#include "escpos/qr.h"
#include "escpos/text_road.h"
#include "base/utf8.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view RESET = "\x1B\x40"sv;                      // ESC @
constexpr std::string_view CHINESE_MODE = "\x1C\x26"sv;               // FS &
constexpr std::string_view LINE_SPACING_24 = "\x1B\x33\x18"sv;        // ESC 3 24
constexpr std::string_view LEFT = "\x1B\x61\x00"sv;                    // ESC a 0
constexpr std::string_view CENTRE = "\x1B\x61\x01"sv;                  // ESC a 1
constexpr std::string_view TAIL = "\n\n\n\n\n\n\n\n\x1D\x56\x42\x10"sv;  // 8 LF, GS V 66 16
constexpr std::string_view FEED = "\n\n\n\n\n\n\n\n"sv;
constexpr std::string_view FULL_CUT = "\x1D\x56\x41\x10"sv;  // GS V 65 16

// A control character in a page would reach the printer as a command.
// Removes C0 controls other than TAB, LF and the marks U+0001..U+0003, and DEL. Bytes below
// 0x80 are whole characters in any UTF-8 reading, so a byte test is exact.
bool is_removed_control(char ch) {
  const unsigned char b = static_cast<unsigned char>(ch);
  return b == 0x7F || (b < 0x20 && b != '\t' && b != '\n' && (b < 0x01 || b > 0x03));
}

// With marked lines the reader's style and barcode marks stay for the line reader to take.
bool is_removed_control_of(char ch, bool marked) {
  return is_removed_control(ch) && !(marked && is_line_mark(ch));
}

// Whether `text` holds a byte that is_removed_control removes; sixteen bytes at a time where
// SSE2 is there (lines end in LF and carry marks, so a coarser test would stop on most blocks).
// With marked lines a block with a mark in it is read byte by byte from there on.
// Out of line so that profiles name it.
[[gnu::noinline]] bool has_removed_control(std::string_view text, bool marked) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i last_control = _mm_set1_epi8(0x1F), last_mark = _mm_set1_epi8(0x03);
  const __m128i nul = _mm_setzero_si128(), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n');
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v);  // v <= 0x1F
    const __m128i mark = _mm_andnot_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(_mm_min_epu8(v, last_mark), v));
    const __m128i kept = _mm_or_si128(mark, _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)));
    const __m128i removed = _mm_or_si128(_mm_andnot_si128(kept, control), _mm_cmpeq_epi8(v, del));
    if (_mm_movemask_epi8(removed) != 0) {
      if (!marked) return true;
      break;
    }
  }
#endif
  return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                     [marked](char ch) { return is_removed_control_of(ch, marked); });
}

std::string without_control_characters(std::string_view text, bool marked) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    if (!is_removed_control_of(ch, marked)) out.push_back(ch);
  }
  return out;
}

// A command of a few bytes, pushed without the general insert's call (two to three of them a line).
[[gnu::always_inline]] inline void append_command(Bytes& out, std::string_view command) {
  for (const char c : command) out.push_back(static_cast<std::uint8_t>(c));
}

// Sixteen bytes at a time where SSE2 is there (a separator is as wide as the paper).
bool is_separator(std::string_view t, std::uint32_t paper_width) {
  if (t.size() != paper_width) return false;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i dash = _mm_set1_epi8('-');
  for (; i + 16 <= t.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, dash)) != 0xFFFF) return false;
  }
#endif
  return std::all_of(t.begin() + static_cast<std::ptrdiff_t>(i), t.end(), [](char c) { return c == '-'; });
}

bool is_mark(char c) { return c == '\x01' || c == '\x02' || c == '\x03'; }

// The end of the line at `from`: its LF, or `end`. Null when a byte before that is a control
// character that is removed: then the text is cleaned first. Sixteen bytes at a time where
// SSE2 is there, which also reads every byte of the text for the control characters.
const char* plain_line_end(const char* from, const char* end) {
#if defined(__SSE2__)
  const __m128i last_control = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
  for (; end - from >= 16; from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i control = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v), _mm_cmpeq_epi8(v, del));
    // TAB and the marks are kept within a line; they are rare enough to be looked at one by one.
    for (auto found = static_cast<unsigned>(_mm_movemask_epi8(control)); found != 0; found &= found - 1) {
      const char* const at = from + std::countr_zero(found);
      if (*at == '\n') return at;
      if (is_removed_control(*at)) return nullptr;
    }
  }
#endif
  for (; from < end; ++from) {
    if (*from == '\n') return from;
    if (is_removed_control(*from)) return nullptr;
  }
  return end;
}

// One line of a text without marked lines (`piece`, up to its LF), its bytes readable up to
// `text_end`: a blank line, a separator, a centred line or a plain one. Room for each is made
// once, and the text's encoder is inline.
template <bool Gbk>
[[gnu::always_inline]] inline void append_plain_line(ByteCursor& out, std::string_view piece,
                                                     std::uint32_t paper_width, const char* text_end) {
  constexpr auto write_text_at = Gbk ? text_road::write_text_at<write_gbk_character>
                                     : text_road::write_text_at<write_gb18030_character>;
  // A piece of only white space has nothing left by either trim, so the end's trim tells it.
  const std::string_view kept = trim_white_space_end(piece);
  if (kept.empty()) return out.put('\n');
  // A separator is the trimmed piece, so a shorter piece is none.
  if (piece.size() >= paper_width) {
    if (const std::string_view t = trim_white_space_start(kept); is_separator(t, paper_width)) {
      std::uint8_t* to = out.room(t.size() + LEFT.size() + 1);
      to = std::copy(LEFT.begin(), LEFT.end(), to);
      to = std::copy(t.begin(), t.end(), to);
      *to++ = '\n';
      return out.move_to(to);
    }
  }
  constexpr std::size_t AFTER = 1 + LEFT.size();  // room past the text: LF, then LEFT after a centred line
  if (is_mark(piece.front())) {
    const std::string_view content = trim_white_space(piece.substr(1));
    if (content.empty()) return;
    std::uint8_t* to = out.room(CENTRE.size() + content.size() + 16 + AFTER);
    to = std::copy(CENTRE.begin(), CENTRE.end(), to);
    to = write_text_at(out, to, content.data(), content.data() + content.size(), text_end, AFTER);
    *to++ = '\n';
    to = std::copy(LEFT.begin(), LEFT.end(), to);
    return out.move_to(to);
  }
  std::uint8_t* to = out.room(LEFT.size() + kept.size() + 16 + AFTER);
  to = std::copy(LEFT.begin(), LEFT.end(), to);
  to = write_text_at(out, to, kept.data(), kept.data() + kept.size(), text_end, AFTER);
  *to++ = '\n';
  out.move_to(to);
}

// Printable ASCII bytes from `from`, copied sixteen at a time while a whole block is before
// `blocks_end` and then one by one before `limit`, to `to` (moved past them). Returns where
// they stop, which may be up to 15 bytes past `limit`.
[[gnu::always_inline]] inline const std::uint8_t* copy_printable_run(const std::uint8_t* from,
                                                                     const std::uint8_t* blocks_end,
                                                                     const std::uint8_t* limit, std::uint8_t*& to) {
#if defined(__SSE2__)
  // A printable byte (0x20..0x7E) plus one is 0x21..0x7F: as signed, the only bytes above 0x20.
  const __m128i one = _mm_set1_epi8(1), last_stop = _mm_set1_epi8(0x21);
  while (from < blocks_end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);  // bytes past the run are written over later
    const auto stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(_mm_add_epi8(v, one), last_stop)));
    if (stop != 0) {
      const int run = std::countr_zero(stop);
      to += run;
      return from + run;
    }
    from += 16;
    to += 16;
  }
#endif
  while (from < limit && *from >= 0x20 && *from < 0x7F) *to++ = *from++;
  return from;
}

// The longest line the one-pass road writes; a longer one goes the two-step road.
constexpr std::ptrdiff_t ONE_PASS_LINE = 512;
// What the one-pass road writes past a line's bytes: LEFT, a block's scratch and the LF.
constexpr std::ptrdiff_t ONE_PASS_ROOM = 3 + 16 + 1;
// The room the one-pass road takes from the cursor at a time.
constexpr std::size_t ONE_PASS_WINDOW = 4096;

// The plain line at `start` in one pass, as append_plain_line writes it, at `to` (which moves
// past it) before `window_end`: its text is written while its end is looked for, then its
// trailing white space cut off, or all of it replaced for a blank line or a separator. Takes a
// line of printable ASCII, TAB, marks after its first byte and the two-byte road's characters
// that fits the window and ONE_PASS_LINE, ends two bytes before the text's end or more (the
// road reads three bytes of a character at once) and whose trailing white space is spaces;
// returns its end (its LF), or null, having written nothing, for any other line.
template <bool Gbk>
[[gnu::always_inline]] inline const std::uint8_t* write_line_in_one_pass(std::uint8_t*& to_ref,
                                                                         const std::uint8_t* window_end,
                                                                         const std::uint8_t* start,
                                                                         const std::uint8_t* end,
                                                                         std::uint32_t paper_width) {
  const std::ptrdiff_t most = std::min({end - start - 2, ONE_PASS_LINE, window_end - to_ref - ONE_PASS_ROOM});
  if (most <= 0) return nullptr;
  const std::uint8_t* const limit = start + most;
  const std::uint8_t* const blocks_end = end - start >= 16 ? std::min(limit, end - 15) : start;
  std::uint8_t* const line_out = to_ref;
  std::uint8_t* to = std::copy(LEFT.begin(), LEFT.end(), line_out);
  const std::uint8_t* from = start;
  while (true) {
    from = copy_printable_run(from, blocks_end, limit, to);
    if (from >= limit) return nullptr;
    if (const std::uint8_t b = *from; b < 0x80) {
      if (b == '\n') break;
      // TAB and a mark that does not lead the line are written as they are.
      if (b != '\t' && !(is_mark(static_cast<char>(b)) && from != start)) return nullptr;
      *to++ = b;
      ++from;
      continue;
    }
    do {  // a run of Chinese text; from < limit <= end - 2, so three bytes are there
      const std::uint8_t* const next = text_road::write_two_byte_character<false>(from, nullptr, to);
      if (next == nullptr) return nullptr;
      from = next;
    } while (from < limit && *from >= 0x80);
  }
  const std::string_view piece(reinterpret_cast<const char*>(start), static_cast<std::size_t>(from - start));
  const std::string_view kept = trim_white_space_end(piece);
  if (kept.empty()) {
    *line_out = '\n';
    to_ref = line_out + 1;
    return from;
  }
  if (kept.size() != piece.size()) {
    // Trailing spaces were written as themselves; other white space is the two-step road's.
    const std::string_view cut = piece.substr(kept.size());
    if (!std::all_of(cut.begin(), cut.end(), [](char c) { return c == ' '; })) return nullptr;
    to -= cut.size();
  }
  if (piece.size() >= paper_width) {
    // A separator loses the white space before it.
    if (const std::string_view t = trim_white_space_start(kept); is_separator(t, paper_width) && t.size() != kept.size()) {
      std::memcpy(line_out + LEFT.size(), t.data(), t.size());
      to = line_out + LEFT.size() + t.size();
    }
  }
  *to++ = '\n';
  to_ref = to;
  return from;
}

// The lines of a text without marked lines through one cursor, each in one pass where it can
// be. False, with what it wrote left for the caller to cut, when the text has a control
// character that is removed.
template <bool Gbk>
bool append_plain_lines(ByteCursor& out, std::string_view text, std::uint32_t paper_width) {
  const auto* from = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* const end = from + text.size();
  // The one-pass road writes at `to` before `window_end`, room taken from the cursor (never
  // past the buffer's capacity, so that it grows only as appending would grow it).
  std::uint8_t* to = nullptr;
  const std::uint8_t* window_end = nullptr;
  const auto take_window = [&] {
    const std::size_t size = std::min(out.spare(), ONE_PASS_WINDOW);
    to = out.room(size);
    window_end = to + size;
  };
  take_window();
  while (true) {
    if (window_end - to < ONE_PASS_LINE + ONE_PASS_ROOM) {
      out.move_to(to);
      take_window();
    }
    const std::uint8_t* line_end = write_line_in_one_pass<Gbk>(to, window_end, from, end, paper_width);
    if (line_end == nullptr) {
      out.move_to(to);
      const char* const at = plain_line_end(reinterpret_cast<const char*>(from), reinterpret_cast<const char*>(end));
      if (at == nullptr) return false;
      line_end = reinterpret_cast<const std::uint8_t*>(at);
      append_plain_line<Gbk>(out,
                             std::string_view(reinterpret_cast<const char*>(from), static_cast<std::size_t>(line_end - from)),
                             paper_width, reinterpret_cast<const char*>(end));
      take_window();
    }
    if (line_end == end) {
      out.move_to(to);
      return true;
    }
    from = line_end + 1;
  }
}

// A line of a styled element: its size and weight around the line, reset after it. In double
// width the line holds half the columns, and so does its separator.
void append_styled_line(Bytes& out, const LineMarks& marks, std::uint32_t paper_width, TextEncoding encoding) {
  const std::string_view t = trim_white_space(marks.rest);
  if (t.empty()) return;  // a styled element's empty line prints nothing
  const bool wide = (marks.style & STYLE_WIDE) != 0;
  const std::uint32_t columns = wide ? paper_width / 2 : paper_width;
  append_style_on(out, marks.style);
  if (is_separator(t, columns) || (wide && is_separator(t, paper_width))) {
    append_command(out, LEFT);
    out.insert(out.end(), columns, '-');
    out.push_back('\n');
  } else if (marks.centred) {
    append_command(out, CENTRE);
    append_text(out, t, encoding);
    out.push_back('\n');
    append_command(out, LEFT);
  } else {
    append_command(out, LEFT);
    append_text(out, trim_white_space_end(marks.rest), encoding);
    out.push_back('\n');
  }
  append_style_off(out, marks.style);
}

// A line of a text with marked lines (one without marks is written as any other).
void append_marked_line(Bytes& out, std::string_view piece, std::uint32_t paper_width, const ReceiptOptions& options) {
  std::optional<LineMarks> marks = read_line_marks(piece);
  if (marks && marks->barcode) return append_barcode(out, marks->barcode_request, paper_width, options.encoding);
  // A mark inside a line (a styled element in a table cell) is dropped: no control byte is sent.
  const std::string_view rest = marks ? marks->rest : piece;
  std::string cleaned;
  const bool inner_marks = rest.find_first_of("\x04\x05") != std::string_view::npos;
  if (inner_marks) cleaned = without_line_marks(rest);
  const std::string_view line = inner_marks ? std::string_view(cleaned) : rest;
  if (!marks) {
    ByteCursor cursor(out);
    const char* const line_end = line.data() + line.size();
    if (options.encoding == TextEncoding::gb18030) return append_plain_line<false>(cursor, line, paper_width, line_end);
    return append_plain_line<true>(cursor, line, paper_width, line_end);
  }
  marks->rest = line;
  append_styled_line(out, *marks, paper_width, options.encoding);
}

// Each line of `text`, the last one after its final LF too (empty then).
template <typename EachLine>
void for_each_line(std::string_view text, EachLine each_line) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    each_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

Bytes encode_receipt(std::string_view text, std::string_view qr_url, std::string_view logo_src,
                     std::uint32_t paper_width, const LogoLoader& logo_loader) {
  return encode_receipt(text, qr_url, logo_src, paper_width, logo_loader, ReceiptOptions{});
}

void append_drawer_pulse(Bytes& out, std::uint8_t pin) {
  if (pin != 2 && pin != 5) return;
  const std::uint8_t pulse[] = {0x1B, 'p', static_cast<std::uint8_t>(pin == 5 ? 1 : 0), DRAWER_ON_TIME, DRAWER_OFF_TIME};
  out.insert(out.end(), std::begin(pulse), std::end(pulse));
}

Bytes encode_receipt(std::string_view text, std::string_view qr_url, std::string_view logo_src,
                     std::uint32_t paper_width, const LogoLoader& logo_loader, const ReceiptOptions& options) {
  const bool marked = options.marked_lines;
  // Most texts have no control character to remove: then no copy is made. Without marked lines
  // the line writer finds them as it reads the text, and the text is written again cleaned.
  std::string safe_copy;
  std::string_view safe_text = text;
  if (marked && has_removed_control(text, marked)) safe_text = safe_copy = without_control_characters(text, marked);
  Bytes out;
  // 16 more for the scratch room the text encoders write sixteen bytes at a time into.
  out.reserve(safe_text.size() + qr_url.size() + 64 + 16);
  append(out, RESET);
  append_drawer_pulse(out, options.drawer_pin);
  append(out, CHINESE_MODE);
  append(out, LINE_SPACING_24);
  if (!trim_white_space(logo_src).empty()) {
    if (std::optional<Bytes> logo = build_logo_block(logo_src, paper_width, logo_loader)) append(out, *logo);
  }
  if (marked) {
    for_each_line(safe_text, [&](std::string_view line) { append_marked_line(out, line, paper_width, options); });
  } else {
    const std::size_t lines_start = out.size();
    ByteCursor cursor(out);
    const bool gbk = options.encoding != TextEncoding::gb18030;
    if (!(gbk ? append_plain_lines<true> : append_plain_lines<false>)(cursor, safe_text, paper_width)) {
      cursor.move_to(out.data() + lines_start);
      safe_text = safe_copy = without_control_characters(text, marked);
      (gbk ? append_plain_lines<true> : append_plain_lines<false>)(cursor, safe_text, paper_width);
    }
  }
  if (!qr_url.empty()) append(out, build_qr_block(qr_url));
  switch (options.cut) {
    case PaperCut::partial: append(out, TAIL); break;
    case PaperCut::full:
      append(out, FEED);
      append(out, FULL_CUT);
      break;
    case PaperCut::none: append(out, FEED); break;
  }
  return out;
}

Bytes encode_copy_header(std::string_view label, std::uint8_t drawer_pin) {
  Bytes out;
  append(out, RESET);
  append_drawer_pulse(out, drawer_pin);
  append(out, CHINESE_MODE);
  append_command(out, CENTRE);
  if (!label.empty()) {
    append_gbk(out, "【" + std::string(label) + "】");
    out.push_back('\n');
  }
  append_command(out, LEFT);
  return out;
}
