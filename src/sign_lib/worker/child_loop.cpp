/*
 * Runs the worker process: it moves the answer channel off descriptor 1, then reads requests one
 * line at a time from standard input, parses each, dispatches it by kind and writes one response.
 * Request lines may hold PINs, so they are wiped as soon as they are parsed or dropped. The loop
 * ends at end of input, on a read error or on a line that is not valid UTF-8. Token, certificate
 * and PIN requests run the PKCS#11 scan first and work on its modules.
 */
#include "sign_lib/worker/child_loop.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>

#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"
#include "sign_lib/platform/platform.hpp"
#include "sign_lib/protocol/protocol.hpp"
#include "sign_lib/protocol/signature_data.hpp"
#include "sign_lib/sign/change_pin.hpp"
#include "sign_lib/sign/worker_sign.hpp"
#include "sign_lib/tokens/certificate_listing.hpp"
#include "sign_lib/tokens/token_scan.hpp"
#include "sign_lib/worker/answer_channel.hpp"

namespace sign_lib::worker {
namespace {

constexpr const char* kTarget = "sign_lib::worker";
// Initial reservation for each request line; longer lines grow through append_wiping.
constexpr std::size_t kFirstLineCapacity = 1024;

// Line reader over standard input with an 8 KiB buffer. Lines are arbitrary bytes up to and
// including "\n"; a closed or invalid descriptor reads as end of input. Lines may hold PINs:
// what was handed out is wiped from the buffer, and a growing line leaves no copy behind.
class StdinLines {
 public:
  StdinLines() = default;
  StdinLines(const StdinLines&) = delete;
  StdinLines& operator=(const StdinLines&) = delete;
  ~StdinLines() { OPENSSL_cleanse(buffer_.data(), buffer_.size()); }

  // Appends the next line to `line`; the error text when reading fails. An empty `line` after
  // success means end of input.
  Result<Unit> read_line(std::string& line) {
    for (;;) {
      // An empty buffer is refilled; a read of zero bytes returns success with `line` unchanged,
      // so a last line without "\n" is still delivered, and only an untouched `line` signals end
      // of input.
      if (start_ == end_) {
        auto filled = fill();
        if (!filled) return filled;
        if (start_ == end_) return Unit{};
      }
      const char* begin = buffer_.data() + start_;
      const char* stop = buffer_.data() + end_;
      // Only the unread part, from start_ to end_, is searched.
      const char* newline = static_cast<const char*>(std::memchr(begin, '\n', stop - begin));
      const char* take_end = newline != nullptr ? newline + 1 : stop;
      append_wiping(line, std::string_view(begin, take_end));
      // Consumed bytes are wiped before start_ moves past them, so the buffer holds only unread
      // input.
      OPENSSL_cleanse(buffer_.data() + start_, static_cast<std::size_t>(take_end - begin));
      start_ += static_cast<std::size_t>(take_end - begin);
      if (newline != nullptr) return Unit{};
    }
  }

 private:
  Result<Unit> fill() {
    // The indices are reset before reading, so a failed read leaves an empty buffer.
    start_ = end_ = 0;
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
      if (n >= 0) {
        end_ = static_cast<std::size_t>(n);
        return Unit{};
      }
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      if (errno == EBADF) return Unit{};
      return Result<Unit>::fail(platform::errno_text(errno));
    }
  }

  std::array<char, 8192> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The scan, then the operation on its modules; without modules the scan's own texts.
template <class Response, class Operation>
Response with_modules(Operation operation) {
  auto scan = pkcs11::global_pkcs11_scan();
  if (!scan.data) {
    // Without scan data the response has no result, only the scan's messages and errors.
    return Response{{std::nullopt, std::move(scan.messages), std::move(scan.errors)}};
  }
  return Response{operation(*scan.data)};
}

protocol::WorkerResponse handle(const protocol::WorkerRequest& request) {
  // Only the ChangePin branch captures the request; the final else catches every kind not matched
  // above and sends it to worker_sign.
  return std::visit(
      [](const auto& r) -> protocol::WorkerResponse {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, protocol::request::Ping>) {
          return protocol::response::Pong{};
        } else if constexpr (std::is_same_v<T, protocol::request::ScanTokens>) {
          return with_modules<protocol::response::Tokens>(
              [](const auto& modules) { return tokens::worker_scan_tokens(modules); });
        } else if constexpr (std::is_same_v<T, protocol::request::ListCertificates>) {
          return with_modules<protocol::response::Certificates>(
              [](const auto& modules) { return tokens::worker_list_certificates(modules); });
        } else if constexpr (std::is_same_v<T, protocol::request::ChangePin>) {
          return with_modules<protocol::response::PinChanged>(
              [&r](const auto& modules) { return sign::worker_change_pin(modules, r); });
        } else {
          return protocol::response::Signature{protocol::signature_result(sign::worker_sign(r))};
        }
      },
      request);
}

}  // namespace

void run_worker() {
  // Taken before any driver is loaded, so descriptor 1 already points at standard error when the
  // drivers run.
  const UniqueFd answers = take_answer_channel();
  StdinLines input;
  IW_LOG_INFO(kTarget, "[WORKER] PKCS#11 worker süreci başladı (pid {}).", ::getpid());
  for (;;) {
    std::string line;
    line.reserve(kFirstLineCapacity);
    auto read = input.read_line(line);
    // Invalid UTF-8 is treated as a read failure and ends the worker.
    if (read.ok() && !text::is_valid_utf8(line)) {
      read = Result<Unit>::fail("stream did not contain valid UTF-8");
    }
    if (!read) {
      // The line may hold a PIN, so it is wiped before the error is logged.
      wipe(line);
      IW_LOG_ERROR(kTarget, "[WORKER] stdin okunamadı, çıkılıyor: {}", read.error());
      return;
    }
    if (line.empty()) {
      IW_LOG_INFO(kTarget, "[WORKER] stdin kapandı, worker çıkıyor.");
      return;
    }
    // Strips the "\n" and one "\r" before it; a last line without "\n" is kept whole.
    if (line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // Whitespace-only lines get no response.
    if (text::trim_unicode(line).empty()) continue;

    auto request = protocol::read_request(line);
    // Wiped right after parsing, before any response is built or written.
    wipe(line);
    if (!request) {
      IW_LOG_WARN(kTarget, "[WORKER] İstek ayrıştırılamadı: {}", request.error());
      // A parse failure is answered with a Tokens failure carrying the error, and the loop goes on
      // to the next line.
      protocol::write_response(
          answers.get(),
          protocol::response::Tokens{protocol::TokensResult::failure(
              {}, {fmt::format("Worker isteği ayrıştırılamadı: {}", request.error())})});
      continue;
    }
    IW_LOG_INFO(kTarget, "[WORKER] İstek: {}", protocol::op_name(request.value()));
    protocol::write_response(answers.get(), handle(request.value()));
  }
}

}  // namespace sign_lib::worker
