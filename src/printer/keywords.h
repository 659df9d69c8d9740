// Recognising receipt printers and virtual printers by their names.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/ascii.h"

inline constexpr std::array<std::string_view, 7> THERMAL_KEYWORDS = {
    "xp-", "pos", "58", "80", "thermal", "epson", "gp-"};

inline constexpr std::array<std::string_view, 6> VIRTUAL_KEYWORDS = {
    "fax", "pdf", "xps", "onenote", "microsoft print to pdf", "document writer"};

// True when the ASCII-lower-cased name contains an entry of THERMAL_KEYWORDS.
bool is_thermal_printer(std::string_view name);

// True when the ASCII-lower-cased name contains an entry of VIRTUAL_KEYWORDS.
bool is_virtual_printer(std::string_view name);
