// Reading and writing the settings file: strict about the four keys, silent about the rest.
#include "config/config.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

// Failures come back as values here, like everywhere else in the agent.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "base/log.h"
#include "base/os_error_text.h"
#include "base/utf8.h"
#include "config/toml_text.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace {

constexpr std::string_view FOLDER_NAME = "KivPrintAgent";
constexpr std::string_view FILE_NAME = "config.toml";
// Far above any real settings file; keeps a misplaced huge file from being read whole.
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

const char* type_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "nothing";
  }
}

Result<const toml::node*> require(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return fail("missing key `" + std::string(key) + "`");
  return node;
}

Error wrong_type(std::string_view key, const char* wanted, const toml::node& node) {
  return Error{"`" + std::string(key) + "`: expected " + wanted + ", found " + type_name(node.type())};
}

Result<std::int64_t> read_integer(const toml::table& table, std::string_view key, std::int64_t max) {
  auto node = require(table, key);
  if (!node) return std::unexpected(node.error());
  const auto* value = (*node)->as_integer();
  if (value == nullptr) return std::unexpected(wrong_type(key, "an integer", **node));
  std::int64_t number = value->get();
  if (number < 0 || number > max)
    return fail("`" + std::string(key) + "`: " + std::to_string(number) + " is out of range 0 to " +
                std::to_string(max));
  return number;
}

Result<AppConfig> config_from_table(const toml::table& table) {
  AppConfig config;
  auto name = require(table, "printer_name");
  if (!name) return std::unexpected(name.error());
  const auto* name_value = (*name)->as_string();
  if (name_value == nullptr) return std::unexpected(wrong_type("printer_name", "a string", **name));
  config.printer_name = name_value->get();

  auto port = read_integer(table, "listen_port", std::numeric_limits<std::uint16_t>::max());
  if (!port) return std::unexpected(port.error());
  config.listen_port = static_cast<std::uint16_t>(*port);

  auto width = read_integer(table, "paper_width", std::numeric_limits<std::uint32_t>::max());
  if (!width) return std::unexpected(width.error());
  config.paper_width = static_cast<std::uint32_t>(*width);

  auto start = require(table, "auto_start");
  if (!start) return std::unexpected(start.error());
  const auto* start_value = (*start)->as_boolean();
  if (start_value == nullptr) return std::unexpected(wrong_type("auto_start", "a boolean", **start));
  config.auto_start = start_value->get();
  return config;
}

// TOML's own reading covers syntax and keys given twice; the four keys are checked after.
Result<AppConfig> parse_config_text(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return fail(std::string(error.description()) + " at line " + std::to_string(error.source().begin.line) +
                " column " + std::to_string(error.source().begin.column));
  }
  return config_from_table(parsed.table());
}

std::string config_text(const AppConfig& config) {
  return "printer_name = " + toml_basic_string(config.printer_name) + "\n" +
         "listen_port = " + std::to_string(config.listen_port) + "\n" +
         "paper_width = " + std::to_string(config.paper_width) + "\n" +
         "auto_start = " + (config.auto_start ? "true" : "false") + "\n";
}

void warn_default(std::string_view what, const std::string& detail) {
  log_warn(log_target::config, std::string(what) + ": " + detail + ", 使用默认配置");
}

}  // namespace

std::filesystem::path config_path() {
  auto base = user_config_dir();
  std::filesystem::path folder = base ? *base : std::filesystem::path(".");
  return folder / FOLDER_NAME / FILE_NAME;
}

AppConfig load_config() {
  std::filesystem::path path = config_path();
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return AppConfig{};

  auto text = read_regular_file(path, MAX_FILE_BYTES);
  if (!text) {
    warn_default("配置读取失败", text.error().description);
    return AppConfig{};
  }
  if (auto bad = first_utf8_error(*text)) {
    warn_default("配置读取失败", "stream did not contain valid UTF-8 (byte " + std::to_string(bad->index) + ")");
    return AppConfig{};
  }
  auto config = parse_config_text(*text);
  if (!config) {
    warn_default("配置解析失败", config.error().description);
    return AppConfig{};
  }
  return *config;
}

Result<> save_config(const AppConfig& config) {
  // A name that is not UTF-8 would make a file that the next start refuses.
  if (auto bad = first_utf8_error(config.printer_name))
    return fail("printer name is not valid UTF-8 (byte " + std::to_string(bad->index) + ")");
  std::filesystem::path path = config_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  Result<> saved = ec ? fail(describe_os_error(ec.message(), ec.value()))
                      : replace_file_atomically(path, config_text(config));
  // The old file stays whole; the next start reads it, not the defaults.
  if (!saved) log_error(log_target::config, "配置保存失败: " + saved.error().description);
  return saved;
}
