/*
 * Builds a JsonNode tree from the events that the strict JSON parser sends to a visitor.
 * TreeBuilder keeps a stack of pointers to the containers still open. Each scalar or container
 * start is appended to the innermost one, paired with the last key seen when that container is an
 * object, and each end event pops the stack. read_json_tree runs the parser and moves the finished
 * root out only when parsing succeeds.
 */
#include "app/update/json_tree.hpp"

#include <utility>

#include "sign_lib/protocol/strict_json.hpp"

namespace app::update {
namespace {

namespace strict_json = sign_lib::protocol::strict_json;
using Problem = strict_json::Visitor::Problem;

class TreeBuilder final : public strict_json::Visitor {
 public:
  // Moves the root out, so it is meant to be called once, after parsing has finished.
  JsonNode take() { return std::move(root_); }

  Problem scalar(strict_json::Scalar& value) override {
    JsonNode node;
    // Null keeps the default kind; every number kind becomes one kind, and the tree keeps no
    // numeric value.
    switch (value.kind) {
      case strict_json::Scalar::Kind::null:
        break;
      case strict_json::Scalar::Kind::boolean:
        node.kind = JsonNode::Kind::boolean;
        break;
      case strict_json::Scalar::Kind::integer:
      case strict_json::Scalar::Kind::unsigned_integer:
      case strict_json::Scalar::Kind::floating:
        node.kind = JsonNode::Kind::number;
        break;
      case strict_json::Scalar::Kind::string:
        node.kind = JsonNode::Kind::string;
        node.text = std::move(*value.string);
        break;
    }
    add(std::move(node));
    return {};
  }
  Problem start_object() override { return open(JsonNode::Kind::object); }
  Problem start_array() override { return open(JsonNode::Kind::array); }
  Problem key(std::string& name) override {
    // The key waits here until the next value is added, and add moves it into that member.
    key_ = std::move(name);
    return {};
  }
  Problem end_object() override { return close(); }
  Problem end_array() override { return close(); }

 private:
  // Only the innermost open container grows, so the pointers to the outer ones stay valid.
  JsonNode* add(JsonNode node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    JsonNode& parent = *open_.back();
    if (parent.kind == JsonNode::Kind::array) return &parent.elements.emplace_back(std::move(node));
    // Repeated keys become separate members in the order given.
    return &parent.members.emplace_back(JsonMember{std::move(key_), std::move(node)}).value;
  }
  Problem open(JsonNode::Kind kind) {
    JsonNode node;
    node.kind = kind;
    // The new container's address points into its parent's vector, which receives nothing more
    // while the child stays open.
    open_.push_back(add(std::move(node)));
    return {};
  }
  Problem close() {
    open_.pop_back();
    return {};
  }

  JsonNode root_;
  std::vector<JsonNode*> open_;
  std::string key_;
};

}  // namespace

std::string_view kind_name(JsonNode::Kind kind) {
  switch (kind) {
    case JsonNode::Kind::null:
      return "null";
    case JsonNode::Kind::boolean:
      return "boolean";
    case JsonNode::Kind::number:
      return "number";
    case JsonNode::Kind::string:
      return "string";
    case JsonNode::Kind::object:
      return strict_json::kUnexpectedMap;
    case JsonNode::Kind::array:
      return strict_json::kUnexpectedSequence;
  }
  // Reached only for a value outside the enumerators.
  return "value";
}

sign_lib::Result<JsonNode> read_json_tree(std::string_view text) {
  TreeBuilder builder;
  if (auto parsed = strict_json::parse(text, builder); !parsed) {
    // On a parse error the partly built tree is discarded.
    return sign_lib::Result<JsonNode>::fail(parsed.error());
  }
  return builder.take();
}

}  // namespace app::update
