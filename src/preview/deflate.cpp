// Deflate of scanlines: greedy matches at two fixed distances, one Huffman block per window
// of lines. Receipt rows repeat the row above (blank paper, vertical strokes) or the byte
// before (runs); a general matcher spends most of its time searching the rest of its window
// for little more.
#include "preview/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr int LITLEN_CODES = 286, DIST_CODES = 30, LENGTH_CODES = 19, END_OF_BLOCK = 256;
constexpr std::size_t MIN_MATCH = 3, MAX_MATCH = 258, MAX_DISTANCE = 32768;
constexpr std::size_t WINDOW_BYTES = 64 << 10;  // pending lines per block
// A token is a literal byte, or MATCH | the distance's index << 8 | length - MIN_MATCH.
constexpr std::uint16_t MATCH = 0x8000;

using Coded = ScanlineDeflater::Coded;

struct Code {
  std::uint16_t bits = 0;  // already bit-reversed, as deflate sends Huffman codes
  std::uint8_t length = 0;
};

Coded length_code(std::size_t length) {
  const auto v = static_cast<std::uint32_t>(length - MIN_MATCH);
  if (v < 8) return {257 + static_cast<int>(v), 0, 0};
  if (length == MAX_MATCH) return {285, 0, 0};
  const int top = std::bit_width(v) - 1;
  return {257 + 4 * (top - 1) + static_cast<int>(v >> (top - 2) & 3), top - 2, v & ((1u << (top - 2)) - 1)};
}

Coded distance_code(std::size_t distance) {
  const auto v = static_cast<std::uint32_t>(distance - 1);
  if (v < 4) return {static_cast<int>(v), 0, 0};
  const int top = std::bit_width(v) - 1;
  return {2 * top + static_cast<int>(v >> (top - 1) & 1), top - 1, v & ((1u << (top - 1)) - 1)};
}

const std::array<Coded, MAX_MATCH + 1> LENGTHS = [] {
  std::array<Coded, MAX_MATCH + 1> table{};
  for (std::size_t length = MIN_MATCH; length <= MAX_MATCH; ++length) table[length] = length_code(length);
  return table;
}();

// Huffman code lengths of at most `limit` bits; unused symbols get none. A code of one
// symbol gets a second one, so that every code is complete, as inflaters want.
void code_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
  std::array<std::uint16_t, LITLEN_CODES> order{};
  int used = 0;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) order[used++] = static_cast<std::uint16_t>(s);
  }
  if (used < 2) {
    const int one = used == 1 ? order[0] : 0;
    lengths[one] = 1;
    lengths[one == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(order.begin(), order.begin() + used,
            [freq](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
  // The tree from two queues in ascending weight: the sorted leaves and the joined nodes.
  std::array<std::uint32_t, 2 * LITLEN_CODES> weight{};
  std::array<std::uint16_t, 2 * LITLEN_CODES> parent{};
  for (int i = 0; i < used; ++i) weight[i] = freq[order[i]];
  int leaf = 0, joined = used;
  for (int next = used; next < 2 * used - 1; ++next) {
    int pick[2];
    for (int& p : pick) p = leaf < used && (joined >= next || weight[leaf] <= weight[joined]) ? leaf++ : joined++;
    weight[next] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = parent[pick[1]] = static_cast<std::uint16_t>(next);
  }
  std::array<std::uint8_t, 2 * LITLEN_CODES> depth{};
  std::array<int, 64> count{};
  for (int i = 2 * used - 3; i >= 0; --i) depth[i] = static_cast<std::uint8_t>(std::min(depth[parent[i]] + 1, 63));
  for (int i = 0; i < used; ++i) ++count[std::min<int>(depth[i], limit)];
  // Codes folded to the limit overfill it: lengthen shorter ones until the code is complete.
  std::uint64_t kraft = 0;
  for (int len = 1; len <= limit; ++len) kraft += static_cast<std::uint64_t>(count[len]) << (limit - len);
  while (kraft > (std::uint64_t{1} << limit)) {
    --count[limit];
    for (int len = limit - 1; len > 0; --len)
      if (count[len] != 0) {
        --count[len];
        count[len + 1] += 2;
        break;
      }
    --kraft;
  }
  // The most frequent symbols take the shortest codes.
  int i = used - 1;
  for (int len = 1; len <= limit; ++len)
    for (int k = 0; k < count[len]; ++k) lengths[order[i--]] = static_cast<std::uint8_t>(len);
}

void canonical_codes(const std::uint8_t* lengths, int n, Code* codes) {
  std::array<int, 16> count{}, next{};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  for (int len = 1, code = 0; len < 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    codes[s] = {};
    if (len == 0) continue;
    const auto code = static_cast<std::uint32_t>(next[len]++);
    std::uint32_t reversed = 0;
    for (int b = 0; b < len; ++b) reversed |= (code >> b & 1) << (len - 1 - b);
    codes[s] = {static_cast<std::uint16_t>(reversed), static_cast<std::uint8_t>(len)};
  }
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes that are equal in `a` and `b`, as the high bit of each byte.
std::uint64_t equal_bytes(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t x = a ^ b;
  return ~(((x & LOW7) + LOW7) | x | LOW7);
}

// Adler-32 sixteen bytes at a time: the byte sums and their weights (8 down to 1 in each
// word) by multiplying 16-bit lanes; a third fewer instructions than zlib's adler32.
std::uint32_t adler_of(std::uint32_t adler, const std::uint8_t* p, std::size_t size) {
  if constexpr (std::endian::native != std::endian::little)
    return static_cast<std::uint32_t>(adler32(adler, p, static_cast<uInt>(size)));
  constexpr std::uint64_t MOD = 65521, CHUNK = 32 << 10;  // a chunk's sums stay far below 2^64
  constexpr std::uint64_t EVEN = 0x00FF00FF00FF00FFull, ONES = 0x0001000100010001ull;
  constexpr std::uint64_t EVEN_WEIGHTS = 0x0008000600040002ull, ODD_WEIGHTS = 0x0007000500030001ull;
  std::uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  while (size > 0) {
    const std::size_t n = std::min<std::size_t>(size, CHUNK);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {  // two words: the first one's bytes count eight more times
      const std::uint64_t a = load64(p + i), b = load64(p + i + 8);
      const std::uint64_t a_even = a & EVEN, a_odd = a >> 8 & EVEN, b_even = b & EVEN, b_odd = b >> 8 & EVEN;
      const std::uint64_t a_sum = ((a_even + a_odd) * ONES) >> 48;
      s2 += 16 * s1 + 8 * a_sum + (((a_even + b_even) * EVEN_WEIGHTS) >> 48) + (((a_odd + b_odd) * ODD_WEIGHTS) >> 48);
      s1 += a_sum + (((b_even + b_odd) * ONES) >> 48);
    }
    for (; i < n; ++i) s2 += s1 += p[i];
    s1 %= MOD;
    s2 %= MOD;
    p += n;
    size -= n;
  }
  return static_cast<std::uint32_t>(s2 << 16 | s1);
}

// How many bytes from `a` equal those from `b`, at most `limit`.
std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; n + 8 <= limit; n += 8)
      if (const std::uint64_t diff = load64(a + n) ^ load64(b + n); diff != 0)
        return n + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Bits to the stream, the first one sent in the lowest bit, through a small buffer so that
// each 32 bits cost a store and not a vector append.
class BitSink {
 public:
  BitSink(Bytes& out, std::uint64_t& bits, int& count) : out_(out), saved_bits_(bits), saved_count_(count) {
    bits_ = bits;
    count_ = count;
  }
  BitSink(const BitSink&) = delete;
  BitSink& operator=(const BitSink&) = delete;
  // Hands the buffered bytes to the stream and the bits short of a byte back to their owner.
  void close() {
    drain();
    saved_bits_ = bits_;
    saved_count_ = count_;
  }
  // Up to 32 bits.
  void put(std::uint32_t value, int count) {
    bits_ |= std::uint64_t{value} << count_;
    count_ += count;
    if (count_ < 32) return;
    const auto low = static_cast<std::uint32_t>(bits_);
    for (int i = 0; i < 4; ++i) buffer_[used_ + i] = static_cast<std::uint8_t>(low >> 8 * i);
    used_ += 4;
    bits_ >>= 32;
    count_ -= 32;
    if (used_ == sizeof buffer_) drain();
  }
  void put(Code code) { put(code.bits, code.length); }

 private:
  void drain() {
    out_.insert(out_.end(), buffer_, buffer_ + used_);
    used_ = 0;
  }

  Bytes& out_;
  std::uint64_t& saved_bits_;
  int& saved_count_;
  std::uint64_t bits_;
  int count_;
  std::size_t used_ = 0;
  std::uint8_t buffer_[4096];
};

constexpr int CODE_LENGTH_ORDER[LENGTH_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The code lengths of both codes as runs: a symbol 0..18 and its extra bits' value.
struct LengthRun {
  std::uint8_t symbol, extra;
};

int run_of(const std::uint8_t* lengths, int at, int n) {
  int run = 1;
  while (at + run < n && lengths[at + run] == lengths[at]) ++run;
  return run;
}

std::vector<LengthRun> length_runs(const std::uint8_t* lengths, int n) {
  std::vector<LengthRun> runs;
  for (int at = 0; at < n;) {
    const std::uint8_t len = lengths[at];
    const int whole = run_of(lengths, at, n);
    int left = whole;
    if (len == 0) {
      for (; left >= 11; left -= std::min(left, 138))
        runs.push_back({18, static_cast<std::uint8_t>(std::min(left, 138) - 11)});
      if (left >= 3) {
        runs.push_back({17, static_cast<std::uint8_t>(left - 3)});
        left = 0;
      }
    } else {
      runs.push_back({len, 0});
      for (--left; left >= 3; left -= std::min(left, 6))
        runs.push_back({16, static_cast<std::uint8_t>(std::min(left, 6) - 3)});
    }
    for (; left > 0; --left) runs.push_back({len, 0});
    at += whole;
  }
  return runs;
}

constexpr int EXTRA_BITS_OF_RUN[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

}  // namespace

ScanlineDeflater::ScanlineDeflater(Bytes& out, std::size_t line_bytes)
    : out_(out),
      line_bytes_(std::max<std::size_t>(line_bytes, 1)),
      history_(line_bytes_),
      capacity_(std::max(WINDOW_BYTES / line_bytes_, std::size_t{1}) * line_bytes_),
      // 8 more bytes: matches read a few bytes past the end. Lines are written before they
      // are read, so only the history and that end start as zeros.
      window_(std::make_unique_for_overwrite<std::uint8_t[]>(history_ + capacity_ + 8)),
      tokens_(std::make_unique_for_overwrite<std::uint16_t[]>(capacity_)),
      adler_(static_cast<std::uint32_t>(adler32(0, nullptr, 0))) {
  std::fill_n(window_.get(), history_, std::uint8_t{0});
  std::fill_n(window_.get() + history_ + capacity_, 8, std::uint8_t{0});
  // The row above first: on a receipt it is the longest match most often. Further
  // distances (two rows up, a 24-dot cell back) make the file 1 % smaller for a quarter more time.
  for (std::size_t d : {line_bytes_, std::size_t{1}})
    if (d <= MAX_DISTANCE && std::find(distances_, distances_ + distance_count_, d) == distances_ + distance_count_) {
      distance_codes_[distance_count_] = distance_code(d);
      distances_[distance_count_++] = d;
    }
  out_.push_back(0x78);  // deflate, 32 KiB window
  out_.push_back(0x01);  // fastest, no dictionary
}

std::uint8_t* ScanlineDeflater::next_line() {
  if (pending_ + line_bytes_ > capacity_) compress_pending(false);
  std::uint8_t* line = window_.get() + history_ + pending_;
  pending_ += line_bytes_;
  return line;
}

void ScanlineDeflater::finish() {
  compress_pending(true);
  while (bit_count_ > 0) {
    out_.push_back(static_cast<std::uint8_t>(bits_));
    bits_ >>= 8;
    bit_count_ = std::max(bit_count_ - 8, 0);
  }
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(adler_ >> shift));
}

void ScanlineDeflater::compress_pending(bool final) {
  std::uint8_t* w = window_.get();
  const std::size_t start = history_, end = history_ + pending_, earliest = history_ - history_used_;
  adler_ = adler_of(adler_, w + start, pending_);

  // Greedy: the longest match among the fixed distances, else a literal.
  std::array<std::uint32_t, LITLEN_CODES> litlen_freq{};
  std::array<std::uint32_t, DIST_CODES> dist_freq{};
  std::uint16_t* token = tokens_.get();
  constexpr std::uint32_t FIRST_THREE = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
  const std::size_t farthest = distances_[distance_count_ - 1] > distances_[0] ? distances_[distance_count_ - 1] : distances_[0];
  for (std::size_t p = start; p < end;) {
    // Eight bytes at once where no distance reaches before the history: the positions
    // before the first one where some distance has three equal bytes are literals.
    if constexpr (std::endian::native == std::endian::little) {
      if (p + 8 <= end && p - earliest >= farthest) {
        const std::uint64_t here = load64(w + p);
        std::uint64_t starts = 0;
        for (std::size_t k = 0; k < distance_count_; ++k) {
          const std::uint64_t equal = equal_bytes(here, load64(w + p - distances_[k]));
          starts |= equal & equal >> 8 & equal >> 16;
        }
        starts &= 0x0000808080808080ull;  // the six positions whose three bytes are all here
        const std::size_t literals = starts == 0 ? 6 : static_cast<std::size_t>(std::countr_zero(starts)) / 8;
        for (std::size_t i = 0; i < literals; ++i) {
          *token++ = w[p];
          ++litlen_freq[w[p++]];
        }
        if (literals > 0) continue;
      }
    }
    const std::size_t limit = std::min(MAX_MATCH, end - p);
    std::size_t best = 0, best_k = 0;
    if (limit >= MIN_MATCH) {
      const std::uint32_t here = load32(w + p) & FIRST_THREE;
      for (std::size_t k = 0; k < distance_count_; ++k) {
        const std::size_t d = distances_[k];
        if (p - d < earliest || (load32(w + p - d) & FIRST_THREE) != here) continue;
        if (const std::size_t length = common_length(w + p, w + p - d, limit); length > best) {
          best = length;
          best_k = k;
          if (best == limit) break;
        }
      }
    }
    if (best >= MIN_MATCH) {
      *token++ = static_cast<std::uint16_t>(MATCH | best_k << 8 | (best - MIN_MATCH));
      ++litlen_freq[LENGTHS[best].code];
      ++dist_freq[distance_codes_[best_k].code];
      p += best;
    } else {
      *token++ = w[p];
      ++litlen_freq[w[p++]];
    }
  }
  litlen_freq[END_OF_BLOCK] = 1;

  std::uint8_t lengths[LITLEN_CODES + DIST_CODES];
  code_lengths(litlen_freq.data(), LITLEN_CODES, 15, lengths);
  int hlit = LITLEN_CODES;
  while (hlit > 257 && lengths[hlit - 1] == 0) --hlit;
  std::uint8_t dist_lengths[DIST_CODES];
  code_lengths(dist_freq.data(), DIST_CODES, 15, dist_lengths);
  int hdist = DIST_CODES;
  while (hdist > 1 && dist_lengths[hdist - 1] == 0) --hdist;
  std::copy(dist_lengths, dist_lengths + hdist, lengths + hlit);
  const std::vector<LengthRun> runs = length_runs(lengths, hlit + hdist);
  std::array<std::uint32_t, LENGTH_CODES> run_freq{};
  for (const LengthRun& r : runs) ++run_freq[r.symbol];
  std::uint8_t run_lengths[LENGTH_CODES];
  code_lengths(run_freq.data(), LENGTH_CODES, 7, run_lengths);
  int hclen = LENGTH_CODES;
  while (hclen > 4 && run_lengths[CODE_LENGTH_ORDER[hclen - 1]] == 0) --hclen;

  BitSink sink(out_, bits_, bit_count_);
  sink.put(final ? 1 : 0, 1);
  sink.put(2, 2);  // dynamic Huffman codes
  sink.put(static_cast<std::uint32_t>(hlit - 257), 5);
  sink.put(static_cast<std::uint32_t>(hdist - 1), 5);
  sink.put(static_cast<std::uint32_t>(hclen - 4), 4);
  for (int i = 0; i < hclen; ++i) sink.put(run_lengths[CODE_LENGTH_ORDER[i]], 3);
  Code run_codes[LENGTH_CODES];
  canonical_codes(run_lengths, LENGTH_CODES, run_codes);
  for (const LengthRun& r : runs) {
    sink.put(run_codes[r.symbol]);
    if (EXTRA_BITS_OF_RUN[r.symbol] > 0) sink.put(r.extra, EXTRA_BITS_OF_RUN[r.symbol]);
  }
  Code litlen[LITLEN_CODES], dist[DIST_CODES];
  canonical_codes(lengths, hlit, litlen);
  canonical_codes(lengths + hlit, hdist, dist);
  for (const std::uint16_t* t = tokens_.get(); t != token; ++t) {
    if (!(*t & MATCH)) {
      sink.put(litlen[*t]);
      continue;
    }
    const Coded& len = LENGTHS[(*t & 0xFF) + MIN_MATCH];
    const Coded& d = distance_codes_[*t >> 8 & 1];
    sink.put(litlen[len.code].bits | len.extra << litlen[len.code].length, litlen[len.code].length + len.extra_bits);
    sink.put(dist[d.code].bits | d.extra << dist[d.code].length, dist[d.code].length + d.extra_bits);
  }
  sink.put(litlen[END_OF_BLOCK]);
  sink.close();

  // The last line stays as the next block's history.
  const std::size_t keep = std::min(history_, history_used_ + pending_);
  std::memmove(w + history_ - keep, w + end - keep, keep);
  history_used_ = keep;
  pending_ = 0;
}
