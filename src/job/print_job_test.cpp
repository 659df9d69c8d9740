// Copy assembly against the documented header bytes, and the stream as the preview draws it.
#include "job/print_job.h"

#include <gtest/gtest.h>

#include "preview/png.h"
#include "preview/preview.h"
#include "support/golden_png.h"

namespace {

const Bytes RECEIPT = {'R', 0x0A};

// Before each copy: ESC @, FS &, ESC a 1, the label line (five copies at most), ESC a 0.
const Bytes COPY_START = {0x1B, 0x40, 0x1C, 0x26, 0x1B, 0x61, 0x01};
const Bytes COPY_LEFT = {0x1B, 0x61, 0x00};
// 【第一联】 to 【第五联】 in GBK, each with its LF.
const Bytes LABEL_LINES[] = {
    {0xA1, 0xBE, 0xB5, 0xDA, 0xD2, 0xBB, 0xC1, 0xAA, 0xA1, 0xBF, 0x0A},
    {0xA1, 0xBE, 0xB5, 0xDA, 0xB6, 0xFE, 0xC1, 0xAA, 0xA1, 0xBF, 0x0A},
    {0xA1, 0xBE, 0xB5, 0xDA, 0xC8, 0xFD, 0xC1, 0xAA, 0xA1, 0xBF, 0x0A},
    {0xA1, 0xBE, 0xB5, 0xDA, 0xCB, 0xC4, 0xC1, 0xAA, 0xA1, 0xBF, 0x0A},
    {0xA1, 0xBE, 0xB5, 0xDA, 0xCE, 0xE5, 0xC1, 0xAA, 0xA1, 0xBF, 0x0A},
};

TEST(AssembleCopies, OneOrZeroCopiesLeaveTheStreamAlone) {
  EXPECT_EQ(assemble_copies(RECEIPT, 0), RECEIPT);
  EXPECT_EQ(assemble_copies(RECEIPT, 1), RECEIPT);
}

TEST(AssembleCopies, LabelsTheFirstFiveCopiesOnly) {
  Bytes expected;
  for (int copy = 0; copy < 7; ++copy) {
    append(expected, COPY_START);
    if (copy < 5) append(expected, LABEL_LINES[copy]);
    append(expected, COPY_LEFT);
    append(expected, RECEIPT);
  }
  EXPECT_EQ(assemble_copies(RECEIPT, 7), expected);
}

TEST(AssembleCopies, SizeFormulaMatchesTheStream) {
  for (std::uint32_t copies : {0u, 1u, 2u, 5u, 6u, 7u, 100u})
    EXPECT_EQ(copies_stream_size(RECEIPT.size(), copies), assemble_copies(RECEIPT, copies).size()) << copies;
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
