#pragma once

#include <string>
#include <string_view>

#include "sign_lib/protocol/protocol.hpp"

namespace sign_lib::worker_client {

// Why an exchange with the worker child failed.
struct WorkerError {
  enum class Kind { Spawn, Died, Timeout, Transport, Protocol };
  Kind kind;
  std::string detail;  // empty for Timeout
  // The request line was written in full before the failure: the child may have acted on it.
  bool request_delivered = false;

  std::string_view kind_name() const;
  // Diagnostic rendering for the log: `Died("detail")`, `Timeout`.
  std::string debug() const;
};

std::string worker_error_user_message(const WorkerError& error);

inline constexpr std::string_view kPinChangeMayHaveHappened =
    "Kart hizmeti PIN değişikliğinin sonucunu bildirmeden kapandı; PIN değişmiş olabilir, lütfen "
    "önce yeni PIN'inizi deneyin.";

// The client's own error result of each operation: no data, no messages, one error.
protocol::TokensResult list_error_result_tokens(const WorkerError& error);
protocol::CertificatesResult list_error_result(const WorkerError& error);
protocol::SignatureResult sign_error_result(const WorkerError& error);
// A change whose child died or fell silent after taking the request may have been made: its text
// says to try the new PIN first.
protocol::PinChangedResult pin_change_error_result(const WorkerError& error);

}  // namespace sign_lib::worker_client
