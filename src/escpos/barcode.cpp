// The barcode block: the content checked against its symbology, CODE128 split into code sets
// B and C, the module width chosen for the paper, and the printer's GS k command.
#include "escpos/barcode.h"

#include <algorithm>

#include "base/log.h"
#include "escpos/gb18030.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view CENTRE = "\x1B\x61\x01"sv;
constexpr std::string_view LEFT = "\x1B\x61\x00"sv;
constexpr std::string_view CODE39_CHARACTERS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ -.$/+%";

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t digit_run(std::string_view s, std::size_t from) {
  std::size_t end = from;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  return end - from;
}

// Code set C for an even run of four digits or more (an odd run's last digit stays in B),
// code set B elsewhere; "{" in B is written "{{". Counts the symbols for the width.
BarcodeSymbol code128_symbol(std::string_view content) {
  BarcodeSymbol symbol{.m = 73, .data = {}, .width_dots = {}};
  std::size_t symbols = 0;
  char set = 0;
  const auto switch_to = [&](char wanted) {
    if (set == wanted) return;
    if (set != 0) ++symbols;  // a code change; the first selection is the start symbol
    symbol.data += '{';
    symbol.data += wanted;
    set = wanted;
  };
  for (std::size_t i = 0; i < content.size();) {
    const std::size_t run = digit_run(content, i);
    if (run >= 4) {
      switch_to('C');
      for (std::size_t k = 0; k + 1 < run; k += 2) {
        symbol.data += static_cast<char>((content[i + k] - '0') * 10 + (content[i + k + 1] - '0'));
        ++symbols;
      }
      i += run / 2 * 2;
      continue;
    }
    switch_to('B');
    if (content[i] == '{') symbol.data += '{';
    symbol.data += content[i];
    ++symbols;
    ++i;
  }
  // Start, data and code changes, check symbol: 11 modules each; the stop symbol 13.
  const std::uint32_t modules = static_cast<std::uint32_t>(11 * (symbols + 2) + 13);
  for (std::uint32_t w = 1; w <= 3; ++w) symbol.width_dots[w] = modules * w;
  return symbol;
}

// A narrow element is the module width; a wide one, about two and a half of them.
constexpr std::uint32_t CODE39_WIDE[4] = {0, 3, 5, 8};

BarcodeSymbol code39_symbol(std::string_view content) {
  BarcodeSymbol symbol{.m = 69, .data = std::string(content), .width_dots = {}};
  const std::uint32_t characters = static_cast<std::uint32_t>(content.size()) + 2;  // with the two "*"
  for (std::uint32_t w = 1; w <= 3; ++w)
    symbol.width_dots[w] = characters * (6 * w + 3 * CODE39_WIDE[w]) + (characters - 1) * w;
  return symbol;
}

struct EanType {
  std::string_view name, label;
  std::uint8_t m;
  std::size_t digits;  // with the check digit
  std::uint32_t modules;
};
constexpr EanType EAN_TYPES[] = {
    {"ean13", "EAN-13", 67, 13, 95},
    {"ean8", "EAN-8", 68, 8, 67},
    {"upca", "UPC-A", 65, 12, 95},
};

std::optional<BarcodeSymbol> ean_symbol(const EanType& type, std::string_view content, std::string& why) {
  const std::string label(type.label);
  if (!all_digits(content)) {
    why = label + " 只能编码数字";
    return std::nullopt;
  }
  if (content.size() != type.digits && content.size() != type.digits - 1) {
    why = label + " 应为 " + std::to_string(type.digits - 1) + " 或 " + std::to_string(type.digits) + " 位数字";
    return std::nullopt;
  }
  // Given without its check digit the printer adds it; given with it, it must be right.
  if (content.size() == type.digits && ean_check_digit(content.substr(0, type.digits - 1)) != content.back() - '0') {
    why = label + " 校验位错误";
    return std::nullopt;
  }
  BarcodeSymbol symbol{.m = type.m, .data = std::string(content), .width_dots = {}};
  for (std::uint32_t w = 1; w <= 3; ++w) symbol.width_dots[w] = type.modules * w;
  return symbol;
}

// The content as a line of text; control characters would reach the printer as commands.
void append_text_line(Bytes& out, std::string_view content, TextEncoding encoding) {
  std::string text(content);
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  append(out, CENTRE);
  append_text(out, text, encoding);
  out.push_back('\n');
  append(out, LEFT);
}

}  // namespace

int ean_check_digit(std::string_view digits) {
  int sum = 0;
  // Weights 3 and 1 alternate from the digit next to the check digit.
  for (std::size_t i = 0; i < digits.size(); ++i)
    sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
  return (10 - sum % 10) % 10;
}

std::optional<BarcodeSymbol> barcode_symbol(std::string_view type, std::string_view content, std::string* refusal) {
  std::string why;
  std::optional<BarcodeSymbol> symbol;
  const bool printable = std::all_of(content.begin(), content.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (type == "code128") {
    if (printable) symbol = code128_symbol(content);
    else why = "CODE128 只能编码可见 ASCII 字符";
  } else if (type == "code39") {
    if (std::all_of(content.begin(), content.end(), [](char c) { return CODE39_CHARACTERS.find(c) != std::string_view::npos; }))
      symbol = code39_symbol(content);
    else why = "CODE39 只能编码数字、大写字母和 -.$/+% 与空格";
  } else {
    const auto* ean = std::find_if(std::begin(EAN_TYPES), std::end(EAN_TYPES), [&](const EanType& t) { return t.name == type; });
    if (ean == std::end(EAN_TYPES)) why = "未知的条码类型 " + std::string(type);
    else symbol = ean_symbol(*ean, content, why);
  }
  if (symbol && symbol->data.size() > 255) {
    symbol.reset();
    why = "条码内容过长";
  }
  if (!symbol && refusal) *refusal = why;
  return symbol;
}

std::uint8_t barcode_module_width(const BarcodeSymbol& symbol, std::uint32_t paper_dots) {
  for (std::uint8_t w = 3; w >= 1; --w)
    if (symbol.width_dots[w] <= paper_dots) return w;
  return 0;
}

void append_barcode(Bytes& out, const BarcodeRequest& request, std::uint32_t paper_width, TextEncoding encoding) {
  if (request.content.empty()) {
    log_warn(log_target::escpos, "条码内容为空, 未打印");
    return;
  }
  std::string why;
  const std::optional<BarcodeSymbol> symbol = barcode_symbol(request.type, request.content, &why);
  const std::uint8_t module = symbol ? barcode_module_width(*symbol, paper_width * 12) : 0;
  if (symbol && module == 0) why = "条码超出纸宽";
  if (module == 0) {
    log_warn(log_target::escpos, "条码改为文字打印: " + why);
    append_text_line(out, request.content, encoding);
    return;
  }
  append(out, CENTRE);
  const std::uint8_t command[] = {0x1D, 'H', static_cast<std::uint8_t>(request.text),
                                  0x1D, 'h', request.height,
                                  0x1D, 'w', module,
                                  0x1D, 'k', symbol->m, static_cast<std::uint8_t>(symbol->data.size())};
  out.insert(out.end(), std::begin(command), std::end(command));
  append(out, symbol->data);
  append(out, LEFT);
}
