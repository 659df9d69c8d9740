// kiv-escpos: a receipt page in, the agent's one-copy ESC/POS stream (or the parsed receipt, or
// its picture as the printer prints it) out; or any ESC/POS stream drawn.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/decimal.h"
#include "job/print_job.h"
#include "platform/file.h"
#include "preview/png.h"
#include "preview/preview.h"
#include "reader/receipt_html.h"
#include "base/utf8.h"

namespace {

constexpr std::string_view USAGE =
    "usage: kiv-escpos [--width N] [--drawer PIN] [--cut KIND] [--encoding E] [--parsed | --png OUT.png] [FILE]\n"
    "       kiv-escpos --draw STREAM.bin --png OUT.png [--dots N]\n"
    "  Reads a receipt page (UTF-8 HTML) from FILE, or standard input when FILE is absent or -,\n"
    "  and writes the one-copy ESC/POS stream the agent would print to standard output.\n"
    "  --width N     paper width in characters, 0 to 1000 (default 32)\n"
    "  --drawer PIN  a cash drawer pulse on pin 2 or 5, as x-cash-drawer asks\n"
    "  --cut KIND    partial (default), full or none, as x-cut asks\n"
    "  --encoding E  gbk (default) or gb18030, as x-text-encoding asks\n"
    "  --parsed      write the parsed receipt as JSON (logo_src, qr_url, text) instead\n"
    "  --png OUT     draw the stream as a 203 dpi printer prints it, 12 dots a character\n"
    "  --draw FILE   draw any ESC/POS stream instead; skipped commands are listed on standard error\n"
    "  --dots N      print width of --draw in dots, 12 to 12000 (default 384; 576 for 80 mm)\n";

struct Options {
  std::uint32_t width = 32;
  bool parsed = false;
  std::optional<std::string> file;
  std::optional<std::string> png;
  std::optional<std::string> draw;
  std::optional<std::uint32_t> dots;
  ReceiptOptions receipt;
  bool receipt_chosen = false;
};

// A plain decimal of at most `digits` digits within [low, high].
std::optional<std::uint32_t> parse_bounded(std::string_view text, std::size_t digits, std::uint32_t low,
                                           std::uint32_t high) {
  if (text.size() > digits) return std::nullopt;
  const std::optional<std::uint32_t> value = parse_decimal<std::uint32_t>(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

// "--name VALUE" or "--name=VALUE" at argv[i]; advances i past a separate value.
std::optional<std::string_view> option_value(int argc, char** argv, int& i, std::string_view name) {
  const std::string_view arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argc) return std::nullopt;
    return std::string_view(argv[++i]);
  }
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  return std::nullopt;
}

bool is_option(std::string_view arg, std::string_view name) {
  return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// --drawer, --cut or --encoding with its value; false for a value the agent's headers refuse.
bool take_receipt_option(int argc, char** argv, int& i, Options& options) {
  const std::string_view arg = argv[i];
  const std::string_view name = is_option(arg, "--drawer") ? "--drawer" : is_option(arg, "--cut") ? "--cut" : "--encoding";
  const std::optional<std::string_view> value = option_value(argc, argv, i, name);
  if (!value) return false;
  options.receipt_chosen = true;
  if (name == "--drawer" && (*value == "2" || *value == "5")) {
    options.receipt.drawer_pin = static_cast<std::uint8_t>((*value)[0] - '0');
    return true;
  }
  if (name == "--cut") {
    if (*value == "partial" || *value == "full" || *value == "none") {
      options.receipt.cut = *value == "full" ? PaperCut::full : *value == "none" ? PaperCut::none : PaperCut::partial;
      return true;
    }
  }
  if (name == "--encoding" && (*value == "gbk" || *value == "gb18030")) {
    options.receipt.encoding = *value == "gb18030" ? TextEncoding::gb18030 : TextEncoding::gbk;
    return true;
  }
  return false;
}

// One of the options that take a value; false for a bad or missing value.
bool take_value_option(int argc, char** argv, int& i, Options& options) {
  const std::string_view arg = argv[i];
  const std::string_view name = is_option(arg, "--width") ? "--width"
                                : is_option(arg, "--png") ? "--png"
                                : is_option(arg, "--draw") ? "--draw"
                                                           : "--dots";
  const std::optional<std::string_view> value = option_value(argc, argv, i, name);
  if (!value || value->empty()) return false;
  if (name == "--png") options.png = std::string(*value);
  if (name == "--draw") options.draw = std::string(*value);
  if (name == "--dots") options.dots = parse_bounded(*value, 5, MIN_PRINT_DOTS, MAX_PRINT_DOTS);
  if (name == "--width") {
    const std::optional<std::uint32_t> width = parse_bounded(*value, 4, 0, MAX_PAPER_WIDTH);
    if (!width) return false;
    options.width = *width;
  }
  return name != "--dots" || options.dots.has_value();
}

// The combinations the usage allows.
bool consistent(const Options& o) {
  if (o.draw) return o.png && !o.parsed && !o.file && !o.receipt_chosen;
  return !o.dots && !(o.parsed && o.png);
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
    } else if (!options_done && (is_option(arg, "--width") || is_option(arg, "--png") || is_option(arg, "--draw") ||
                                 is_option(arg, "--dots"))) {
      if (!take_value_option(argc, argv, i, options)) return std::nullopt;
    } else if (!options_done && (is_option(arg, "--drawer") || is_option(arg, "--cut") || is_option(arg, "--encoding"))) {
      if (!take_receipt_option(argc, argv, i, options)) return std::nullopt;
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      return std::nullopt;
    } else {
      if (options.file) return std::nullopt;
      options.file = std::string(arg);
    }
  }
  if (!consistent(options)) return std::nullopt;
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
  // Straight into the string: a file's size is known ahead (a pipe's is not, and grows it by
  // doubling), so a page is read in one fread without copies on the way.
  std::string data;
  if (!from_stdin && std::fseek(in, 0, SEEK_END) == 0) {
    const long size = std::ftell(in);
    std::rewind(in);
    // A directory seeks to a huge offset but reads nothing: a first byte is read before sizing.
    if (const int first = std::fgetc(in); first != EOF) {
      if (size > 0) data.reserve(static_cast<std::size_t>(size) + 1);  // + 1: the read that sees the end
      data.push_back(static_cast<char>(first));
    }
  }
  for (std::size_t got = 1; got > 0;) {
    const std::size_t old = data.size();
    const std::size_t room = data.capacity() > old ? data.capacity() - old : std::max<std::size_t>(old, 1 << 16);
    data.resize_and_overwrite(old + room, [&](char* bytes, std::size_t) {
      got = std::fread(bytes + old, 1, room, in);
      return old + got;
    });
  }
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

bool write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

// Draws `stream`, lists what it skipped on standard error and writes the PNG.
int draw_to_png(const Bytes& stream, std::uint32_t dots, const std::string& png) {
  const Drawing drawing = draw_stream(stream, PreviewOptions{.dots = dots});
  for (const SkippedCommand& skipped : drawing.skipped) std::cerr << describe(skipped) << "\n";
  if (drawing.unlisted > 0) std::cerr << "kiv-escpos: " << drawing.unlisted << " more skipped, not listed\n";
  if (drawing.paper.truncated())
    std::cerr << "kiv-escpos: the picture stops at " << drawing.paper.height() << " dots; the rest is not drawn\n";
  if (!write_file(png, encode_png(drawing.paper))) {
    std::cerr << "kiv-escpos: cannot write " << png << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}

int draw_stream_file(const Options& options) {
  std::string error;
  const std::optional<std::string> data = read_all(options.draw, error);
  if (!data) {
    std::cerr << "kiv-escpos: cannot read " << *options.draw << ": " << error << "\n";
    return 1;
  }
  const Bytes stream(data->begin(), data->end());
  return draw_to_png(stream, options.dots.value_or(384), *options.png);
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
  if (options->draw) return draw_stream_file(*options);
  const std::string name = options->file && *options->file != "-" ? *options->file : "standard input";
  std::string error;
  std::optional<std::string> page = read_all(options->file, error);
  if (!page) {
    std::cerr << "kiv-escpos: cannot read " << name << ": " << error << "\n";
    return 1;
  }
  PrintJob job{std::move(*page), {}, options->width, 1};
  // The reader checks the page again; this one reading answers for both.
  const Utf8Checked checked(job.html);
  if (!checked.valid()) {
    std::cerr << "kiv-escpos: " << name << " is not valid UTF-8\n";
    return 1;
  }
  bool written;
  if (options->parsed) {
    const ParsedReceipt receipt = parse_receipt_html(job.html, options->width);
    const nlohmann::json json = {
        {"logo_src", receipt.logo_src}, {"qr_url", receipt.qr_url}, {"text", receipt.text}};
    written = write_all(json.dump(-1, ' ', false) + "\n");
  } else {
    // The agent's own road to the stream, with its limits and texts; one job has the whole
    // decoding budget of the agent's defaults.
    ImageBudget images;
    job.options = options->receipt;
    const auto stream = build_print_stream(job, images);
    if (!stream) {
      std::cerr << "kiv-escpos: " << stream.error().text << "\n";
      return 1;
    }
    if (options->png) return draw_to_png(*stream, print_dots_for_width(options->width), *options->png);
    written = write_all(as_text(*stream));
  }
  if (!written) {
    std::cerr << "kiv-escpos: cannot write standard output: " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}
