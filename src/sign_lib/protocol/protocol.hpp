#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/common/result.hpp"
#include "sign_lib/common/secret_text.hpp"

// The worker line protocol: one compact JSON object per line, requests tagged by "op",
// responses by "result".
namespace sign_lib::protocol {

using Json = nlohmann::json;

struct TokenSlotInfo {
  std::string slot_id;
  std::string label;
  std::string serial;
  std::string manufacturer;
  std::string model;
  std::string owner_cn;
  std::string id_number;
  std::string dll_path;
  bool operator==(const TokenSlotInfo&) const = default;
};

struct CertificateInfo {
  std::string slot_id;
  std::string label;
  std::string subject;
  std::string issuer;
  std::string not_after;
  std::string base64;
  std::vector<std::string> mechanisms;
  std::string key_type;
  bool operator==(const CertificateInfo&) const = default;
};

namespace request {
struct Ping {
  bool operator==(const Ping&) const = default;
};
struct ScanTokens {
  bool operator==(const ScanTokens&) const = default;
};
struct ListCertificates {
  bool operator==(const ListCertificates&) const = default;
};
struct Sign {
  std::string slot_id;
  SecretText pin;
  std::string hash_hex;
  std::optional<std::string> certificate;
  std::optional<std::string> uuid;
  bool operator==(const Sign&) const = default;
};
struct ChangePin {
  std::string slot_id;
  SecretText old_pin;
  SecretText new_pin;
  bool operator==(const ChangePin&) const = default;
};
}  // namespace request

using WorkerRequest = std::variant<request::Ping, request::ScanTokens, request::ListCertificates,
                                   request::Sign, request::ChangePin>;

using TokensResult = OperationResult<std::vector<TokenSlotInfo>>;
using CertificatesResult = OperationResult<std::vector<CertificateInfo>>;
using SignatureResult = OperationResult<Json>;
using PinChangedResult = OperationResult<NoData>;

namespace response {
struct Pong {
  bool operator==(const Pong&) const = default;
};
struct Tokens {
  TokensResult result;
  bool operator==(const Tokens&) const = default;
};
struct Certificates {
  CertificatesResult result;
  bool operator==(const Certificates&) const = default;
};
struct Signature {
  SignatureResult result;
  bool operator==(const Signature&) const = default;
};
struct PinChanged {
  PinChangedResult result;
  bool operator==(const PinChanged&) const = default;
};
}  // namespace response

using WorkerResponse = std::variant<response::Pong, response::Tokens, response::Certificates,
                                    response::Signature, response::PinChanged>;

// Tag keys and tag values, in variant order.
inline constexpr std::string_view kRequestTag = "op";
inline constexpr std::array<std::string_view, 5> kRequestOps = {
    "ping", "scan_tokens", "list_certificates", "sign", "change_pin"};
inline constexpr std::string_view kResponseTag = "result";
inline constexpr std::array<std::string_view, 5> kResponseResults = {
    "pong", "tokens", "certificates", "signature", "pin_changed"};

// Whether the response is of the kind that answers the request: Pong for Ping, Tokens for
// ScanTokens, Certificates for ListCertificates, Signature for Sign, PinChanged for ChangePin.
bool answers(const WorkerResponse& response, const WorkerRequest& request);

// The "op" value of a request: "ping", "scan_tokens", ...
std::string_view op_name(const WorkerRequest& request);
// The "result" value of a response: "pong", "tokens", ...
std::string_view result_name(const WorkerResponse& response);

// One line of text without the line end; fails only when the JSON writer fails. A request line
// may hold a PIN, so it is a secret text.
Result<SecretText> write_request(const WorkerRequest& request);
Result<std::string> write_response_line(const WorkerResponse& response);

// Strict readers; the error is the JSON reader's message (problem, line and column). The
// positional (array) form is not accepted. Texts never quote a PIN.
Result<WorkerRequest> read_request(std::string_view line);
Result<WorkerResponse> read_response(std::string_view line);

// Writes the response and a line feed on the answer descriptor `fd` in one write; failures are
// logged, never returned. A response that cannot be serialised (a text that is not UTF-8) is
// answered with a failure of the same kind that names the problem.
void write_response(int fd, const WorkerResponse& response);

// Diagnostic rendering of a whole response: variant name and every field (PINs never occur in
// responses).
std::string debug_render(const WorkerResponse& response);

}  // namespace sign_lib::protocol
