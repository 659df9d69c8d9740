// For tests: environment variables a test changes, put back as they were when it ends.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"

class ScopedEnvironment {
 public:
  // Remembers `names` as they are now: set to a value, or unset.
  explicit ScopedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) saved_.emplace_back(name, environment_variable(name));
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        set_environment_variable(name, *value);
      else
        unset_environment_variable(name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // Unsets every remembered variable.
  void clear() {
    for (const auto& saved : saved_) unset_environment_variable(saved.first);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
