// The paper: growth, fills, the cut line and the end mark of a picture cut short.
#include "preview/paper.h"

#include <algorithm>

namespace {

constexpr std::uint32_t END_MARK_ROWS = 24;

}  // namespace

Paper::Paper(std::uint32_t width, std::uint32_t max_height)
    : width_(std::max<std::uint32_t>(width, 1)),
      row_bytes_((width_ + 7) / 8),
      max_height_(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(max_height, std::max<std::uint64_t>(MAX_PAPER_DOTS / width_, END_MARK_ROWS)))) {}

bool Paper::reach(std::uint64_t bottom) {
  if (truncated_) return false;
  if (bottom > max_height_) {
    end_mark();
    return false;
  }
  if (bottom > height_) {
    height_ = static_cast<std::uint32_t>(bottom);
    bits_.resize(std::size_t{height_} * row_bytes_, 0);
  }
  return true;
}

void Paper::fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), x1 = std::min<std::int64_t>(x + w, width_);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0), y1 = std::min<std::int64_t>(y + h, height_);
  if (x0 >= x1 || y0 >= y1) return;
  // Whole bytes between the partial first and last byte of each row: the same dots as one
  // dot() each.
  const std::size_t first = static_cast<std::size_t>(x0 >> 3), last = static_cast<std::size_t>((x1 - 1) >> 3);
  const auto head = static_cast<std::uint8_t>(0xFF >> (x0 & 7));
  const auto tail = static_cast<std::uint8_t>(0xFF << (7 - ((x1 - 1) & 7)));
  for (std::int64_t row = y0; row < y1; ++row) {
    std::uint8_t* bits = bits_.data() + static_cast<std::size_t>(row) * row_bytes_;
    if (first == last) {
      bits[first] |= static_cast<std::uint8_t>(head & tail);
      continue;
    }
    bits[first] |= head;
    std::fill(bits + first + 1, bits + last, std::uint8_t{0xFF});
    bits[last] |= tail;
  }
}

void Paper::or_bits(std::int64_t x, std::int64_t y, std::uint32_t bits, int count) {
  if (y < 0 || y >= height_ || count <= 0) return;
  if (x < 0 || x + count > width_) {  // the part inside the paper, dot by dot
    for (int i = 0; i < count; ++i)
      if (bits >> (count - 1 - i) & 1) dot(x + i, y);
    return;
  }
  // The dots as one big-endian window over the bytes they touch (at most five).
  const int shift = static_cast<int>(x & 7);
  const std::uint64_t window = static_cast<std::uint64_t>(bits & (count == 32 ? ~0u : (1u << count) - 1))
                               << (64 - count - shift);
  std::uint8_t* row = bits_.data() + static_cast<std::size_t>(y) * row_bytes_ + static_cast<std::size_t>(x >> 3);
  for (int k = 0; k < (shift + count + 7) / 8; ++k) row[k] |= static_cast<std::uint8_t>(window >> (56 - 8 * k));
}

void Paper::dashed_line(std::uint32_t y) {
  for (std::uint32_t x = 0; x < width_; x += 12) fill(x, y, 8, 2);
}

// Diagonal hatching over the last rows: nobody takes it for printed content.
void Paper::end_mark() {
  const std::uint32_t top = max_height_ - std::min(max_height_, END_MARK_ROWS);
  reach(max_height_);
  truncated_ = true;
  for (std::uint32_t y = top; y < max_height_; ++y) {
    std::fill_n(bits_.begin() + std::size_t{y} * row_bytes_, row_bytes_, 0);
    for (std::uint32_t x = 0; x < width_; ++x)
      if ((x + y) % 12 < 4) dot(x, y);
  }
}
