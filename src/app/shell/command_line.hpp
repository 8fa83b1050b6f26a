#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The program's command-line options. Each check scans every argument after the program path
// on its own, so positions do not matter; arguments that are not valid UTF-8 match nothing.
namespace app::shell {

struct CommandLine {
  bool pkcs11_worker = false;            // --pkcs11-worker
  bool end_at_once = false;              // --disable-autostart or --uninstall
  std::optional<std::string> autostart;  // value of the first --autostart=, ASCII lower-cased
  bool start_hidden = false;             // --minimized or --tray

  // A start of the desktop application (not the worker, not an option-only run).
  bool desktop_start() const { return !pkcs11_worker && !end_at_once && !autostart; }
};

CommandLine parse_command_line(std::span<const char* const> arguments);

// What --autostart=<value> does: a line on one stream and an exit status.
struct AutostartAnswer {
  bool to_stdout = false;
  std::string line;  // without the line end
  int status = 0;
  bool exit_at_once = false;  // ends the process instead of returning from main
};

AutostartAnswer answer_autostart(std::string_view value);

}  // namespace app::shell
