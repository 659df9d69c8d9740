// Line splitting of command output into printer names.
#include "printer/windows/output_names.h"

#include "base/ascii.h"
#include "base/utf8.h"

std::string command_output_text(std::string_view output, const ConsoleDecoder& console_to_utf8) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  if (output.starts_with(BOM)) output.remove_prefix(BOM.size());
  if (is_valid_utf8(output)) return std::string(output);
  return console_to_utf8(output);
}

std::vector<std::string> output_to_names(std::string_view output) {
  const std::string text = to_valid_utf8(output);
  std::vector<std::string> names;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

bool is_name_header(std::string_view line) {
  // No character outside ASCII lower-cases to n, a, m or e, so the full Unicode lower-case
  // comparison reduces to an ASCII case-insensitive one.
  return ascii_iequals(line, "name");
}
