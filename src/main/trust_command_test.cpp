// The trust command's change to the sites file: new sites added once and unblocked, the file's
// comments and other keys kept, and nothing written for a bad entry or an unreadable file.
#include "main/trust_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/test_files.h"

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TrustCommand, AddsEachSiteOnceKeepsTheFileAndWritesNothingWhenAnythingIsWrong) {
  ScratchDir dir;
  const auto path = dir.path() / "sites.toml";
  auto added = add_trusted_sites(path, "https://POS.example.com:443,https://b.example,");
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 2u);
  EXPECT_NE(read_text(path).find("allow = [\"https://pos.example.com\", \"https://b.example\"]\nblock = []\n"
                                 "print = \"any\"\n"),
            std::string::npos)
      << read_text(path);

  std::ofstream(path, std::ios::binary) << "# 管理员\nallow = [\"https://b.example/\"]\nblock = [\"https://c.example\"]\n"
                                           "print = \"allowed\"\n";
  added = add_trusted_sites(path, "https://b.example,https://c.example");
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 1u);
  EXPECT_EQ(read_text(path),
            "# 管理员\nallow = [\"https://b.example/\", \"https://c.example\"]\nblock = []\nprint = \"allowed\"\n");

  const std::string before = read_text(path);
  for (std::string_view bad : {"https://a.example,\"evil\"", "", ",", "https://a.example/path"})
    EXPECT_FALSE(add_trusted_sites(path, bad)) << bad;
  EXPECT_EQ(read_text(path), before);
  std::ofstream(path, std::ios::binary) << "allow = [";
  EXPECT_FALSE(add_trusted_sites(path, "https://a.example"));
  EXPECT_EQ(read_text(path), "allow = [");
}

}  // namespace
