#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolvarek_desktop::domain {

// The outcome of a check: a value, or the error that refused it. Errors are values here, never
// exceptions, so they can go back to the interface unchanged. It is a std::variant of the two
// (std::get, std::get_if and std::holds_alternative read it), with the check's own vocabulary on top.
template <typename T, typename E>
class [[nodiscard]] Result : public std::variant<T, E> {
  static_assert(!std::is_same_v<T, E>, "value and error types must differ");
  using Base = std::variant<T, E>;

 public:
  Result(T value) : Base(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : Base(std::in_place_index<1>, std::move(error)) {}
  // A text literal would otherwise become the value `true` of a Result<bool, std::string>.
  Result(const char*) requires std::is_same_v<T, bool>
  = delete;

  bool ok() const { return this->index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(base()); }
  const T& value() const& { return std::get<0>(base()); }
  T&& value() && { return std::get<0>(std::move(base())); }
  const E& error() const { return std::get<1>(base()); }
  E&& take_error() { return std::get<1>(std::move(base())); }

 private:
  Base& base() { return *this; }
  const Base& base() const { return *this; }
};

// A check that yields nothing on success.
template <typename E>
class [[nodiscard]] Result<void, E> : public std::variant<std::monostate, E> {
  using Base = std::variant<std::monostate, E>;

 public:
  Result() = default;
  Result(E error) : Base(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return this->index() == 0; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return std::get<1>(base()); }
  E&& take_error() { return std::get<1>(std::move(base())); }

 private:
  Base& base() { return *this; }
  const Base& base() const { return *this; }
};

}  // namespace tolvarek_desktop::domain
