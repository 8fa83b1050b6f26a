/*
 * Starts the helper processes a desktop test needs, and each constructor blocks until its child
 * writes a first line to stdout as a sign of readiness. Each child is held in a ChildProcess,
 * whose destructor kills its process group. The tray host speaks a line protocol: commands go to
 * its stdin and each answer is one JSON line read back in order.
 */
#include "support/desktop_session.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/test_env.hpp"

namespace test_support {

namespace fs = std::filesystem;

// Xvfb picks the display number itself (its lock files make that safe among parallel tests)
// and writes it on standard output once it accepts clients.
VirtualDisplay::VirtualDisplay(bool glx) {
  // With -displayfd 1, Xvfb writes its chosen display number to fd 1, which is the pipe that
  // read_line reads.
  std::vector<std::string> argv = {"Xvfb", "-displayfd",   "1",         "-screen",
                                   "0",    "1280x1024x24", "-nolisten", "tcp"};
  argv.insert(argv.end(), {glx ? "+extension" : "-extension", "GLX"});
  auto server = std::make_unique<ChildProcess>(argv);
  auto number = server->read_line(20s);
  // The line must be digits only: "7" gives ":7". A line that is missing, empty or not a number
  // throws, and the local unique_ptr then ends the server.
  if (!number || number->empty() || number->find_first_not_of("0123456789") != std::string::npos) {
    throw std::runtime_error("Xvfb could not be started: " + server->err());
  }
  server_ = std::move(server);
  name_ = ":" + *number;
}

SessionBus::SessionBus() {
  // --nofork keeps the daemon as this child, so its process group can be signalled and killed;
  // --print-address writes the bus address as the first stdout line.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"});
  auto address = daemon_->read_line(10s);
  if (!address || address->empty()) throw std::runtime_error("dbus-daemon gave no address");
  address_ = *address;
}

TrayHost::TrayHost(const SessionBus& bus) {
  SpawnOptions options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  host_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{
          "/usr/bin/python3",
          (test_env::source_dir() / "tests/tray/status_notifier_watcher.py").string()},
      options);
  // The script's first answer must be an object with "ready" true.
  auto ready = next_answer(10s);
  if (!ready.value("ready", false)) {
    throw std::runtime_error("StatusNotifier host did not start: " + host_->err());
  }
}

nlohmann::json TrayHost::next_answer(std::chrono::milliseconds timeout) {
  auto line = host_->read_line(timeout);
  // A timeout or a closed pipe gives a null JSON. The parse does not throw, so a malformed line
  // yields a discarded value.
  if (!line) return nlohmann::json();
  return nlohmann::json::parse(*line, nullptr, false);
}

std::optional<std::string> TrayHost::wait_registered(std::chrono::milliseconds timeout) {
  auto answer = next_answer(timeout);
  // This consumes one answer; any line other than a registration gives nullopt.
  if (!answer.is_object() || !answer.contains("registered")) return std::nullopt;
  return answer["registered"].get<std::string>();
}

nlohmann::json TrayHost::command(const std::string& line) {
  // The trailing newline ends the command line for the script; the reply is the next line, waited
  // for up to 10 s.
  host_->write_stdin(line + "\n");
  return next_answer(10s);
}

}  // namespace test_support
