// The receipt's logo: its bytes from a loader, turned into a GS v 0 raster block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

// Where the logo's bytes come from; the caller decides (the agent downloads and reads files,
// tests hand in a fake).
struct LogoLoader {
  // The image file's bytes that `logo_src` names; nothing when it names none.
  std::function<std::optional<Bytes>(std::string_view logo_src)> load;
};

// The WARN record of a logo left out: its source (a data URL as "data:…", anything else cut
// to 100 characters) and why.
std::string logo_failure_text(std::string_view logo_src, std::string_view reason);

// Centre, the raster command(s), LF, left; nothing when there is no usable logo. A logo whose
// bytes are no image it can print is logged (WARN) once; the loader logs its own failures.
std::optional<Bytes> build_logo_block(std::string_view logo_src, std::uint32_t paper_width,
                                      const LogoLoader& loader);
