// Where the tray's icon comes from: the file beside the executable, then one in the working
// folder, then the program's own resource.
#include "tray/tray_icon_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

namespace fs = std::filesystem;

TEST(TrayIconSource, CandidatesInOrderThenTheResource) {
  const fs::path beside = "/opt/kiv/app-icon.ico";
  const fs::path here = "app-icon.ico";
  struct Case {
    const char* what;
    std::vector<fs::path> present;
    std::vector<fs::path> loadable;
    bool resource;
    Result<fs::path> executable;
    std::optional<int> expected;  // 1 beside, 2 current directory, 3 resource
    std::vector<fs::path> tried;
  };
  const std::vector<Case> cases = {
      {"beside wins", {beside, here}, {beside, here}, true, fs::path("/opt/kiv/agent"), 1, {beside}},
      {"beside unreadable", {beside, here}, {here}, true, fs::path("/opt/kiv/agent"), 2, {beside, here}},
      {"missing files are not loaded", {}, {beside, here}, true, fs::path("/opt/kiv/agent"), 3, {}},
      {"no executable path", {beside, here}, {beside, here}, true, fail("none"), 2, {here}},
      {"nothing at all", {beside}, {}, false, fs::path("/opt/kiv/agent"), std::nullopt, {beside}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> tried;
    std::map<fs::path, int> handle_of = {{beside, 1}, {here, 2}};
    IconLoaders loaders{
        .exists = [&](const fs::path& p) { return std::ranges::count(c.present, p) > 0; },
        .load_file = [&](const fs::path& p) -> std::optional<IconHandle> {
          tried.push_back(p);
          if (std::ranges::count(c.loadable, p) == 0) return std::nullopt;
          return IconHandle{reinterpret_cast<void*>(static_cast<std::intptr_t>(handle_of[p]))};
        },
        .load_application = [&]() -> std::optional<IconHandle> {
          if (!c.resource) return std::nullopt;
          return IconHandle{reinterpret_cast<void*>(std::intptr_t{3})};
        },
    };
    auto icon = load_tray_icon(c.executable, loaders);
    ASSERT_EQ(icon.has_value(), c.expected.has_value());
    if (icon) {
      EXPECT_EQ(reinterpret_cast<std::intptr_t>(icon->handle), *c.expected);
    }
    EXPECT_EQ(tried, c.tried);
  }
}

}  // namespace
