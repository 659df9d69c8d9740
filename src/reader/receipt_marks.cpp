// The pass of the style and barcode classes: it runs between the entity decoding and the
// separators, so that every later pass of the pipeline sees the marks as plain characters.
#include "reader/receipt_marks.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/hex.h"
#include "regex/regex_replace.h"

namespace {

constexpr std::string_view BARCODE_MARK = "\x05";

struct Classes {
  std::uint8_t style = 0;
  bool barcode = false;
  bool any() const { return style != 0 || barcode; }
};

// The value of attribute `name` in an opening tag, quoted with " or '.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  const std::string lower = ascii_lower(tag);
  for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    const bool starts_name = at > 0 && (lower[at - 1] == ' ' || lower[at - 1] == '\t' || lower[at - 1] == '\n' ||
                                        lower[at - 1] == '\r');
    std::size_t p = at + name.size();
    if (!starts_name || p + 1 >= lower.size() || lower[p] != '=') continue;
    const char quote = lower[p + 1];
    if (quote != '"' && quote != '\'') continue;
    const std::size_t close = lower.find(quote, p + 2);
    if (close == std::string::npos) return std::nullopt;
    return tag.substr(p + 2, close - p - 2);
  }
  return std::nullopt;
}

Classes classes_of(std::string_view tag) {
  Classes found;
  const std::optional<std::string_view> value = attribute(tag, "class");
  if (!value) return found;
  std::string_view rest = *value;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::string_view name = rest.substr(0, rest.find_first_of(" \t\r\n"));
    rest.remove_prefix(name.size());
    if (name == "rp-bold") found.style |= STYLE_BOLD_BIT;
    if (name == "rp-large") found.style |= STYLE_WIDE_BIT | STYLE_TALL_BIT;
    if (name == "rp-wide") found.style |= STYLE_WIDE_BIT;
    if (name == "rp-tall") found.style |= STYLE_TALL_BIT;
    if (name == "rp-barcode") found.barcode = true;
  }
  return found;
}

const Pattern& opening_tag() {
  static const Pattern p = compile_pattern(R"re((?i)<(p|div|h[1-6]|tr)(?:\s[^>]*)?>)re");
  return p;
}
const Pattern& block_tag() {
  static const Pattern p = compile_pattern(R"re((?i)</?(p|div|br|table|tbody|thead|tfoot)[^>]*/?>)re");
  return p;
}

struct Element {
  std::size_t start, open_end;  // the opening tag
  std::string name;             // lower case
  Classes classes;
};

// Whether one of the class names occurs at all: most pages have none (or only rp-logo), and
// then no pattern runs.
// Where "rp-" is from `from` on: a search of the literal layer, since a page has an 'r' in
// every row and string_view::find restarts at each of them.
std::optional<std::size_t> find_class_prefix(std::string_view text, std::size_t from) {
  static const Literal prefix = literal_of("rp-", false);
  return find_literal(text, from, prefix);
}

bool names_a_class(std::string_view body) {
  for (std::optional<std::size_t> at = find_class_prefix(body, 0); at; at = find_class_prefix(body, *at + 3)) {
    const std::string_view rest = body.substr(*at + 3);
    for (std::string_view name : {"bold", "large", "wide", "tall", "barcode"})
      if (rest.starts_with(name)) return true;
  }
  return false;
}

std::vector<Element> marked_elements(const std::string& body) {
  std::vector<Element> found;
  if (!names_a_class(body)) return found;
  for_each_match(body, opening_tag(), [&](std::string_view whole, std::string_view name) {
    const Classes classes = classes_of(whole);
    if (!classes.any()) return;
    const std::size_t start = static_cast<std::size_t>(whole.data() - body.data());
    found.push_back(Element{start, start + whole.size(), ascii_lower(name), classes});
  });
  return found;
}

// Where the element's content ends: its first closing tag of the same name, or the body's end.
std::size_t content_end(const std::string& body, const Element& e) {
  const std::string lower_close = "</" + e.name;
  for (std::size_t at = body.find("</", e.open_end); at != std::string::npos; at = body.find("</", at + 2)) {
    if (ascii_lower(std::string_view(body).substr(at, lower_close.size())) == lower_close) return at;
  }
  return body.size();
}

std::string barcode_content(std::string_view inner) {
  const std::string text = strip_tags(inner);
  std::string content;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    if (space && !content.empty()) content += ' ';
    space = false;
    content += c;
  }
  return content;
}

std::string ascii_word(std::optional<std::string_view> value, std::string_view fallback) {
  if (!value) return std::string(fallback);
  std::string word;
  for (const char c : ascii_lower(*value))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
  return word.empty() ? std::string(fallback) : word;
}

void append_barcode_line(std::string& out, std::string_view tag, std::string_view inner) {
  const std::optional<std::string_view> height_text = attribute(tag, "data-height");
  const std::uint32_t height =
      std::clamp<std::uint32_t>(height_text ? parse_decimal<std::uint32_t>(*height_text).value_or(80) : 80, 24, 255);
  out += '\n';
  out += BARCODE_MARK;
  out += ascii_word(attribute(tag, "data-type"), "code128") + "," + std::to_string(height) + "," +
         ascii_word(attribute(tag, "data-hri"), "below") + ",";
  for (const char c : barcode_content(inner)) append_hex_byte(out, static_cast<std::uint8_t>(c));
  out += '\n';
}

// The styled element's content with the mark after each block tag in it.
void append_styled_content(std::string& out, std::string_view inner, std::uint8_t style) {
  std::size_t copied = 0;
  for_each_match(inner, block_tag(), [&](std::string_view whole, std::string_view) {
    const std::size_t end = static_cast<std::size_t>(whole.data() - inner.data()) + whole.size();
    out.append(inner.substr(copied, end - copied));
    append_style_mark(out, style);
    copied = end;
  });
  out.append(inner.substr(copied));
}

// A table cell becomes part of its row's line, where a mark would not start the line: an
// element inside an open td is not marked (the row's own class styles the line).
bool inside_cell(const std::string& lower, std::size_t at) {
  const std::size_t open = lower.rfind("<td", at);
  if (open == std::string::npos) return false;
  const std::size_t close = lower.rfind("</td", at);
  return close == std::string::npos || close < open;
}

}  // namespace

void append_style_mark(std::string& out, std::uint8_t style) {
  out += '\x04';
  out += static_cast<char>('@' + style);
}

bool rows_may_be_styled(std::string_view text) { return find_class_prefix(text, 0).has_value(); }

std::uint8_t row_style(std::string_view row) {
  if (!find_class_prefix(row, 0)) return 0;
  return classes_of(row.substr(0, row.find('>'))).style;
}

bool mark_styled_elements(std::string& body) {
  std::vector<Element> elements = marked_elements(body);
  if (elements.empty()) return false;
  if (body.find_first_of("\x04\x05") != std::string::npos) {
    std::erase_if(body, [](char c) { return c == '\x04' || c == '\x05'; });
    elements = marked_elements(body);
  }
  std::string out;
  out.reserve(body.size() + 16 * elements.size());
  const std::string lower = ascii_lower(body);
  std::size_t copied = 0;
  for (const Element& e : elements) {
    // Rows are styled by the row pass; an element inside one already rewritten is left alone.
    if (e.name == "tr" || e.start < copied || inside_cell(lower, e.start)) continue;
    const std::size_t end = content_end(body, e);
    if (e.classes.barcode && end == body.size()) continue;  // an unclosed barcode stays text
    const std::string_view tag = std::string_view(body).substr(e.start, e.open_end - e.start);
    const std::string_view inner = std::string_view(body).substr(e.open_end, end - e.open_end);
    out.append(body, copied, e.start - copied);
    if (e.classes.barcode) {
      const std::size_t close = body.find('>', end);
      append_barcode_line(out, tag, inner);
      copied = close == std::string::npos ? body.size() : close + 1;
    } else {
      out.append(tag);
      append_style_mark(out, e.classes.style);
      append_styled_content(out, inner, e.classes.style);
      copied = end;
    }
  }
  out.append(body, copied);
  body = std::move(out);
  return true;
}
