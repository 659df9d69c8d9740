// The job table's bounds on records and kept streams, and the jobs' ids.
#include "jobs/job_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace {

TEST(JobTable, KeepsTheNewestRecordsAndStreamsWithinTheirBounds) {
  JobTable table(JobTableLimits{3, 2, 10});
  auto stream = [](std::size_t size) { return std::make_shared<const Bytes>(size, std::uint8_t{1}); };
  std::vector<std::string> ids;
  for (std::size_t size : {4, 4, 4, 8, 11}) ids.push_back(table.open("P", 1, stream(size)));
  auto recent = table.recent();
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].id, ids[4]);
  EXPECT_EQ(recent[2].id, ids[2]);
  EXPECT_FALSE(table.find(ids[1]));
  // 4 + 8 > 10 drops the third's stream; 11 bytes alone are more than all may hold.
  EXPECT_EQ(table.stream(ids[2]), nullptr);
  EXPECT_NE(table.stream(ids[3]), nullptr);
  EXPECT_EQ(table.stream(ids[4]), nullptr);
  EXPECT_EQ(recent[0].bytes, 11u);
  EXPECT_EQ(recent[0].status.state, JobState::Sending);
}

TEST(JobIds, AreUniqueAndTimeOrderedAcrossCalls) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(new_job_id());
  EXPECT_EQ(ids.size(), 1000u);
  // Ids made a millisecond or more apart sort as they were made, also as plain strings.
  std::vector<std::string> spaced;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    spaced.push_back(new_job_id());
  }
  EXPECT_TRUE(std::is_sorted(spaced.begin(), spaced.end()));
  EXPECT_EQ(std::set<std::string>(spaced.begin(), spaced.end()).size(), spaced.size());
}

}  // namespace
