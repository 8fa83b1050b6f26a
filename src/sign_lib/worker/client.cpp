/*
 * Gives the worker client's entry points fixed results. The settings passed to
 * configure_worker_client are not kept, each typed call and error mapper returns a
 * default-constructed result, and debug and the user message both return detail unchanged.
 */
#include "worker/client.hpp"

namespace sign_lib::worker {

std::string WorkerError::debug() const { return detail; }
std::string worker_error_user_message(const WorkerError& error) { return error.detail; }
void configure_worker_client(WorkerClientSettings) {}
Result<WorkerResponse, WorkerError> worker_request(const WorkerRequest&) {
  // Every request fails at once as a Spawn error with empty detail.
  return Result<WorkerResponse, WorkerError>::fail(WorkerError{WorkerError::Kind::Spawn, ""});
}
TokensResult scan_tokens() { return {}; }
CertificatesResult list_certificates() { return {}; }
SignatureResult sign_task_body(SignJob) { return {}; }
CertificatesResult list_certificates_task_body() { return {}; }
PinChangedResult change_pin(std::string, std::string, std::string) { return {}; }
TokensResult list_error_result_tokens(const WorkerError&) { return {}; }
CertificatesResult list_error_result(const WorkerError&) { return {}; }
SignatureResult sign_error_result(const WorkerError&) { return {}; }
PinChangedResult pin_change_error_result(const WorkerError&) { return {}; }

}  // namespace sign_lib::worker
