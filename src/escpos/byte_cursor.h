// Writing into a byte buffer through a pointer, with room made ahead in steps, so that the text
// and commands of many lines cost no vector call each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/bytes.h"

// Bytes [0, used) of `out` are written; the rest of its size is room, cut off when the cursor
// goes. Nothing else may append to `out` while a cursor on it lives.
class ByteCursor {
 public:
  explicit ByteCursor(Bytes& out) : out_(out), used_(out.size()) {}
  ~ByteCursor() { out_.resize(used_); }
  ByteCursor(const ByteCursor&) = delete;
  ByteCursor& operator=(const ByteCursor&) = delete;

  // At least `n` bytes of room at the write position, which it returns.
  std::uint8_t* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  // Bytes that room() gives without growing the buffer past its capacity.
  std::size_t spare() const { return out_.capacity() - used_; }
  // The write position after bytes written from room().
  void move_to(const std::uint8_t* end) { used_ = static_cast<std::size_t>(end - out_.data()); }
  void put(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void put(std::uint8_t byte) {
    *room(1) = byte;
    ++used_;
  }

 private:
  // The first time only what is asked for (a cursor for one text costs no more than appending
  // it); then room within the capacity in steps of a few kilobytes, each zero-filled once; past
  // the capacity only what is asked for, so that the vector grows as it would by appending.
  // A step is copied from a block of zeros (the vector's copy is a memmove; its own zero fill
  // goes a byte at a time).
  void grow(std::size_t n) {
    const std::size_t spare = out_.capacity() - used_;
    const std::size_t size = used_ + (grown_ && n <= spare ? std::min(spare, std::max(n, STEP)) : n);
    grown_ = true;
    if (size - out_.size() <= STEP) {
      out_.insert(out_.end(), ZEROS, ZEROS + (size - out_.size()));
    } else {
      out_.resize(size);
    }
  }
  static constexpr std::size_t STEP = 4096;
  static constexpr std::uint8_t ZEROS[STEP] = {};
  Bytes& out_;
  std::size_t used_;
  bool grown_ = false;
};
