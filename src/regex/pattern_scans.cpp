// Scans for the reader's patterns that are no simple shape. Each follows its pattern's
// backtracking order: a greedy [^>]* before an attribute takes the last attribute before the
// tag's first '>', a greedy [^"]* the last word before the closing quote, a lazy .*? the first
// closing tag, \s* the whole White_Space run. Where a candidate start fails for a reason that
// holds for every candidate up to some position (the same first '>' and a smaller region), the
// search goes on from that position, which keeps every scan linear. The rare case whose answer
// hangs on the rest of the text (a tag without a later '>' or closing tag) is left to RE2. The
// randomised tests of regex_replace_test.cpp and the fuzz target compare every scan with RE2.
#include "regex/pattern_scans.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/utf8.h"

namespace {

constexpr std::size_t NPOS = std::string_view::npos;

struct Literals {
  Literal var = literal_of("var", false);
  Literal qr_name = literal_of("_qrUrl", false);
  Literal div = literal_of("<div", true);
  Literal div_close = literal_of("</div>", true);
  Literal logo_class = literal_of("class=\"rp-logo\"", true);
  Literal sep_class = literal_of("class=\"sep\"", true);
  Literal img = literal_of("<img", true);
  Literal src = literal_of("src=\"", true);
  Literal p = literal_of("<p", true);
  Literal p_close = literal_of("</p>", true);
  Literal class_attr = literal_of("class=\"", true);
  Literal style_attr = literal_of("style=\"", true);
  Literal sub_title = literal_of("sub-title", true);
  Literal center = literal_of("center", true);
  Literal text_align = literal_of("text-align:", true);
  Literal scan_code = literal_of("扫码", false);
  Literal http = literal_of("http", false);
};

const Literals& literals() {
  static const Literals l;
  return l;
}

ScanResult found(std::size_t begin, std::size_t end, std::size_t group_begin, std::size_t group_end) {
  return {ScanResult::Found, begin, end, group_begin, group_end};
}
ScanResult none() { return {}; }
ScanResult unsure(std::size_t at) { return {ScanResult::Unsure, at, 0, 0, 0}; }

// Every occurrence of `literal` from `from` in `text` (ascending).
void add_occurrences(std::vector<std::size_t>& at, std::string_view text, std::size_t from, const Literal& literal) {
  for (std::optional<std::size_t> k = find_literal(text, from, literal); k; k = find_literal(text, *k + 1, literal)) {
    at.push_back(*k);
  }
}

std::vector<std::size_t> occurrences(std::string_view text, std::size_t from, const Literal& literal) {
  std::vector<std::size_t> at;
  add_occurrences(at, text, from, literal);
  return at;
}

// The earliest start of a line in [from, to] ((?m)^: the start of the text or after U+000A).
std::optional<std::size_t> first_line_start(std::string_view text, std::size_t from, std::size_t to) {
  if (from == 0 || text[from - 1] == '\n') return from;
  const std::size_t line_feed = text.find('\n', from);
  if (line_feed == NPOS || line_feed >= to) return std::nullopt;
  return line_feed + 1;
}

// Where "\s*$" under (?m) ends from `at`: the last position of the White_Space run from `at`
// that is the end of the text or before a U+000A.
std::optional<std::size_t> last_line_end(std::string_view text, std::size_t at) {
  const std::size_t run_end = end_of_white_space(text, at);
  if (run_end == text.size()) return run_end;
  if (run_end == at) return std::nullopt;
  const std::size_t line_feed = text.rfind('\n', run_end - 1);
  if (line_feed == NPOS || line_feed < at) return std::nullopt;
  return line_feed;
}

// var\s+_qrUrl\s*=\s*["']([^"']+)["']
ScanResult qr_assignment(std::string_view text, std::size_t pos) {
  const Literals& l = literals();
  for (std::optional<std::size_t> v = find_literal(text, pos, l.var); v; v = find_literal(text, *v + 1, l.var)) {
    const std::size_t name = end_of_white_space(text, *v + 3);
    if (name == *v + 3 || !literal_at(text, name, l.qr_name)) continue;
    const std::size_t equals = end_of_white_space(text, name + 6);
    if (equals >= text.size() || text[equals] != '=') continue;
    const std::size_t quote = end_of_white_space(text, equals + 1);
    if (quote >= text.size() || (text[quote] != '"' && text[quote] != '\'')) continue;
    const std::size_t close = text.find_first_of("\"'", quote + 1);
    if (close == NPOS) return none();  // a later assignment would need a quote after this one
    if (close == quote + 1) continue;
    return found(*v, close + 1, quote + 1, close);
  }
  return none();
}

// The value of the last src="..." (not empty, closed) of the <img at `img` that "[^>]+" can
// reach, up to `tag_end` (the first '>' after the name, or the end of the text).
std::optional<std::pair<std::size_t, std::size_t>> image_source(std::string_view text, std::size_t img,
                                                                std::size_t tag_end) {
  const Literals& l = literals();
  const std::vector<std::size_t> at = occurrences(text.substr(0, tag_end), img + 5, l.src);
  for (auto k = at.rbegin(); k != at.rend(); ++k) {
    const std::size_t value = *k + *literal_at(text, *k, l.src);
    const std::size_t close = text.find('"', value);
    if (close != NPOS && close > value) return std::pair{value, close};
  }
  return std::nullopt;
}

// (?is)<div[^>]*class="rp-logo"[^>]*>.*?<img[^>]+src="([^"]+)"
ScanResult logo_image(std::string_view text, std::size_t pos) {
  const Literals& l = literals();
  std::size_t from = pos;
  while (const std::optional<std::size_t> div = find_literal(text, from, l.div)) {
    const std::size_t tag_end = tag_end_from(text, *div + 4);
    if (tag_end == NPOS) return none();
    if (!find_literal(text.substr(0, tag_end), *div + 4, l.logo_class)) {
      from = tag_end;  // a later <div before this '>' has a part of the same attributes
      continue;
    }
    // Which <img is valid does not hang on the div: without one after this '>', no later div has one.
    std::size_t next = tag_end + 1;
    while (const std::optional<std::size_t> img = find_literal(text, next, l.img)) {
      const std::size_t img_end = std::min(text.find('>', *img + 4), text.size());
      if (const auto source = image_source(text, *img, img_end)) {
        return found(*div, source->second + 1, source->first, source->second);
      }
      if (img_end == text.size()) break;
      next = img_end;  // a later <img before this '>' reaches the same src attributes, or fewer
    }
    return none();
  }
  return none();
}

// (?i)<div[^>]*class="sep"[^>]*>\s*</div>
ScanResult separator_div(std::string_view text, std::size_t pos) {
  const Literals& l = literals();
  std::size_t from = pos;
  while (const std::optional<std::size_t> div = find_literal(text, from, l.div)) {
    const std::size_t tag_end = tag_end_from(text, *div + 4);
    if (tag_end == NPOS) return none();
    if (find_literal(text.substr(0, tag_end), *div + 4, l.sep_class)) {
      const std::size_t close = end_of_white_space(text, tag_end + 1);
      if (const std::optional<std::size_t> n = literal_at(text, close, l.div_close)) {
        return found(*div, close + *n, *div, close + *n);
      }
    }
    from = tag_end;  // a later <div before this '>' ends at the same '>' and fails the same way
  }
  return none();
}

// The end of the attribute part that the paragraph patterns accept at `k` (a class=" or
// style=" of the tag), or nullopt.
std::optional<std::size_t> sub_title_attribute(std::string_view text, std::size_t k) {
  const Literals& l = literals();
  if (!literal_at(text, k, l.class_attr)) return std::nullopt;
  const std::size_t value = k + *literal_at(text, k, l.class_attr);
  const std::size_t close = text.find('"', value);
  if (close == NPOS || !find_literal(text.substr(0, close), value, l.sub_title)) return std::nullopt;
  return close + 1;
}

std::optional<std::size_t> centring_attribute(std::string_view text, std::size_t k) {
  const Literals& l = literals();
  if (const std::optional<std::size_t> n = literal_at(text, k, l.class_attr)) {
    const std::size_t close = text.find('"', k + *n);
    if (close == NPOS || !find_literal(text.substr(0, close), k + *n, l.center)) return std::nullopt;
    return close + 1;
  }
  const std::size_t value = k + *literal_at(text, k, l.style_attr);
  const std::size_t close = std::min(text.find('"', value), text.size());
  // [^"]* is greedy: the last text-align: that "\s*center" follows.
  const std::vector<std::size_t> at = occurrences(text.substr(0, close), value, l.text_align);
  for (auto t = at.rbegin(); t != at.rend(); ++t) {
    const std::size_t word = end_of_white_space(text, *t + *literal_at(text, *t, l.text_align));
    if (const std::optional<std::size_t> n = literal_at(text, word, l.center)) return word + *n;
  }
  return std::nullopt;
}

// <p[^>]*ATTRIBUTE[^>]*>(.*?)</p> under (?is), where `attribute` gives the end of an
// ATTRIBUTE that starts at a given occurrence of one of `starts`.
template <typename Attribute>
ScanResult paragraph(std::string_view text, std::size_t pos, std::initializer_list<const Literal*> starts,
                     Attribute attribute) {
  const Literals& l = literals();
  std::size_t from = pos;
  std::vector<std::size_t> at;  // one for every tag: no allocation per tag
  while (const std::optional<std::size_t> p = find_literal(text, from, l.p)) {
    const std::size_t tag_end = tag_end_from(text, *p + 2);
    if (tag_end == NPOS) return none();
    at.clear();
    for (const Literal* start : starts) add_occurrences(at, text.substr(0, tag_end), *p + 2, *start);
    std::sort(at.begin(), at.end());
    for (auto k = at.rbegin(); k != at.rend(); ++k) {  // the first [^>]* is greedy
      const std::optional<std::size_t> end = attribute(text, *k);
      if (!end) continue;
      const std::size_t open_end = tag_end_from(text, *end);
      const std::optional<std::size_t> close = open_end == NPOS ? std::nullopt : find_literal(text, open_end + 1, l.p_close);
      // An earlier attribute of this tag might still reach a '>' and a </p>.
      if (!close) return unsure(*p);
      return found(*p, *close + *literal_at(text, *close, l.p_close), open_end + 1, *close);
    }
    from = tag_end;  // a later <p before this '>' has the same attributes, or fewer
  }
  return none();
}

// (?m)^\s*LITERAL...\s*$: the match around the occurrence `at` of the pattern's first
// literal, whose end `rest` gives (nullopt: none there).
template <typename Rest>
ScanResult line_of(std::string_view text, std::size_t pos, const Literal& literal, Rest rest) {
  for (std::optional<std::size_t> at = find_literal(text, pos, literal); at; at = find_literal(text, *at + 1, literal)) {
    const std::optional<std::size_t> start = first_line_start(text, start_of_white_space_before(text, *at, pos), *at);
    if (!start) continue;
    std::size_t group_begin = 0, group_end = 0;
    const std::optional<std::size_t> after = rest(*at, group_begin, group_end);
    if (!after) continue;
    const std::optional<std::size_t> end = last_line_end(text, *after);
    if (!end) continue;
    if (group_end == 0) return found(*start, *end, *start, *end);
    return found(*start, *end, group_begin, group_end);
  }
  return none();
}

// (?m)^\s*扫码(开票|关注|领券|下单)\s*$
ScanResult caption(std::string_view text, std::size_t pos) {
  const Literals& l = literals();
  return line_of(text, pos, l.scan_code, [&](std::size_t at, std::size_t& group_begin, std::size_t& group_end) {
    const std::size_t word = at + l.scan_code.exact.size();
    for (const std::string_view w : {"开票", "关注", "领券", "下单"}) {
      if (text.substr(word).starts_with(w)) {
        group_begin = word;
        group_end = word + w.size();
        return std::optional<std::size_t>(group_end);
      }
    }
    return std::optional<std::size_t>();
  });
}

// (?m)^\s*https?://\S+\s*$
ScanResult bare_link(std::string_view text, std::size_t pos) {
  return line_of(text, pos, literals().http, [&](std::size_t at, std::size_t&, std::size_t&) {
    std::size_t slashes = at + 4;
    if (slashes < text.size() && text[slashes] == 's') ++slashes;
    if (text.substr(slashes, 3) != "://") return std::optional<std::size_t>();
    std::size_t end = slashes + 3;
    for (std::size_t next = end; end < text.size() && !is_white_space(decode_utf8(text, next)); next = end) end = next;
    if (end == slashes + 3) return std::optional<std::size_t>();
    return std::optional<std::size_t>(end);
  });
}

}  // namespace

std::size_t start_of_white_space_before(std::string_view text, std::size_t at, std::size_t floor) {
  while (at > floor) {
    std::size_t start = at;
    if (!is_white_space(decode_utf8_before(text, start)) || start < floor) break;
    at = start;
  }
  return at;
}

std::size_t end_of_white_space(std::string_view text, std::size_t at) {
  while (true) {
#if defined(__SSE2__)
    // Sixteen bytes at a time up to the first that is no ASCII White_Space (U+0009 to U+000D
    // and U+0020: a byte minus 9 is at most 4, or a space).
    const __m128i nine = _mm_set1_epi8(9), four = _mm_set1_epi8(4), space = _mm_set1_epi8(' ');
    for (; at + 16 <= text.size(); at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      const __m128i t = _mm_sub_epi8(v, nine);
      const __m128i white = _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(_mm_min_epu8(t, four), t));
      const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFF;
      if (other != 0) {
        at += static_cast<std::size_t>(__builtin_ctz(other));
        break;
      }
    }
#endif
    // ASCII bytes decide by themselves (White_Space there is U+0009 to U+000D and U+0020).
    for (; at < text.size() && is_ascii(text[at]); ++at) {
      if (!is_ascii_space(text[at])) return at;
    }
    std::size_t next = at;
    if (at >= text.size() || !is_white_space(decode_utf8(text, next))) return at;
    at = next;
  }
}

ScanResult scan_next(std::string_view text, std::size_t pos, Scan scan) {
  const Literals& l = literals();
  switch (scan) {
    case Scan::QrAssignment: return qr_assignment(text, pos);
    case Scan::LogoImage: return logo_image(text, pos);
    case Scan::SeparatorDiv: return separator_div(text, pos);
    case Scan::SubTitle: return paragraph(text, pos, {&l.class_attr}, sub_title_attribute);
    case Scan::CentredParagraph: return paragraph(text, pos, {&l.class_attr, &l.style_attr}, centring_attribute);
    case Scan::Caption: return caption(text, pos);
    case Scan::BareLink: return bare_link(text, pos);
    case Scan::None: break;
  }
  return none();
}
