#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/result.hpp"

// A strict, position-aware front end over nlohmann-json's SAX parser. The typed readers of the
// worker protocol need duplicate-key detection, exact types and "line L column C" texts for
// their own errors, none of which the library's DOM offers.
namespace sign_lib::protocol::strict_json {

using Json = nlohmann::json;

// Containers nested deeper than this make a text unreadable (keeps every later walk bounded).
inline constexpr std::size_t kMaxDepth = 128;

// One scalar as the parser delivers it; `string` may be moved from.
struct Scalar {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string* string = nullptr;
};

// "integer `5`", "string \"a\"", "null", ...; without `reveal` the value itself is left out.
std::string unexpected(const Scalar& value, bool reveal = true);
inline constexpr std::string_view kUnexpectedMap = "map";
inline constexpr std::string_view kUnexpectedSequence = "sequence";

// "invalid type: <unexpected>, expected <expected>"
std::string invalid_type(std::string_view unexpected, std::string_view expected);

// Event sink for one document. A returned text is a problem that makes the document unreadable;
// the parser adds the position.
class Visitor {
 public:
  using Problem = std::optional<std::string>;
  virtual ~Visitor() = default;
  virtual Problem scalar(Scalar& value) = 0;
  virtual Problem start_object() = 0;
  virtual Problem key(std::string& name) = 0;
  virtual Problem end_object() = 0;
  virtual Problem start_array() = 0;
  virtual Problem end_array() = 0;
};

// Feeds `text` to `visitor`: exactly one JSON value, only JSON whitespace around it, valid UTF-8,
// no byte-order mark, nesting at most kMaxDepth. The error reads "<problem> at line L column C"
// and never quotes the text around a syntax error.
Result<Unit> parse(std::string_view text, Visitor& visitor);

// Builds an arbitrary value from events (duplicate keys: the last one wins).
class ValueBuilder {
 public:
  void scalar(Scalar& value);
  void start_object();
  void start_array();
  void key(std::string& name) { key_ = std::move(name); }
  // True when the outermost container has ended.
  bool end();
  Json take() { return std::move(root_); }

 private:
  Json* add(Json value);
  Json root_;
  std::vector<Json*> open_;  // open containers; null stands for the root
  std::string key_;
};

// Appends `text` as a JSON string literal: quote, backslash and characters below U+0020
// escaped, everything else as it is. Fails with the offset of the first byte that is not valid
// UTF-8 (nothing is appended then).
Result<Unit> append_string(std::string& out, std::string_view text);

// Compact serialisation of a value; fails on strings that are not valid UTF-8.
Result<Unit> append_value(std::string& out, const Json& value);

}  // namespace sign_lib::protocol::strict_json
