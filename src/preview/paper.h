// The paper under the print head: one bit per dot, growing downward as lines are printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Upper bound on width x height, so that wide paper cannot make a picture of gigabytes:
// 80 mm paper (576 dots) keeps its full 200,000 rows.
inline constexpr std::uint64_t MAX_PAPER_DOTS = 576ull * 200'000;

class Paper {
 public:
  // `max_height` is lowered where width x height would pass MAX_PAPER_DOTS.
  Paper(std::uint32_t width, std::uint32_t max_height);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t row_bytes() const { return row_bytes_; }
  bool truncated() const { return truncated_; }
  // Row y's bits, leftmost dot in the most significant bit, 1 = black.
  const std::uint8_t* row(std::uint32_t y) const { return bits_.data() + std::size_t{y} * row_bytes_; }
  // The same row to draw into; y below height().
  std::uint8_t* row(std::uint32_t y) { return bits_.data() + std::size_t{y} * row_bytes_; }

  // Makes rows up to `bottom` (exclusive) exist. False, after drawing the end mark, when
  // that passes the highest row; the paper then takes nothing more.
  bool reach(std::uint64_t bottom);
  // A black dot; dots outside the paper's width or its current height are ignored.
  void dot(std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    bits_[static_cast<std::size_t>(y) * row_bytes_ + static_cast<std::size_t>(x >> 3)] |=
        static_cast<std::uint8_t>(0x80 >> (x & 7));
  }
  void fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);
  // The `count` (at most 32) low bits of `bits` as dots of row y from x on, the highest bit
  // leftmost; a set bit is a dot(), an unset one leaves the paper as it is.
  void or_bits(std::int64_t x, std::int64_t y, std::uint32_t bits, int count);
  // The cut: a dashed line across the paper at row y.
  void dashed_line(std::uint32_t y);

 private:
  void end_mark();

  std::uint32_t width_, row_bytes_, max_height_;
  std::uint32_t height_ = 0;
  bool truncated_ = false;
  std::vector<std::uint8_t> bits_;
};
