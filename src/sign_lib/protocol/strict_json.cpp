/*
 * Parses JSON text through nlohmann-json's SAX interface into a Visitor and turns each visitor
 * problem and each syntax error into a text ending in " at line L column C". It also builds Json
 * values from events and writes JSON back out. parse rejects a leading byte-order mark and any NUL
 * byte first. It then drives Json::sax_parse with two TrackingIterators that share one `reached`
 * pointer. Sax reads that pointer to place problems, because SAX events carry no position, and it
 * counts nesting against kMaxDepth. ValueBuilder assembles a tree from the same kind of events.
 * append_string and append_value serialise and refuse invalid UTF-8.
 */
#include "sign_lib/protocol/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "sign_lib/common/text.hpp"

namespace sign_lib::protocol::strict_json {
namespace {

// Input iterator that records how far the lexer has read, so that events (which carry no
// position of their own) can be placed in the text.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // `reached` is shared by both iterators, and only an increment writes it, so it always holds the
  // address just past the last byte the lexer moved over.
  TrackingIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}
  reference operator*() const { return *at_; }
  // Each advance publishes the new position, so `reached` follows the lexer even when the library
  // works on copies of the iterator.
  TrackingIterator& operator++() {
    *reached_ = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  // Equality compares only the position; the library stops reading when `first` equals `last`.
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** reached_;
};

std::string at_position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view head = text.substr(0, offset);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  std::size_t newline = head.rfind('\n');
  std::size_t column = newline == std::string_view::npos ? offset : offset - newline - 1;
  return fmt::format(" at line {} column {}", line, column);
}

// The library's message without its prefix and without the quoted token ("last read: ..."),
// which could hold part of a PIN or bytes that are not UTF-8.
std::string syntax_problem(const std::string& last_token, const Json::exception& error) {
  // Only a syntax error (id 101) keeps a trimmed library message; 406 maps to a fixed out-of-range
  // text, and every other id maps to "invalid JSON".
  if (error.id != 101) return error.id == 406 ? "number out of range" : "invalid JSON";
  std::string_view what = error.what();
  // Everything up to the first ": " is the library's prefix and is cut; without a colon the whole
  // message is kept.
  std::size_t colon = what.find(": ");
  std::string problem(colon == std::string_view::npos ? what : what.substr(colon + 2));
  // First the exact quoted token is removed. If the message formats it some other way, everything
  // from "; last read: " onwards is cut, so no token bytes reach the text either way.
  std::string quoted = "; last read: '" + last_token + "'";
  if (std::size_t at = problem.find(quoted); at != std::string::npos) {
    problem.erase(at, quoted.size());
  } else if (std::size_t cut = problem.find("; last read: "); cut != std::string::npos) {
    problem.resize(cut);
  }
  return problem;
}

// These are the bytes that can occur inside a JSON number; deliver uses them to decide whether the
// last byte read still belongs to the number.
bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Adapter from the library's SAX callbacks to a Visitor, with the depth limit and positions.
class Sax {
 public:
  // `reached` is only read here; the TrackingIterators in parse advance it.
  Sax(std::string_view text, const char* const* reached, Visitor& visitor)
      : text_(text), reached_(reached), visitor_(visitor) {}

  bool null() {
    // A default Scalar has kind null and no value.
    Scalar value;
    return deliver(visitor_.scalar(value));
  }
  bool boolean(bool b) {
    Scalar value{.kind = Scalar::Kind::boolean, .boolean = b};
    return deliver(visitor_.scalar(value));
  }
  bool number_integer(std::int64_t n) {
    Scalar value{.kind = Scalar::Kind::integer, .integer = n};
    // Numeric events pass `after_number` so that deliver can step back over the byte the lexer
    // read to find the number's end.
    return deliver(visitor_.scalar(value), true);
  }
  bool number_unsigned(std::uint64_t n) {
    Scalar value{.kind = Scalar::Kind::unsigned_integer, .unsigned_integer = n};
    return deliver(visitor_.scalar(value), true);
  }
  bool number_float(double n, const std::string&) {
    Scalar value{.kind = Scalar::Kind::floating, .floating = n};
    return deliver(visitor_.scalar(value), true);
  }
  bool string(std::string& s) {
    // The Scalar points at the library's own string, so a visitor may move from it instead of
    // copying.
    Scalar value{.kind = Scalar::Kind::string, .string = &s};
    return deliver(visitor_.scalar(value));
  }
  bool binary(Json::binary_t&) { return deliver("unexpected binary value"); }
  bool start_object(std::size_t) {
    // With kMaxDepth 128, the 129th nested opening pushes depth_ to 129 and fails before the
    // visitor sees it.
    if (++depth_ > kMaxDepth) return deliver("recursion limit exceeded");
    return deliver(visitor_.start_object());
  }
  bool key(std::string& name) { return deliver(visitor_.key(name)); }
  bool end_object() {
    // This pairs with the increment in start_object; the library reports an end only after a
    // matching start.
    --depth_;
    return deliver(visitor_.end_object());
  }
  bool start_array(std::size_t) {
    if (++depth_ > kMaxDepth) return deliver("recursion limit exceeded");
    return deliver(visitor_.start_array());
  }
  bool end_array() {
    --depth_;
    return deliver(visitor_.end_array());
  }
  // The library supplies the byte position, and syntax_problem strips any quoted token from its
  // message.
  bool parse_error(std::size_t position, const std::string& last_token,
                   const Json::exception& error) {
    error_ = syntax_problem(last_token, error) + at_position(text_, position);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // An empty Problem lets parsing go on. Returning false makes sax_parse return false, and parse
  // then reports error_.
  bool deliver(const Visitor::Problem& problem, bool after_number = false) {
    if (!problem) return true;
    std::size_t offset = static_cast<std::size_t>(*reached_ - text_.data());
    // The lexer reads one byte past a number that is not at the end of the text.
    if (after_number && offset > 0 && !is_number_byte(text_[offset - 1])) --offset;
    error_ = *problem + at_position(text_, offset);
    return false;
  }

  std::string_view text_;
  const char* const* reached_;
  Visitor& visitor_;
  // Counts the containers currently open.
  std::size_t depth_ = 0;
  std::string error_;
};

void append_escaped_ascii(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
  }
}

// Takes an unsigned char so that bytes of 0x80 and above are not treated as negative and mistaken
// for controls.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Judges only the lead byte, so continuation bytes give 1 and leads such as 0xF8 give 4.
// is_valid_utf8 then judges the whole slice.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

// A revealed string goes through append_string, so it is quoted and escaped. If it is not valid
// UTF-8 the text falls back to a bare "string". Both integer kinds are named "integer".
std::string unexpected(const Scalar& value, bool reveal) {
  switch (value.kind) {
    case Scalar::Kind::null:
      return "null";
    case Scalar::Kind::boolean:
      return reveal ? fmt::format("boolean `{}`", value.boolean) : "boolean";
    case Scalar::Kind::integer:
      return reveal ? fmt::format("integer `{}`", value.integer) : "integer";
    case Scalar::Kind::unsigned_integer:
      return reveal ? fmt::format("integer `{}`", value.unsigned_integer) : "integer";
    case Scalar::Kind::floating:
      return reveal ? fmt::format("floating point `{}`", value.floating) : "floating point";
    case Scalar::Kind::string: {
      std::string text = "string ";
      if (reveal && value.string && append_string(text, *value.string)) return text;
      return "string";
    }
  }
  // Reached only if `kind` holds a value outside the enum.
  return "value";
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

Result<Unit> parse(std::string_view text, Visitor& visitor) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    // Offset 1 places the mark at column 1.
    return Result<Unit>::fail("unexpected byte-order mark" + at_position(text, 1));
  }
  // The library's lexer ends the input at a NUL byte, which would hide what follows.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    // For "ab\0" the NUL is at index 2; passing 3 reports column 3, the NUL's 1-based column.
    return Result<Unit>::fail("unexpected NUL byte" + at_position(text, nul + 1));
  }
  const char* reached = text.data();
  Sax sax(text, &reached, visitor);
  TrackingIterator first(text.data(), &reached);
  TrackingIterator last(text.data() + text.size(), &reached);
  try {
    // strict=true demands exactly one value with nothing but whitespace after it; the last
    // argument leaves comments disallowed.
    if (Json::sax_parse(first, last, &sax, Json::input_format_t::json, true, false)) {
      return Unit{};
    }
  } catch (const Json::exception& error) {
    // An exception thrown while parsing gets only a generic text, placed at the furthest byte
    // read.
    return Result<Unit>::fail(std::string("invalid JSON") +
                              at_position(text, static_cast<std::size_t>(reached - text.data())));
  }
  // A false return means deliver or parse_error has stored the text in sax.error().
  return Result<Unit>::fail(sax.error());
}

// With no container open, the value becomes the root. Otherwise it is appended to the innermost
// open array or stored under key_ in the innermost object, where a repeated key overwrites. The
// pointers kept in open_ stay usable because a container gets no new element while one of its
// children is open.
Json* ValueBuilder::add(Json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  // An open_ entry of nullptr stands for root_.
  Json* parent = open_.back() != nullptr ? open_.back() : &root_;
  if (parent->is_array()) {
    parent->push_back(std::move(value));
    return &parent->back();
  }
  // key_ holds the name from the most recent key event for this object.
  Json& slot = (*parent)[key_];
  slot = std::move(value);
  return &slot;
}

void ValueBuilder::scalar(Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::null:
      add(nullptr);
      break;
    case Scalar::Kind::boolean:
      add(value.boolean);
      break;
    case Scalar::Kind::integer:
      add(value.integer);
      break;
    case Scalar::Kind::unsigned_integer:
      add(value.unsigned_integer);
      break;
    case Scalar::Kind::floating:
      add(value.floating);
      break;
    case Scalar::Kind::string:
      // Moving is allowed by Scalar's contract and avoids copying long strings.
      add(std::move(*value.string));
      break;
  }
}

// The root is kept as null so that the builder stays valid when moved.
void ValueBuilder::start_object() {
  Json* added = add(Json::object());
  // The root is recorded as nullptr rather than &root_, so open_ holds no pointer to this object's
  // own field.
  open_.push_back(added == &root_ ? nullptr : added);
}
void ValueBuilder::start_array() {
  Json* added = add(Json::array());
  open_.push_back(added == &root_ ? nullptr : added);
}

// Serves both objects and arrays, and must only follow a matching start_object or start_array.
bool ValueBuilder::end() {
  open_.pop_back();
  return open_.empty();
}

Result<Unit> append_string(std::string& out, std::string_view text) {
  const std::size_t original_size = out.size();
  // Reserves room for the text and two quotes; escapes may still grow the string.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    // Finds the longest run of plain ASCII so that it can be copied in one append.
    while (run < text.size()) {
      auto c = static_cast<unsigned char>(text[run]);
      if (c >= 0x80 || needs_escape(c)) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      append_escaped_ascii(out, static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t length = sequence_length(c);
    // The whole sequence must fit and be valid. For "a\xC3", i=1 and length 2, and 1+2 > 2, so it
    // fails at byte 1.
    if (i + length > text.size() || !text::is_valid_utf8(text.substr(i, length))) {
      // Rolls back to the original size, opening quote included, so `out` is unchanged on failure.
      out.resize(original_size);
      return Result<Unit>::fail(fmt::format("invalid UTF-8 in a string at byte {}", i));
    }
    out.append(text.data() + i, length);
    i += length;
  }
  out += '"';
  return Unit{};
}

Result<Unit> append_value(std::string& out, const Json& value) {
  try {
    // Indent -1 gives compact output. ensure_ascii=false leaves non-ASCII bytes as they are, and
    // the strict handler throws on invalid UTF-8.
    out += value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    std::string_view what = error.what();
    // Drops everything up to the first "] ", the bracketed id of the library's message.
    std::size_t prefix = what.find("] ");
    return Result<Unit>::fail(
        std::string(prefix == std::string_view::npos ? what : what.substr(prefix + 2)));
  }
  return Unit{};
}

}  // namespace sign_lib::protocol::strict_json
