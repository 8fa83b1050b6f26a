/*
 * Runs the process start-up in a fixed order. Logging comes first, so every later step can write
 * to app_trace.log. The panic hook and the command line follow. The worker, option-only and
 * autostart runs then return or end the process before the single-instance lock. Only a desktop
 * start takes the lock and runs the event loop, which blocks until the window closes.
 */
#include "app/shell/main_body.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <span>

#include "app/base/crash_log.hpp"
#include "app/base/end_now.hpp"
#include "app/base/identity.hpp"
#include "app/base/log_setup.hpp"
#include "app/shell/command_line.hpp"
#include "app/shell/run.hpp"
#include "app/shell/single_instance.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/worker/child_loop.hpp"

namespace app::shell {
namespace {

using sign_lib::log::Level;

std::string optional_path_text(const std::optional<std::filesystem::path>& path) {
  // Gives the log field a debug-style form: None, or Some with the quoted path.
  if (!path) return "None";
  return fmt::format("Some({})", sign_lib::log::debug_quote(path->string()));
}

bool run_if_worker(const CommandLine& command_line) {
  if (!command_line.pkcs11_worker) return false;
  // The worker loop runs to completion here, and the process then returns 0 without a window.
  sign_lib::worker::run_worker();
  IW_LOG_INFO(base::kLogTarget,
              "Bu süreç PKCS#11 worker'ı olarak çalıştı ve tamamlandı; GUI açılmayacak.");
  return true;
}

}  // namespace

int main_body(int argc, char** argv) {
  const auto& directory = base::log_dir();
  // Held until main_body returns, across the whole event loop.
  auto writer_guard = base::setup_log_writer(directory);
  // Redirected after the collector is set up, so raw standard-error lines go to the same file.
  if (directory) base::redirect_stderr(*directory);

  IW_LOG_INFO(base::kLogTarget, "=== INKWARDEN UI STARTED ===");
  IW_LOG_FIELDS(
      Level::info, base::kLogTarget,
      (std::initializer_list<sign_lib::log::Field>{
          sign_lib::log::debug("version", base::kVersion),
          sign_lib::log::display("log_file", optional_path_text(base::trace_file_path(directory))),
      }),
      "Inkwarden başlatılıyor: uygulama günlükleyici etkin (app_trace.log).");

  base::install_panic_hook();

  auto command_line =
      parse_command_line(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  // The start line is written only for a desktop start, not for the worker or option runs.
  if (command_line.desktop_start()) base::write_start_line();

  IW_LOG_DEBUG(base::kLogTarget, "Worker modu kontrol ediliyor (run_if_worker).");
  // The worker check comes first, so --pkcs11-worker wins over every other option.
  if (run_if_worker(command_line)) return 0;
  if (command_line.end_at_once) return 0;

  if (command_line.autostart) {
    AutostartAnswer answer = answer_autostart(*command_line.autostart);
    if (answer.to_stdout) {
      std::fputs((answer.line + "\n").c_str(), stdout);
    } else {
      sign_lib::log::write_stderr_line(answer.line);
    }
    // When exit_at_once is set, end_now ends the process with the status; otherwise the status is
    // returned, as for status 0 of "status".
    if (answer.exit_at_once) base::end_now(answer.status);
    return answer.status;
  }

  // This may end the process when another instance of this user answers.
  take_single_instance_lock();
  IW_LOG_DEBUG(base::kLogTarget,
               "Tekil örnek kilidi alındı; birincil örnek olarak devam ediliyor.");

  IW_LOG_FIELDS(Level::info, base::kLogTarget,
                (std::initializer_list<sign_lib::log::Field>{
                    sign_lib::log::debug("start_hidden", command_line.start_hidden)}),
                "Ana pencere/olay döngüsü başlatılıyor (app::run).");
  run(command_line.start_hidden);

  IW_LOG_INFO(base::kLogTarget, "Olay döngüsü sonlandı; uygulama kapanıyor.");
  return 0;
}

}  // namespace app::shell
