// The sites file and the origins in it: how an origin is compared, what a file means, what
// a rewrite keeps, and a broken file.
#include "config/sites.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "config/site_origin.h"
#include "support/log_capture.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Checks origin comparison and the sites file, from pure text functions up to real files. The
// origin tests run tables of inputs, the parsing and rewriting tests work on strings alone, and
// the last two go through load_sites and save_sites in a scratch folder. The two helpers open
// files in binary mode, so the bytes compare exactly, with no newline translation.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete before a test loads it.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each row pairs an input with its normalised form, or with nullopt where the text must be
// refused.
TEST(SiteOrigin, ComparesSchemeAndHostWithoutCaseAndDropsDefaultPorts) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://pos.example.com", "https://pos.example.com"},
      {"HTTPS://POS.Example.COM:443", "https://pos.example.com"},
      {"http://a.com:80", "http://a.com"},
      {"http://a.com:0080", "http://a.com"},
      {"https://a.com:80", "https://a.com:80"},  // another scheme's default is a port like any
      {"http://a.com:8080", "http://a.com:8080"},
      {"http://[::1]:13528", "http://[::1]:13528"},
      {"http://[FE80::1]", "http://[fe80::1]"},
      {"null", "null"},
      {"NULL", std::nullopt},
      {"https://a.com/", std::nullopt},  // a path: the header never has one
      {"https://user@a.com", std::nullopt},
      {"https://a.com:", std::nullopt},
      {"https://a.com:+1", std::nullopt},
      {"https://a.com:65536", std::nullopt},
      {"https://a.com:1:2", std::nullopt},
      {"https://", std::nullopt},
      {"a.com", std::nullopt},
      {"://a.com", std::nullopt},
      {"https://a b.com", std::nullopt},
      {"https://[::1", std::nullopt},
      {"https://\xe6\x94\xb6\xe9\x93\xb6.com", std::nullopt},  // a browser sends the punycode form
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(normalise_origin(text), want) << text;
}

TEST(SiteOrigin, LoopbackIsTheThreeNamesOverHttpWithAnyPort) {
  // The result is dereferenced unchecked, so each entry in this list must be a valid origin.
  for (std::string_view yes : {"http://127.0.0.1", "http://localhost:3000", "https://localhost", "http://[::1]:8080"})
    EXPECT_TRUE(is_loopback_origin(*normalise_origin(yes))) << yes;
  for (std::string_view no : {"http://127.0.0.2", "http://localhost.example.com", "http://[::2]", "null",
                              "ftp://localhost", "http://127.0.0.1.example.com", "http://[::1]x"})
    EXPECT_FALSE(is_loopback_origin(normalise_origin(no).value_or(std::string(no)))) << no;
}

TEST(SitesFile, KeysTakeTheirDefaultsWhenLeftOutAndWrongTypesAreErrors) {
  // Empty text is a valid TOML document without keys, so it parses and every default applies.
  auto empty = parse_sites_text("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->sites.allow.empty());
  EXPECT_EQ(empty->sites.print, PrintPolicy::any);

  auto full = parse_sites_text("allow = [\"https://pos.example.com\"]\nblock = [\"null\"]\nprint = \"allowed\"\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->sites.allow, std::vector<std::string>{"https://pos.example.com"});
  EXPECT_EQ(full->sites.block, std::vector<std::string>{"null"});
  EXPECT_EQ(full->sites.print, PrintPolicy::allowed);

  // In order: a string in place of a list, an entry that is not a string, an unknown word, a wrong
  // type, a key given twice and an unclosed list. The last two are refused by the TOML parser
  // itself, before any key is read.
  for (std::string_view bad : {"allow = \"https://a.com\"", "allow = [1]", "print = \"some\"", "print = true",
                               "allow = [\"a\"]\nallow = [\"b\"]", "allow = ["})
    EXPECT_FALSE(parse_sites_text(bad)) << bad;
}

TEST(SitesFile, ARewriteKeepsTheOpeningCommentsAndUnknownKeys) {
  const std::string text =
      "# 收银台的网站\n\n# second line\nallow = [\"https://a.com\"]  # trailing comment\nblock = []\n"
      "print = \"any\"\nnote = \"kept\"\n";
  auto file = parse_sites_text(text);
  ASSERT_TRUE(file);
  // The quotes inside the entry show that it is escaped on writing and comes back unchanged on
  // reading.
  file->sites.block.push_back("https://evil.example \"quoted\"");
  const std::string written = sites_text(*file);
  // rfind from position 0 can match only at the start, so 0 means that the text begins this way.
  // The trailing comment after `allow` is absent from the expected text: only comments before the
  // first key survive.
  EXPECT_EQ(written.rfind("# 收银台的网站\n\n# second line\nallow = [\"https://a.com\"]\n", 0), 0u) << written;
  EXPECT_THAT(written, HasSubstr("block = [\"https://evil.example \\\"quoted\\\"\"]\n"));
  // The formatter writes this string in TOML's single-quoted form; the value is the same.
  EXPECT_THAT(written, HasSubstr("note = 'kept'"));
  auto again = parse_sites_text(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sites.block, file->sites.block);
  // After the first rewrite the text is stable: reading and writing it again changes nothing.
  EXPECT_EQ(sites_text(*again), written);
  // A file that was never written gets a comment telling what the keys mean.
  EXPECT_EQ(sites_text(SitesFile{}).front(), '#');
}

TEST(SitesFile, MissingGivesDefaultsSilentlyBrokenGivesDefaultsWithOneWarnAndStaysAsItWas) {
  ScratchDir dir;
  const fs::path path = dir.path() / SITES_FILE_NAME;
  // Set up before the first load, so the record counted further down can only come from the broken
  // file.
  ScopedLogCapture log;
  LoadedSites missing = load_sites(path);
  EXPECT_FALSE(missing.broken);
  EXPECT_TRUE(missing.file.sites.allow.empty());
  EXPECT_TRUE(log.records().empty());

  // The list is never closed, which makes this a syntax error; the warning must carry the parser's
  // line number.
  write_text(path, "allow = [\"https://a.com\"\n");
  LoadedSites broken = load_sites(path);
  EXPECT_TRUE(broken.broken);
  EXPECT_TRUE(broken.file.sites.allow.empty());
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, LogLevel::Warn);
  EXPECT_THAT(log.records()[0].message, HasSubstr("line 1"));
  // Loading must leave a broken file as it is, so that whoever wrote it can still mend it.
  EXPECT_EQ(read_text(path), "allow = [\"https://a.com\"\n");
}

TEST(SitesFile, SavingReplacesTheFileWholeAndLeavesNoTemporary) {
  ScratchDir dir;
  // "sub" does not exist yet, so the first save must also create the folder. The second save then
  // replaces an existing file.
  const fs::path path = dir.path() / "sub" / SITES_FILE_NAME;
  SitesFile file;
  file.sites.allow = {"https://a.com"};
  ASSERT_TRUE(save_sites(path, file));
  file.sites.allow.push_back("https://b.com");
  ASSERT_TRUE(save_sites(path, file));
  EXPECT_EQ(load_sites(path).file.sites.allow, file.sites.allow);
  // One entry in the folder means that the ".new" file was renamed away both times.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
