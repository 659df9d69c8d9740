// Which web sites the agent trusts: the sites file beside the settings file, which the
// till's answers and an administrator both write.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

enum class PrintPolicy {
  any,      // every site may print receipts
  allowed,  // only the sites in `allow`
};

struct SiteList {
  std::vector<std::string> allow;  // as written in the file
  std::vector<std::string> block;
  PrintPolicy print = PrintPolicy::any;
};

struct SitesFile {
  SiteList sites;
  std::string preamble;  // the comment and blank lines before the first key, kept on rewrite
  std::string others;    // keys this agent does not know, kept on rewrite
};

inline constexpr std::string_view SITES_FILE_NAME = "sites.toml";

// `sites.toml` in the folder of the settings file.
std::filesystem::path sites_path();

// The file's text read: a key left out takes its default; a wrong type or a list entry that
// is not a string is an error.
Result<SitesFile> parse_sites_text(std::string_view text);

// The whole file, preamble first.
std::string sites_text(const SitesFile& file);

struct LoadedSites {
  SitesFile file;
  bool broken = false;  // present but unusable: the defaults, and one WARN was written
};

// The file at `path`, the defaults when it is missing. Never fails.
LoadedSites load_sites(const std::filesystem::path& path);

// Replaces the file at `path` whole: a reader sees the old file or the new one, never a part.
Result<> save_sites(const std::filesystem::path& path, const SitesFile& file);
