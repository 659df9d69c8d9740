// The fixed pipeline of replacements that reads a receipt page, step by step in its order.
#include "reader/receipt_html.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "reader/regex_replace.h"
#include "base/utf8.h"

namespace {

constexpr std::string_view TITLE_MARK = "\x01";
constexpr std::string_view SUB_TITLE_MARK = "\x03";

// One pass of step 4 into `out`; false when nothing was replaced. Only the "&" that "&amp;"
// leaves can meet a later pattern ("&lt;", "&gt;", "&yen;", "&#165;" with the text after
// it), and each "&" starts at most one of them; no other replacement makes or breaks a match
// of a later one. So each place is decided once, looking at most one step ahead.
bool decode_entities_into(std::string_view text, std::string& out) {
  constexpr std::string_view YEN_FULL = "\uFFE5";
  const auto later = [&](std::size_t at) -> std::pair<std::string_view, std::size_t> {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("lt;")) return {"<", 3};
    if (rest.starts_with("gt;")) return {">", 3};
    if (rest.starts_with("yen;")) return {YEN_FULL, 4};
    if (rest.starts_with("#165;")) return {YEN_FULL, 5};
    return {{}, 0};
  };
  bool any = false;
  std::size_t copied = 0;
  std::size_t amp = text.find('&');
  std::size_t yen = text.find("\u00A5");
  while (amp != std::string_view::npos || yen != std::string_view::npos) {
    const std::size_t at = std::min(amp, yen);
    std::string_view replacement;
    std::size_t length = 0;
    if (at == yen) {
      replacement = YEN_FULL;
      length = 2;
    } else if (text.substr(at).starts_with("&nbsp;")) {
      replacement = " ";
      length = 6;
    } else if (text.substr(at).starts_with("&amp;")) {
      const auto [next, taken] = later(at + 5);
      replacement = taken > 0 ? next : std::string_view("&");
      length = 5 + taken;
    } else {
      const auto [next, taken] = later(at + 1);
      replacement = next;
      length = taken > 0 ? 1 + taken : 0;
    }
    if (length > 0) {
      if (!any) {
        out.clear();
        out.reserve(text.size());
        any = true;
      }
      out.append(text.substr(copied, at - copied)).append(replacement);
      copied = at + length;
    }
    const std::size_t next_from = length > 0 ? at + length : at + 1;
    if (amp != std::string_view::npos && amp < next_from) amp = text.find('&', next_from);
    if (yen != std::string_view::npos && yen < next_from) yen = text.find("\u00A5", next_from);
  }
  if (any) out.append(text.substr(copied));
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

// Step 7: appends the line of one table row, from the whole row match and its inner text.
void append_row_line(std::string& out, std::string_view row, std::string_view inner, std::uint32_t paper_width) {
  static const Pattern cell = compile_pattern(R"re((?is)<td[^>]*>(.*?)</td>)re");
  std::size_t count = 0;
  std::string owned[2];
  std::string_view first, second;
  std::string joined;  // three cells or more
  for_each_match(inner, cell, [&](std::string_view, std::string_view group1) {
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

// Step 17's pattern depends on the width; each thread keeps the last one it built.
const Pattern& separator_run_pattern(std::uint32_t paper_width, std::string_view separator) {
  thread_local std::uint32_t cached_width = 0;
  thread_local Pattern cached;
  if (!cached.re || cached_width != paper_width) {
    cached = compile_pattern("(?:" + re2::RE2::QuoteMeta(re2::StringPiece(separator.data(), separator.size())) +
                             "\\n){2,}");
    cached_width = paper_width;
  }
  return cached;
}

// Every pattern of the reader, in its Perl-style text (compile_pattern translates them
// for RE2), compiled once for the process.
struct ReaderPatterns {
  Pattern qr = compile_pattern(R"re(var\s+_qrUrl\s*=\s*["']([^"']+)["'])re");
  Pattern logo = compile_pattern(R"re((?is)<div[^>]*class="rp-logo"[^>]*>.*?<img[^>]+src="([^"]+)")re");
  Pattern removed[6] = {
      compile_pattern(R"re((?is)<head\b[^>]*>.*?</head>)re"),
      compile_pattern(R"re((?is)<button[^>]*>.*?</button>)re"),
      compile_pattern(R"re((?i)<img[^>]*/?>)re"),
      compile_pattern(R"re((?i)<input[^>]*/?>)re"),
      compile_pattern(R"re((?is)<style[^>]*>.*?</style>)re"),
      compile_pattern(R"re((?is)<script[^>]*>.*?</script>)re"),
  };
  Pattern row_end = compile_pattern(R"re((?i)</tr>\s*)re");
  Pattern separator_div = compile_pattern(R"re((?i)<div[^>]*class="sep"[^>]*>\s*</div>)re");
  Pattern rule = compile_pattern(R"re((?i)<hr[^>]*/?>)re");
  Pattern row = compile_pattern(R"re((?is)<tr[^>]*>(.*?)</tr>)re");
  Pattern heading = compile_pattern(R"re((?is)<h[1-6][^>]*>(.*?)</h[1-6]>)re");
  Pattern sub_title = compile_pattern(R"re((?is)<p[^>]*class="[^"]*sub-title[^"]*"[^>]*>(.*?)</p>)re");
  Pattern centred = compile_pattern(
      R"re((?is)<p[^>]*(?:class="[^"]*center[^"]*"|style="[^"]*text-align:\s*center)[^>]*>(.*?)</p>)re");
  Pattern block = compile_pattern(R"re((?i)</?(p|div|br|table|tbody|thead|tfoot)[^>]*/?>)re");
  Pattern caption = compile_pattern(R"re((?m)^\s*扫码(开票|关注|领券|下单)\s*$)re");
  Pattern bare_link = compile_pattern(R"re((?m)^\s*https?://\S+\s*$)re");
  Pattern line_feeds = compile_pattern(R"re(\n{2,})re");
};

const ReaderPatterns& reader_patterns() {
  static const ReaderPatterns patterns;
  return patterns;
}

}  // namespace

std::optional<ParsedReceipt> parse_receipt_html_within(std::string_view page, std::uint32_t paper_width,
                                                       std::size_t max_text_bytes) {
  const ReaderPatterns& p = reader_patterns();
  // The reader works on UTF-8 text; ill-formed bytes are read as U+FFFD, as everywhere else.
  std::string repaired;
  const std::string_view html = is_valid_utf8(page) ? page : (repaired = to_valid_utf8(page));

  ParsedReceipt receipt;
  receipt.qr_url = std::string(first_group(html, p.qr).value_or(""));        // step 1
  receipt.logo_src = std::string(first_group(html, p.logo).value_or(""));    // step 2

  std::string body(html);
  std::string scratch;  // the passes take turns with these two buffers
  for (const Pattern& step : p.removed) replace_in_place(body, step, "", &scratch);  // step 3
  if (decode_entities_into(body, scratch)) body.swap(scratch);             // step 4
  replace_in_place(body, p.row_end, "</tr>\n", &scratch);                    // step 5

  // Step 6. The separator is built only when needed: the width comes unbounded from the caller.
  // Steps 6 and 7 are the only ones that can make the text grow; past the budget they
  // stop adding and the page is given up.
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
  replace_in_place_appending(body, p.separator_div, separator_text, &scratch);
  replace_in_place_appending(body, p.rule, separator_text, &scratch);

  // Steps 7 to 10.
  replace_in_place_appending(body, p.row, [&](std::string& out, std::string_view whole, std::string_view inner) {
    if (within_budget(out)) append_row_line(out, whole, inner, paper_width);
  }, &scratch);
  if (over_budget || body.size() > max_text_bytes) return std::nullopt;
  const auto title = [](std::string& out, std::string_view, std::string_view inner) {
    append_marked(out, TITLE_MARK, inner);
  };
  const auto sub_title_line = [](std::string& out, std::string_view, std::string_view inner) {
    append_marked(out, SUB_TITLE_MARK, inner);
  };
  replace_in_place_appending(body, p.heading, title, &scratch);
  replace_in_place_appending(body, p.sub_title, sub_title_line, &scratch);
  replace_in_place_appending(body, p.centred, title, &scratch);
  replace_in_place(body, p.block, "\n", &scratch);        // step 11
  strip_tags_in_place(body, &scratch);                  // step 12
  replace_in_place(body, p.caption, "", &scratch);        // step 13
  replace_in_place(body, p.bare_link, "", &scratch);      // step 14
  std::erase(body, '\r');                               // step 15
  replace_in_place(body, p.line_feeds, "\n", &scratch);   // step 16

  // Step 17. Two separator lines need at least 2 * (width + 1) characters; below that the pattern
  // cannot match, so a huge width never has to be built into a pattern.
  if (body.size() / 2 >= static_cast<std::uint64_t>(paper_width) + 1) {
    separator.assign(paper_width, '-');
    replace_in_place(body, separator_run_pattern(paper_width, separator), separator + "\n", &scratch);
  }

  receipt.text = std::string(trim_white_space(body));  // step 18
  return receipt;
}

ParsedReceipt parse_receipt_html(std::string_view page, std::uint32_t paper_width) {
  return *parse_receipt_html_within(page, paper_width, SIZE_MAX);
}

std::string decode_receipt_entities(std::string_view text) {
  std::string out;
  return decode_entities_into(text, out) ? out : std::string(text);
}
