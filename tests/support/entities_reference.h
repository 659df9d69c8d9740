// The entity step spelled out as seven plain replacements, one after the other: the
// reference the reader's single pass is checked against (tests and the fuzz target).
#pragma once

#include <string>
#include <string_view>
#include <utility>

inline std::string replaced_all(const std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied).append(to);
    copied = at + from.size();
  }
  return out.append(text, copied, std::string::npos);
}

inline std::string entities_one_by_one(std::string text) {
  const std::pair<std::string_view, std::string_view> steps[] = {
      {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&yen;", "\uFFE5"}, {"&#165;", "\uFFE5"},
      {"\u00A5", "\uFFE5"}};
  for (const auto& [from, to] : steps) text = replaced_all(text, from, to);
  return text;
}
