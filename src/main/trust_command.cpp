// The trust command: the sites file changed as the till's 允许 changes it, from the command line.
#include "main/trust_command.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "config/site_origin.h"
#include "config/sites.h"
#include "platform/file.h"

namespace {

constexpr int FAILED = 2;

Result<std::vector<std::string>> origins_of(std::string_view list) {
  std::vector<std::string> origins;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry.empty()) continue;
    auto origin = normalise_origin(entry);
    if (!origin) return fail("not an origin such as https://pos.example.com: " + std::string(entry));
    origins.push_back(std::move(*origin));
  }
  if (origins.empty()) return fail("no site given");
  return origins;
}

}  // namespace

Result<std::size_t> add_trusted_sites(const std::filesystem::path& path, std::string_view list) {
  auto origins = origins_of(list);
  if (!origins) return std::unexpected(origins.error());
  LoadedSites loaded = load_sites(path);
  if (loaded.broken) return fail(path_to_utf8(path) + " cannot be read as it stands; fix or remove it first");
  SiteList& sites = loaded.file.sites;
  auto names = [](const std::string& entry, const std::string& origin) {
    auto normalised = normalise_origin(entry.ends_with('/') ? std::string_view(entry).substr(0, entry.size() - 1)
                                                             : std::string_view(entry));
    return normalised == origin;
  };
  std::size_t added = 0;
  for (const auto& origin : *origins) {
    std::erase_if(sites.block, [&](const std::string& entry) { return names(entry, origin); });
    if (std::none_of(sites.allow.begin(), sites.allow.end(), [&](const std::string& e) { return names(e, origin); })) {
      sites.allow.push_back(origin);
      ++added;
    }
  }
  if (auto saved = save_sites(path, loaded.file); !saved) return std::unexpected(saved.error());
  return added;
}

int run_trust_command(std::string_view list) {
  auto added = add_trusted_sites(sites_path(), list);
  if (added) return 0;
  std::string line = "kiv-print-agent --trust: " + added.error().description + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return FAILED;
}
