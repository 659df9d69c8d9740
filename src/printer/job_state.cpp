// Job-state keywords and the reason list's rules.
#include "printer/job_state.h"

#include <algorithm>

std::string_view job_state_keyword(JobState state) {
  switch (state) {
    case JobState::Sending: return "sending";
    case JobState::Pending: return "pending";
    case JobState::Printing: return "printing";
    case JobState::Stopped: return "stopped";
    case JobState::Completed: return "completed";
    case JobState::Failed: return "failed";
    case JobState::Canceled: return "canceled";
    case JobState::Unknown: return "unknown";
  }
  return "failed";
}

bool is_final(JobState state) {
  return state == JobState::Completed || state == JobState::Failed || state == JobState::Canceled ||
         state == JobState::Unknown;
}

void add_reason(std::vector<std::string>& reasons, std::string_view keyword) {
  if (keyword.empty() || keyword == "none") return;
  if (std::find(reasons.begin(), reasons.end(), keyword) != reasons.end()) return;
  reasons.emplace_back(keyword);
}
