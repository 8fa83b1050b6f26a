/*
 * Runs the one-shot update check. It fetches the manifest, decodes it, shortens its release notes
 * and compares its version with the running one by SemVer precedence, sending the manifest down
 * the channel only when it is strictly newer. Each stage logs a progress line to standard output
 * or a failure line to standard error, and the check returns at the first failure.
 * start_update_thread runs it on a detached thread, so the caller does not wait for the network.
 */
#include "app/update/update_check.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/base/crash_log.hpp"
#include "app/update/http_get.hpp"
#include "app/update/manifest_reader.hpp"
#include "app/update/reason_phrase.hpp"
#include "app/update/semver.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/platform/platform.hpp"

namespace app::update {
namespace {

using sign_lib::log::write_stderr_line;

constexpr std::string_view kJsonFailure =
    "[UPDATE HATA] JSON ayrıştırma başarısız. Struct ile JSON uyuşmuyor olabilir: {}";

// One whole line with one write, after what the stream has buffered.
void write_stdout_line(std::string_view line) {
  // The lock keeps other threads' stdio writes out; the first flush pushes out what was buffered
  // before, then the line goes out in a single fwrite.
  std::string text(line);
  text += '\n';
  flockfile(stdout);
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

}  // namespace

void check_for_updates(UpdateSender sender, const UpdateCheckSettings& settings) {
  write_stdout_line("[UPDATE] Güncelleme kontrolü başlıyor...");
  write_stdout_line(fmt::format("[UPDATE] Hedef URL: {}", settings.manifest_url));

  auto body = http_get({settings.manifest_url, settings.ca_file}, [](long status) {
    write_stdout_line(
        fmt::format("[UPDATE] Sunucuya bağlanıldı. HTTP Status: {}", status_text(status)));
  });
  if (!body) {
    const HttpError& error = body.error();
    // A failure after the response head arrived is reported under the JSON failure text as a
    // body-read error; one before it is reported as a connection failure.
    if (error.after_head) {
      write_stderr_line(
          fmt::format(kJsonFailure, fmt::format("error reading response body: {}", error.text)));
    } else {
      write_stderr_line(
          fmt::format("[UPDATE HATA] URL'ye bağlanılamadı veya istek reddedildi: {}", error.text));
    }
    return;
  }

  // The reader's own description is not shown; the line names only the kind of failure.
  auto info = deserialize_update_info(body.value());
  if (!info) {
    write_stderr_line(fmt::format(kJsonFailure, "error decoding response body"));
    return;
  }
  shorten_release_notes(info.value());
  write_stdout_line(fmt::format("[UPDATE] JSON başarıyla okundu: {}", debug_text(info.value())));
  write_stdout_line(
      fmt::format("[UPDATE] Mevcut Sürüm (CMakeLists.txt): {}, Sunucudaki Sürüm (JSON): {}",
                  settings.running_version, info->latest_version));

  // Both versions are parsed before either is checked, and the running version's error is reported
  // first.
  auto running = parse_semver(settings.running_version);
  auto latest = parse_semver(info->latest_version);
  if (!running) {
    write_stderr_line(
        fmt::format("[UPDATE HATA] Mevcut sürüm (CMakeLists.txt) SemVer formatında değil: {}",
                    running.error()));
    return;
  }
  if (!latest) {
    write_stderr_line(fmt::format("[UPDATE HATA] Sunucu sürümü (JSON) SemVer formatında değil: {}",
                                  latest.error()));
    return;
  }

  // Strictly greater, so equal versions count as up to date; by the ordering, 1.2.0+b2 against a
  // running 1.2.0+b1 still sends a notice.
  if (latest.value() > running.value()) {
    write_stdout_line("[UPDATE] YENİ SÜRÜM VAR! UI'a bildirim gönderilecek.");
    // The window may be gone already; the notice is then dropped.
    sender.send(std::move(info).value());
  } else {
    write_stdout_line("[UPDATE] Uygulama güncel. İşlem iptal.");
  }
}

void update_thread_main(UpdateSender sender) { check_for_updates(std::move(sender)); }

void start_update_thread(UpdateSender sender) {
  try {
    // The thread takes over the sender; once detached it is never joined.
    std::thread(update_thread_main, std::move(sender)).detach();
  } catch (const std::system_error& failure) {
    base::fatal(fmt::format("Güncelleme kontrolü thread'i başlatılamadı: {}",
                            sign_lib::platform::errno_text(failure.code().value())));
  }
}

}  // namespace app::update
