// Where a job's stream goes, with the printer side faked: the limits refused before any
// printer is asked, the named or the chosen printer, and no printer to choose.
#include "jobs/job_dispatch.h"

#include <gtest/gtest.h>

#include <utility>

#include "printer/dispatch_texts.h"

namespace {

// A printer side that records what reaches it and prints nothing.
struct FakePrinters {
  Result<std::vector<std::string>> installed = std::vector<std::string>{"XP-58", "小票机"};
  PrintOutcome answer{true, "ok (spooler)"};
  int listings = 0;
  std::vector<std::string> offered;  // what the choice was made from
  std::vector<std::pair<std::string, Bytes>> sent;

  PrinterSide side() {
    return {[this] {
              ++listings;
              return installed;
            },
            [this](const std::vector<std::string>& printers) {
              offered = printers;
              return printers.back();
            },
            [this](const std::string& printer, const Bytes& stream) {
              sent.emplace_back(printer, stream);
              return answer;
            }};
  }
};

TEST(RunPrintJob, RefusesCountsBeyondTheLimitsWithoutAskingThePrinters) {
  ImageBudget images;
  FakePrinters printers;
  PrintJob too_many{"<p>x</p>", "P", 32, MAX_COPIES + 1};
  PrintOutcome outcome = run_print_job(too_many, images, printers.side());
  EXPECT_FALSE(outcome.success);
  EXPECT_NE(outcome.text.find("100"), std::string::npos);
  // 100 000 rules at 1000 columns would be 100 MB of text from a 400 KB page.
  std::string rules;
  for (int i = 0; i < 100000; ++i) rules += "<hr>";
  outcome = run_print_job(PrintJob{rules, "P", MAX_PAPER_WIDTH, 1}, images, printers.side());
  EXPECT_FALSE(outcome.success);
  EXPECT_NE(outcome.text.find("64 MiB"), std::string::npos);
  PrintJob too_wide{"<p>x</p>", "", MAX_PAPER_WIDTH + 1, 1};
  outcome = run_print_job(too_wide, images, printers.side());
  EXPECT_FALSE(outcome.success);
  EXPECT_NE(outcome.text.find("1000"), std::string::npos);
  EXPECT_EQ(printers.listings, 0);
  EXPECT_TRUE(printers.sent.empty());
  // The stream's builder fails the same way.
  for (const PrintJob& job : {too_many, too_wide}) {
    const auto stream = build_print_stream(job, images);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().text, run_print_job(job, images, printers.side()).text);
  }
}

TEST(RunPrintJob, SendsTheWholeStreamToTheNamedOrTheChosenPrinter) {
  ImageBudget images;
  const PrintJob named{"<p>草莓 500g</p>", "Receipt80", 32, 2};
  FakePrinters printers;
  printers.answer = {false, "无法连接打印机 [Receipt80]"};
  // The spooler's answer is the job's.
  EXPECT_EQ(run_print_job(named, images, printers.side()).text, "无法连接打印机 [Receipt80]");
  EXPECT_EQ(printers.listings, 0);
  ASSERT_EQ(printers.sent.size(), 1u);
  EXPECT_EQ(printers.sent[0].first, "Receipt80");
  EXPECT_EQ(printers.sent[0].second, build_print_stream(named, images).value());

  PrintJob unnamed = named;
  unnamed.printer_name = "";
  FakePrinters choosing;
  EXPECT_TRUE(run_print_job(unnamed, images, choosing.side()).success);
  EXPECT_EQ(choosing.offered, (std::vector<std::string>{"XP-58", "小票机"}));
  ASSERT_EQ(choosing.sent.size(), 1u);
  EXPECT_EQ(choosing.sent[0].first, "小票机");
}

TEST(RunPrintJob, WithoutAPrinterToChooseNothingIsSent) {
  struct Case {
    const char* what;
    Result<std::vector<std::string>> installed;
    std::string text;
  };
  const Case cases[] = {
      {"none installed", std::vector<std::string>{}, "未检测到打印机"},
      {"the print system is silent", fail("timed out"), spooler_silent_text("timed out")},
  };
  ImageBudget images;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePrinters printers;
    printers.installed = c.installed;
    const PrintOutcome outcome = run_print_job(PrintJob{"<p>x</p>", "", 32, 1}, images, printers.side());
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_TRUE(printers.sent.empty());
  }
}

}  // namespace
