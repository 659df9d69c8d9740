// Reading an .ico file's directory: what each entry claims, and what is no directory at all.
#include "image/ico_directory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string le16(unsigned v) { return {char(v & 0xff), char(v >> 8 & 0xff)}; }
std::string le32(unsigned v) { return le16(v & 0xffff) + le16(v >> 16); }

std::string entry(unsigned char width, unsigned char height, unsigned bits, unsigned size, unsigned offset) {
  return std::string{char(width), char(height), 0, 0} + le16(1) + le16(bits) + le32(size) + le32(offset);
}

std::optional<std::vector<IcoEntry>> read(const std::string& bytes) {
  return read_ico_directory({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(IcoDirectory, ReadsEachEntryAndLeavesOutThoseRunningPastTheEnd) {
  // Three entries, then 10 bytes of pictures from offset 54 to the end at 64; the third
  // entry's 11 bytes from 54 would run one past it.
  const std::string file = le16(0) + le16(1) + le16(3) + entry(0, 0, 32, 4, 54) + entry(16, 8, 8, 6, 58) +
                           entry(32, 32, 32, 11, 54) + std::string(10, 'x');
  auto directory = read(file);
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->size(), 2u);
  const auto& big = (*directory)[0];
  EXPECT_EQ((std::vector<unsigned>{big.width, big.height, big.bit_count, big.size, big.offset}),
            (std::vector<unsigned>{256, 256, 32, 4, 54}));
  const auto& small = (*directory)[1];
  EXPECT_EQ((std::vector<unsigned>{small.width, small.height, small.bit_count, small.size, small.offset}),
            (std::vector<unsigned>{16, 8, 8, 6, 58}));
}

TEST(IcoDirectory, NoDirectoryForOtherFilesOrACutShortOne) {
  const std::string one = entry(16, 16, 32, 0, 0);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"a cursor file", le16(0) + le16(2) + le16(1) + one},
      {"reserved word set", le16(1) + le16(1) + le16(1) + one},
      {"two entries claimed, one there", le16(0) + le16(1) + le16(2) + one},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(read(bytes)) << what;
  auto none = read(le16(0) + le16(1) + le16(0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
