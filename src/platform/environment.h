// This process's environment variables: reading them (settings for limits, folders and the
// log) and changing them (tests point folders at temporary places).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>

// The value of `name` (UTF-8), or nothing when it is unset.
std::optional<std::string> environment_variable(const std::string& name);

// The value of the first of `names` that is set and not empty, or nothing when none is. An
// empty variable counts as unset, as curl and the shells' tools treat it.
std::optional<std::string> environment_setting(std::initializer_list<const char*> names);

// The whole number above zero that the environment variable `name` holds; nothing when it is
// unset or holds anything else.
std::optional<std::size_t> number_from_environment(const std::string& name);

// Sets `name` to `value` for this process.
void set_environment_variable(const std::string& name, const std::string& value);

// Removes `name` from this process's environment; a missing one is no error.
void unset_environment_variable(const std::string& name);
