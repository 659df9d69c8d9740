// Whole numbers from environment variables: the limits that tests and support may lower.
#pragma once

#include <cstddef>
#include <optional>

// The whole number above zero that the environment variable `name` holds; nothing when it is
// unset or holds anything else.
std::optional<std::size_t> number_from_environment(const char* name);
