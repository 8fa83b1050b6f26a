// A PKCS#11 driver in front of a real one: it passes every call through and ends its own process
// (_exit) right after chosen calls, the way a faulty vendor driver crashes. See README.md.
#include <dlfcn.h>
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

// C linkage and default visibility keep the exported entry points findable by their standard
// names, even when the build hides symbols by default.
#define ENDING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// real is the wrapped driver's own list. list is a copy of it with four entries swapped for the
// wrappers below. end_after maps a function name to the number of its first calls, counted over
// all processes, that end the process. calls_log is the shared log path, or empty.
struct Forwarder {
  CK_FUNCTION_LIST_PTR real = nullptr;
  CK_FUNCTION_LIST list{};
  std::map<std::string, int> end_after;
  std::string calls_log;
};

Forwarder* forwarder();

// Earlier calls of `name` in the calls log, over every process that used it.
int earlier_calls(const std::string& log, const std::string& name) {
  // A missing or unreadable log yields 0. Matching the name plus a space stops "C_Sign" from
  // counting lines of any longer name that starts the same way.
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + " ", 0) == 0) ++count;
  }
  return count;
}

CK_RV after(const std::string& name, CK_RV rv) {
  Forwarder* f = forwarder();
  // The count is taken before this call's own line is appended, so the current call is not part of
  // it. For example, with end_after {"C_Login": 2}, the first two C_Login calls across all
  // processes end their process and the third returns normally. With no calls_log, earlier stays
  // 0, so every call of a name with a limit of 1 or more ends the process.
  const int earlier = f->calls_log.empty() ? 0 : earlier_calls(f->calls_log, name);
  if (!f->calls_log.empty()) {
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s 0x%lX\n", name.c_str(), rv);
    // The log is opened for each line with O_APPEND, so a line is on disk before _exit. The next
    // process can therefore see it.
    const int fd = ::open(f->calls_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t written = ::write(fd, line, static_cast<std::size_t>(length));
      ::close(fd);
    }
  }
  auto limit = f->end_after.find(name);
  // _exit ends the process at once, without atexit handlers or stdio flushing, after the real
  // driver has already done the work.
  if (limit != f->end_after.end() && earlier < limit->second) ::_exit(1);
  return rv;
}

CK_RV get_slot_list(CK_BBOOL present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
  return after("C_GetSlotList", forwarder()->real->C_GetSlotList(present, slots, count));
}
CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  return after("C_Login", forwarder()->real->C_Login(session, user, pin, length));
}
CK_RV set_pin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_length,
              CK_UTF8CHAR_PTR new_pin, CK_ULONG new_length) {
  return after("C_SetPIN",
               forwarder()->real->C_SetPIN(session, old_pin, old_length, new_pin, new_length));
}
CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signature_length) {
  return after("C_Sign",
               forwarder()->real->C_Sign(session, data, length, signature, signature_length));
}

// Every failure path returns nullptr, and the exported entry points then answer CKR_GENERAL_ERROR.
// Parsing with exceptions off turns bad JSON into a discarded value instead of a throw.
Forwarder* load() {
  const char* config_path = std::getenv("ENDING_PKCS11_CONFIG");
  if (config_path == nullptr) {
    std::fprintf(stderr, "ending_pkcs11: ENDING_PKCS11_CONFIG is not set\n");
    return nullptr;
  }
  std::ifstream in(config_path);
  const auto config = nlohmann::json::parse(in, nullptr, false);
  if (config.is_discarded()) {
    std::fprintf(stderr, "ending_pkcs11: %s does not parse\n", config_path);
    return nullptr;
  }
  void* driver = ::dlopen(config.value("driver", "").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto get_list =
      driver == nullptr
          ? nullptr
          : reinterpret_cast<CK_C_GetFunctionList>(::dlsym(driver, "C_GetFunctionList"));
  auto* f = new Forwarder;
  if (get_list == nullptr || get_list(&f->real) != CKR_OK) {
    std::fprintf(stderr, "ending_pkcs11: the driver does not load\n");
    delete f;
    return nullptr;
  }
  // The whole list is copied first, so every function other than the four replaced below calls the
  // real driver directly.
  f->list = *f->real;
  f->list.C_GetSlotList = get_slot_list;
  f->list.C_Login = login;
  f->list.C_SetPIN = set_pin;
  f->list.C_Sign = sign;
  f->end_after = config.value("end_after", std::map<std::string, int>{});
  f->calls_log = config.value("calls_log", "");
  return f;
}

Forwarder* forwarder() {
  // A function-local static is built once per process, on the first call from any entry point. A
  // nullptr result stays for the life of the process.
  static Forwarder* loaded = load();
  return loaded;
}

}  // namespace

// Callers get the patched copy, so they reach the wrappers for the four replaced functions and the
// real driver for all other functions.
ENDING_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  Forwarder* f = forwarder();
  if (f == nullptr) return CKR_GENERAL_ERROR;
  *list = &f->list;
  return CKR_OK;
}

// C_Initialize and C_Finalize are also exported by name, and they forward straight to the real
// driver.
ENDING_EXPORT CK_RV C_Initialize(void* init_args) {
  Forwarder* f = forwarder();
  return f == nullptr ? CKR_GENERAL_ERROR : f->real->C_Initialize(init_args);
}

ENDING_EXPORT CK_RV C_Finalize(void* reserved) {
  Forwarder* f = forwarder();
  return f == nullptr ? CKR_GENERAL_ERROR : f->real->C_Finalize(reserved);
}
