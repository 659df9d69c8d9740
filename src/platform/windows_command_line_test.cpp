// Windows argument quoting, checked against a table and against the splitting rules it serves.
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace {

// CommandLineToArgvW's rules for the arguments after the program name: 2n backslashes and a
// quote give n backslashes and toggle quoting; 2n+1 give n and a literal quote; other
// backslashes are literal; blanks and tabs outside quotes separate.
std::vector<std::string> split_like_windows(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        for (; i < line.size() && line[i] == '\\'; ++i) ++slashes;
        const bool before_quote = i < line.size() && line[i] == '"';
        arg.append(before_quote ? slashes / 2 : slashes, '\\');
        // An even run leaves the quote to toggle quoting on the next round.
        if (before_quote && slashes % 2 == 1) arg += line[i++];
      } else if (line[i] == '"') {
        quoted = !quoted;
        ++i;
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
}

struct QuoteCase {
  std::string arg;
  std::string quoted;
};

const QuoteCase QUOTE_CASES[] = {
    {"plain", "plain"},
    {"", "\"\""},
    {"two words", "\"two words\""},
    {"tab\there", "\"tab\there\""},
    {"say\"hi", "say\\\"hi"},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"C:\\dir\\file", "C:\\dir\\file"},                  // backslashes not before a quote stay
    {"a\\\"b", "a\\\\\\\"b"},                            // backslash before a quote: doubled, plus one
    {"a\\\\\"b", "a\\\\\\\\\\\"b"},                      // two before a quote: four, plus one
    {"trailing\\", "trailing\\"},                        // not enclosed: nothing to protect
    {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // enclosed: doubled before the closing quote
    {"x y\\\\", "\"x y\\\\\\\\\""},
    {"\\\\server\\share", "\\\\server\\share"},
    {"收银 打印机", "\"收银 打印机\""},
};

TEST(WindowsCommandLine, QuotesEachArgumentByTheTable) {
  for (const auto& c : QUOTE_CASES) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, EveryArgumentSplitsBackUnchanged) {
  Command command{"powershell", {}};
  for (const auto& c : QUOTE_CASES) command.args.push_back(c.arg);
  command.args.push_back("\n$x = 'a'\nif ([X]::Y(\"p\\\", $b)) { exit 0 }\n");
  const std::string line = windows_command_line(command);
  ASSERT_EQ(line.rfind("powershell ", 0), 0u);
  EXPECT_EQ(split_like_windows(line.substr(std::string("powershell ").size())), command.args);
}

TEST(WindowsCommandLine, CmdTextAfterSlashCGoesOnUnchanged) {
  const std::string text = "copy /b \"C:\\Temp\\kiv_rcpt_7_0.bin\" \"\\\\localhost\\XP 58\" >nul 2>&1";
  EXPECT_EQ(windows_command_line({"cmd", {"/C", text}, true}), "cmd /C " + text);
  // Without the exception the same text would be quoted as one argument.
  EXPECT_NE(windows_command_line({"cmd", {"/C", text}, false}), "cmd /C " + text);
}

TEST(WindowsCommandLine, ProgramWithBlankIsEnclosed) {
  EXPECT_EQ(windows_command_line({"C:\\Program Files\\x.exe", {"a"}}), "\"C:\\Program Files\\x.exe\" a");
}

}  // namespace
