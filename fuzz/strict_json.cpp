// The strict JSON reader and writer: a value read is written and read back the same, and any
// UTF-8 text written as a string literal reads back as that text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "require.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/protocol/strict_json.hpp"

namespace strict_json = sign_lib::protocol::strict_json;

namespace {

// Forwards each parse event to a ValueBuilder, returning a default Problem from every callback;
// the end of both objects and arrays maps to the same end() call.
class BuildValue final : public strict_json::Visitor {
 public:
  Problem scalar(strict_json::Scalar& value) override {
    builder_.scalar(value);
    return {};
  }
  Problem start_object() override {
    builder_.start_object();
    return {};
  }
  Problem key(std::string& name) override {
    builder_.key(name);
    return {};
  }
  Problem end_object() override {
    builder_.end();
    return {};
  }
  Problem start_array() override {
    builder_.start_array();
    return {};
  }
  Problem end_array() override {
    builder_.end();
    return {};
  }
  strict_json::Json take() { return builder_.take(); }

 private:
  strict_json::ValueBuilder builder_;
};

// take() is used only after a successful parse; a failed parse gives no value.
std::optional<strict_json::Json> read(std::string_view text) {
  BuildValue visitor;
  if (!strict_json::parse(text, visitor)) return std::nullopt;
  return visitor.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string literal;
  // Treats the raw input as a text to write as a JSON string literal, appended to the empty
  // literal.
  const bool written = static_cast<bool>(strict_json::append_string(literal, text));
  // Writing must succeed exactly when the input is valid UTF-8.
  require(written == sign_lib::text::is_valid_utf8(text), "only UTF-8 texts are written");
  if (written) {
    auto back = read(literal);
    require(back && back->is_string() && back->get<std::string>() == text,
            "a written string reads back the same");
  } else {
    // A refused text must leave literal as it started, empty.
    require(literal.empty(), "a refused string leaves nothing behind");
  }

  // The same input is then read as a JSON document; inputs that do not parse end here.
  auto value = read(text);
  if (!value) return 0;
  std::string out;
  require(static_cast<bool>(strict_json::append_value(out, *value)), "a value read can be written");
  auto again = read(out);
  // Writing the value and reading it again must give an equal value.
  require(again && *again == *value, "a written value reads back the same");
  return 0;
}
