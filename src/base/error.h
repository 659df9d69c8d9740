// Failures as values: an error with a displayable description, and the result type built on it.
#pragma once

#include <expected>
#include <string>
#include <utility>

struct Error {
  std::string description;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("...")`.
inline std::unexpected<Error> fail(std::string description) {
  return std::unexpected(Error{std::move(description)});
}
