// The QR block: the exact command bytes, UTF-8 content, and the length guard.
#include "escpos/qr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

Bytes hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

TEST(BuildQrBlock, SendsTheFiveCommandsAndTheCaption) {
  const std::string url = "https://x.test/a?b=1";  // 20 ASCII characters
  ASSERT_EQ(url.size(), 20u);
  Bytes content(url.begin(), url.end());
  const Bytes expected = concat({
      hex({0x0A, 0x1B, 0x61, 0x01}),
      hex({0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00}),
      hex({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x04}),
      hex({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31}),
      hex({0x1D, 0x28, 0x6B, 0x17, 0x00, 0x31, 0x50, 0x30}), content,
      hex({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30}),
      hex({0x0A, 0xC9, 0xA8, 0xC2, 0xEB, 0xBF, 0xAA, 0xC6, 0xB1, 0x0A, 0x1B, 0x61, 0x00}),
  });
  EXPECT_EQ(build_qr_block(url), expected);
}

TEST(BuildQrBlock, StoresChineseContentAsUtf8) {
  const std::string url = "发票";  // six UTF-8 bytes, not the four of GBK
  const Bytes block = build_qr_block(url);
  const Bytes store = concat({hex({0x1D, 0x28, 0x6B, 0x09, 0x00, 0x31, 0x50, 0x30}),
                              hex({0xE5, 0x8F, 0x91, 0xE7, 0xA5, 0xA8})});
  EXPECT_NE(std::search(block.begin(), block.end(), store.begin(), store.end()), block.end());
}

TEST(BuildQrBlock, LeavesOutContentTheLengthFieldCannotHold) {
  ScopedLogCapture log;
  const Bytes largest = build_qr_block(std::string(65532, 'a'));
  ASSERT_GT(largest.size(), 4u + 9 + 8 + 8 + 5);
  EXPECT_EQ(Bytes(largest.begin() + 29, largest.begin() + 37),
            hex({0x1D, 0x28, 0x6B, 0xFF, 0xFF, 0x31, 0x50, 0x30}));
  EXPECT_TRUE(log.records().empty());

  EXPECT_TRUE(build_qr_block(std::string(65533, 'a')).empty());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::Warn);
  EXPECT_EQ(records[0].target, "kiv_print_agent::escpos");
  EXPECT_THAT(records[0].message, testing::StartsWith("二维码内容过长，已省略: 65533"));
}

}  // namespace
