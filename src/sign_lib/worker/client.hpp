#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/result.hpp"
#include "sign_lib/worker/protocol.hpp"

// The desktop process's half of the token worker: starts the child on demand, one exchange at a
// time under the worker lock, recovers from a child that died, hung or answered garbage.
namespace sign_lib::worker {

struct WorkerError {
  enum class Kind { Spawn, Died, Timeout, Transport, Protocol };
  Kind kind;
  std::string detail;  // empty for Timeout

  std::string_view kind_name() const;
  // Diagnostic rendering for the log: `Died("detail")`, `Timeout`.
  std::string debug() const;
};

std::string worker_error_user_message(const WorkerError& error);

// The owned inputs of one signing job.
struct SignJob {
  std::string slot_id;
  std::string pin;
  std::vector<std::uint8_t> hash;
  std::optional<std::string> certificate;
  std::optional<std::string> uuid;
};

inline constexpr std::chrono::seconds kWorkerDeadline{60};
inline constexpr std::string_view kWorkerArgument = "--pkcs11-worker";

// The child to start and how long one attempt may wait for its answer (steady clock).
struct WorkerClientSettings {
  std::filesystem::path executable;  // empty: the running executable
  std::vector<std::string> arguments = {std::string(kWorkerArgument)};
  std::chrono::steady_clock::duration deadline = kWorkerDeadline;
};

// Tests point the process-wide client at another executable or a shorter deadline; the slot
// (with any running child) is discarded first.
void configure_worker_client(WorkerClientSettings settings);

// One exchange under the process-wide worker lock: at most two attempts, each with its own
// deadline; a died or silent child is replaced once.
Result<WorkerResponse, WorkerError> worker_request(const WorkerRequest& request);

TokensResult scan_tokens();
CertificatesResult list_certificates();
SignatureResult sign_task_body(SignJob job);
CertificatesResult list_certificates_task_body();
PinChangedResult change_pin(std::string slot_id, std::string old_pin, std::string new_pin);

TokensResult list_error_result_tokens(const WorkerError& error);
CertificatesResult list_error_result(const WorkerError& error);
SignatureResult sign_error_result(const WorkerError& error);
PinChangedResult pin_change_error_result(const WorkerError& error);

}  // namespace sign_lib::worker
