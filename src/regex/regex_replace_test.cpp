// The pattern translation and the replace passes: Unicode \s \S \b, literal replacements,
// empty matches, group 1, and the compile-failure WARN.
#include "regex/regex_replace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "support/log_capture.h"

namespace {

using ::testing::HasSubstr;

TEST(TranslatePattern, SpaceClassesAreUnicode) {
  const Pattern s = compile_pattern(R"(a\sb)");
  ASSERT_TRUE(s.engine()) << s.error();
  EXPECT_EQ(regex_replace("a\u3000b a\u00A0b a b a\tb a\u2028b", s, "X"), "X X X X X");
  // The marks and other C0 controls are no white space.
  EXPECT_EQ(regex_replace("a\x01" "b a\x02" "b a\x03" "b a\x1C" "b", s, "X"), "a\x01" "b a\x02" "b a\x03" "b a\x1C" "b");
  const Pattern not_s = compile_pattern(R"(\S+)");
  EXPECT_EQ(regex_replace("合计\u3000x\x01 y", not_s, "N"), "N\u3000N N");
  const Pattern in_class = compile_pattern(R"([\s]+)");
  EXPECT_EQ(regex_replace("a\u3000 \u00A0b", in_class, "_"), "a_b");
  const Pattern not_in_class = compile_pattern(R"([\S]+)");
  EXPECT_EQ(regex_replace("ab\u3000cd", not_in_class, "_"), "_\u3000_");
}

TEST(TranslatePattern, WordBoundaryAfterHeadIsUnicode) {
  const Pattern head = compile_pattern(R"((?is)<head\b[^>]*>.*?</head>)");
  ASSERT_TRUE(head.engine()) << head.error();
  EXPECT_EQ(regex_replace("<head>x</head>y", head, ""), "y");
  EXPECT_EQ(regex_replace("<HEAD lang=zh>x\n</head>y", head, ""), "y");
  EXPECT_EQ(regex_replace("<head-x>x</head>y", head, ""), "y");       // '-' is no word character
  EXPECT_EQ(regex_replace("<header>x</head>y", head, ""), "<header>x</head>y");
  EXPECT_EQ(regex_replace("<head_1>x</head>y", head, ""), "<head_1>x</head>y");
  EXPECT_EQ(regex_replace("<headé>x</head>y", head, ""), "<headé>x</head>y");  // é is a word character
  EXPECT_EQ(regex_replace("<head中>x</head>y", head, ""), "<head中>x</head>y");
  EXPECT_EQ(regex_replace("<head\u3000a>x</head>y", head, ""), "y");
  EXPECT_EQ(regex_replace("<head", head, ""), "<head");
  // A refused <header> does not hide a later <head>.
  EXPECT_EQ(regex_replace("<header><head>x</head>y", head, ""), "<header>y");
}

TEST(TranslatePattern, UntranslatableBoundaryIsACompileFailure) {
  std::string error;
  EXPECT_FALSE(translate_pattern(R"(\bword)", error));
  EXPECT_FALSE(translate_pattern(R"(a\b)", error));
  EXPECT_FALSE(translate_pattern(R"(a\B[^>]*>)", error));
  EXPECT_FALSE(compile_pattern(R"(x\b)").engine());
}

TEST(TranslatePattern, CopiesTheRestUnchanged) {
  std::string error;
  EXPECT_EQ(translate_pattern(R"((?is)<tr[^>]*>(.*?)</tr>)", error), R"((?is)<tr[^>]*>(.*?)</tr>)");
  EXPECT_EQ(translate_pattern(R"(\-\-\n{2,}\x{41}\pL\p{Han})", error), R"(\-\-\n{2,}\x{41}\pL\p{Han})");
  EXPECT_EQ(translate_pattern(R"([]s][^]\s])", error), "[]s][^]" + std::string("\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}") + "]");
}

TEST(RegexReplace, ReplacementIsLiteral) {
  EXPECT_EQ(regex_replace("ab", R"((a))", "$1\\1${1}"), "$1\\1${1}b");
}

TEST(RegexReplace, EmptyMatchesAdvanceLikeAGlobalReplace) {
  // An empty match right after a match is skipped; after an empty match the search moves
  // on one character (a whole UTF-8 character).
  EXPECT_EQ(regex_replace("baaa", "a*", "-"), "-b-");
  EXPECT_EQ(regex_replace("", "a*", "-"), "-");
  EXPECT_EQ(regex_replace("合计", "", "|"), "|合|计|");
  EXPECT_EQ(regex_replace("abc", "x*", "-"), "-a-b-c-");
  EXPECT_EQ(regex_replace("aab", "a|", "-"), "--b-");
}

TEST(RegexReplace, MultiLineAnchorsAndLeftmostFirst) {
  EXPECT_EQ(regex_replace("x\r\ny\n", "(?m)^y$", "Y"), "x\r\nY\n");
  EXPECT_EQ(regex_replace("x\r\n", "(?m)x$", "X"), "x\r\n");  // $ not before U+000D
  EXPECT_EQ(regex_replace("abc", "a|ab", "-"), "-bc");        // leftmost-first, not longest
}

TEST(RegexReplaceWith, GetsGroupOneOrTheWholeMatch) {
  const auto upper = [](std::string_view s) {
    std::string out = "[";  // built by appending: GCC 12 warns falsely on "[" + std::string(s)
    out.append(s).append("]");
    return out;
  };
  EXPECT_EQ(regex_replace_with("<b>x</b> <i>", "<b>(.*?)</b>", upper), "[x] <i>");
  EXPECT_EQ(regex_replace_with("ab", "(x)|b", upper), "a[b]");  // group 1 took no part
  EXPECT_EQ(regex_replace_with("ab", "(x?)b", upper), "a[]");   // group 1 took part, empty
}

TEST(RegexReplace, BadPatternWarnsAndLeavesTheText) {
  ScopedLogCapture capture;
  EXPECT_EQ(regex_replace("keep (this", "(unclosed", "x"), "keep (this");
  EXPECT_EQ(regex_replace_with("keep", "[z-a]", [](std::string_view) { return std::string("x"); }), "keep");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LogLevel::Warn);
  EXPECT_EQ(records[0].target, "kiv_print_agent::escpos");
  EXPECT_THAT(records[0].message, HasSubstr("正则表达式编译失败: (unclosed — "));
  EXPECT_THAT(records[0].message, HasSubstr("missing )"));
  EXPECT_THAT(records[1].message, HasSubstr("正则表达式编译失败: [z-a] — "));
}

TEST(StripTags, RemovesTagsAcrossLines) {
  EXPECT_EQ(strip_tags("<b>a</b><\nx>b<>c"), "ab<>c");
  EXPECT_EQ(strip_tags("1 < 2\n3 > 0"), "1  0");
}

TEST(FirstGroup, FindsTheFirstMatch) {
  const Pattern p = compile_pattern(R"(id=(\d+))");
  EXPECT_EQ(first_group("id=12 id=34", p), "12");
  EXPECT_EQ(first_group("id=x", p), std::nullopt);
  EXPECT_EQ(first_group("id=٣", p), "٣");  // \d is Unicode too
}

TEST(RegexReplace, LinearOnHostileInput) {
  // A backtracking engine needs quadratic time here; RE2 does not.
  const std::string hostile(1 << 20, '<');
  EXPECT_EQ(strip_tags(hostile), hostile);
  const Pattern head = compile_pattern(R"((?is)<head\b[^>]*>.*?</head>)");
  std::string heads;
  for (int i = 0; i < 100000; ++i) heads += "<head>";
  EXPECT_EQ(regex_replace(heads, head, ""), heads);
}

}  // namespace

namespace {

// Random texts over the characters the patterns care about.
std::string random_text(std::mt19937& rng, std::size_t length) {
  static const char* const pieces[] = {"<", ">", "a", "\n", "é", " ", "/", "p", "<tr>", "</tr>", "<td>", "</td>",
                                       "\u3000", "\"", "class=\"sep\"", "<head>", "</head>", "k", "\u212A", "S",
                                       "\u017F", "<h1>", "</h1>", "<p ", "sub-title", "center", "\r\n", "扫码开票",
                                       "<TD", "</TR>", "<H2 x>", "</h6>", "<\u017Ftyle>", "</\u017Fcript>",
                                       "<button>", "</BUTTON>", "<img", "/>", "<input", "\n\n\n", "<hr/>",
                                       "<style a>", "</style>", "<script>", "</script>", "\t", "<h7>",
                                       "<p>", "</P>", "<div", "<br/>", "<table", "<tbody>", "</thead>", "<tfoot",
                                       "<pk", "<x", "<td", "<t", "https://x", "\u3000a\n", "ab", "pS", "P\u017F",
                                       // the words of the scanned patterns
                                       "class=\"", "cla\u017F\u017F=\"", "style=\"", "text-align:", "TEXT-ALIGN: ",
                                       "CENTER", "sub-title\"", "<P class=\"", "var", "var _qrUrl", " = ", "=", "'",
                                       "_qrUrl", "rp-logo\"", "<div class=\"rp-logo\">", "<img x ", "src=\"", "\u017Frc=\"",
                                       "<IMG", "<DIV ", "class=\"sep\"", "</DIV>", "http://", "httpsx://",
                                       "\u626B\u7801\u5173\u6CE8", "\u626B\u7801", "\u4E0B\u5355", "\u00A0", "<head\u00E9>",
                                       "<head_>", "<headé", "\n\n", "--\n--\n"};
  std::string out;
  while (out.size() < length) out += pieces[rng() % std::size(pieces)];
  return out;
}

TEST(StripTags, SameMatchesAsThePattern) {
  const Pattern plain = compile_pattern("<[^>]+>", Matching::Re2Only);
  std::mt19937 rng(1);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_text(rng, rng() % 60);
    ASSERT_EQ(strip_tags(text), regex_replace(text, plain, "")) << text;
  }
}

// The acceleration layer must never change a result: compare every pattern of the reader,
// and patterns of the shapes it reads, with and without it on random texts.
TEST(PatternFacts, NeverChangeAResult) {
  const char* const patterns[] = {
      R"re((?is)<head\b[^>]*>.*?</head>)re", R"re((?is)<button[^>]*>.*?</button>)re", R"re((?i)<img[^>]*/?>)re",
      R"re((?i)<input[^>]*/?>)re", R"re((?is)<style[^>]*>.*?</style>)re", R"re((?is)<script[^>]*>.*?</script>)re",
      R"re((?i)</tr>\s*)re", R"re((?i)<div[^>]*class="sep"[^>]*>\s*</div>)re", R"re((?i)<hr[^>]*/?>)re",
      R"re((?is)<tr[^>]*>(.*?)</tr>)re", R"re((?is)<td[^>]*>(.*?)</td>)re", R"re((?is)<h[1-6][^>]*>(.*?)</h[1-6]>)re",
      R"re((?is)<p[^>]*class="[^"]*sub-title[^"]*"[^>]*>(.*?)</p>)re",
      R"re((?is)<p[^>]*(?:class="[^"]*center[^"]*"|style="[^"]*text-align:\s*center)[^>]*>(.*?)</p>)re",
      R"re((?i)</?(p|div|br|table|tbody|thead|tfoot)[^>]*/?>)re", R"re((?m)^\s*扫码(开票|关注|领券|下单)\s*$)re",
      R"re((?m)^\s*https?://\S+\s*$)re", R"re(\n{2,})re", R"re((?:\-\-\n){2,})re", R"re((?i)<s[^>]*>)re",
      R"re((?i)<k>)re", R"re(a*)re", R"re(x|)re", R"re((?i)<x?(s|pk)[^>]*/?>)re", R"re((?i)</?(td|t)[^>]*/?>)re", R"re((?m)^\s*https?://\S+\s*$)re", R"re((?m)^\s*a\s*$)re",
      R"re((?:ab){2,})re", R"re((?i)(?:pS){1,}x)re", R"re(var\s+_qrUrl\s*=\s*["']([^"']+)["'])re",
      R"re((?is)<div[^>]*class="rp-logo"[^>]*>.*?<img[^>]+src="([^"]+)")re", R"re((?i)<x[^>]*>)re",
      R"re((?i)(?:k\n){3,})re", R"re((?is)<a\b[^>]*>(.*?)</a>)re"};
  std::mt19937 rng(2);
  for (const char* source : patterns) {
    const Pattern fast = compile_pattern(source);
    const Pattern plain = compile_pattern(source, Matching::Re2Only);
    ASSERT_TRUE(fast.engine() && plain.engine()) << source;
    const auto show = [](std::string_view whole, std::string_view group1) {
      std::string out = "[";
      out.append(whole).append("|").append(group1).append("]");
      return out;
    };
    for (int i = 0; i < 1600; ++i) {
      // Short texts mostly, and every tenth one long enough for the scans of whole pages.
      const std::string text = random_text(rng, i % 10 == 9 ? 256 + rng() % 512 : rng() % 80);
      std::string a = text, b = text;
      replace_in_place_with(a, fast, show);
      replace_in_place_with(b, plain, show);
      ASSERT_EQ(a, b) << source << " on " << text;
      a = text;
      b = text;
      replace_in_place(a, fast, "#");
      replace_in_place(b, plain, "#");
      ASSERT_EQ(a, b) << source << " on " << text;
      ASSERT_EQ(first_group(text, fast), first_group(text, plain)) << source << " on " << text;
    }
  }
}

// The literal search's block loops (16 and 17 bytes, AVX2 over 64 from 256 bytes left, the
// last block of a short search) against a plain loop over the literal's alternatives, with the
// literal and its near misses planted at every position of texts around those sizes.
TEST(LiteralSearch, BlocksFindWhatABytewiseLoopFinds) {
  struct Case {
    const char* text;
    bool fold;
    std::vector<std::string> decoys;
  };
  const Case cases[] = {
      {"<tr", true, {"<TR", "<td", "<t", "<"}},         {"</td>", true, {"</TD>", "</tr>", "</td", "<<"}},
      {"<script", true, {"<\u017Fcript", "<SCRIPT", "<scrip"}}, {"\n\n", false, {"\n", "\r\n"}},
      {"--\n--\n", false, {"--\n-", "-", "--"}},     {"rp-", false, {"r", "rp", "RP-"}},
      {"<head", true, {"<HEAD", "<hea", "<h1"}},      {"sub-title", true, {"SUB-TITLE", "sub-titl"}},
      {"\u626B\u7801", false, {"\u626B", "\u7801", "\u626B\u626B"}},  // plain bytes found by a pair
  };
  std::mt19937 rng(4);
  for (const Case& c : cases) {
    const std::string word = c.text;
    const Literal literal = literal_of(word, c.fold);
    Literal unprepared = literal;  // the alternatives' own loop, none of the fast paths
    unprepared.prepared = false;
    const auto bytewise = [&](std::string_view text, std::size_t from) -> std::optional<std::size_t> {
      for (std::size_t i = from; i < text.size(); ++i) {
        if (literal_at_any(text, i, unprepared)) return i;
      }
      return std::nullopt;
    };
    for (const std::size_t size : {0, 1, 15, 16, 17, 18, 31, 33, 64, 65, 66, 255, 256, 257, 320, 400}) {
      for (int round = 0; round < 40; ++round) {
        std::string text;
        while (text.size() < size) {
          const int pick = static_cast<int>(rng() % 8);
          if (pick == 0) {
            text += word;
          } else if (pick < 4) {
            text += c.decoys[rng() % c.decoys.size()];
          } else {
            text += "x<-\n\u00E9"[rng() % 6];
          }
        }
        text.resize(size);  // may cut a planted word, which is one more near miss
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, size / 2, size > 17 ? size - 17 : 0}) {
          ASSERT_EQ(find_literal(text, from, literal), bytewise(text, from)) << word << " from " << from << " in " << text;
        }
        for (std::size_t at = 0; at < text.size(); ++at) {
          ASSERT_EQ(literal_at(text, at, literal), literal_at_any(text, at, unprepared)) << word << " at " << at;
        }
      }
    }
  }
}

// The separator run of a wide paper on a page of rules: one long line of dashes with no line
// feed. Scanned, every dash would start a candidate tried against the whole separator (the
// text's length times the paper's width); such a run stays with RE2, and narrow papers keep
// the scan.
TEST(PatternFacts, ARepeatLongerThanItsCandidateStaysWithRe2) {
  const auto run_of = [](std::size_t width) { return "(?:" + std::string(width, '-') + "\\n){2,}"; };
  EXPECT_EQ(compile_pattern(run_of(48)).facts.shape, Shape::Repeat);
  const Pattern wide = compile_pattern(run_of(1000));
  EXPECT_NE(wide.facts.shape, Shape::Repeat);
  const Pattern plain = compile_pattern(run_of(1000), Matching::Re2Only);
  for (const std::string& text : {std::string(5000, '-'), std::string(1000, '-') + "\n" + std::string(1000, '-') + "\nx"}) {
    std::string a = text, b = text;
    replace_in_place(a, wide, "#");
    replace_in_place(b, plain, "#");
    EXPECT_EQ(a, b);
  }
}

// The scanned patterns on texts made of their own words, where attributes repeat, quotes
// open without closing and tags lack their '>' or closing tag far more often than above.
TEST(PatternFacts, ScansMatchLikeRe2OnTheirOwnWords) {
  const std::vector<std::string> tag_words = {"<p", "<P ", "<div", "<DIV ", "<img", "<IMG ", " ", "x", "\"", "'", ">", "\n",
                                              "\u3000", "class=\"", "cla\u017F\u017F=\"", "style=\"", "\u017Ftyle=\""};
  struct Case {
    const char* pattern;
    std::vector<std::string> words;
  };
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), tag_words.begin(), tag_words.end());
    return more;
  };
  const Case cases[] = {
      {R"re((?is)<p[^>]*class="[^"]*sub-title[^"]*"[^>]*>(.*?)</p>)re", with({"sub-title", "SUB-TITLE", "</p>", "</P>"})},
      {R"re((?is)<p[^>]*(?:class="[^"]*center[^"]*"|style="[^"]*text-align:\s*center)[^>]*>(.*?)</p>)re",
       with({"center", "CENTER", "text-align:", "Text-Align:", "</p>", "</P>", "\u00A0"})},
      {R"re((?i)<div[^>]*class="sep"[^>]*>\s*</div>)re", with({"class=\"sep\"", "cla\u017F\u017F=\"\u017Fep\"", "</div>", "</DIV>"})},
      {R"re((?is)<div[^>]*class="rp-logo"[^>]*>.*?<img[^>]+src="([^"]+)")re",
       with({"class=\"rp-logo\"", "CLASS=\"RP-LOGO\"", "src=\"", "\u017Frc=\"", "SRC=\"", "a.png"})},
      {R"re(var\s+_qrUrl\s*=\s*["']([^"']+)["'])re", with({"var", "_qrUrl", "=", "\t", "u", "varvar"})},
      {R"re((?m)^\s*扫码(开票|关注|领券|下单)\s*$)re", with({"扫码", "开票", "下单", "\r", "\u2028"})},
      {R"re((?m)^\s*https?://\S+\s*$)re", with({"http", "https", "://", "s", "\r", "\u2028", "é"})},
      {R"re((?is)<head\b[^>]*>.*?</head>)re", with({"<head", "<HEAD", "</head>", "_", "é", "1", "-"})},
  };
  // Where the backtracking order decides: the later of two attributes whose value holds a '>'.
  const std::string crafted[] = {
      R"(<p class="sub-title" class="sub-title>x">y</p>)", R"(<p class="center" style="text-align:center>x">y</p>)",
      R"(<p style="text-align:center>x text-align:center">y</p>)", R"(<p class="center>x" class="sub-title">y</p>)",
      R"(<div class="rp-logo"><img src="" src="a>b" src=""></div>)", R"(<p class="sub-title">x<p class="center">y</p>)"};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    const Pattern fast = compile_pattern(c.pattern);
    const Pattern plain = compile_pattern(c.pattern, Matching::Re2Only);
    for (int i = 0; i < 4000 + static_cast<int>(std::size(crafted)); ++i) {
      std::string text = i < static_cast<int>(std::size(crafted)) ? crafted[i] : std::string();
      for (std::size_t n = text.empty() ? rng() % 24 : 0; n > 0; --n) text += c.words[rng() % c.words.size()];
      const auto show = [](std::string_view whole, std::string_view group1) {
        std::string out = "[";
        out.append(whole).append("|").append(group1).append("]");
        return out;
      };
      std::string a = text, b = text;
      replace_in_place_with(a, fast, show);
      replace_in_place_with(b, plain, show);
      ASSERT_EQ(a, b) << c.pattern << " on " << text;
      ASSERT_EQ(first_group(text, fast), first_group(text, plain)) << c.pattern << " on " << text;
    }
  }
}

}  // namespace
