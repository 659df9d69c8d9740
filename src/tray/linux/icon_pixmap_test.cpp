// Reading .ico files into the tray's pixmaps, and shrinking them.
#include "tray/linux/icon_pixmap.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::array<std::uint8_t, 4> argb_at(const Pixmap& p, int x, int y) {
  const auto* q = &p.argb[(static_cast<std::size_t>(y) * p.width + x) * 4];
  return {q[0], q[1], q[2], q[3]};
}

}  // namespace

TEST(IconPixmap, ReadsTheAppIconTopRowFirstInNetworkOrder) {
  auto icon = decode_ico(read_file(KIV_SOURCE_DIR "/resources/app-icon.ico"));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  // The file stores rows bottom up as B, G, R, A: the top corner is clear, the body near
  // the bottom is opaque dark blue-grey, the light green.
  EXPECT_EQ(argb_at(*icon, 0, 0)[0], 0);
  EXPECT_EQ(argb_at(*icon, 80, 224), (std::array<std::uint8_t, 4>{255, 44, 62, 80}));
  EXPECT_EQ(argb_at(*icon, 206, 200), (std::array<std::uint8_t, 4>{255, 46, 204, 113}));
}

TEST(IconPixmap, RefusesWhatItCannotRead) {
  auto icon = read_file(KIV_SOURCE_DIR "/resources/app-icon.ico");
  // The same directory, its one entry now 72 bytes of PNG.
  std::string png_entry = icon.substr(0, 22) + "\x89PNG\r\n\x1a\n" + std::string(64, '\0');
  png_entry.replace(14, 4, std::string("\x48\0\0\0", 4));
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not an icon", "GIF89a" + std::string(40, '\0')},
      {"cut short", icon.substr(0, icon.size() / 2)},
      {"a PNG entry", png_entry},
  };
  for (const auto& [label, bytes] : cases) EXPECT_FALSE(decode_ico(bytes)) << label;
}

TEST(IconPixmap, ShrinkWeighsColourByAlpha) {
  // One opaque red pixel and three clear black ones: a quarter-opaque pure red, not a dark red.
  Pixmap source{2, 2, {255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  auto small = shrink(source, 2);
  ASSERT_EQ(small.width, 1);
  EXPECT_EQ(argb_at(small, 0, 0), (std::array<std::uint8_t, 4>{63, 255, 0, 0}));
}
