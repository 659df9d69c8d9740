// The fixed pipeline of replacements that reads a receipt page, pass by pass in its order. Its
// own speed-ups are the entity decoding in one pass, a cell's text without strip_tags when it
// has no tag, the first removal read from the page itself and the leading White_Space left
// behind by the line-feed pass; the reader test and the fuzz target check the one-pass decoding
// against the seven replacements run one by one, and the whole page with and without the
// acceleration layer.
#include "reader/receipt_html.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "reader/receipt_marks.h"
#include "regex/regex_replace.h"
#include "base/utf8.h"

namespace {

constexpr std::string_view TITLE_MARK = "\x01";
constexpr std::string_view SUB_TITLE_MARK = "\x03";

constexpr std::string_view YEN_FULL = "\uFFE5";

bool has_at(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() && std::memcmp(text.data() + at, word.data(), word.size()) == 0;
}

// What replaces the bytes from `at` and how many it takes ({.., 0}: nothing there), for an
// '&' at `at`. Only the "&" that "&amp;" leaves can meet a later pattern ("&lt;", "&gt;",
// "&yen;", "&#165;" with the text after it), and each "&" starts at most one of them; no other
// replacement makes or breaks a match of a later one. So each place is decided once, looking
// at most one replacement ahead.
std::pair<std::string_view, std::size_t> entity_at(std::string_view text, std::size_t at) {
  using Found = std::pair<std::string_view, std::size_t>;
  const auto later = [&](std::size_t from) -> Found {
    const auto found = [&](std::string_view name, std::string_view value) {
      return has_at(text, from, name) ? Found{value, name.size()} : Found{};
    };
    if (from >= text.size()) return {};
    switch (text[from]) {  // each entity by its first letter
      case 'l': return found("lt;", "<");
      case 'g': return found("gt;", ">");
      case 'y': return found("yen;", YEN_FULL);
      case '#': return found("#165;", YEN_FULL);
      default: return {};
    }
  };
  if (has_at(text, at, "&nbsp;")) return {" ", 6};
  if (has_at(text, at, "&amp;")) {
    const auto [next, taken] = later(at + 5);
    return taken > 0 ? Found{next, 5 + taken} : Found{"&", 5};
  }
  const auto [next, taken] = later(at + 1);
  return {next, taken > 0 ? 1 + taken : 0};
}

// The seven entity replacements in one pass into `out`; false when nothing was replaced. Each
// U+00A5 grows by a byte and every entity shrinks, so the text is written straight into `out`,
// sized for the U+00A5s, rather than appended piece by piece.
bool decode_entities_into(std::string_view text, std::string& out) {
  std::size_t amp = text.find('&');
  std::size_t yen = text.find("\u00A5");
  if (amp == std::string_view::npos && yen == std::string_view::npos) return false;
  std::size_t growth = 0;
  for (std::size_t at = yen; at != std::string_view::npos; at = text.find("\u00A5", at + 2)) ++growth;
  bool any = false;
  out.clear();  // nothing of it to keep when the buffer grows
  out.resize_and_overwrite(text.size() + growth, [&](char* const start, std::size_t) {
    char* w = start;
    std::size_t copied = 0;
    while (amp != std::string_view::npos || yen != std::string_view::npos) {
      const std::size_t at = std::min(amp, yen);
      const auto [replacement, length] = at == yen ? std::pair{YEN_FULL, std::size_t{2}} : entity_at(text, at);
      if (length > 0) {
        std::memcpy(w, text.data() + copied, at - copied);
        w += at - copied;
        for (const char c : replacement) *w++ = c;  // three bytes at most
        copied = at + length;
        any = true;
      }
      const std::size_t next_from = length > 0 ? at + length : at + 1;
      if (amp != std::string_view::npos && amp < next_from) amp = text.find('&', next_from);
      if (yen != std::string_view::npos && yen < next_from) yen = text.find("\u00A5", next_from);
    }
    std::memcpy(w, text.data() + copied, text.size() - copied);
    w += text.size() - copied;
    return static_cast<std::size_t>(w - start);
  });
  return any;
}

// A cell's text: `strip_tags` of its inner text, trimmed; a view into `inner` when it holds
// no tag, else into `owned`.
std::string_view cell_text(std::string_view inner, std::string& owned) {
  if (inner.find('<') == std::string_view::npos) return trim_white_space(inner);
  owned = strip_tags(inner);
  return trim_white_space(owned);
}

void append_marked(std::string& out, std::string_view mark, std::string_view inner) {
  std::string owned;
  out += mark;
  out += cell_text(inner, owned);
}

// Appends the line of one table row, from the whole row match and its inner text.
void append_row_line(std::string& out, const Pattern& cell, std::string_view row, std::string_view inner,
                     std::uint32_t paper_width, bool may_be_styled) {
  // A styled row starts with its mark; in double width it holds half the columns.
  if (const std::uint8_t style = may_be_styled ? row_style(row) : 0; style != 0) {
    append_style_mark(out, style);
    if (style & STYLE_WIDE_BIT) paper_width /= 2;
  }
  std::size_t count = 0;
  std::string owned[2];
  std::string_view first, second;
  std::string joined;  // three cells or more
  for_each_match_inline(inner, cell, [&](std::string_view, std::string_view group1) {
    if (count < 2) {
      (count == 0 ? first : second) = cell_text(group1, owned[count]);
    } else {
      if (count == 2) joined.append(first).append(" ").append(second);
      std::string scratch;
      joined.append(" ").append(cell_text(group1, scratch));
    }
    ++count;
  });
  switch (count) {
    case 0:
      return;
    case 1:
      if (first.empty()) return;
      if (row.find("center") != std::string_view::npos || row.find("text-align") != std::string_view::npos) {
        out += TITLE_MARK;
      }
      out += first;
      return;
    case 2: {
      if (first.empty() && second.empty()) return;
      const std::uint64_t used = display_width(first) + display_width(second);
      const std::uint64_t gap = paper_width > used ? paper_width - used : 1;
      out.append(first).append(gap, ' ').append(second);
      return;
    }
    default:
      out += joined;
  }
}

// The separator-run pattern depends on the width; each thread keeps the last one it built.
const Pattern& separator_run_pattern(std::uint32_t paper_width, std::string_view separator, Matching matching) {
  thread_local std::uint32_t cached_width = 0;
  thread_local Matching cached_matching = Matching::Accelerated;
  thread_local Pattern cached;
  if (!cached.engine_state || cached_width != paper_width || cached_matching != matching) {
    cached = compile_pattern(
        "(?:" + re2::RE2::QuoteMeta(re2::StringPiece(separator.data(), separator.size())) + "\\n){2,}", matching);
    cached_width = paper_width;
    cached_matching = matching;
  }
  return cached;
}

// Every pattern of the reader, in its Perl-style text (compile_pattern translates them
// for RE2), compiled once for the process for each way of matching.
struct ReaderPatterns {
  explicit ReaderPatterns(Matching m) : matching(m) {}
  Matching matching;
  Pattern qr = compile_pattern(R"re(var\s+_qrUrl\s*=\s*["']([^"']+)["'])re", matching);
  Pattern logo = compile_pattern(R"re((?is)<div[^>]*class="rp-logo"[^>]*>.*?<img[^>]+src="([^"]+)")re", matching);
  Pattern removed[6] = {
      compile_pattern(R"re((?is)<head\b[^>]*>.*?</head>)re", matching),
      compile_pattern(R"re((?is)<button[^>]*>.*?</button>)re", matching),
      compile_pattern(R"re((?i)<img[^>]*/?>)re", matching),
      compile_pattern(R"re((?i)<input[^>]*/?>)re", matching),
      compile_pattern(R"re((?is)<style[^>]*>.*?</style>)re", matching),
      compile_pattern(R"re((?is)<script[^>]*>.*?</script>)re", matching),
  };
  Pattern row_end = compile_pattern(R"re((?i)</tr>\s*)re", matching);
  Pattern separator_div = compile_pattern(R"re((?i)<div[^>]*class="sep"[^>]*>\s*</div>)re", matching);
  Pattern rule = compile_pattern(R"re((?i)<hr[^>]*/?>)re", matching);
  Pattern row = compile_pattern(R"re((?is)<tr[^>]*>(.*?)</tr>)re", matching);
  Pattern cell = compile_pattern(R"re((?is)<td[^>]*>(.*?)</td>)re", matching);
  Pattern heading = compile_pattern(R"re((?is)<h[1-6][^>]*>(.*?)</h[1-6]>)re", matching);
  Pattern sub_title = compile_pattern(R"re((?is)<p[^>]*class="[^"]*sub-title[^"]*"[^>]*>(.*?)</p>)re", matching);
  Pattern centred = compile_pattern(
      R"re((?is)<p[^>]*(?:class="[^"]*center[^"]*"|style="[^"]*text-align:\s*center)[^>]*>(.*?)</p>)re", matching);
  Pattern block = compile_pattern(R"re((?i)</?(p|div|br|table|tbody|thead|tfoot)[^>]*/?>)re", matching);
  Pattern caption = compile_pattern(R"re((?m)^\s*扫码(开票|关注|领券|下单)\s*$)re", matching);
  Pattern bare_link = compile_pattern(R"re((?m)^\s*https?://\S+\s*$)re", matching);
  Pattern line_feeds = compile_pattern(R"re(\n{2,})re", matching);
};

const ReaderPatterns& reader_patterns(Matching matching) {
  if (matching == Matching::Re2Only) {
    static const ReaderPatterns plain(Matching::Re2Only);
    return plain;
  }
  static const ReaderPatterns accelerated(Matching::Accelerated);
  return accelerated;
}

// The body being rewritten, pass after pass; the passes take turns with two buffers.
struct Body {
  std::string text;
  std::string scratch;
  void replace(const Pattern& p, std::string_view replacement) { replace_in_place(text, p, replacement, &scratch); }
  void replace_appending(const Pattern& p, MatchAppender f) { replace_in_place_appending(text, p, f, &scratch); }
};

// Removes the elements that print nothing (but the first, which parse_receipt_html_within
// takes from the page), decodes the entities and puts each row end on a line
// of its own.
void remove_elements_and_entities(Body& body, const ReaderPatterns& p) {
  for (const Pattern& element : std::span(p.removed).subspan(1)) body.replace(element, "");
  if (decode_entities_into(body.text, body.scratch)) body.text.swap(body.scratch);
  body.replace(p.row_end, "</tr>\n");
}

// Table rows become their lines while `within_budget` of the text built so far holds. Out of
// line, as mark_paragraphs, so that profiles name the stage (bench/instructions.py).
[[gnu::noinline]] void replace_rows(Body& body, const ReaderPatterns& p, std::uint32_t paper_width,
                                    FunctionRef<bool(const std::string&)> within_budget) {
  const bool may_be_styled = rows_may_be_styled(body.text);
  body.replace_appending(p.row, [&](std::string& out, std::string_view whole, std::string_view inner) {
    if (within_budget(out)) append_row_line(out, p.cell, whole, inner, paper_width, may_be_styled);
  });
}

// Separators and table rows, the only passes that can make the text grow: false once it
// passes `max_text_bytes`. The separator is built only when needed, since the width comes
// unbounded from the caller.
bool replace_separators_and_rows(Body& body, const ReaderPatterns& p, std::uint32_t paper_width,
                                 std::size_t max_text_bytes) {
  bool over_budget = false;
  const auto within_budget = [&](const std::string& out) {
    over_budget = over_budget || out.size() > max_text_bytes;
    return !over_budget;
  };
  std::string separator;
  const auto separator_text = [&](std::string& out, std::string_view, std::string_view) {
    if (!within_budget(out)) return;
    if (separator.size() != paper_width) separator.assign(paper_width, '-');
    out += separator;
  };
  body.replace_appending(p.separator_div, separator_text);
  body.replace_appending(p.rule, separator_text);
  replace_rows(body, p, paper_width, within_budget);
  return !over_budget && body.text.size() <= max_text_bytes;
}

constexpr auto append_title = [](std::string& out, std::string_view, std::string_view inner) {
  append_marked(out, TITLE_MARK, inner);
};

// Sub-titles, then centred paragraphs, become marked lines.
[[gnu::noinline]] void mark_paragraphs(Body& body, const ReaderPatterns& p) {
  const auto sub_title_line = [](std::string& out, std::string_view, std::string_view inner) {
    append_marked(out, SUB_TITLE_MARK, inner);
  };
  body.replace_appending(p.sub_title, sub_title_line);
  body.replace_appending(p.centred, append_title);
}

// Headings, sub-titles and centred paragraphs become marked lines.
void mark_titles(Body& body, const ReaderPatterns& p) {
  body.replace_appending(p.heading, append_title);
  mark_paragraphs(body, p);
}

// Line breaks for block tags, the remaining tags, QR captions, bare links, CRs, runs of line
// feeds and then runs of separator lines.
void finish_lines(Body& body, const ReaderPatterns& p, std::uint32_t paper_width) {
  body.replace(p.block, "\n");
  strip_tags_in_place(body.text, &body.scratch);
  body.replace(p.caption, "");
  body.replace(p.bare_link, "");
  if (body.text.find('\r') != std::string::npos) std::erase(body.text, '\r');  // most pages have none: a memchr
  // The text's leading White_Space, which the end trims, goes here: neither this pass nor the
  // separator runs make or take White_Space at the start, and reading past it is cheaper than
  // moving the whole text at the end.
  const std::size_t lead = body.text.size() - trim_white_space_start(body.text).size();
  if (replace_into(std::string_view(body.text).substr(lead), p.line_feeds, "\n", body.scratch)) {
    body.text.swap(body.scratch);
  } else {
    body.text.erase(0, lead);
  }
  // Two separator lines need at least 2 * (width + 1) characters; below that the pattern cannot
  // match, so a huge width never has to be built into a pattern.
  if (body.text.size() / 2 >= static_cast<std::uint64_t>(paper_width) + 1) {
    const std::string separator(paper_width, '-');
    body.replace(separator_run_pattern(paper_width, separator, p.matching), separator + "\n");
  }
}

}  // namespace

std::optional<ParsedReceipt> parse_receipt_html_within(std::string_view page, std::uint32_t paper_width,
                                                       std::size_t max_text_bytes, Matching matching) {
  const ReaderPatterns& p = reader_patterns(matching);
  // The reader works on UTF-8 text; ill-formed bytes are read as U+FFFD, as everywhere else.
  std::string repaired;
  const std::string_view html = is_valid_utf8(page) ? page : (repaired = to_valid_utf8(page));

  ParsedReceipt receipt;
  // The QR content and the logo come from the page as it was sent, before any rewriting.
  receipt.qr_url = std::string(first_group(html, p.qr).value_or(""));
  receipt.logo_src = std::string(first_group(html, p.logo).value_or(""));
  Body body;
  // The first removal reads the page itself, so a page with a head is not copied first.
  if (!replace_into(html, p.removed[0], "", body.text)) body.text.assign(html);
  remove_elements_and_entities(body, p);
  receipt.marked_lines = mark_styled_elements(body.text);
  if (!replace_separators_and_rows(body, p, paper_width, max_text_bytes)) return std::nullopt;
  mark_titles(body, p);
  finish_lines(body, p, paper_width);
  // finish_lines left no White_Space at the start; the end's goes here.
  body.text.resize(trim_white_space_end(body.text).size());
  receipt.text = std::move(body.text);
  return receipt;
}

ParsedReceipt parse_receipt_html(std::string_view page, std::uint32_t paper_width, Matching matching) {
  return *parse_receipt_html_within(page, paper_width, SIZE_MAX, matching);
}

std::string decode_receipt_entities(std::string_view text) {
  std::string out;
  return decode_entities_into(text, out) ? out : std::string(text);
}
