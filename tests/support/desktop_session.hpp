#pragma once

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

// What a desktop program needs around it in a test: a virtual X display, a session bus and a
// StatusNotifier host, each a child process of the test, ended with it.
namespace test_support {

// Xvfb on a free display number, 1280 x 1024 x 24.
class VirtualDisplay {
 public:
  // `glx` false starts the server without the GLX extension (no OpenGL).
  explicit VirtualDisplay(bool glx = true);
  const std::string& name() const { return name_; }  // ":N"

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

// A private session bus (dbus-daemon --session).
class SessionBus {
 public:
  SessionBus();
  const std::string& address() const { return address_; }
  // Stops the bus daemon (SIGSTOP): connections are still taken, but nothing answers.
  void stop_answering() { daemon_->kill_group(SIGSTOP); }

 private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// tests/tray/status_notifier_watcher.py on a session bus: owns org.kde.StatusNotifierWatcher and
// drives a registered item's menu.
class TrayHost {
 public:
  explicit TrayHost(const SessionBus& bus);
  // Waits for an item to register; its object path, or nothing.
  std::optional<std::string> wait_registered(std::chrono::milliseconds timeout);
  // One command ("menu", "click LABEL", "icon") and its answer.
  nlohmann::json command(const std::string& line);

 private:
  nlohmann::json next_answer(std::chrono::milliseconds timeout);
  std::unique_ptr<ChildProcess> host_;
};

}  // namespace test_support
