// Changing this process's environment variables (tests point folders at temporary places).
#pragma once

#include <string>

// Sets `name` to `value` for this process.
void set_environment_variable(const std::string& name, const std::string& value);

// Removes `name` from this process's environment; a missing one is no error.
void unset_environment_variable(const std::string& name);
