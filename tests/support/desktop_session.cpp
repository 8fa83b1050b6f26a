#include "support/desktop_session.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/test_env.hpp"

namespace test_support {

namespace fs = std::filesystem;

VirtualDisplay::VirtualDisplay(bool glx) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int number = 100 + static_cast<int>((::getpid() * 7 + attempt * 13) % 800);
    if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    const std::string name = ":" + std::to_string(number);
    std::vector<std::string> argv = {"Xvfb",         name,        "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp"};
    argv.insert(argv.end(), {glx ? "+extension" : "-extension", "GLX"});
    auto server = std::make_unique<ChildProcess>(argv);
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && server->running() &&
           !fs::exists(socket)) {
      std::this_thread::sleep_for(20ms);
    }
    if (server->running() && fs::exists(socket)) {
      server_ = std::move(server);
      name_ = name;
      return;
    }
  }
  throw std::runtime_error("Xvfb could not be started on a free display");
}

SessionBus::SessionBus() {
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
  auto ready = next_answer(10s);
  if (!ready.value("ready", false)) {
    throw std::runtime_error("StatusNotifier host did not start: " + host_->err());
  }
}

nlohmann::json TrayHost::next_answer(std::chrono::milliseconds timeout) {
  auto line = host_->read_line(timeout);
  if (!line) return nlohmann::json();
  return nlohmann::json::parse(*line, nullptr, false);
}

std::optional<std::string> TrayHost::wait_registered(std::chrono::milliseconds timeout) {
  auto answer = next_answer(timeout);
  if (!answer.is_object() || !answer.contains("registered")) return std::nullopt;
  return answer["registered"].get<std::string>();
}

nlohmann::json TrayHost::command(const std::string& line) {
  host_->write_stdin(line + "\n");
  return next_answer(10s);
}

}  // namespace test_support
