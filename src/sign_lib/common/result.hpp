#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace sign_lib {

// A value or an error. A small form of std::expected, which C++20 lacks. The error side is
// only ever made by `fail`; no conversion reaches it. When value and error have the same type,
// the value is spelled out too (`Result<std::string>(text)`), so an error text returned by
// mistake does not compile as a value.
template <class T, class E = std::string>
class Result {
 public:
  explicit(std::is_same_v<T, E>) Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}
  Result(const E&) requires(!std::is_same_v<T, E>) = delete;
  static Result fail(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const E& error() const { return std::get<1>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  template <std::size_t I, class V>
  Result(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}
  std::variant<T, E> state_;
};

struct Unit {};

}  // namespace sign_lib
