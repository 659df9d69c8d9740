// A stand-in for the console's code page in tests: the GBK bytes of a few characters, so that
// code-page output can be told from UTF-8 output and from lossy decoding.
#pragma once

#include <map>
#include <string>
#include <string_view>

// GBK (code page 936) pairs the tests use: 小票机, 打印失败 and a fullwidth colon.
inline std::string fake_code_page_936(std::string_view bytes) {
  static const std::map<std::string, std::string> PAIRS = {
      {"\xD0\xA1", "小"}, {"\xC6\xB1", "票"}, {"\xBB\xFA", "机"}, {"\xB4\xF2", "打"},
      {"\xD3\xA1", "印"}, {"\xCA\xA7", "失"}, {"\xB0\xDC", "败"}, {"\xA3\xBA", "："},
  };
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80 || byte == 0x80 || byte == 0xFF) {  // ASCII, or no lead byte of a pair
      out += byte < 0x80 ? std::string(1, bytes[i]) : std::string("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    auto it = PAIRS.find(std::string(bytes.substr(i, 2)));
    out += it != PAIRS.end() ? it->second : "\xEF\xBF\xBD";
    i += 2;
  }
  return out;
}

// GBK of 小票机, as a Chinese Windows's console programs write it.
inline constexpr std::string_view GBK_XIAOPIAOJI = "\xD0\xA1\xC6\xB1\xBB\xFA";
