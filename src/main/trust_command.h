// `kiv-print-agent --trust=ORIGIN,ORIGIN`: the sites an installer or administrator trusts
// from the start, added to `allow` in the sites file; the agent itself is not started.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

inline constexpr std::string_view TRUST_OPTION = "--trust=";

// Adds the comma-separated origins of `list` to `allow` in the file at `path` (each once, in
// its normalised form, and taken out of `block`); gives how many were new. Nothing is
// written when an entry is no origin, or when the file is present but unusable: an
// administrator's file is never replaced by one that lost its lists.
Result<std::size_t> add_trusted_sites(const std::filesystem::path& path, std::string_view list);

// The command: 0 when the file holds the sites, 2 with the reason on standard error otherwise.
int run_trust_command(std::string_view list);
