// Command output into names: line ends, trimming, lossy decoding and wmic's header.
#include "printer/windows/output_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_console.h"

namespace {

using ::testing::ElementsAre;
using Names = std::vector<std::string>;

struct NamesCase {
  std::string what;
  std::string output;
  Names names;
};

TEST(OutputNames, SplitsTrimsAndDropsEmptyLines) {
  const NamesCase cases[] = {
      {"LF and CRLF", "XP-58\nPOS-80\r\nOffice\n", {"XP-58", "POS-80", "Office"}},
      {"wmic: padded, CR CR LF", "Name      \r\r\nXP-58     \r\r\n\r\r\n", {"Name", "XP-58"}},
      {"last line without LF", "A\nB", {"A", "B"}},
      {"nothing after a final LF", "A\n", {"A"}},
      {"blank lines only", " \r\n\t\n\n", {}},
      {"empty", "", {}},
      {"Unicode spaces at the ends", "\xE3\x80\x80收银 打印机\xC2\xA0\n", {"收银 打印机"}},
      {"inner blanks and CR stay", "  HP  LaserJet\r1580  \n", {"HP  LaserJet\r1580"}},
  };
  for (const auto& c : cases) EXPECT_EQ(output_to_names(c.output), c.names) << c.what;
}

TEST(OutputNames, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_THAT(output_to_names("Caisse\x80\r\n\xE6\x89"), ElementsAre("Caisse\xEF\xBF\xBD", "\xEF\xBF\xBD"));
}

TEST(CommandOutput, Utf8KeptByteOrderMarkDroppedCodePageReadWhenNotUtf8) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string what;
    std::string output;
    std::string text;
  } cases[] = {
      {"UTF-8 as it stands", "小票机\r\nXP-58\r\n", "小票机\r\nXP-58\r\n"},
      {"leading mark dropped", bom + "小票机\r\n", "小票机\r\n"},
      {"only the leading mark", bom + "a" + bom, "a" + bom},
      {"code page 936 (wmic)", "Name  \r\r\n" + std::string(GBK_XIAOPIAOJI) + "  \r\r\n", "Name  \r\r\n小票机  \r\r\n"},
      // GBK pairs that happen to be valid UTF-8 alone do not make the whole output UTF-8.
      {"code page after a mark", bom + std::string(GBK_XIAOPIAOJI), "小票机"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(command_output_text(c.output, fake_code_page_936), c.text) << c.what;
}

TEST(CommandOutput, CodePageOutputBecomesWholeNames) {
  const std::string wmic = "Name  \r\r\n" + std::string(GBK_XIAOPIAOJI) + "  \r\r\nXP-58\r\r\n";
  EXPECT_THAT(output_to_names(command_output_text(wmic, fake_code_page_936)), ElementsAre("Name", "小票机", "XP-58"));
}

TEST(OutputNames, NameHeaderInAnyLetterCase) {
  for (const char* header : {"Name", "NAME", "name", "nAmE"}) EXPECT_TRUE(is_name_header(header));
  for (const char* other : {"Names", "Nam", "", "Name 2", "名"}) EXPECT_FALSE(is_name_header(other));
}

}  // namespace
