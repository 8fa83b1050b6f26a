#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sign_lib/common/result.hpp"
#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/protocol/protocol.hpp"
#include "sign_lib/worker_client/worker_error.hpp"

// The desktop process's half of the token worker: starts the child on demand, one exchange at a
// time under the worker lock, recovers from a child that died, hung or answered garbage.
namespace sign_lib::worker_client {

// The owned inputs of one signing job.
struct SignJob {
  std::string slot_id;
  SecretText pin;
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
// deadline; a died or silent child is replaced once. A request that carries a PIN is not sent
// again once its line was written in full: the card may have seen the PIN already. The response is
// always of the kind that answers the request; an answer of another kind is a Protocol error and
// discards the child.
Result<protocol::WorkerResponse, WorkerError> worker_request(
    const protocol::WorkerRequest& request);

protocol::TokensResult scan_tokens();
protocol::CertificatesResult list_certificates();
protocol::SignatureResult sign_task_body(SignJob job);
protocol::CertificatesResult list_certificates_task_body();
protocol::PinChangedResult change_pin(std::string slot_id, SecretText old_pin, SecretText new_pin);

}  // namespace sign_lib::worker_client
