/*
 * Turns the argument array into CommandLine flags and maps an --autostart value to the line, the
 * stream, the exit status and whether the process ends at once.
 */
#include "app/shell/command_line.hpp"

#include <fmt/format.h>

#include "sign_lib/common/text.hpp"

namespace app::shell {

CommandLine parse_command_line(std::span<const char* const> arguments) {
  constexpr std::string_view kAutostartPrefix = "--autostart=";
  std::vector<std::string_view> usable;
  // Index 0, the program path, is skipped.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    // Null entries are skipped rather than read.
    if (arguments[i] == nullptr) continue;
    std::string_view argument(arguments[i]);
    if (sign_lib::text::is_valid_utf8(argument)) usable.push_back(argument);
  }
  auto any_equals = [&](std::string_view option) {
    for (auto argument : usable) {
      if (argument == option) return true;
    }
    return false;
  };

  CommandLine line;
  line.pkcs11_worker = any_equals("--pkcs11-worker");
  line.end_at_once = any_equals("--disable-autostart") || any_equals("--uninstall");
  for (auto argument : usable) {
    if (argument.starts_with(kAutostartPrefix)) {
      std::string value(argument.substr(kAutostartPrefix.size()));
      for (char& c : value) {
        // Only ASCII letters change: "--autostart=STATUS" gives "status".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      line.autostart = std::move(value);
      // Only the first --autostart= counts; later ones are ignored.
      break;
    }
  }
  line.start_hidden = any_equals("--minimized") || any_equals("--tray");
  return line;
}

AutostartAnswer answer_autostart(std::string_view value) {
  if (value == "on" || value == "off") {
    // Both on and off fail with status 1, because this platform cannot change autostart.
    return {false, "[AUTOSTART][HATA] Otomatik başlatma bu platformda desteklenmiyor.", 1, true};
  }
  if (value == "status") return {true, "[AUTOSTART] Durum: KAPALI", 0, false};
  // Any other value, such as "yes", is an error with status 2.
  return {false,
          fmt::format("[AUTOSTART][HATA] Geçersiz değer: '{}' (on|off|status bekleniyor)", value),
          2, true};
}

}  // namespace app::shell
