// Strict readers of request and response lines.
//
// Hand-written on the SAX interface because the line rules are stricter than any stock
// deserialiser: a defined key given twice is an error (the DOM keeps the last one), the tag may
// stand anywhere among the keys, types are never converted, unknown keys are skipped at every
// level, and every error names its line and column.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <variant>

#include "sign_lib/common/overloaded.hpp"
#include "sign_lib/protocol/protocol.hpp"
#include "sign_lib/protocol/strict_json.hpp"

namespace sign_lib::protocol {
namespace {

using strict_json::invalid_type;
using strict_json::kUnexpectedMap;
using strict_json::kUnexpectedSequence;
using strict_json::Scalar;
using strict_json::unexpected;
using Problem = strict_json::Visitor::Problem;

// Phrases that fill the expected side of an invalid_type error; the two struct names are reported
// when a list element of tokens or certificates is not an object.
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectNull = "null";
constexpr std::string_view kExpectToken = "struct TokenSlotInfo";
constexpr std::string_view kExpectCertificate = "struct CertificateInfo";

// Where the value of a defined key goes.
struct TagField {};
struct NullField {};  // accepts null only
using Target =
    std::variant<TagField, NullField, std::string*, SecretText*, std::optional<std::string>*,
                 std::vector<std::string>*, std::optional<std::vector<TokenSlotInfo>>*,
                 std::optional<std::vector<CertificateInfo>>*, std::optional<Json>*>;

// One key bound in an object frame. Fields marked required are checked when the object closes.
// Fields marked secret pass false to unexpected, so a wrongly typed value is named only by its
// kind and its text never reaches the error.
struct Field {
  std::string_view name;
  Target target;
  bool required = true;
  bool secret = false;  // its value is never quoted in an error (PINs, hash, certificate, uuid)
};

// The keys of one object being read. Bit i of `seen` marks field i as already given, and eight
// fields fit the 32-bit mask. The largest shown frames are a token or certificate record (eight
// fields) and a Sign request (the tag plus five). `pending` is kSkip after an unknown key, so that
// key's value is discarded.
struct ObjectFrame {
  static constexpr std::size_t kMaxFields = 8;
  static constexpr std::size_t kSkip = std::numeric_limits<std::size_t>::max();

  // There is no bound check here, so every caller must add at most kMaxFields fields.
  void add(Field field) { fields[count++] = field; }

  std::array<Field, kMaxFields> fields{};
  std::size_t count = 0;
  std::uint32_t seen = 0;
  std::size_t pending = kSkip;  // field of the value that comes next
};
// The frames below are for arrays and skipped values. Each list frame appends to the vector it
// points at.
struct StringListFrame {
  std::vector<std::string>* out;
};
struct TokenListFrame {
  std::vector<TokenSlotInfo>* out;
};
struct CertificateListFrame {
  std::vector<CertificateInfo>* out;
};
// `depth` counts the open containers of an ignored value. It starts at 1 for the container that
// opened it, and the frame is popped when depth falls back to 0.
struct SkipFrame {
  std::size_t depth;
};
// Collects an arbitrary "data" value through the builder. The frame is popped when the builder
// reports that the outermost container has closed.
struct AnyFrame {
  std::optional<Json>* out;
  strict_json::ValueBuilder builder;
};
using Frame = std::variant<ObjectFrame, StringListFrame, TokenListFrame, CertificateListFrame,
                           SkipFrame, AnyFrame>;

// Binds all eight fields of a record as required strings into an element just appended to the
// vector. The pointers stay valid because each record's frame is popped at its end_object, before
// the next element is appended.
ObjectFrame token_frame(TokenSlotInfo& token) {
  ObjectFrame frame;
  frame.add({"slot_id", &token.slot_id});
  frame.add({"label", &token.label});
  frame.add({"serial", &token.serial});
  frame.add({"manufacturer", &token.manufacturer});
  frame.add({"model", &token.model});
  frame.add({"owner_cn", &token.owner_cn});
  frame.add({"id_number", &token.id_number});
  frame.add({"dll_path", &token.dll_path});
  return frame;
}

// Like token_frame, but `mechanisms` is bound as a list of strings, so it must be given as an
// array.
ObjectFrame certificate_frame(CertificateInfo& certificate) {
  ObjectFrame frame;
  frame.add({"slot_id", &certificate.slot_id});
  frame.add({"label", &certificate.label});
  frame.add({"subject", &certificate.subject});
  frame.add({"issuer", &certificate.issuer});
  frame.add({"not_after", &certificate.not_after});
  frame.add({"base64", &certificate.base64});
  frame.add({"mechanisms", &certificate.mechanisms});
  frame.add({"key_type", &certificate.key_type});
  return frame;
}

// Binds "data" as optional, and "messages" and "errors" as required. A NoData payload (PinChanged)
// accepts only null or an absent "data". The fields take indices 1 to 3, after the tag at index 0.
template <class Payload>
void add_result_fields(ObjectFrame& frame, OperationResult<Payload>& result) {
  if constexpr (std::is_same_v<Payload, NoData>) {
    frame.add({"data", NullField{}, false});
  } else {
    frame.add({"data", &result.data, false});
  }
  frame.add({"messages", &result.messages});
  frame.add({"errors", &result.errors});
}

// Makes `message` the variant with tag index `variant` and binds its fields after the tag.
void bind_variant(WorkerRequest& message, std::size_t variant, ObjectFrame& frame) {
  // The indices follow kRequestOps. The default case is index 4 (change_pin), because take_tag
  // yields only indices inside the list.
  switch (variant) {
    case 0:
      message.emplace<request::Ping>();
      break;
    case 1:
      message.emplace<request::ScanTokens>();
      break;
    case 2:
      message.emplace<request::ListCertificates>();
      break;
    // Pin and hash are required; certificate and uuid may be missing or null. All four are secret,
    // so their values never appear in errors.
    case 3: {
      auto& sign = message.emplace<request::Sign>();
      frame.add({"slot_id", &sign.slot_id});
      frame.add({"pin", &sign.pin, true, true});
      frame.add({"hash_hex", &sign.hash_hex, true, true});
      frame.add({"certificate", &sign.certificate, false, true});
      frame.add({"uuid", &sign.uuid, false, true});
      break;
    }
    default: {
      auto& change = message.emplace<request::ChangePin>();
      frame.add({"slot_id", &change.slot_id});
      frame.add({"old_pin", &change.old_pin, true, true});
      frame.add({"new_pin", &change.new_pin, true, true});
      break;
    }
  }
}

void bind_variant(WorkerResponse& message, std::size_t variant, ObjectFrame& frame) {
  // The indices follow kResponseResults. Pong binds no field beyond the tag, so any other key of a
  // pong is skipped.
  switch (variant) {
    case 0:
      message.emplace<response::Pong>();
      break;
    case 1:
      add_result_fields(frame, message.emplace<response::Tokens>().result);
      break;
    case 2:
      add_result_fields(frame, message.emplace<response::Certificates>().result);
      break;
    case 3:
      add_result_fields(frame, message.emplace<response::Signature>().result);
      break;
    default:
      add_result_fields(frame, message.emplace<response::PinChanged>().result);
      break;
  }
}

// The tag key, the variant names in variant order, and the text reported when the top-level value
// is not an object.
struct Direction {
  std::string_view tag;
  std::span<const std::string_view> variants;
  std::string_view expected_top;
};

const Direction kRequests{kRequestTag, kRequestOps, "internally tagged enum WorkerRequest"};
const Direction kResponses{kResponseTag, kResponseResults, "internally tagged enum WorkerResponse"};

// Control characters of a quoted value shown escaped, so an error stays on one line.
std::string quote_plain(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// For a request tag "foo" this gives "unknown variant `foo`, expected one of `ping`,
// `scan_tokens`, `list_certificates`, `sign`, `change_pin`".
std::string unknown_variant(std::string_view value, const Direction& direction) {
  std::string expected;
  for (std::string_view name : direction.variants) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", name);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", quote_plain(value), expected);
}

// Reads one message. `tag_first` handles the common case in one pass and gives up (asking for
// a tag scan) when the first key is not the tag; `tag_only` finds the variant and skips
// everything else; `known` reads the whole message for a variant found before.
template <class Message>
class MessageReader final : public strict_json::Visitor {
 public:
  enum class Mode { tag_first, tag_only, known };

  // Only the known mode is given its variant up front; the other modes learn it from the tag
  // value.
  MessageReader(const Direction& direction, Mode mode, std::size_t variant = 0)
      : direction_(direction), mode_(mode) {
    if (mode == Mode::known) variant_ = variant;
  }

  // Set only in tag_first mode, when the top object's first key was not the tag.
  bool needs_tag_scan() const { return needs_tag_scan_; }
  std::optional<std::size_t> variant() const { return variant_; }
  Message take() { return std::move(message_); }

  // A scalar at the top level is an error. Inside an object, the scalar is assigned to the pending
  // field, or dropped after an unknown key. Inside a list it must match the element kind.
  Problem scalar(Scalar& value) override {
    if (frames_.empty()) return invalid_type(unexpected(value), direction_.expected_top);
    return std::visit(Overloaded{
                          [&](ObjectFrame& object) -> Problem {
                            if (object.pending == ObjectFrame::kSkip) return {};
                            return assign(object.fields[object.pending], value);
                          },
                          [&](StringListFrame& list) -> Problem {
                            if (value.kind != Scalar::Kind::string) {
                              return invalid_type(unexpected(value), kExpectString);
                            }
                            list.out->push_back(std::move(*value.string));
                            return {};
                          },
                          [&](TokenListFrame&) -> Problem {
                            return invalid_type(unexpected(value), kExpectToken);
                          },
                          [&](CertificateListFrame&) -> Problem {
                            return invalid_type(unexpected(value), kExpectCertificate);
                          },
                          [&](SkipFrame&) -> Problem { return {}; },
                          [&](AnyFrame& any) -> Problem {
                            any.builder.scalar(value);
                            return {};
                          },
                      },
                      frames_.back());
  }

  Problem start_object() override { return open(true); }
  Problem start_array() override { return open(false); }

  // Keys inside a skipped value or a list are ignored, and keys inside "data" go to its builder.
  // In tag_first mode, the first key of the top object must be the tag, or the pass aborts and
  // asks for a scan.
  Problem key(std::string& name) override {
    Frame& top = frames_.back();
    if (auto* any = std::get_if<AnyFrame>(&top)) {
      any->builder.key(name);
      return {};
    }
    auto* object = std::get_if<ObjectFrame>(&top);
    if (object == nullptr) return {};  // inside a skipped value
    if (mode_ == Mode::tag_first && !variant_ && name != direction_.tag) {
      needs_tag_scan_ = true;
      return "the tag is not the first key";
    }
    // An unknown key leaves `pending` at kSkip. A repeated unknown key is therefore accepted,
    // while a repeated defined key, the tag included, is an error.
    object->pending = ObjectFrame::kSkip;
    for (std::size_t i = 0; i < object->count; ++i) {
      if (object->fields[i].name != name) continue;
      if (object->seen & (1u << i)) return fmt::format("duplicate field `{}`", name);
      object->seen |= 1u << i;
      object->pending = i;
      break;
    }
    return {};
  }

  Problem end_object() override { return close(); }
  Problem end_array() override { return close(); }

 private:
  // Opens the top object with the tag as field 0. In known mode the variant's fields are bound at
  // once, so keys standing before the tag are read too. In tag_first mode they are bound later, by
  // take_tag.
  Problem open(bool is_object) {
    std::string_view kind = is_object ? kUnexpectedMap : kUnexpectedSequence;
    if (frames_.empty()) {
      if (!is_object) return invalid_type(kind, direction_.expected_top);
      ObjectFrame top;
      top.add({direction_.tag, TagField{}});
      if (mode_ == Mode::known) bind_variant(message_, *variant_, top);
      frames_.emplace_back(top);
      return {};
    }
    Frame& frame = frames_.back();
    if (auto* skip = std::get_if<SkipFrame>(&frame)) {
      ++skip->depth;
      return {};
    }
    if (auto* any = std::get_if<AnyFrame>(&frame)) {
      is_object ? any->builder.start_object() : any->builder.start_array();
      return {};
    }
    // An element of a string list must be a string, never a container.
    if (std::holds_alternative<StringListFrame>(frame)) return invalid_type(kind, kExpectString);
    if (auto* tokens = std::get_if<TokenListFrame>(&frame)) {
      if (!is_object) return invalid_type(kind, kExpectToken);
      ObjectFrame record = token_frame(tokens->out->emplace_back());
      frames_.emplace_back(record);
      return {};
    }
    if (auto* certificates = std::get_if<CertificateListFrame>(&frame)) {
      if (!is_object) return invalid_type(kind, kExpectCertificate);
      ObjectFrame record = certificate_frame(certificates->out->emplace_back());
      frames_.emplace_back(record);
      return {};
    }
    // A container after an unknown key is skipped whole, nested containers included.
    auto& object = std::get<ObjectFrame>(frame);
    if (object.pending == ObjectFrame::kSkip) {
      frames_.emplace_back(SkipFrame{1});
      return {};
    }
    // A copy: the branches below grow `frames_`, which may move `object`.
    const Target target = object.fields[object.pending].target;
    return std::visit(
        Overloaded{
            [&](TagField) -> Problem { return invalid_type(kind, kExpectString); },
            [&](NullField) -> Problem { return invalid_type(kind, kExpectNull); },
            [&](std::string*) -> Problem { return invalid_type(kind, kExpectString); },
            [&](SecretText*) -> Problem { return invalid_type(kind, kExpectString); },
            [&](std::optional<std::string>*) -> Problem {
              return invalid_type(kind, kExpectString);
            },
            [&](std::vector<std::string>* out) -> Problem {
              if (is_object) return invalid_type(kind, kExpectSequence);
              frames_.emplace_back(StringListFrame{out});
              return {};
            },
            [&](std::optional<std::vector<TokenSlotInfo>>* out) -> Problem {
              if (is_object) return invalid_type(kind, kExpectSequence);
              // emplace makes the list present and empty, so "[]" yields an empty vector, while a
              // null value (see assign) leaves it absent.
              frames_.emplace_back(TokenListFrame{&out->emplace()});
              return {};
            },
            [&](std::optional<std::vector<CertificateInfo>>* out) -> Problem {
              if (is_object) return invalid_type(kind, kExpectSequence);
              frames_.emplace_back(CertificateListFrame{&out->emplace()});
              return {};
            },
            [&](std::optional<Json>* out) -> Problem {
              auto& any = std::get<AnyFrame>(frames_.emplace_back(AnyFrame{out, {}}));
              is_object ? any.builder.start_object() : any.builder.start_array();
              return {};
            },
        },
        target);
  }

  // Closing the top object leaves no frame. Closing a list frame only pops it. Closing any object
  // first reports the earliest required field not seen; for example, "{}" fails with "missing
  // field `op`" for a request.
  Problem close() {
    Frame& frame = frames_.back();
    if (auto* skip = std::get_if<SkipFrame>(&frame)) {
      if (--skip->depth == 0) frames_.pop_back();
      return {};
    }
    if (auto* any = std::get_if<AnyFrame>(&frame)) {
      if (any->builder.end()) {
        *any->out = any->builder.take();
        frames_.pop_back();
      }
      return {};
    }
    if (auto* object = std::get_if<ObjectFrame>(&frame)) {
      for (std::size_t i = 0; i < object->count; ++i) {
        if (object->fields[i].required && !(object->seen & (1u << i))) {
          return fmt::format("missing field `{}`", object->fields[i].name);
        }
      }
    }
    frames_.pop_back();
    return {};
  }

  // Converts a scalar to the field's type, with no type conversion: for instance, a number given
  // for a string field is an error.
  Problem assign(const Field& field, Scalar& value) {
    const bool is_null = value.kind == Scalar::Kind::null;
    const bool is_string = value.kind == Scalar::Kind::string;
    return std::visit(Overloaded{
                          [&](TagField) -> Problem { return take_tag(value); },
                          [&](NullField) -> Problem {
                            if (is_null) return {};
                            return invalid_type(unexpected(value), kExpectNull);
                          },
                          [&](SecretText* out) -> Problem {
                            if (!is_string)
                              return invalid_type(unexpected(value, !field.secret), kExpectString);
                            *out = SecretText(std::move(*value.string));
                            return {};
                          },
                          [&](std::string* out) -> Problem {
                            if (!is_string)
                              return invalid_type(unexpected(value, !field.secret), kExpectString);
                            *out = std::move(*value.string);
                            return {};
                          },
                          [&](std::optional<std::string>* out) -> Problem {
                            if (is_null) {
                              out->reset();
                            } else if (is_string) {
                              *out = std::move(*value.string);
                            } else {
                              return invalid_type(unexpected(value, !field.secret), kExpectString);
                            }
                            return {};
                          },
                          [&](std::vector<std::string>*) -> Problem {
                            return invalid_type(unexpected(value), kExpectSequence);
                          },
                          [&](std::optional<std::vector<TokenSlotInfo>>* out) -> Problem {
                            if (!is_null) return invalid_type(unexpected(value), kExpectSequence);
                            out->reset();
                            return {};
                          },
                          [&](std::optional<std::vector<CertificateInfo>>* out) -> Problem {
                            if (!is_null) return invalid_type(unexpected(value), kExpectSequence);
                            out->reset();
                            return {};
                          },
                          [&](std::optional<Json>* out) -> Problem {
                            if (is_null) {
                              out->reset();
                              return {};
                            }
                            strict_json::ValueBuilder builder;
                            builder.scalar(value);
                            *out = builder.take();
                            return {};
                          },
                      },
                      field.target);
  }

  // Linear search over the variant names; a tag that is not a string or not in the list is an
  // error. In known mode the variant was fixed when the object opened, so only the name's validity
  // matters here.
  Problem take_tag(Scalar& value) {
    if (value.kind != Scalar::Kind::string) return invalid_type(unexpected(value), kExpectString);
    const std::string& name = *value.string;
    std::size_t index = 0;
    while (index < direction_.variants.size() && direction_.variants[index] != name) ++index;
    if (index == direction_.variants.size()) return unknown_variant(name, direction_);
    if (mode_ == Mode::tag_first) {
      variant_ = index;
      // The top object is frames_.front(). The variant's fields are added after the tag, so keys
      // later in the line are matched against them.
      bind_variant(message_, index, std::get<ObjectFrame>(frames_.front()));
    } else if (mode_ == Mode::tag_only) {
      variant_ = index;
    }
    return {};
  }

  const Direction& direction_;
  Mode mode_;
  std::optional<std::size_t> variant_;
  bool needs_tag_scan_ = false;
  Message message_;
  std::vector<Frame> frames_;
};

// Parses the line up to three times. For {"op":"ping"} the first pass is enough. For
// {"pin":"1","op":"sign",...} the first pass aborts at "pin", the second finds `sign`, and the
// third reads every key with the Sign fields bound. Errors other than the tag-order abort are
// returned from the pass that found them.
template <class Message>
Result<Message> read_message(std::string_view line, const Direction& direction) {
  using Reader = MessageReader<Message>;
  Reader first(direction, Reader::Mode::tag_first);
  auto parsed = strict_json::parse(line, first);
  if (parsed) return first.take();
  if (!first.needs_tag_scan()) return Result<Message>::fail(parsed.error());

  Reader scan(direction, Reader::Mode::tag_only);
  if (auto scanned = strict_json::parse(line, scan); !scanned) {
    return Result<Message>::fail(scanned.error());
  }
  // The scan pass succeeded, and the tag is a required field, so the variant is always set here.
  Reader full(direction, Reader::Mode::known, *scan.variant());
  if (auto read = strict_json::parse(line, full); !read) return Result<Message>::fail(read.error());
  return full.take();
}

}  // namespace

// Both public readers differ only in the message type and the direction's tag and names.
Result<WorkerRequest> read_request(std::string_view line) {
  return read_message<WorkerRequest>(line, kRequests);
}

Result<WorkerResponse> read_response(std::string_view line) {
  return read_message<WorkerResponse>(line, kResponses);
}

}  // namespace sign_lib::protocol
