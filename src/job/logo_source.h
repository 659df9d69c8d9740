// Where a logo's bytes come from: a data URL, an http(s) address or a local file.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/bytes.h"

// The most a logo download or logo file may hold.
inline constexpr std::size_t MAX_LOGO_SOURCE_BYTES = std::size_t{16} << 20;

// The Base64 payload of `src` when it is a data URL whose header (before the first comma)
// contains ";base64" and whose payload decodes; nothing otherwise.
std::optional<Bytes> data_url_bytes(std::string_view src);

// Whether Windows would open `path` as a network share or a device instead of a file:
// UNC and device-namespace prefixes, or a reserved device name (NUL, CON, COM1...) as any
// path component, with or without an extension, in any case.
bool is_network_or_device_path(std::string_view path);

// The image file's bytes from a data URL, an http(s) address or a local file; nothing
// when none of them yields bytes. Blocks while it downloads.
std::optional<Bytes> load_logo_bytes(std::string_view logo_src);
