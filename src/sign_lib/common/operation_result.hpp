#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sign_lib {

// The envelope of every worker operation: payload (or none), informational texts, user-facing
// error texts. The three are independent; consumers decide what to show.
template <class T>
struct OperationResult {
  std::optional<T> data;
  std::vector<std::string> messages;
  std::vector<std::string> errors;

  static OperationResult success(T value, std::vector<std::string> messages = {}) {
    return OperationResult{std::move(value), std::move(messages), {}};
  }
  static OperationResult failure(std::vector<std::string> messages,
                                 std::vector<std::string> errors) {
    return OperationResult{std::nullopt, std::move(messages), std::move(errors)};
  }
  // The answer of a step that ended an operation: its own texts, no data.
  template <class U>
  static OperationResult texts_of(const OperationResult<U>& step) {
    return OperationResult{std::nullopt, step.messages, step.errors};
  }

  bool operator==(const OperationResult&) const = default;
};

// Payload of results that carry none (the PIN change).
struct NoData {
  bool operator==(const NoData&) const = default;
};

}  // namespace sign_lib
