// The spooler script's text and the quote doubling of its two literals.
#include "printer/raw_print_script.h"

#include <gtest/gtest.h>

namespace {

std::string before_job_lines(const std::string& script) {
  return script.substr(0, script.find("$bytes = "));
}

TEST(RawPrintScript, NameWithQuotesEntersBothLiteralsDoubled) {
  const std::string script = build_raw_print_script(
      "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\kiv_rcpt_spool_42_0.bin", "Bob's ‘POS’ ‚58‛ “A”");
  const std::string tail =
      "'@\n"
      "$bytes = [System.IO.File]::ReadAllBytes('C:\\Users\\O''Brien\\AppData\\Local\\Temp\\kiv_rcpt_spool_42_0.bin')\n"
      "if ([RawPrinter]::SendRaw('Bob''s ‘‘POS’’ ‚‚58‛‛ “A”', $bytes)) { exit 0 } else { exit 1 }\n";
  ASSERT_GE(script.size(), tail.size());
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
  EXPECT_EQ(script.rfind("\nAdd-Type -TypeDefinition @'\nusing System;\n", 0), 0u);
  // The C# part does not depend on the job.
  EXPECT_EQ(before_job_lines(script), before_job_lines(build_raw_print_script("x", "y")));
}

TEST(RawPrintScript, MarkerTextInsideAValueIsNotReplacedAgain) {
  const std::string script = build_raw_print_script("C:\\{printer_name}\\f.bin", "{spool_path}");
  EXPECT_NE(script.find("ReadAllBytes('C:\\{printer_name}\\f.bin')"), std::string::npos);
  EXPECT_NE(script.find("SendRaw('{spool_path}', $bytes)"), std::string::npos);
}

TEST(RawPrintScript, OnlySingleQuoteCharactersAreDoubled) {
  const std::pair<std::string, std::string> cases[] = {
      {"'", "''"},       {"‘", "‘‘"},       {"’", "’’"},        {"‚", "‚‚"},
      {"‛", "‛‛"},       {"a'b'", "a''b''"}, {"“‟\"`$", "“‟\"`$"}, {"收银台", "收银台"},
      {"", ""},
  };
  for (const auto& [text, doubled] : cases) EXPECT_EQ(double_single_quotes(text), doubled) << text;
}

}  // namespace
