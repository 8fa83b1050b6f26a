/*
 * Gives the protocol functions fixed outcomes: both writers succeed with an empty string, both
 * readers fail with an empty message, op_name and debug_render return empty text, and
 * write_response emits nothing.
 */
#include "worker/protocol.hpp"

namespace sign_lib::worker {

std::string_view op_name(const WorkerRequest&) { return ""; }
Result<std::string> write_request(const WorkerRequest&) { return std::string(); }
Result<std::string> write_response_line(const WorkerResponse&) { return std::string(); }
Result<WorkerRequest> read_request(std::string_view) { return Result<WorkerRequest>::fail(""); }
Result<WorkerResponse> read_response(std::string_view) {
  return Result<WorkerResponse>::fail("");
}
void write_response(const WorkerResponse&) {}
std::string debug_render(const WorkerResponse&) { return ""; }

}  // namespace sign_lib::worker
