// Command lengths from the ESC/POS command reference, for drawing and for skipping.
#include "preview/commands.h"

namespace {

// How the parameters after the two command bytes are counted.
enum class Layout : std::uint8_t {
  fixed,        // `count` bytes
  until_nul,    // up to and including a 0x00 byte
  gs_paren,     // GS ( X pL pH, then pL + 256 pH bytes
  gs_8,         // GS 8 L p1 p2 p3 p4, then that 32-bit count of bytes
  raster,       // GS v 0 / GS Q 0: m xL xH yL yH, then x * y bytes
  esc_star,     // ESC * m nL nH, then n (8-dot) or 3n (24-dot) bytes
  gs_star,      // GS * x y, then x * y * 8 bytes
  gs_v_cut,     // GS V m, and n for m = 65, 66, 97, 98, 103, 104
  gs_k,         // GS k m: data until NUL (m <= 6) or n bytes (m >= 65)
  fs_2,         // FS 2 c1 c2, then 72 bytes of a user-defined character
  dle_dc4,      // DLE DC4 fn and its parameters: 1 byte for fn 7, 7 for fn 8, else 2
};

struct Entry {
  std::uint8_t prefix, code;
  Layout layout;
  std::uint8_t count;
  std::string_view name;
};

constexpr Entry TABLE[] = {
    {ESC, '@', Layout::fixed, 0, "ESC @"},    {ESC, 'E', Layout::fixed, 1, "ESC E"},
    {ESC, '-', Layout::fixed, 1, "ESC -"},    {ESC, '!', Layout::fixed, 1, "ESC !"},
    {ESC, 'a', Layout::fixed, 1, "ESC a"},    {ESC, '2', Layout::fixed, 0, "ESC 2"},
    {ESC, '3', Layout::fixed, 1, "ESC 3"},    {ESC, 'd', Layout::fixed, 1, "ESC d"},
    {ESC, 'J', Layout::fixed, 1, "ESC J"},    {ESC, ' ', Layout::fixed, 1, "ESC SP"},
    {ESC, '$', Layout::fixed, 2, "ESC $"},    {ESC, '%', Layout::fixed, 1, "ESC %"},
    {ESC, '*', Layout::esc_star, 0, "ESC *"}, {ESC, '=', Layout::fixed, 1, "ESC ="},
    {ESC, '?', Layout::fixed, 1, "ESC ?"},    {ESC, 'D', Layout::until_nul, 0, "ESC D"},
    {ESC, 'G', Layout::fixed, 1, "ESC G"},    {ESC, 'K', Layout::fixed, 1, "ESC K"},
    {ESC, 'L', Layout::fixed, 0, "ESC L"},    {ESC, 'M', Layout::fixed, 1, "ESC M"},
    {ESC, 'R', Layout::fixed, 1, "ESC R"},    {ESC, 'S', Layout::fixed, 0, "ESC S"},
    {ESC, 'T', Layout::fixed, 1, "ESC T"},    {ESC, 'U', Layout::fixed, 1, "ESC U"},
    {ESC, 'V', Layout::fixed, 1, "ESC V"},    {ESC, 'W', Layout::fixed, 8, "ESC W"},
    {ESC, '\\', Layout::fixed, 2, "ESC \\"},  {ESC, 'c', Layout::fixed, 2, "ESC c"},
    {ESC, 'e', Layout::fixed, 1, "ESC e"},    {ESC, 'i', Layout::fixed, 0, "ESC i"},
    {ESC, 'm', Layout::fixed, 0, "ESC m"},    {ESC, 'p', Layout::fixed, 3, "ESC p"},
    {ESC, 'r', Layout::fixed, 1, "ESC r"},    {ESC, 't', Layout::fixed, 1, "ESC t"},
    {ESC, '{', Layout::fixed, 1, "ESC {"},    {ESC, 'B', Layout::fixed, 2, "ESC B"},
    {ESC, 0x0C, Layout::fixed, 0, "ESC FF"},
    {FS, '&', Layout::fixed, 0, "FS &"},      {FS, '.', Layout::fixed, 0, "FS ."},
    {FS, '!', Layout::fixed, 1, "FS !"},      {FS, '-', Layout::fixed, 1, "FS -"},
    {FS, 'C', Layout::fixed, 1, "FS C"},      {FS, 'W', Layout::fixed, 1, "FS W"},
    {FS, 'S', Layout::fixed, 2, "FS S"},      {FS, 'p', Layout::fixed, 2, "FS p"},
    {FS, '2', Layout::fs_2, 0, "FS 2"},       {FS, '?', Layout::fixed, 2, "FS ?"},
    {GS, '!', Layout::fixed, 1, "GS !"},      {GS, 'V', Layout::gs_v_cut, 0, "GS V"},
    {GS, 'v', Layout::raster, 0, "GS v 0"},   {GS, 'Q', Layout::raster, 0, "GS Q 0"},
    {GS, '(', Layout::gs_paren, 0, "GS ("},   {GS, '8', Layout::gs_8, 0, "GS 8"},
    {GS, '*', Layout::gs_star, 0, "GS *"},    {GS, '/', Layout::fixed, 1, "GS /"},
    {GS, ':', Layout::fixed, 0, "GS :"},      {GS, 'B', Layout::fixed, 1, "GS B"},
    {GS, 'H', Layout::fixed, 1, "GS H"},      {GS, 'I', Layout::fixed, 1, "GS I"},
    {GS, 'L', Layout::fixed, 2, "GS L"},      {GS, 'P', Layout::fixed, 2, "GS P"},
    {GS, 'T', Layout::fixed, 1, "GS T"},      {GS, 'W', Layout::fixed, 2, "GS W"},
    {GS, '\\', Layout::fixed, 2, "GS \\"},    {GS, '^', Layout::fixed, 3, "GS ^"},
    {GS, 'a', Layout::fixed, 1, "GS a"},      {GS, 'b', Layout::fixed, 1, "GS b"},
    {GS, 'f', Layout::fixed, 1, "GS f"},      {GS, 'h', Layout::fixed, 1, "GS h"},
    {GS, 'k', Layout::gs_k, 0, "GS k"},       {GS, 'r', Layout::fixed, 1, "GS r"},
    {GS, 'w', Layout::fixed, 1, "GS w"},      {GS, 'E', Layout::fixed, 1, "GS E"},
    {GS, '$', Layout::fixed, 2, "GS $"},      {GS, 'D', Layout::fixed, 2, "GS D"},
    {DLE, 0x04, Layout::fixed, 1, "DLE EOT"}, {DLE, 0x05, Layout::fixed, 1, "DLE ENQ"},
    {DLE, 0x14, Layout::dle_dc4, 0, "DLE DC4"},
};

constexpr std::size_t FAR = static_cast<std::size_t>(-1) / 2;  // past any stream

// Byte `i` of the stream, or nothing when the stream ends before it.
struct Reader {
  std::span<const std::uint8_t> s;
  bool has(std::size_t i) const { return i < s.size(); }
  std::size_t at(std::size_t i) const { return s[i]; }
};

std::size_t until_nul(const Reader& r, std::size_t from) {
  for (std::size_t i = from; r.has(i); ++i)
    if (r.at(i) == 0) return i + 1;
  return FAR;
}

// Total length of a command whose parameters start at `p` (the prefix is at p - 2).
std::size_t measure(const Entry& e, const Reader& r, std::size_t p) {
  const std::size_t start = p - 2;
  switch (e.layout) {
    case Layout::fixed: return 2 + e.count;
    case Layout::until_nul: return until_nul(r, p) == FAR ? FAR : until_nul(r, p) - start;
    case Layout::gs_paren:
      return r.has(p + 2) ? 5 + r.at(p + 1) + 256 * r.at(p + 2) : FAR;
    case Layout::gs_8:
      if (!r.has(p + 4)) return FAR;
      return 7 + (r.at(p + 1) | r.at(p + 2) << 8 | r.at(p + 3) << 16 | r.at(p + 4) << 24);
    case Layout::raster:
      if (!r.has(p + 5)) return FAR;
      return 8 + (r.at(p + 2) + 256 * r.at(p + 3)) * (r.at(p + 4) + 256 * r.at(p + 5));
    case Layout::esc_star:
      if (!r.has(p + 2)) return FAR;
      return 5 + (r.at(p) >= 32 ? 3 : 1) * (r.at(p + 1) + 256 * r.at(p + 2));
    case Layout::gs_star: return r.has(p + 1) ? 4 + r.at(p) * r.at(p + 1) * 8 : FAR;
    case Layout::gs_v_cut: {
      if (!r.has(p)) return FAR;
      const std::size_t m = r.at(p);
      return (m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104) ? 4 : 3;
    }
    case Layout::gs_k:
      if (!r.has(p)) return FAR;
      if (r.at(p) <= 6) return until_nul(r, p + 1) == FAR ? FAR : until_nul(r, p + 1) - start;
      return r.has(p + 1) ? 4 + r.at(p + 1) : FAR;
    case Layout::fs_2: return 4 + 72;
    case Layout::dle_dc4:
      if (!r.has(p)) return FAR;
      return r.at(p) == 7 ? 4 : r.at(p) == 8 ? 10 : 5;
  }
  return 2;
}

}  // namespace

CommandSpan command_span(std::span<const std::uint8_t> stream, std::size_t pos) {
  const Reader r{stream};
  const std::uint8_t prefix = stream[pos], code = stream[pos + 1];
  for (const Entry& e : TABLE) {
    if (e.prefix != prefix || e.code != code) continue;
    return {measure(e, r, pos + 2), e.name, true};
  }
  return {2, {}, false};
}
