// A zlib stream of a picture's scanlines, written for 1-bit receipt rows: matches only with
// the row above and with the byte just before (runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/bytes.h"

class ScanlineDeflater {
 public:
  // Appends the stream to `out`; every line the caller gives is `line_bytes` long.
  ScanlineDeflater(Bytes& out, std::size_t line_bytes);

  // Where the caller writes the next line; valid until the next call.
  std::uint8_t* next_line();
  // Ends the stream after the lines given so far (its checksum included).
  void finish();

  // A deflate length or distance as its code, and its extra bits' count and value.
  struct Coded {
    int code = 0, extra_bits = 0;
    std::uint32_t extra = 0;
  };

 private:
  void compress_pending(bool final);

  Bytes& out_;
  std::size_t line_bytes_, history_, capacity_;
  std::unique_ptr<std::uint8_t[]> window_;   // the line already written last, then the pending ones
  std::size_t pending_ = 0;                  // bytes of pending lines after the history
  std::size_t history_used_ = 0;             // bytes of history in front of them (0 at the start)
  std::size_t distances_[2] = {};            // where matches are looked for, in this order
  Coded distance_codes_[2];
  std::size_t distance_count_ = 0;
  std::unique_ptr<std::uint16_t[]> tokens_;  // of the pending lines, at most one a byte
  std::uint64_t bits_ = 0;                   // not yet a whole byte of the stream
  int bit_count_ = 0;
  std::uint32_t adler_;
};
