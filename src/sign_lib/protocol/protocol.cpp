/*
 * Writes the worker's one-line JSON messages and their debug renderings. LineWriter builds one
 * object: the tag member first, then members added by name. It escapes strings through strict_json
 * and records the first escaping failure, so finish returns that failure instead of the line.
 * write_request renders requests, reserving room up front for those carrying PINs. write_response
 * serialises a response, falls back to an error answer of the same kind when that fails, and
 * writes the line with a newline. Requests and responses are matched by variant index.
 */
#include "sign_lib/protocol/protocol.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

#include "sign_lib/common/overloaded.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"
#include "sign_lib/protocol/strict_json.hpp"

namespace sign_lib::protocol {
namespace {

constexpr std::string_view kLogTarget = "sign_lib::worker";

// One line under construction: the tag first, then the members in the order they are added.
class LineWriter {
 public:
  LineWriter(std::string_view tag, std::string_view value, std::size_t reserve = 0) {
    // The 8 extra bytes cover the punctuation around the tag and value and the closing brace;
    // reserve adds the caller's estimate for the members.
    text_.reserve(reserve + tag.size() + value.size() + 8);
    text_ += "{\"";
    text_ += tag;
    text_ += "\":\"";
    // Tag and value are appended unescaped, so both must be text that needs no JSON escaping.
    text_ += value;
    text_ += '"';
  }

  // Member names are ASCII constants and need no escaping.
  void name(std::string_view key, bool first = false) {
    // Each member after the first in an object is preceded by a comma; callers pass first=true for
    // a record's opening member.
    if (!first) text_ += ',';
    text_ += '"';
    text_ += key;
    text_ += "\":";
  }
  void raw(std::string_view text) { text_ += text; }
  void string(std::string_view value) {
    // After the first failure later strings and values are skipped while names and raw text still
    // go on; finish then fails, so that partial text is not returned.
    if (!error_.empty()) return;
    if (auto appended = strict_json::append_string(text_, value); !appended) {
      error_ = appended.error();
    }
  }
  void string_member(std::string_view key, std::string_view value, bool first = false) {
    name(key, first);
    string(value);
  }
  void optional_member(std::string_view key, const std::optional<std::string>& value) {
    name(key);
    // A missing value is written as null rather than omitted, so the member is present either way.
    value ? string(*value) : raw("null");
  }
  void strings(const std::vector<std::string>& values) {
    text_ += '[';
    // Example: {"a","b"} becomes ["a","b"], each item escaped through string().
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text_ += ',';
      string(values[i]);
    }
    text_ += ']';
  }
  void value(const Json& value) {
    if (!error_.empty()) return;
    if (auto appended = strict_json::append_value(text_, value); !appended) {
      error_ = appended.error();
    }
  }

  // The object is closed only here, and only when no escaping failed.
  Result<std::string> finish() {
    if (!error_.empty()) return Result<std::string>::fail(error_);
    text_ += '}';
    return Result<std::string>(std::move(text_));
  }

 private:
  std::string text_;
  std::string error_;
};

void write_record(LineWriter& line, const TokenSlotInfo& token) {
  line.raw("{");
  // Members are written in a fixed order, each through string(), so any escaping failure in a
  // field fails the whole line.
  line.string_member("slot_id", token.slot_id, true);
  line.string_member("label", token.label);
  line.string_member("serial", token.serial);
  line.string_member("manufacturer", token.manufacturer);
  line.string_member("model", token.model);
  line.string_member("owner_cn", token.owner_cn);
  line.string_member("id_number", token.id_number);
  line.string_member("dll_path", token.dll_path);
  line.raw("}");
}

void write_record(LineWriter& line, const CertificateInfo& certificate) {
  line.raw("{");
  line.string_member("slot_id", certificate.slot_id, true);
  line.string_member("label", certificate.label);
  line.string_member("subject", certificate.subject);
  line.string_member("issuer", certificate.issuer);
  line.string_member("not_after", certificate.not_after);
  line.string_member("base64", certificate.base64);
  line.name("mechanisms");
  line.strings(certificate.mechanisms);
  line.string_member("key_type", certificate.key_type);
  line.raw("}");
}

template <class Record>
void write_data(LineWriter& line, const std::optional<std::vector<Record>>& data) {
  // A missing list is written as null, distinct from an empty list [].
  if (!data) return line.raw("null");
  line.raw("[");
  for (std::size_t i = 0; i < data->size(); ++i) {
    if (i > 0) line.raw(",");
    write_record(line, (*data)[i]);
  }
  line.raw("]");
}
void write_data(LineWriter& line, const std::optional<Json>& data) {
  data ? line.value(*data) : line.raw("null");
}
// NoData payloads write null whether or not data is set.
void write_data(LineWriter& line, const std::optional<NoData>&) { line.raw("null"); }

template <class Payload>
Result<std::string> write_result(std::string_view tag_value,
                                 const OperationResult<Payload>& result) {
  // Line shape: the tag member, then "data", "messages" and "errors" in that order.
  LineWriter line(kResponseTag, tag_value);
  line.name("data");
  write_data(line, result.data);
  line.name("messages");
  line.strings(result.messages);
  line.name("errors");
  line.strings(result.errors);
  return line.finish();
}

// The answer of the same kind that stands in for a response that cannot be written: no data,
// no messages and one error. Its texts are the writer's own, always valid UTF-8.
WorkerResponse unwritable_answer(const WorkerResponse& response, std::string_view problem) {
  // Pong has no result to replace, so it is answered with a plain Pong.
  return std::visit(Overloaded{
                        [](const response::Pong&) -> WorkerResponse { return response::Pong{}; },
                        [&](const auto& variant) -> WorkerResponse {
                          using Variant = std::decay_t<decltype(variant)>;
                          // decltype(variant.result) is that response's OperationResult type, so
                          // the replacement keeps the kind, with no data and the one error.
                          return Variant{decltype(variant.result)::failure(
                              {}, {fmt::format("Worker yanıtı yazılamadı: {}", problem)})};
                        },
                    },
                    response);
}

std::string debug_record(const TokenSlotInfo& t) {
  using log::debug_quote;
  return fmt::format(
      "TokenSlotInfo {{ slot_id: {}, label: {}, serial: {}, manufacturer: {}, model: {}, "
      "owner_cn: {}, id_number: {}, dll_path: {} }}",
      debug_quote(t.slot_id), debug_quote(t.label), debug_quote(t.serial),
      debug_quote(t.manufacturer), debug_quote(t.model), debug_quote(t.owner_cn),
      debug_quote(t.id_number), debug_quote(t.dll_path));
}

std::string debug_record(const CertificateInfo& c) {
  using log::debug_quote;
  return fmt::format(
      "CertificateInfo {{ slot_id: {}, label: {}, subject: {}, issuer: {}, not_after: {}, "
      "base64: {}, mechanisms: {}, key_type: {} }}",
      debug_quote(c.slot_id), debug_quote(c.label), debug_quote(c.subject), debug_quote(c.issuer),
      debug_quote(c.not_after), debug_quote(c.base64), log::debug_list(c.mechanisms),
      debug_quote(c.key_type));
}

template <class Record>
std::string debug_payload(const std::vector<Record>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_record(records[i]);
  }
  return out + "]";
}
std::string debug_payload(const Json& value) {
  // With indent -1 the output is compact, and invalid UTF-8 is replaced rather than raising an
  // error.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string debug_payload(const NoData&) { return "()"; }

template <class Payload>
std::string debug_result(std::string_view variant, const OperationResult<Payload>& result) {
  // Example: an empty record list renders as "Some([])", missing data as "None".
  std::string data = result.data ? "Some(" + debug_payload(*result.data) + ")" : "None";
  return fmt::format("{}(OperationResult {{ data: {}, messages: {}, errors: {} }})", variant, data,
                     log::debug_list(result.messages), log::debug_list(result.errors));
}

// Missing optional text counts as zero bytes in the size estimates.
std::size_t text_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

}  // namespace

// Both variants list their kinds in the same order.
bool answers(const WorkerResponse& response, const WorkerRequest& request) {
  static_assert(std::variant_size_v<WorkerResponse> == std::variant_size_v<WorkerRequest>);
  // A response answers a request exactly when both hold the alternative at the same index.
  return response.index() == request.index();
}

// Indexed by the variant index, so kRequestOps must list names in WorkerRequest's order;
// write_request uses kRequestOps[3] and [4] directly for Sign and ChangePin.
std::string_view op_name(const WorkerRequest& request) { return kRequestOps[request.index()]; }

std::string_view result_name(const WorkerResponse& response) {
  return kResponseResults[response.index()];
}

Result<SecretText> write_request(const WorkerRequest& request) {
  auto line = std::visit(
      Overloaded{
          [](const request::Sign& sign) {
            // Room for the worst case up front: growing would leave stray PIN copies behind.
            std::size_t room = 6 * (sign.slot_id.size() + sign.pin.size() + sign.hash_hex.size() +
                                    text_size(sign.certificate) + text_size(sign.uuid)) +
                               96;
            LineWriter line(kRequestTag, kRequestOps[3], room);
            line.string_member("slot_id", sign.slot_id);
            line.string_member("pin", sign.pin.view());
            line.string_member("hash_hex", sign.hash_hex);
            line.optional_member("certificate", sign.certificate);
            line.optional_member("uuid", sign.uuid);
            return line.finish();
          },
          [](const request::ChangePin& change) {
            std::size_t room =
                6 * (change.slot_id.size() + change.old_pin.size() + change.new_pin.size()) + 64;
            // The same six-bytes-per-byte bound covers both PINs, with 64 bytes for names and
            // punctuation.
            LineWriter line(kRequestTag, kRequestOps[4], room);
            line.string_member("slot_id", change.slot_id);
            line.string_member("old_pin", change.old_pin.view());
            line.string_member("new_pin", change.new_pin.view());
            return line.finish();
          },
          [&](const auto&) { return LineWriter(kRequestTag, op_name(request)).finish(); },
      },
      request);
  if (!line) return Result<SecretText>::fail(line.error());
  // The finished line, PIN included, is moved into the SecretText.
  return SecretText(std::move(line).value());
}

Result<std::string> write_response_line(const WorkerResponse& response) {
  return std::visit(
      Overloaded{
          [](const response::Pong&) { return LineWriter(kResponseTag, "pong").finish(); },
          [&](const auto& variant) { return write_result(result_name(response), variant.result); },
      },
      response);
}

void write_response(int fd, const WorkerResponse& response) {
  auto line = write_response_line(response);
  // A failed serialisation is logged and replaced by an answer built from the writer's own texts;
  // if even that fails, nothing is written and the peer gets no line.
  if (!line) {
    IW_LOG_ERROR(kLogTarget, "[WORKER] Yanıt serileştirilemedi: {}", line.error());
    line = write_response_line(unwritable_answer(response, line.error()));
    if (!line) return;
  }
  // The newline ends the message, one response per line.
  line.value() += '\n';
  // A failed write is only logged, and the function returns normally.
  if (!platform::write_all(fd, line.value())) {
    IW_LOG_ERROR(kLogTarget, "[WORKER] Yanıt yazılamadı; ana süreç kapanmış olabilir.");
  }
}

// Names each kind explicitly rather than through result_name, so debug text does not depend on
// kResponseResults.
std::string debug_render(const WorkerResponse& response) {
  return std::visit(
      Overloaded{
          [](const response::Pong&) { return std::string("Pong"); },
          [](const response::Tokens& r) { return debug_result("Tokens", r.result); },
          [](const response::Certificates& r) { return debug_result("Certificates", r.result); },
          [](const response::Signature& r) { return debug_result("Signature", r.result); },
          [](const response::PinChanged& r) { return debug_result("PinChanged", r.result); },
      },
      response);
}

}  // namespace sign_lib::protocol
