// Reading and writing the sites file: the three keys checked, the rest and the opening
// comments carried over when the file is written again.
#include "config/sites.h"

#include <sstream>
#include <system_error>

// Moves the site lists between the sites file and memory while keeping what else the file held.
// parse_sites_text checks the known keys and stores the opening comments and the remaining keys as
// text in SitesFile; sites_text joins the pieces again in a fixed order. load_sites turns a failed
// read or parse into defaults with a flag, while save_sites returns its failures. To keep the
// extras, change and save the SitesFile that was loaded: a fresh one has none.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "base/log.h"
#include "base/os_error_text.h"
#include "base/utf8.h"
#include "config/config.h"
#include "config/toml_text.h"
#include "platform/file.h"

namespace {

// Far above any real list of sites.
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

// A missing key is an empty list, but one entry of another type fails the whole list. Strings are
// taken as written, neither normalised nor checked for duplicates.
Result<std::vector<std::string>> read_list(const toml::table& table, std::string_view key) {
  std::vector<std::string> list;
  const toml::node* node = table.get(key);
  if (node == nullptr) return list;
  const toml::array* array = node->as_array();
  if (array == nullptr) return fail("`" + std::string(key) + "`: expected an array of strings");
  for (const toml::node& entry : *array) {
    const auto* text = entry.as_string();
    if (text == nullptr) return fail("`" + std::string(key) + "`: every entry must be a string");
    list.push_back(text->get());
  }
  return list;
}

// The words match exactly, so "Any" is an error. A value that is not a string leaves `text` null
// and reaches the same message.
Result<PrintPolicy> read_policy(const toml::table& table) {
  const toml::node* node = table.get("print");
  if (node == nullptr) return PrintPolicy::any;
  const auto* text = node->as_string();
  if (text != nullptr && text->get() == "any") return PrintPolicy::any;
  if (text != nullptr && text->get() == "allowed") return PrintPolicy::allowed;
  return fail("`print`: expected \"any\" or \"allowed\"");
}

// The comment and blank lines that open the file.
std::string leading_comments(std::string_view text) {
  std::size_t end = 0;
  // `end` moves by whole lines, so it stops at the start of the first line with a key. For "#
  // a\n\nallow = []\n" it ends at 5, after the comment and the blank line.
  while (end < text.size()) {
    std::size_t line_end = text.find('\n', end);
    std::size_t next = line_end == std::string_view::npos ? text.size() : line_end + 1;
    std::string_view line = text.substr(end, next - end);
    std::size_t first = line.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && line[first] != '#') break;
    end = next;
  }
  std::string preamble(text.substr(0, end));
  // A file that is just "# x" without a newline would otherwise have the first key joined to its
  // comment on rewrite.
  if (!preamble.empty() && preamble.back() != '\n') preamble += '\n';
  return preamble;
}

std::string list_text(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i == 0 ? "" : ", ") + toml_basic_string(list[i]);
  return out + "]";
}

constexpr std::string_view NEW_FILE_PREAMBLE =
    "# 可使用本机打印代理的网站。allow: 允许; block: 阻止;\n"
    "# print = \"any\": 任何网站都可打印小票; \"allowed\": 只有 allow 中的网站可以。\n";

}  // namespace

std::filesystem::path sites_path() { return config_path().parent_path() / SITES_FILE_NAME; }

Result<SitesFile> parse_sites_text(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return fail(std::string(error.description()) + " at line " + std::to_string(error.source().begin.line) +
                " column " + std::to_string(error.source().begin.column));
  }
  toml::table& table = parsed.table();
  SitesFile file;
  auto allow = read_list(table, "allow");
  if (!allow) return std::unexpected(allow.error());
  auto block = read_list(table, "block");
  if (!block) return std::unexpected(block.error());
  auto print = read_policy(table);
  if (!print) return std::unexpected(print.error());
  file.sites = SiteList{std::move(*allow), std::move(*block), *print};
  file.preamble = leading_comments(text);
  // Must come after the three reads. What is left in the table is then exactly the unknown keys.
  for (std::string_view known : {"allow", "block", "print"}) table.erase(known);
  if (!table.empty()) {
    std::ostringstream others;
    // Printed from the parsed table, not copied from the text, so comments and layout among these
    // keys are not kept.
    others << toml::toml_formatter{table};
    file.others = others.str();
  }
  return file;
}

std::string sites_text(const SitesFile& file) {
  std::string text = file.preamble.empty() ? std::string(NEW_FILE_PREAMBLE) : file.preamble;
  // The known keys go before `others`, which may hold a [table] header: a key written below one
  // would belong to that table.
  text += "allow = " + list_text(file.sites.allow) + "\n";
  text += "block = " + list_text(file.sites.block) + "\n";
  text += std::string("print = ") + (file.sites.print == PrintPolicy::allowed ? "\"allowed\"" : "\"any\"") + "\n";
  if (!file.others.empty()) text += "\n" + file.others + (file.others.back() == '\n' ? "" : "\n");
  return text;
}

LoadedSites load_sites(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(path, ec))) return {};
  // Logs and builds the return value in one place, so each failure below gives one warning, the
  // defaults and `broken` set.
  auto warn = [&path](const std::string& detail) {
    log_warn(log_target::config, "网站列表读取失败: " + path_to_utf8(path) + ": " + detail + ", 使用默认设置");
    return LoadedSites{{}, true};
  };
  auto text = read_regular_file(path, MAX_FILE_BYTES);
  if (!text) return warn(text.error().description);
  if (auto bad = first_utf8_error(*text)) return warn("not valid UTF-8 (byte " + std::to_string(bad->index) + ")");
  auto file = parse_sites_text(*text);
  if (!file) return warn(file.error().description);
  return {std::move(*file), false};
}

Result<> save_sites(const std::filesystem::path& path, const SitesFile& file) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(describe_os_error(ec.message(), ec.value()));
  // The temporary file lies in the same folder, so the rename stays on one file system and swaps
  // the file in one step. Until then the old file is untouched.
  std::filesystem::path temporary = path;
  temporary += ".new";
  if (auto written = write_whole_file(temporary, sites_text(file)); !written) return written;
  std::filesystem::rename(temporary, path, ec);
  // `ec` still holds the rename's error after the clean-up, since remove_file_quietly is not given
  // it.
  if (ec) {
    remove_file_quietly(temporary);
    return fail(describe_os_error(ec.message(), ec.value()));
  }
  return {};
}
