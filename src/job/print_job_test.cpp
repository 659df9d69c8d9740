// Copy assembly: the exact header bytes before each copy and the size formula; the stream
// as the preview draws it.
#include "job/print_job.h"

#include <gtest/gtest.h>

#include "escpos/gbk.h"
#include "preview/png.h"
#include "preview/preview.h"
#include "support/golden_png.h"

namespace {

const Bytes RECEIPT = {'R', 0x0A};

Bytes header(std::string_view label) {
  Bytes out = {0x1B, 0x40, 0x1C, 0x26, 0x1B, 0x61, 0x01};
  if (!label.empty()) {
    append(out, encode_gbk("【" + std::string(label) + "】"));
    out.push_back(0x0A);
  }
  append(out, Bytes{0x1B, 0x61, 0x00});
  return out;
}

TEST(AssembleCopies, OneOrZeroCopiesLeaveTheStreamAlone) {
  EXPECT_EQ(assemble_copies(RECEIPT, 0), RECEIPT);
  EXPECT_EQ(assemble_copies(RECEIPT, 1), RECEIPT);
}

TEST(AssembleCopies, LabelsTheFirstFiveCopiesOnly) {
  Bytes expected;
  const char* labels[] = {"第一联", "第二联", "第三联", "第四联", "第五联", "", ""};
  for (const char* label : labels) {
    append(expected, header(label));
    append(expected, RECEIPT);
  }
  EXPECT_EQ(assemble_copies(RECEIPT, 7), expected);
  // 【第一联】 is ten GBK bytes: A1 BE B5 DA D2 BB C1 AA A1 BF.
  Bytes two = assemble_copies(RECEIPT, 2);
  const Bytes first_label = {0xA1, 0xBE, 0xB5, 0xDA, 0xD2, 0xBB, 0xC1, 0xAA, 0xA1, 0xBF, 0x0A};
  EXPECT_TRUE(std::equal(first_label.begin(), first_label.end(), two.begin() + 7));
}

TEST(AssembleCopies, SizeFormulaMatchesTheStream) {
  for (std::uint32_t copies : {0u, 1u, 2u, 5u, 6u, 7u, 100u})
    EXPECT_EQ(copies_stream_size(RECEIPT.size(), copies), assemble_copies(RECEIPT, copies).size()) << copies;
}

TEST(RunPrintJob, RefusesCountsBeyondTheLimitsWithoutPrinting) {
  ImageBudget images;
  PrintJob too_many{"<p>x</p>", "P", 32, MAX_COPIES + 1};
  PrintOutcome outcome = run_print_job(too_many, images);
  EXPECT_FALSE(outcome.success);
  EXPECT_NE(outcome.text.find("100"), std::string::npos);
  // 100 000 rules at 1000 columns would be 100 MB of text from a 400 KB page.
  std::string rules;
  for (int i = 0; i < 100000; ++i) rules += "<hr>";
  outcome = run_print_job(PrintJob{rules, "P", MAX_PAPER_WIDTH, 1}, images);
  EXPECT_FALSE(outcome.success);
  EXPECT_NE(outcome.text.find("64 MiB"), std::string::npos);
  PrintJob too_wide{"<p>x</p>", "P", MAX_PAPER_WIDTH + 1, 1};
  outcome = run_print_job(too_wide, images);
  EXPECT_FALSE(outcome.success);
  EXPECT_NE(outcome.text.find("1000"), std::string::npos);
  // The stream's builder fails the same way, before any printer is asked.
  for (const PrintJob& job : {too_many, too_wide}) {
    const auto stream = build_print_stream(job, images);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().text, run_print_job(job, images).text);
  }
}

TEST(BuildPrintStream, TwoLabelledCopiesWithTheirCuts) {
  ImageBudget images;
  const auto stream = build_print_stream(PrintJob{"<h1>鲜果时光</h1><p>草莓 500g</p>", "", 32, 2}, images);
  ASSERT_TRUE(stream.has_value());
  const Drawing drawing = draw_stream(*stream);
  EXPECT_TRUE(drawing.skipped.empty());
  EXPECT_TRUE(matches_golden(encode_png(drawing.paper), "copies_32.png"));
}

}  // namespace
