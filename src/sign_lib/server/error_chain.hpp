#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace sign_lib::server {

// An error with its causes, outermost first. "{}" shows the outer text, "{:#}" the whole chain
// on one line: "outer: cause: deeper cause".
class ErrorChain {
 public:
  explicit ErrorChain(std::string outer) { texts_.push_back(std::move(outer)); }
  ErrorChain(std::string outer, std::string cause) {
    texts_.push_back(std::move(outer));
    texts_.push_back(std::move(cause));
  }

  const std::string& outer() const { return texts_.front(); }
  const std::vector<std::string>& texts() const { return texts_; }
  std::string full() const;

 private:
  std::vector<std::string> texts_;
};

}  // namespace sign_lib::server

template <>
struct fmt::formatter<sign_lib::server::ErrorChain> {
  bool alternate = false;
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    return it;
  }
  template <class Context>
  auto format(const sign_lib::server::ErrorChain& error, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", alternate ? error.full() : error.outer());
  }
};
