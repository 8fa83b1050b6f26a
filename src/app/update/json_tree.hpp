#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/result.hpp"

// A JSON document as a tree that keeps object members in their order, repeated keys included,
// so that a reader can reject a key given twice (a DOM keeps only one of them).
namespace app::update {

struct JsonMember;

struct JsonNode {
  enum class Kind { null, boolean, number, string, object, array };
  Kind kind = Kind::null;
  std::string text;                 // the value of a string
  std::vector<JsonMember> members;  // an object's members as written
  std::vector<JsonNode> elements;   // an array's elements
};

struct JsonMember {
  std::string key;  // escapes resolved
  JsonNode value;
};

// "null", "boolean", "number", "string", "map", "sequence": for error texts.
std::string_view kind_name(JsonNode::Kind kind);

// Reads exactly one JSON value with the strict rules of the worker protocol's reader: valid
// UTF-8, no byte-order mark, only whitespace around the value, bounded nesting.
sign_lib::Result<JsonNode> read_json_tree(std::string_view text);

}  // namespace app::update
