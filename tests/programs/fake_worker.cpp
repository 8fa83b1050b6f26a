// Scripted worker child. Reads request lines on standard input and acts as
// $FAKE_WORKER_DIR/script.json says for each request number (counted across every fake started
// with the same folder):
//   {"1": [{"print": "noise"}, {"answer": true}], "2": [{"exit": 3}], ...}
// Steps: "print" (text + line feed), "raw_hex" (bytes as they are), "fill" (that many "x"
// without a line feed), "answer" (the usual reply to the request's op), "sleep_ms", "hang",
// "exit" (code), "signal" (number), "note_pending_input" (appends "pending" or "empty" to
// pending.log: whether more input is already waiting). A request without an entry gets the usual
// reply. Every start appends "pid<TAB>arg..." to starts.log; every request appends
// "number<TAB>pid<TAB>line" to requests.log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

std::string dir;

void append(const std::string& name, const std::string& text) {
  int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

void write_out(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::_Exit(70);
    done += static_cast<std::size_t>(n);
  }
}

int next_request_number() {
  int fd = ::open((dir + "/counter").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  ::flock(fd, LOCK_EX);
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  int number = (n > 0 ? std::atoi(text) : 0) + 1;
  std::string out = std::to_string(number);
  [[maybe_unused]] int r = ::ftruncate(fd, 0);
  [[maybe_unused]] ssize_t w = ::pwrite(fd, out.data(), out.size(), 0);
  ::close(fd);
  return number;
}

std::string usual_reply(const std::string& request) {
  auto parsed = nlohmann::json::parse(request, nullptr, false);
  std::string op = parsed.is_object() && parsed.contains("op") && parsed["op"].is_string()
                       ? parsed["op"].get<std::string>()
                       : "ping";
  const std::string lists = R"(,"data":[],"messages":[],"errors":[]})";
  if (op == "scan_tokens") return R"({"result":"tokens")" + lists;
  if (op == "list_certificates") return R"({"result":"certificates")" + lists;
  if (op == "sign") {
    return R"({"result":"signature","data":{"signature":"AQI="},"messages":[],"errors":[]})";
  }
  if (op == "change_pin")
    return R"({"result":"pin_changed","data":null,"messages":[],"errors":[]})";
  return R"({"result":"pong"})";
}

// Ends the process, but keeps standard output open in a helper until this process has become
// a zombie, so the parent sees the exit status as soon as it sees end of file.
[[noreturn]] void end_after_output(int code, int signal_number) {
  pid_t self = ::getpid();
  if (::fork() == 0) {
    while (::getppid() == self) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::_Exit(0);
  }
  if (signal_number != 0) {
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
  std::_Exit(code);
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("FAKE_WORKER_DIR");
  if (env == nullptr) return 64;
  dir = env;
  std::string start = std::to_string(::getpid());
  for (int i = 1; i < argc; ++i) start += std::string("\t") + argv[i];
  append("starts.log", start + "\n");

  nlohmann::json script = nlohmann::json::object();
  std::ifstream script_file(dir + "/script.json");
  if (script_file) script = nlohmann::json::parse(script_file, nullptr, false);

  std::string request;
  while (std::getline(std::cin, request)) {
    int number = next_request_number();
    append("requests.log",
           std::to_string(number) + "\t" + std::to_string(::getpid()) + "\t" + request + "\n");
    auto key = std::to_string(number);
    nlohmann::json steps = script.is_object() && script.contains(key)
                               ? script[key]
                               : nlohmann::json::array({{{"answer", true}}});
    for (const auto& step : steps) {
      if (step.contains("print")) write_out(step["print"].get<std::string>() + "\n");
      if (step.contains("raw_hex")) write_out(from_hex(step["raw_hex"].get<std::string>()));
      if (step.contains("answer")) write_out(usual_reply(request) + "\n");
      if (step.contains("note_pending_input")) {
        pollfd input{0, POLLIN, 0};
        append("pending.log", ::poll(&input, 1, 0) > 0 ? "pending\n" : "empty\n");
      }
      if (step.contains("fill")) write_out(std::string(step["fill"].get<std::size_t>(), 'x'));
      if (step.contains("sleep_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
      }
      if (step.contains("hang")) {
        for (;;) ::pause();
      }
      if (step.contains("exit")) end_after_output(step["exit"].get<int>(), 0);
      if (step.contains("signal")) end_after_output(0, step["signal"].get<int>());
    }
  }
  return 0;
}
