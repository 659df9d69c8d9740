// Where a logo's bytes come from: a data URL, an http(s) address or a local file.
#include "job/logo_source.h"

#include <array>
#include <string>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/log.h"
#include "escpos/logo.h"
#include "platform/file.h"
#include "platform/http_get.h"

namespace {

// Windows ignores an extension and trailing dots or blanks after a device name ("nul.txt",
// "COM1 ."), so the name is compared up to its first dot, with trailing blanks dropped.
bool is_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  const std::string name = ascii_upper(stem);
  static constexpr std::array<std::string_view, 6> plain = {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"};
  for (auto d : plain) {
    if (name == d) return true;
  }
  // COM1-9 and LPT1-9; Windows also takes the superscript digits ¹²³ after them.
  if (name.size() >= 4 && (name.starts_with("COM") || name.starts_with("LPT"))) {
    const std::string_view tail = std::string_view(name).substr(3);
    if (tail.size() == 1 && tail[0] >= '1' && tail[0] <= '9') return true;
    if (tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3") return true;
  }
  return false;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<Bytes> data_url_bytes(std::string_view src) {
  const std::size_t comma = src.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  if (src.substr(0, comma).find(";base64") == std::string_view::npos) return std::nullopt;
  return decode_base64(src.substr(comma + 1));
}

bool is_network_or_device_path(std::string_view path) {
  // Two leading separators of either kind: a UNC share, or the \\?\ and \\.\ namespaces.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
  // The NT object namespace, written out so that no trigraph appears in the source.
  if (path.starts_with("\\?" "?\\") || path.starts_with("/?" "?/")) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view component = path.substr(start, end - start);
    // "C:NUL" names the device too: the drive prefix does not make it a file.
    if (start == 0 && component.size() >= 2 && component[1] == ':') component.remove_prefix(2);
    if (is_device_name(component)) return true;
    start = end + 1;
  }
  return false;
}

namespace {

std::optional<Bytes> left_out(std::string_view logo_src, std::string_view reason) {
  log_warn(log_target::escpos, logo_failure_text(logo_src, reason));
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> load_logo_bytes(std::string_view logo_src) {
  // A data URL, once its payload decodes, is the image, even if the image then fails.
  if (auto bytes = data_url_bytes(logo_src)) return bytes;
  if (ascii_lower(logo_src.substr(0, 5)) == "data:") return left_out(logo_src, "not a Base64 data URL that decodes");
  if (logo_src.starts_with("http://") || logo_src.starts_with("https://")) {
    HttpGetLimits limits;
    limits.max_body_bytes = MAX_LOGO_SOURCE_BYTES;
    auto body = http_get(std::string(logo_src), limits);
    if (!body) return left_out(logo_src, body.error().description);
    return Bytes(body->begin(), body->end());
  }
  if (logo_src.empty() || logo_src.find('\0') != std::string_view::npos ||
      is_network_or_device_path(logo_src)) {
    return left_out(logo_src, "a network share or device path is never opened");
  }
  auto file = read_regular_file(path_from_utf8(logo_src), MAX_LOGO_SOURCE_BYTES);
  if (!file) return left_out(logo_src, file.error().description);
  return Bytes(file->begin(), file->end());
}
