#include "sign_lib/worker_client/client.hpp"

#include <mutex>
#include <system_error>
#include <utility>
#include <variant>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"
#include "sign_lib/worker_client/child_process.hpp"
#include "sign_lib/worker_client/line_reader.hpp"

namespace sign_lib::worker_client {
namespace {

constexpr std::string_view kTarget = "sign_lib::worker";

// The one worker child of the process and the lock that serialises every exchange. Never
// destroyed: a child left at exit ends when its standard input closes.
struct WorkerSlot {
  std::mutex mutex;
  std::optional<ChildProcess> child;
  WorkerClientSettings settings;
};

WorkerSlot& worker_slot() {
  static auto* slot = new WorkerSlot;
  return *slot;
}

using Exchange = Result<protocol::WorkerResponse, WorkerError>;

Exchange failure(WorkerError::Kind kind, std::string detail = {}) {
  return Exchange::fail(WorkerError{kind, std::move(detail)});
}

void discard_worker(WorkerSlot& slot) {
  if (slot.child) slot.child->discard();
  slot.child.reset();
}

// Starts a child into the empty slot; the error is a Spawn failure.
Result<Unit, WorkerError> start_child(WorkerSlot& slot) {
  using R = Result<Unit, WorkerError>;
  std::filesystem::path executable = slot.settings.executable;
  if (executable.empty()) {
    auto current = platform::current_exe();
    if (!current) {
      return R::fail({WorkerError::Kind::Spawn, "current_exe alınamadı: " + current.error()});
    }
    executable = std::move(current.value());
  }
  auto spawned = ChildProcess::spawn(executable, slot.settings.arguments);
  if (!spawned) {
    return R::fail({WorkerError::Kind::Spawn, "süreç başlatılamadı: " + spawned.error()});
  }
  slot.child.emplace(std::move(spawned.value()));
  return Unit{};
}

// One attempt on the child in the slot (started first if needed).
Exchange attempt(WorkerSlot& slot, const protocol::WorkerRequest& request) {
  if (!slot.child) {
    if (auto started = start_child(slot); !started) return Exchange::fail(started.error());
  }
  ChildProcess& child = *slot.child;

  auto written = protocol::write_request(request);
  if (!written)
    return failure(WorkerError::Kind::Transport, "istek serileştirilemedi: " + written.error());
  const SecretText& line = written.value();

  if (!child.stdin_pipe) return failure(WorkerError::Kind::Transport, "stdin yok");
  // One deadline bounds the whole attempt, the write to a child that stopped reading included.
  auto deadline = std::chrono::steady_clock::now() + slot.settings.deadline;
  std::error_code error = child.write_stdin(line.view(), deadline);
  if (!error) error = child.write_stdin("\n", deadline);
  if (error) {
    // The child acts only on a whole line; one that stopped reading is killed before the pipe
    // closes, so it never takes the part it read for a line.
    if (error == std::errc::timed_out) {
      child.kill();
      return failure(WorkerError::Kind::Timeout);
    }
    return failure(WorkerError::Kind::Died, child_status_text(child));
  }
  // From here on the child may have acted on the request.
  auto delivered = [](WorkerError::Kind kind, std::string detail = {}) {
    return Exchange::fail(WorkerError{kind, std::move(detail), /*request_delivered=*/true});
  };

  if (!child.stdout_pipe) return delivered(WorkerError::Kind::Transport, "stdout yok");
  ReadOutcome answer = read_answer_line(child.stdout_pipe.get(), deadline);
  switch (answer.kind) {
    case ReadOutcome::Kind::Timeout:
      child.kill();
      return delivered(WorkerError::Kind::Timeout);
    case ReadOutcome::Kind::Failure:
      return delivered(WorkerError::Kind::Died, answer.text + " / " + child_status_text(child));
    case ReadOutcome::Kind::Line:
      break;
  }
  auto response = protocol::read_response(answer.text);
  if (!response) {
    return delivered(WorkerError::Kind::Protocol, "yanıt ayrıştırılamadı: " + response.error());
  }
  // An answer of another kind means the pipe is out of step (a stray line): the next request
  // would read this request's answer.
  if (!protocol::answers(response.value(), request)) {
    return delivered(WorkerError::Kind::Protocol,
                     "beklenmeyen yanıt: " + protocol::debug_render(response.value()));
  }
  return std::move(response.value());
}

bool carries_pin(const protocol::WorkerRequest& request) {
  return std::holds_alternative<protocol::request::Sign>(request) ||
         std::holds_alternative<protocol::request::ChangePin>(request);
}

template <class Expected, class R>
R typed_exchange(const protocol::WorkerRequest& request, R (*error_result)(const WorkerError&)) {
  auto exchange = worker_request(request);
  if (!exchange) return error_result(exchange.error());
  return std::move(std::get<Expected>(exchange.value()).result);
}

}  // namespace

void configure_worker_client(WorkerClientSettings settings) {
  WorkerSlot& slot = worker_slot();
  std::lock_guard lock(slot.mutex);
  discard_worker(slot);
  slot.settings = std::move(settings);
}

Exchange worker_request(const protocol::WorkerRequest& request) {
  WorkerSlot& slot = worker_slot();
  std::lock_guard lock(slot.mutex);
  for (int attempt_number = 1;; ++attempt_number) {
    Exchange result = attempt(slot, request);
    if (result) return result;
    const WorkerError& error = result.error();
    switch (error.kind) {
      case WorkerError::Kind::Spawn:
        return result;
      case WorkerError::Kind::Died:
      case WorkerError::Kind::Timeout:
        // A card counts every PIN it is shown: a request that carries one goes to it once.
        if (error.request_delivered && carries_pin(request)) {
          IW_LOG_WARN(kTarget,
                      "[WORKER] İstek başarısız ({}); PIN taşıyan istek karta ulaşmış olabilir, "
                      "yeniden gönderilmiyor; worker atılıyor.",
                      error.debug());
          discard_worker(slot);
          return result;
        }
        IW_LOG_WARN(kTarget,
                    "[WORKER] İstek başarısız ({}); worker yeniden başlatılacak (deneme {}).",
                    error.debug(), attempt_number);
        discard_worker(slot);
        if (attempt_number >= 2) return result;
        break;
      case WorkerError::Kind::Transport:
      case WorkerError::Kind::Protocol:
        IW_LOG_WARN(kTarget,
                    "[WORKER] Protokol/aktarım hatası ({}); boru desenkron kabul edilip worker "
                    "atılıyor.",
                    error.debug());
        discard_worker(slot);
        return result;
    }
  }
}

protocol::TokensResult scan_tokens() {
  return typed_exchange<protocol::response::Tokens>(protocol::request::ScanTokens{},
                                                    list_error_result_tokens);
}

protocol::CertificatesResult list_certificates() {
  return typed_exchange<protocol::response::Certificates>(protocol::request::ListCertificates{},
                                                          list_error_result);
}

protocol::CertificatesResult list_certificates_task_body() { return list_certificates(); }

protocol::SignatureResult sign_task_body(SignJob job) {
  protocol::request::Sign sign{std::move(job.slot_id), std::move(job.pin),
                               text::hex_lower(job.hash), std::move(job.certificate),
                               std::move(job.uuid)};
  return typed_exchange<protocol::response::Signature>(std::move(sign), sign_error_result);
}

protocol::PinChangedResult change_pin(std::string slot_id, SecretText old_pin, SecretText new_pin) {
  protocol::request::ChangePin change{std::move(slot_id), std::move(old_pin), std::move(new_pin)};
  return typed_exchange<protocol::response::PinChanged>(std::move(change), pin_change_error_result);
}

}  // namespace sign_lib::worker_client
