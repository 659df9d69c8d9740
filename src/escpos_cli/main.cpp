// kiv-escpos: a receipt page in, the agent's one-copy ESC/POS stream (or the parsed receipt) out.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "escpos/encoder.h"
#include "escpos/receipt_html.h"
#include "escpos/text_util.h"
#include "platform/file.h"

namespace {

// The agent refuses a paper width above this; the tool keeps to the same range.
constexpr std::uint32_t MAX_WIDTH = 1000;

constexpr std::string_view USAGE =
    "usage: kiv-escpos [--width N] [--parsed] [FILE]\n"
    "  Reads a receipt page (UTF-8 HTML) from FILE, or standard input when FILE is absent or -,\n"
    "  and writes the one-copy ESC/POS stream the agent would print to standard output.\n"
    "  --width N  paper width in characters, 0 to 1000 (default 32)\n"
    "  --parsed   write the parsed receipt as JSON (logo_src, qr_url, text) instead\n";

struct Options {
  std::uint32_t width = 32;
  bool parsed = false;
  std::optional<std::string> file;
};

std::optional<std::uint32_t> parse_width(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > MAX_WIDTH) return std::nullopt;
  return value;
}

// nullopt for bad arguments.
std::optional<Options> parse_arguments(int argc, char** argv) {
  Options options;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--parsed") {
      options.parsed = true;
    } else if (!options_done && (arg == "--width" || arg.starts_with("--width="))) {
      std::string_view value;
      if (arg == "--width") {
        if (i + 1 >= argc) return std::nullopt;
        value = argv[++i];
      } else {
        value = arg.substr(8);
      }
      const std::optional<std::uint32_t> width = parse_width(value);
      if (!width) return std::nullopt;
      options.width = *width;
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      return std::nullopt;
    } else {
      if (options.file) return std::nullopt;
      options.file = std::string(arg);
    }
  }
  return options;
}

// The whole of `file` (standard input for nullopt or "-"), or nullopt with `error` set.
std::optional<std::string> read_all(const std::optional<std::string>& file, std::string& error) {
  const bool from_stdin = !file || *file == "-";
  std::FILE* in = from_stdin ? stdin : std::fopen(file->c_str(), "rb");
  if (in == nullptr) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string data;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, n);
  const bool failed = std::ferror(in) != 0;
  const int saved_errno = errno;
  if (!from_stdin) std::fclose(in);
  if (failed) {
    error = std::strerror(saved_errno);
    return std::nullopt;
  }
  return data;
}

bool write_all(std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  use_binary_standard_streams();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      return 0;
    }
  }
  const std::optional<Options> options = parse_arguments(argc, argv);
  if (!options) {
    std::cerr << USAGE;
    return 2;
  }
  const std::string name = options->file && *options->file != "-" ? *options->file : "standard input";
  std::string error;
  const std::optional<std::string> page = read_all(options->file, error);
  if (!page) {
    std::cerr << "kiv-escpos: cannot read " << name << ": " << error << "\n";
    return 1;
  }
  if (!is_valid_utf8(*page)) {
    std::cerr << "kiv-escpos: " << name << " is not valid UTF-8\n";
    return 1;
  }
  const ParsedReceipt receipt = parse_receipt_html(*page, options->width);
  bool written;
  if (options->parsed) {
    const nlohmann::json json = {
        {"logo_src", receipt.logo_src}, {"qr_url", receipt.qr_url}, {"text", receipt.text}};
    written = write_all(json.dump(-1, ' ', false) + "\n");
  } else {
    const Bytes stream = encode_receipt(receipt.text, receipt.qr_url, receipt.logo_src, options->width);
    written = write_all(as_text(stream));
  }
  if (!written) {
    std::cerr << "kiv-escpos: cannot write standard output: " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}
