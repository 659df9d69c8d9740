// The receipt stream: header, logo block, the receipt lines, QR block, feed and cut, in that order.
#include "escpos/encoder.h"

#include <algorithm>
#include <cstddef>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "escpos/gbk.h"
#include "escpos/logo.h"
#include "escpos/qr.h"
#include "base/utf8.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view RESET = "\x1B\x40"sv;                      // ESC @
constexpr std::string_view CHINESE_MODE = "\x1C\x26"sv;               // FS &
constexpr std::string_view LINE_SPACING_24 = "\x1B\x33\x18"sv;        // ESC 3 24
constexpr std::string_view LEFT = "\x1B\x61\x00"sv;                    // ESC a 0
constexpr std::string_view CENTRE = "\x1B\x61\x01"sv;                  // ESC a 1
constexpr std::string_view TAIL = "\n\n\n\n\n\n\n\n\x1D\x56\x42\x10"sv;  // 8 LF, GS V 66 16

// A control character in a page would reach the printer as a command.
// Removes C0 controls other than TAB, LF and the marks U+0001..U+0003, and DEL. Bytes below
// 0x80 are whole characters in any UTF-8 reading, so a byte test is exact.
bool is_removed_control(char ch) {
  const unsigned char b = static_cast<unsigned char>(ch);
  return b == 0x7F || (b < 0x20 && b != '\t' && b != '\n' && (b < 0x01 || b > 0x03));
}

// Whether `text` holds a byte that is_removed_control removes; sixteen bytes at a time where
// SSE2 is there (lines end in LF and carry marks, so a coarser test would stop on most blocks).
// Out of line so that profiles name it.
[[gnu::noinline]] bool has_removed_control(std::string_view text) {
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
    if (_mm_movemask_epi8(removed) != 0) return true;
  }
#endif
  return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), is_removed_control);
}

std::string without_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    if (!is_removed_control(ch)) out.push_back(ch);
  }
  return out;
}

bool is_separator(std::string_view t, std::uint32_t paper_width) {
  return t.size() == paper_width && t.find_first_not_of('-') == std::string_view::npos;
}

bool is_mark(char c) { return c == '\x01' || c == '\x02' || c == '\x03'; }

void append_line(Bytes& out, std::string_view piece, std::uint32_t paper_width) {
  const std::string_view t = trim_white_space(piece);
  if (t.empty()) {
    out.push_back('\n');
  } else if (is_separator(t, paper_width)) {
    append(out, LEFT);
    append(out, t);
    out.push_back('\n');
  } else if (is_mark(piece.front())) {
    const std::string_view content = trim_white_space(piece.substr(1));
    if (content.empty()) return;
    append(out, CENTRE);
    append_gbk(out, content);
    out.push_back('\n');
    append(out, LEFT);
  } else {
    append(out, LEFT);
    append_gbk(out, trim_white_space_end(piece));
    out.push_back('\n');
  }
}

}  // namespace

Bytes encode_receipt(std::string_view text, std::string_view qr_url, std::string_view logo_src,
                     std::uint32_t paper_width, const LogoLoader& logo_loader) {
  // Most texts have no control character to remove: then no copy is made.
  std::string safe_copy;
  std::string_view safe_text = text;
  if (has_removed_control(text)) safe_text = safe_copy = without_control_characters(text);
  Bytes out;
  out.reserve(safe_text.size() + qr_url.size() + 64);
  append(out, RESET);
  append(out, CHINESE_MODE);
  append(out, LINE_SPACING_24);
  if (!trim_white_space(logo_src).empty()) {
    if (std::optional<Bytes> logo = build_logo_block(logo_src, paper_width, logo_loader)) append(out, *logo);
  }
  const std::string_view lines = safe_text;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = lines.find('\n', start);
    append_line(out, lines.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start),
                paper_width);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!qr_url.empty()) append(out, build_qr_block(qr_url));
  append(out, TAIL);
  return out;
}

Bytes encode_copy_header(std::string_view label) {
  Bytes out;
  append(out, RESET);
  append(out, CHINESE_MODE);
  append(out, CENTRE);
  if (!label.empty()) {
    append_gbk(out, "【" + std::string(label) + "】");
    out.push_back('\n');
  }
  append(out, LEFT);
  return out;
}
