// The logos' decoding budget as the service hands it in: a decode that cannot get its share
// in time fails the job with the budget's text, and succeeds once the memory is back.
#include "job/image_budget.h"

#include <gtest/gtest.h>

#include "job/print_job.h"
#include "support/test_files.h"

namespace {

using namespace std::chrono_literals;

TEST(ImageBudget, ALogoWaitsForItsShareOfTheGivenBudgetOnly) {
  ImageBudget images({.budget = 1 << 20, .wait = 20ms});
  DecodeGate other_job = images.gate();
  ASSERT_TRUE(other_job.take(1 << 20));  // another job's decode holds the whole budget
  const std::string logo = "data:image/png;base64," + to_base64(read_fixture("black_300x120.png"));
  const PrintJob job{"<div class=\"rp-logo\"><img src=\"" + logo + "\"></div><p>x</p>", "", 32, 1};

  const auto refused = build_print_stream(job, images);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, IMAGE_BUDGET_TEXT);

  other_job.give_back(0);
  EXPECT_TRUE(build_print_stream(job, images).has_value());
  // Another budget is not touched by this one's holder.
  ASSERT_TRUE(other_job.take(1 << 20));
  ImageBudget separate({.budget = 1 << 20, .wait = 20ms});
  EXPECT_TRUE(build_print_stream(job, separate).has_value());
}

}  // namespace
