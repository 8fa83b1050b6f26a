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

  std::string_view kind_name() const;
  // Diagnostic rendering for the log: `Died("detail")`, `Timeout`.
  std::string debug() const;
};

std::string worker_error_user_message(const WorkerError& error);

// The client's own error result of each operation: no data, no messages, one error.
protocol::TokensResult list_error_result_tokens(const WorkerError& error);
protocol::CertificatesResult list_error_result(const WorkerError& error);
protocol::SignatureResult sign_error_result(const WorkerError& error);
protocol::PinChangedResult pin_change_error_result(const WorkerError& error);

}  // namespace sign_lib::worker_client
