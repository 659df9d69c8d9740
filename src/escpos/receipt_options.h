// What a print request may ask of the stream beyond the receipt's lines: the cut, the text
// encoding, a cash drawer pulse, and whether the lines carry style and barcode marks.
#pragma once

#include <cstdint>

enum class PaperCut : std::uint8_t { partial, full, none };
enum class TextEncoding : std::uint8_t { gbk, gb18030 };

struct ReceiptOptions {
  PaperCut cut = PaperCut::partial;
  TextEncoding encoding = TextEncoding::gbk;
  std::uint8_t drawer_pin = 0;  // 0: no pulse; 2 or 5: the drawer kick connector's pin
  bool marked_lines = false;    // the reader wrote style and barcode marks into the lines
};

// ESC p m t1 t2: m 0 for pin 2, 1 for pin 5; 25 x 2 ms on, 250 x 2 ms off.
inline constexpr std::uint8_t DRAWER_ON_TIME = 25, DRAWER_OFF_TIME = 250;
