// Failures as values: an error with a displayable description, and the result type built on it.
#pragma once

#include <expected>
#include <string>
#include <utility>

// [[nodiscard]] on the failure types and on Expected makes a dropped failure a compiler warning.
struct [[nodiscard]] Error {
  std::string description;
};

// std::expected, which is not [[nodiscard]] itself; it converts to and from std::expected.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Expected(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

template <class T = void>
using Result = Expected<T, Error>;

// Shorthand for returning a failure: `return fail("...")`.
inline std::unexpected<Error> fail(std::string description) {
  return std::unexpected(Error{std::move(description)});
}
