// Bar patterns of the symbologies: CODE128 from the printer's "{" code set form with the
// check symbol it adds, EAN and UPC with their check digit, CODE39 with its start and stop.
#include "preview/barcode_bars.h"

#include <algorithm>
#include <string_view>

namespace {

// CODE128 symbols 0..106: bar and space widths in modules (106, the stop, has seven).
constexpr std::string_view CODE128[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

// EAN's left-hand odd-parity digits (L); R is their complement, G the reverse of R.
constexpr std::string_view EAN_L[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                      "0110001", "0101111", "0111011", "0110111", "0001011"};
// EAN-13: which of the left six digits use G, by the first digit.
constexpr std::string_view EAN13_PARITY[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                             "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

// CODE39: five bars and four spaces in turn, 1 wide.
struct Code39Row {
  char c;
  std::string_view wide;
};
constexpr Code39Row CODE39[] = {
    {'0', "000110100"}, {'1', "100100001"}, {'2', "001100001"}, {'3', "101100000"}, {'4', "000110001"},
    {'5', "100110000"}, {'6', "001110000"}, {'7', "000100101"}, {'8', "100100100"}, {'9', "001100100"},
    {'A', "100001001"}, {'B', "001001001"}, {'C', "101001000"}, {'D', "000011001"}, {'E', "100011000"},
    {'F', "001011000"}, {'G', "000001101"}, {'H', "100001100"}, {'I', "001001100"}, {'J', "000011100"},
    {'K', "100000011"}, {'L', "001000011"}, {'M', "101000010"}, {'N', "000010011"}, {'O', "100010010"},
    {'P', "001010010"}, {'Q', "000000111"}, {'R', "100000110"}, {'S', "001000110"}, {'T', "000010110"},
    {'U', "110000001"}, {'V', "011000001"}, {'W', "111000000"}, {'X', "010010001"}, {'Y', "110010000"},
    {'Z', "011010000"}, {'-', "010000101"}, {'.', "110000100"}, {' ', "011000100"}, {'*', "010010100"},
    {'$', "010101000"}, {'/', "010100010"}, {'+', "010001010"}, {'%', "000101010"},
};
// A wide element is about two and a half narrow ones: 3, 5, 8 dots for modules of 1, 2, 3.
constexpr std::uint32_t code39_wide(std::uint32_t module) { return (5 * module + 1) / 2; }

// Modules as a string of 1 (bar) and 0 (space), turned into run widths.
void add_modules(std::vector<std::uint32_t>& widths, std::string_view bits, std::uint32_t module) {
  for (const char bit : bits) {
    const bool bar = bit == '1';
    const bool in_bar = widths.size() % 2 == 1;  // runs alternate, a bar first
    if (!widths.empty() && bar == in_bar) {
      widths.back() += module;
    } else if (!widths.empty() || bar) {
      widths.push_back(module);
    }
  }
}

std::string complement(std::string_view bits) {
  std::string out(bits);
  for (char& c : out) c = c == '1' ? '0' : '1';
  return out;
}

int check_digit(std::string_view digits) {
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
  return (10 - sum % 10) % 10;
}

// EAN-13 (with a leading 0, UPC-A) and EAN-8 over all their digits, the check digit included.
BarcodeBars ean_bars(const std::string& digits, std::uint32_t module) {
  std::string bits = "101";
  const bool eight = digits.size() == 8;
  const std::string_view parity = eight ? "LLLL" : EAN13_PARITY[digits[0] - '0'];
  const std::string_view left = eight ? std::string_view(digits).substr(0, 4) : std::string_view(digits).substr(1, 6);
  const std::string_view right = eight ? std::string_view(digits).substr(4) : std::string_view(digits).substr(7);
  for (std::size_t i = 0; i < left.size(); ++i) {
    const std::string_view l = EAN_L[left[i] - '0'];
    if (parity[i] == 'L') {
      bits += l;
    } else {
      std::string g = complement(l);
      std::reverse(g.begin(), g.end());
      bits += g;
    }
  }
  bits += "01010";
  for (const char d : right) bits += complement(EAN_L[d - '0']);
  bits += "101";
  BarcodeBars bars;
  add_modules(bars.widths, bits, module);
  return bars;
}

std::optional<BarcodeBars> ean_family(std::uint8_t m, std::string data, std::uint32_t module) {
  const std::size_t full = m == 67 ? 13 : m == 68 ? 8 : 12;
  if (!std::all_of(data.begin(), data.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (data.size() == full - 1) data += static_cast<char>('0' + check_digit(data));
  if (data.size() != full || check_digit(std::string_view(data).substr(0, full - 1)) != data.back() - '0')
    return std::nullopt;
  BarcodeBars bars = ean_bars(m == 65 ? "0" + data : data, module);
  bars.text = data;
  return bars;
}

std::optional<BarcodeBars> code39_bars(std::string data, std::uint32_t module) {
  if (data.size() >= 2 && data.front() == '*' && data.back() == '*') data = data.substr(1, data.size() - 2);
  std::string framed = "*" + data + "*";
  BarcodeBars bars;
  for (std::size_t i = 0; i < framed.size(); ++i) {
    const auto* row = std::find_if(std::begin(CODE39), std::end(CODE39), [&](const Code39Row& r) { return r.c == framed[i]; });
    if (row == std::end(CODE39) || (row->c == '*' && i != 0 && i + 1 != framed.size())) return std::nullopt;
    for (std::size_t k = 0; k < 9; ++k) bars.widths.push_back(row->wide[k] == '1' ? code39_wide(module) : module);
    if (i + 1 < framed.size()) bars.widths.push_back(module);  // the gap between characters
  }
  bars.text = data;
  return bars;
}

// The printer's form: "{A", "{B" or "{C" selects a code set (the first one is the start
// symbol), "{{" is "{" in A and B, "{1" .. "{4" are FNC1..FNC4, "{S" is SHIFT; in C each
// byte is a value 0..99. The printer adds the check symbol.
std::optional<BarcodeBars> code128_bars(std::span<const std::uint8_t> d, std::uint32_t module) {
  if (d.size() < 2 || d[0] != '{' || (d[1] != 'A' && d[1] != 'B' && d[1] != 'C')) return std::nullopt;
  char set = static_cast<char>(d[1]);
  std::vector<int> values{set == 'A' ? 103 : set == 'B' ? 104 : 105};
  BarcodeBars bars;
  for (std::size_t i = 2; i < d.size(); ++i) {
    const std::uint8_t b = d[i];
    if (b == '{' && set != 'C' && i + 1 < d.size() && d[i + 1] == '{') {
      values.push_back('{' - 32);
      bars.text += '{';
      ++i;
    } else if (b == '{') {
      if (i + 1 >= d.size()) return std::nullopt;
      const char next = static_cast<char>(d[++i]);
      if (next == 'A' || next == 'B' || next == 'C') {
        if (next != set) values.push_back(next == 'A' ? 101 : next == 'B' ? 100 : 99);  // CODE A, B, C
        set = next;
      } else if (next == '1') {
        values.push_back(102);
      } else {
        return std::nullopt;  // FNC2..4 and SHIFT are not drawn
      }
    } else if (set == 'C') {
      if (b > 99) return std::nullopt;
      values.push_back(b);
      bars.text += static_cast<char>('0' + b / 10);
      bars.text += static_cast<char>('0' + b % 10);
    } else if (set == 'B' ? (b >= 32 && b <= 127) : b < 96) {
      values.push_back(set == 'B' ? b - 32 : (b < 32 ? b + 64 : b - 32));
      if (b >= 32 && b < 127) bars.text += static_cast<char>(b);
    } else {
      return std::nullopt;
    }
  }
  int check = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) check += static_cast<int>(i) * values[i];
  values.push_back(check % 103);
  values.push_back(106);
  for (const int v : values) {
    const std::string_view pattern = CODE128[v];
    for (std::size_t k = 0; k < pattern.size(); ++k) bars.widths.push_back(static_cast<std::uint32_t>(pattern[k] - '0') * module);
  }
  return bars;
}

}  // namespace

std::optional<BarcodeBars> barcode_bars(std::uint8_t m, std::span<const std::uint8_t> data, std::uint32_t module) {
  module = std::clamp<std::uint32_t>(module, 1, 6);
  const std::string text(data.begin(), data.end());
  switch (m) {
    case 65:
    case 67:
    case 68: return ean_family(m, text, module);
    case 69: return code39_bars(text, module);
    case 73: return code128_bars(data, module);
    default: return std::nullopt;
  }
}
