// A scriptable PKCS#11 module for failure tests. Its slots, tokens, objects and forced failures
// come from a JSON file (see README.md beside this file). The exported entry points are in
// fake_pkcs11_exports.cpp; everything here stays hidden inside the module.
#include <dlfcn.h>
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_pkcs11_entry.hpp"

namespace fake_pkcs11 {
namespace {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Configuration

struct FakeObject {
  // Set by parse_config, numbered from 1 across all slots. It stays 0 until then.
  CK_OBJECT_HANDLE handle = 0;
  // Attribute values as the token stores them; an absent entry is an invalid attribute type.
  std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
  // When any requested type is in this set, C_GetAttributeValue returns CKR_FUNCTION_FAILED before
  // it fills any attribute.
  std::set<CK_ATTRIBUTE_TYPE> failing;    // reading them fails the whole call
  // This set is checked before presence, so a type listed here reports as sensitive even when the
  // object has no value for it.
  std::set<CK_ATTRIBUTE_TYPE> sensitive;  // CKR_ATTRIBUTE_SENSITIVE
  // C_Sign returns these bytes. When this is empty, C_Sign falls back to the CKA_LABEL bytes, and
  // then to an empty result.
  std::optional<Bytes> signature;
  // Defaults to true for objects of class CKO_PRIVATE_KEY. parse_object also writes it into
  // CKA_PRIVATE as one byte.
  bool is_private = false;  // visible only after login

  // Gives nullopt when the attribute is absent or is not exactly sizeof(CK_ULONG) bytes. For
  // example, a 4-byte value gives nullopt where CK_ULONG is 8 bytes.
  std::optional<CK_ULONG> ulong_attribute(CK_ATTRIBUTE_TYPE type) const {
    auto it = attributes.find(type);
    if (it == attributes.end() || it->second.size() != sizeof(CK_ULONG)) return std::nullopt;
    CK_ULONG value;
    std::memcpy(&value, it->second.data(), sizeof value);
    return value;
  }
  // The fallback covers an absent attribute and a value that is not exactly one byte. Any nonzero
  // byte reads as true.
  bool bool_attribute(CK_ATTRIBUTE_TYPE type, bool fallback) const {
    auto it = attributes.find(type);
    if (it == attributes.end() || it->second.size() != 1) return fallback;
    return it->second[0] != 0;
  }
  std::string id_hex() const;
};

struct FakeSlot {
  CK_SLOT_ID id = 0;
  bool token_present = true;
  // Text fields of the token information, blank-padded to their widths.
  unsigned char label[32], manufacturer[32], model[16], serial[16];
  unsigned char slot_description[64], slot_manufacturer[32];
  // A "flags" entry in the token object replaces this default completely. pin_locked then ORs
  // CKF_USER_PIN_LOCKED on top.
  CK_FLAGS token_flags =
      CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
  // When this is empty, C_SignInit accepts any mechanism, but C_GetMechanismInfo rejects every
  // mechanism.
  std::vector<CK_MECHANISM_TYPE> mechanisms;
  std::optional<std::string> user_pin;  // nothing: any PIN is accepted
  // Used the same way for CKU_SO logins: when it is empty, any SO PIN is accepted.
  std::optional<std::string> so_pin;
  // Blocks CKU_USER logins and C_SetPIN, but not CKU_SO logins.
  bool pin_locked = false;
  // C_GetTokenInfo reports 4 and 255 in place of zero.
  CK_ULONG min_pin_len = 0, max_pin_len = 0;  // 0: not checked
  std::vector<FakeObject> objects;

  // Run-time state.
  bool logged_in = false;
};

// Forced behaviour is looked up by standard function name, for example "C_Sign", in every set and
// map here.
struct Config {
  // A listed function returns this value before any argument check or state change.
  std::map<std::string, CK_RV> forced_rv;
  std::set<std::string> missing, hang, crash;
  std::string calls_log;
  // Written to stdout each time C_Initialize completes.
  std::string stdout_noise;
  // When set, C_GetFunctionList hands back nullptr together with CKR_OK.
  bool null_function_list = false;
  // Reported only as the version of the 3.0 list that C_GetInterface returns. The 2.40 list keeps
  // {2, 40}.
  CK_VERSION interface_version{3, 0};
  std::vector<FakeSlot> slots;
};

struct Session {
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  bool find_active = false;
  std::vector<CK_OBJECT_HANDLE> found;
  // The index of the next handle in found that C_FindObjects will hand out.
  size_t found_pos = 0;
  bool sign_active = false;
  CK_OBJECT_HANDLE sign_key = 0;
  CK_MECHANISM_TYPE sign_mechanism = 0;
};

// One instance per process. The mutex guards every field and the two global function lists.
struct State {
  std::mutex mutex;
  Config config;
  std::string config_text;  // what the configuration was read from
  // PINs set with C_SetPIN, kept while the configuration file stays the same.
  std::map<CK_SLOT_ID, std::string> changed_pins;
  // Lets forced_outcome read the configuration for a call that arrives before any C_Initialize or
  // C_GetFunctionList.
  bool loaded = false;  // the configuration was read at least once
  bool initialized = false;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  // Handles are never reused within the process and start at 1, so 0 is never handed out.
  CK_SESSION_HANDLE next_session = 1;
};

// Constructed on first use from any entry point.
State& state() {
  static State instance;
  return instance;
}

// Accepts a JSON integer, a string read with base 0, or a bool. For example, "0x10" gives 16,
// "010" gives 8, and "16" gives 16. A non-numeric string makes stoul throw, and reload_config
// catches that throw.
CK_ULONG parse_number(const Json& value) {
  if (value.is_number_unsigned() || value.is_number_integer()) return value.get<CK_ULONG>();
  if (value.is_string()) return std::stoul(value.get<std::string>(), nullptr, 0);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  throw std::runtime_error("number expected: " + value.dump());
}

// Spaces and colons are dropped first, so "0a:1B ff" gives {0x0a, 0x1b, 0xff}. An odd digit count
// or a non-hex character throws.
Bytes parse_hex(const std::string& text) {
  Bytes bytes;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != ':') clean += c;
  if (clean.size() % 2) throw std::runtime_error("odd hex: " + text);
  for (size_t i = 0; i < clean.size(); i += 2) {
    int hi = digit(clean[i]), lo = digit(clean[i + 1]);
    if (hi < 0 || lo < 0) throw std::runtime_error("bad hex: " + text);
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

// Lowercase, two digits per byte, so {0x0a, 0xff} gives "0aff".
std::string to_hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

std::string FakeObject::id_hex() const {
  auto it = attributes.find(CKA_ID);
  // "-" stands for a missing CKA_ID in log details.
  return it == attributes.end() ? std::string("-") : to_hex(it->second.data(), it->second.size());
}

// Native byte order and exactly sizeof(CK_ULONG) bytes. This is the form that ulong_attribute
// reads back and that C_FindObjectsInit compares templates against.
Bytes ulong_bytes(CK_ULONG value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Blank-padded fixed-width field from a text, or raw bytes from "token_hex".
template <size_t N>
void fill_field(unsigned char (&field)[N], const Json& text_obj, const Json* hex_obj,
                const char* key, const std::string& fallback) {
  // The sources are tried in order: hex first, then text, then the fallback. Longer input is cut
  // to N bytes and shorter input is padded with blanks. For example, "Fake" in a 32-byte field
  // becomes 4 letters and 28 blanks.
  std::memset(field, ' ', N);
  Bytes bytes;
  if (hex_obj && hex_obj->contains(key))
    bytes = parse_hex(hex_obj->at(key).get<std::string>());
  else if (text_obj.is_object() && text_obj.contains(key)) {
    auto text = text_obj.at(key).get<std::string>();
    bytes.assign(text.begin(), text.end());
  } else
    bytes.assign(fallback.begin(), fallback.end());
  std::memcpy(field, bytes.data(), std::min(bytes.size(), N));
}

// Keys are applied in a fixed order, so the raw "attributes" map overrides the named keys before
// it, and a null value there removes an attribute. CKA_PRIVATE is written last from is_private, so
// it always matches visibility.
FakeObject parse_object(const Json& j) {
  FakeObject object;
  auto set_ulong = [&](const char* key, CK_ATTRIBUTE_TYPE type) {
    if (j.contains(key) && !j.at(key).is_null())
      object.attributes[type] = ulong_bytes(parse_number(j.at(key)));
  };
  auto set_bool = [&](const char* key, CK_ATTRIBUTE_TYPE type) {
    if (j.contains(key) && !j.at(key).is_null())
      object.attributes[type] = Bytes{static_cast<std::uint8_t>(j.at(key).get<bool>() ? 1 : 0)};
  };
  set_ulong("class", CKA_CLASS);
  set_ulong("certificate_type", CKA_CERTIFICATE_TYPE);
  set_ulong("key_type", CKA_KEY_TYPE);
  set_bool("sign", CKA_SIGN);
  set_bool("token", CKA_TOKEN);
  if (j.contains("label") && !j.at("label").is_null()) {
    auto label = j.at("label").get<std::string>();
    object.attributes[CKA_LABEL] = Bytes(label.begin(), label.end());
  }
  if (j.contains("id_hex") && !j.at("id_hex").is_null())
    object.attributes[CKA_ID] = parse_hex(j.at("id_hex").get<std::string>());
  // value_hex takes precedence over value_file when both are given.
  if (j.contains("value_hex") && !j.at("value_hex").is_null())
    object.attributes[CKA_VALUE] = parse_hex(j.at("value_hex").get<std::string>());
  else if (j.contains("value_file") && !j.at("value_file").is_null())
    object.attributes[CKA_VALUE] = read_file(j.at("value_file").get<std::string>());
  if (j.contains("attributes"))
    for (const auto& [type, value] : j.at("attributes").items()) {
      // Attribute type keys are read with base 0, so "0x3" and "3" name the same type.
      CK_ATTRIBUTE_TYPE t = std::stoul(type, nullptr, 0);
      if (value.is_null())
        object.attributes.erase(t);
      else
        object.attributes[t] = parse_hex(value.get<std::string>());
    }
  if (j.contains("fail_attributes"))
    for (const auto& t : j.at("fail_attributes")) object.failing.insert(parse_number(t));
  if (j.contains("sensitive_attributes"))
    for (const auto& t : j.at("sensitive_attributes")) object.sensitive.insert(parse_number(t));
  if (j.contains("signature_hex") && !j.at("signature_hex").is_null())
    object.signature = parse_hex(j.at("signature_hex").get<std::string>());
  // The optional above compares equal to the class only when CKA_CLASS is present and the right
  // size. Otherwise the object defaults to public.
  bool private_key = object.ulong_attribute(CKA_CLASS) == CK_OBJECT_CLASS{CKO_PRIVATE_KEY};
  object.is_private = j.value("private", private_key);
  object.attributes[CKA_PRIVATE] = Bytes{static_cast<std::uint8_t>(object.is_private)};
  return object;
}

FakeSlot parse_slot(const Json& j, size_t index) {
  FakeSlot slot;
  // A slot without "id" gets its position plus one, so the third slot gets id 3. The default
  // serial is that id in decimal.
  slot.id = j.contains("id") ? parse_number(j.at("id")) : index + 1;
  slot.token_present = j.value("token_present", true);
  Json token = j.value("token", Json::object());
  // Hex overrides exist only for the token fields. slot_info fields come from text or their
  // fallback.
  const Json* hex = j.contains("token_hex") ? &j.at("token_hex") : nullptr;
  fill_field(slot.label, token, hex, "label", "Fake Token");
  fill_field(slot.manufacturer, token, hex, "manufacturer", "Fake");
  fill_field(slot.model, token, hex, "model", "Fake Model");
  fill_field(slot.serial, token, hex, "serial", std::to_string(slot.id));
  Json slot_texts = j.value("slot_info", Json::object());
  fill_field(slot.slot_description, slot_texts, nullptr, "description",
             "Fake Slot " + std::to_string(slot.id));
  fill_field(slot.slot_manufacturer, slot_texts, nullptr, "manufacturer", "Fake");
  if (token.contains("flags")) slot.token_flags = parse_number(token.at("flags"));
  if (j.contains("mechanisms"))
    for (const auto& m : j.at("mechanisms")) slot.mechanisms.push_back(parse_number(m));
  if (j.contains("user_pin") && !j.at("user_pin").is_null())
    slot.user_pin = j.at("user_pin").get<std::string>();
  if (j.contains("so_pin") && !j.at("so_pin").is_null())
    slot.so_pin = j.at("so_pin").get<std::string>();
  slot.pin_locked = j.value("pin_locked", false);
  // This runs after "flags" is read, so pin_locked sets the locked bit even when the configured
  // flags lack it.
  if (slot.pin_locked) slot.token_flags |= CKF_USER_PIN_LOCKED;
  if (j.contains("min_pin_len")) slot.min_pin_len = parse_number(j.at("min_pin_len"));
  if (j.contains("max_pin_len")) slot.max_pin_len = parse_number(j.at("max_pin_len"));
  if (j.contains("objects"))
    for (const auto& o : j.at("objects")) slot.objects.push_back(parse_object(o));
  return slot;
}

Config parse_config(const Json& j) {
  Config config;
  if (j.contains("rv"))
    for (const auto& [name, value] : j.at("rv").items())
      config.forced_rv[name] = parse_number(value);
  for (const char* key : {"missing", "hang", "crash"}) {
    if (!j.contains(key)) continue;
    // Maps each key to its set, so all three sets are filled by one loop.
    auto& target = std::string(key) == "missing" ? config.missing
                   : std::string(key) == "hang"  ? config.hang
                                                 : config.crash;
    for (const auto& name : j.at(key)) target.insert(name.get<std::string>());
  }
  config.calls_log = j.value("calls_log", "");
  config.stdout_noise = j.value("stdout_noise", "");
  config.null_function_list = j.value("null_function_list", false);
  if (j.contains("interface_version")) {
    const auto& v = j.at("interface_version");
    // interface_version is an array of [major, minor].
    config.interface_version = {static_cast<CK_BYTE>(v.at(0).get<int>()),
                                static_cast<CK_BYTE>(v.at(1).get<int>())};
  }
  if (j.contains("slots")) {
    size_t index = 0;
    for (const auto& s : j.at("slots")) config.slots.push_back(parse_slot(s, index++));
  }
  // Object handles: numbered from 1 in configuration order across all slots.
  CK_OBJECT_HANDLE next = 1;
  // Numbering runs after every slot is parsed. For example, two objects in the first slot and one
  // in the second get handles 1, 2 and 3.
  for (auto& slot : config.slots)
    for (auto& object : slot.objects) object.handle = next++;
  return config;
}

// File name of this module as it was loaded (a copy in lib/ has its own name).
std::string own_file_name() {
  // dladdr on a function of this module gives the module's own file name as loaded. On failure the
  // result is an empty string.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&own_file_name), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string config_path() {
  // A readable file named <dir>/<module file name>.json takes priority. Otherwise
  // FAKE_PKCS11_CONFIG is used. With neither, the result is empty, which reload_config treats as
  // an empty configuration.
  if (const char* dir = std::getenv("FAKE_PKCS11_CONFIG_DIR"); dir && *dir) {
    std::string candidate = std::string(dir) + "/" + own_file_name() + ".json";
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  if (const char* file = std::getenv("FAKE_PKCS11_CONFIG"); file && *file) return file;
  return {};
}

// Reads the configuration again. PINs changed earlier survive while the file is unchanged.
void reload_config(State& s) {
  std::string path = config_path();
  std::string text;
  if (!path.empty()) {
    // A path that cannot be opened reads as empty text, and so leads to the default configuration.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  // Any change to the file text drops the PINs set by C_SetPIN, so a test that rewrites the file
  // starts again from the configured PINs.
  if (text != s.config_text) s.changed_pins.clear();
  s.config_text = text;
  s.loaded = true;
  try {
    // Empty text gives a default Config with no slots. A parse error gives the same default, with
    // a message on stderr.
    s.config = text.empty() ? Config{} : parse_config(Json::parse(text));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_pkcs11: bad configuration %s: %s\n", path.c_str(), e.what());
    s.config = Config{};
  }
  // PINs changed earlier are applied again by slot id, because the configuration was just rebuilt
  // from the file.
  for (auto& slot : s.config.slots)
    if (auto it = s.changed_pins.find(slot.id); it != s.changed_pins.end())
      slot.user_pin = it->second;
}

// ---------------------------------------------------------------------------------------------
// Call bookkeeping

void append_calls_log(const Config& config, const std::string& line) {
  // Each line opens the file again with O_APPEND. This keeps lines whole when several processes
  // share one log. Open and write errors are ignored.
  if (config.calls_log.empty()) return;
  int fd = open(config.calls_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

// Logs the call, then applies what the configuration forces on it: a crash, a hang, or a
// return value (returned through `forced`). Takes the lock only briefly.
bool forced_outcome(const char* name, const std::string& details, CK_RV* forced) {
  // The configuration is read here only when nothing has read it yet. Later calls use the copy
  // already in memory.
  State& s = state();
  bool crash, hang;
  std::optional<CK_RV> rv;
  {
    std::lock_guard lock(s.mutex);
    // A call before the first C_Initialize (C_Finalize, say) still follows the configuration.
    if (!s.loaded) reload_config(s);
    append_calls_log(s.config, details.empty() ? name : std::string(name) + " " + details);
    crash = s.config.crash.count(name) > 0;
    hang = s.config.hang.count(name) > 0;
    if (auto it = s.config.forced_rv.find(name); it != s.config.forced_rv.end()) rv = it->second;
  }
  // These run after the lock is released, so a crashing or hanging call does not leave the mutex
  // held. A crash takes precedence over a hang, and a hang over a forced value.
  if (crash) std::abort();
  // pause() in an endless loop keeps the caller blocked until a signal ends the process.
  if (hang)
    for (;;) pause();
  if (rv) *forced = *rv;
  return rv.has_value();
}

// The forced value is returned from the enclosing function before any argument check. The details
// text is built before this macro runs, and forced_outcome takes the lock itself, so callers must
// not hold the mutex here.
#define FAKE_ENTER(name, details)                                      \
  do {                                                                 \
    CK_RV forced_rv_;                                                  \
    if (forced_outcome(name, details, &forced_rv_)) return forced_rv_; \
  } while (0)

// Lowercase hex with a 0x prefix, for log details.
std::string hex_number(CK_ULONG value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

// A linear search by id. With duplicate ids, the first slot in configuration order wins.
FakeSlot* find_slot(State& s, CK_SLOT_ID id) {
  for (auto& slot : s.config.slots)
    if (slot.id == id) return &slot;
  return nullptr;
}

Session* find_session(State& s, CK_SESSION_HANDLE handle) {
  auto it = s.sessions.find(handle);
  return it == s.sessions.end() ? nullptr : &it->second;
}

// The object if it exists in the slot and the session may see it.
FakeObject* find_object(FakeSlot& slot, CK_OBJECT_HANDLE handle) {
  // Before login, a private object reads as not found, so callers answer CKR_OBJECT_HANDLE_INVALID
  // just as for a handle that does not exist.
  for (auto& object : slot.objects)
    if (object.handle == handle) return object.is_private && !slot.logged_in ? nullptr : &object;
  return nullptr;
}

std::string session_details(State& s, CK_SESSION_HANDLE handle) {
  auto* session = find_session(s, handle);
  // The slot is added only when the handle names a live session.
  return "session=" + std::to_string(handle) +
         (session ? " slot=" + std::to_string(session->slot) : std::string());
}

// Details of a call on a session, read under the lock.
std::string describe_session(CK_SESSION_HANDLE handle) {
  State& s = state();
  // Takes the lock separately because the details are built before FAKE_ENTER, which locks the
  // same mutex again.
  std::lock_guard lock(s.mutex);
  return session_details(s, handle);
}

// Looks up the session and its slot for the calls below (lock held by the caller).
CK_RV session_and_slot(State& s, CK_SESSION_HANDLE handle, Session** session, FakeSlot** slot) {
  // Checks run in this order: library not initialized, unknown handle, then a slot that is gone or
  // has no token. The last case reports CKR_DEVICE_REMOVED.
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  *session = find_session(s, handle);
  if (!*session) return CKR_SESSION_HANDLE_INVALID;
  *slot = find_slot(s, (*session)->slot);
  if (!*slot || !(*slot)->token_present) return CKR_DEVICE_REMOVED;
  return CKR_OK;
}

void pad_copy(unsigned char* field, size_t size, const char* text) {
  std::memset(field, ' ', size);
  // text must be NUL-terminated. Text longer than the field is cut, and the rest of the field is
  // blanks.
  std::memcpy(field, text, std::min(size, std::strlen(text)));
}

// ---------------------------------------------------------------------------------------------
// The functions

CK_FUNCTION_LIST function_list_240;

}  // namespace

CK_RV fake_Initialize(void* init_args) {
  (void)init_args;
  State& s = state();
  CK_RV forced = CKR_OK;
  bool has_forced;
  {
    std::lock_guard lock(s.mutex);
    // The file is read again before the forced values are looked up, so a test can change the file
    // between runs. A repeated call while already initialized keeps the current configuration.
    if (!s.initialized) reload_config(s);
  }
  has_forced = forced_outcome("C_Initialize", "", &forced);
  // A forced "already initialised" still initialises, as a driver shared with another user does.
  if (has_forced && forced != CKR_CRYPTOKI_ALREADY_INITIALIZED) return forced;
  std::lock_guard lock(s.mutex);
  // An unforced second call changes nothing, and keeps the sessions and logins that are open.
  if (!has_forced && s.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  s.initialized = true;
  s.sessions.clear();
  for (auto& slot : s.config.slots) slot.logged_in = false;
  // The noise is written on every completed initialization, and while the lock is held.
  if (!s.config.stdout_noise.empty()) {
    ssize_t ignored =
        write(STDOUT_FILENO, s.config.stdout_noise.data(), s.config.stdout_noise.size());
    (void)ignored;
  }
  return has_forced ? forced : CKR_OK;
}

CK_RV fake_Finalize(void* reserved) {
  // A forced value returns here, so the library stays initialized, with its sessions and logins
  // kept.
  FAKE_ENTER("C_Finalize", "");
  if (reserved) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  s.initialized = false;
  s.sessions.clear();
  for (auto& slot : s.config.slots) slot.logged_in = false;
  return CKR_OK;
}

CK_RV fake_GetInfo(CK_INFO* info) {
  FAKE_ENTER("C_GetInfo", "");
  if (!info) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::memset(info, 0, sizeof *info);
  // Always reports 2.40, whatever interface_version says.
  info->cryptokiVersion = {2, 40};
  pad_copy(info->manufacturerID, sizeof info->manufacturerID, "Fake");
  pad_copy(info->libraryDescription, sizeof info->libraryDescription, "Fake PKCS#11 module");
  info->libraryVersion = {1, 0};
  return CKR_OK;
}

CK_RV fake_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID* list, CK_ULONG* count) {
  FAKE_ENTER("C_GetSlotList", std::string("token_present=") + (token_present ? "1" : "0") +
                                  (list ? " buffer=" + std::to_string(count ? *count : 0)
                                        : std::string(" buffer=null")));
  if (!count) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::vector<CK_SLOT_ID> ids;
  for (const auto& slot : s.config.slots)
    if (!token_present || slot.token_present) ids.push_back(slot.id);
  // Two-call pattern: a null list returns only the count. For example, with three slots, one
  // without a token, token_present=1 and a buffer of 1, the count is set to 2 and
  // CKR_BUFFER_TOO_SMALL is returned with nothing copied.
  if (!list) {
    *count = ids.size();
    return CKR_OK;
  }
  if (*count < ids.size()) {
    *count = ids.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  std::copy(ids.begin(), ids.end(), list);
  *count = ids.size();
  return CKR_OK;
}

CK_RV fake_GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO* info) {
  FAKE_ENTER("C_GetSlotInfo", "slot=" + std::to_string(id));
  if (!info) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  FakeSlot* slot = find_slot(s, id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->slotDescription, slot->slot_description, sizeof info->slotDescription);
  std::memcpy(info->manufacturerID, slot->slot_manufacturer, sizeof info->manufacturerID);
  // Also works for a slot without a token, which then lacks CKF_TOKEN_PRESENT.
  info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (slot->token_present ? CKF_TOKEN_PRESENT : 0);
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {1, 0};
  return CKR_OK;
}

CK_RV fake_GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO* info) {
  FAKE_ENTER("C_GetTokenInfo", "slot=" + std::to_string(id));
  if (!info) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  FakeSlot* slot = find_slot(s, id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!slot->token_present) return CKR_TOKEN_NOT_PRESENT;
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->label, slot->label, sizeof info->label);
  std::memcpy(info->manufacturerID, slot->manufacturer, sizeof info->manufacturerID);
  std::memcpy(info->model, slot->model, sizeof info->model);
  std::memcpy(info->serialNumber, slot->serial, sizeof info->serialNumber);
  info->flags = slot->token_flags;
  // The counts are worked out from the sessions open on this slot at the moment of the call.
  CK_ULONG session_count = 0, rw_count = 0;
  for (const auto& [handle, session] : s.sessions)
    if (session.slot == id) {
      ++session_count;
      if (session.flags & CKF_RW_SESSION) ++rw_count;
    }
  info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulSessionCount = session_count;
  info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulRwSessionCount = rw_count;
  info->ulMaxPinLen = slot->max_pin_len ? slot->max_pin_len : 255;
  info->ulMinPinLen = slot->min_pin_len ? slot->min_pin_len : 4;
  info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {1, 0};
  // Left as blanks.
  std::memset(info->utcTime, ' ', sizeof info->utcTime);
  return CKR_OK;
}

CK_RV fake_GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
  FAKE_ENTER("C_GetMechanismList",
             "slot=" + std::to_string(id) +
                 (list ? " buffer=" + std::to_string(count ? *count : 0) : " buffer=null"));
  if (!count) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  FakeSlot* slot = find_slot(s, id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!slot->token_present) return CKR_TOKEN_NOT_PRESENT;
  // Uses the same two-call pattern as fake_GetSlotList.
  if (!list) {
    *count = slot->mechanisms.size();
    return CKR_OK;
  }
  if (*count < slot->mechanisms.size()) {
    *count = slot->mechanisms.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  std::copy(slot->mechanisms.begin(), slot->mechanisms.end(), list);
  *count = slot->mechanisms.size();
  return CKR_OK;
}

CK_RV fake_GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
  FAKE_ENTER("C_GetMechanismInfo", "slot=" + std::to_string(id) + " mechanism=" + hex_number(type));
  if (!info) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  FakeSlot* slot = find_slot(s, id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  // Only membership is checked, and any listed mechanism gets the same fixed sizes and flags.
  if (std::find(slot->mechanisms.begin(), slot->mechanisms.end(), type) == slot->mechanisms.end())
    return CKR_MECHANISM_INVALID;
  info->ulMinKeySize = 256;
  info->ulMaxKeySize = 4096;
  info->flags = CKF_HW | CKF_SIGN;
  return CKR_OK;
}

CK_RV fake_InitToken(CK_SLOT_ID, CK_UTF8CHAR*, CK_ULONG, CK_UTF8CHAR*) {
  FAKE_ENTER("C_InitToken", "");
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR*, CK_ULONG) {
  FAKE_ENTER("C_InitPIN", "");
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR* old_pin, CK_ULONG old_len,
                  CK_UTF8CHAR* new_pin, CK_ULONG new_len) {
  FAKE_ENTER("C_SetPIN", describe_session(handle));
  State& s = state();
  std::lock_guard lock(s.mutex);
  Session* session;
  FakeSlot* slot;
  // Needs a read/write session but no login. The old PIN is checked only when the slot has a user
  // PIN configured.
  if (CK_RV rv = session_and_slot(s, handle, &session, &slot)) return rv;
  if (!(session->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
  if (slot->pin_locked) return CKR_PIN_LOCKED;
  if ((old_len && !old_pin) || (new_len && !new_pin)) return CKR_ARGUMENTS_BAD;
  std::string old_text(reinterpret_cast<const char*>(old_pin), old_len);
  std::string new_text(reinterpret_cast<const char*>(new_pin), new_len);
  if (slot->user_pin && old_text != *slot->user_pin) return CKR_PIN_INCORRECT;
  // For example, with min_pin_len 6, a 4-character new PIN gives CKR_PIN_LEN_RANGE, and the stored
  // PIN stays the same.
  if ((slot->min_pin_len && new_len < slot->min_pin_len) ||
      (slot->max_pin_len && new_len > slot->max_pin_len))
    return CKR_PIN_LEN_RANGE;
  slot->user_pin = new_text;
  // Kept apart from the slot as well, so reload_config can apply the new PIN again after a later
  // read of an unchanged file.
  s.changed_pins[slot->id] = new_text;
  return CKR_OK;
}

CK_RV fake_OpenSession(CK_SLOT_ID id, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* out) {
  FAKE_ENTER("C_OpenSession", "slot=" + std::to_string(id) + " flags=" + hex_number(flags));
  if (!out) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  FakeSlot* slot = find_slot(s, id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  if (!slot->token_present) return CKR_TOKEN_NOT_PRESENT;
  // Only serial sessions are accepted. The flags are stored as given, and later checks read
  // CKF_RW_SESSION from them.
  if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  CK_SESSION_HANDLE handle = s.next_session++;
  s.sessions[handle] = Session{id, flags};
  *out = handle;
  return CKR_OK;
}

// Closing the last session of a slot logs its user out.
void close_session_locked(State& s, CK_SESSION_HANDLE handle) {
  // An unknown handle is ignored. When the last session of a slot closes, the slot is logged out.
  auto it = s.sessions.find(handle);
  if (it == s.sessions.end()) return;
  CK_SLOT_ID id = it->second.slot;
  s.sessions.erase(it);
  for (const auto& [other, session] : s.sessions)
    if (session.slot == id) return;
  if (FakeSlot* slot = find_slot(s, id)) slot->logged_in = false;
}

CK_RV fake_CloseSession(CK_SESSION_HANDLE handle) {
  FAKE_ENTER("C_CloseSession", describe_session(handle));
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!find_session(s, handle)) return CKR_SESSION_HANDLE_INVALID;
  close_session_locked(s, handle);
  return CKR_OK;
}

CK_RV fake_CloseAllSessions(CK_SLOT_ID id) {
  FAKE_ENTER("C_CloseAllSessions", "slot=" + std::to_string(id));
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!find_slot(s, id)) return CKR_SLOT_ID_INVALID;
  // Handles are collected first because close_session_locked erases entries from the map that
  // would otherwise be under iteration.
  std::vector<CK_SESSION_HANDLE> handles;
  for (const auto& [handle, session] : s.sessions)
    if (session.slot == id) handles.push_back(handle);
  for (auto handle : handles) close_session_locked(s, handle);
  return CKR_OK;
}

CK_RV fake_GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO* info) {
  FAKE_ENTER("C_GetSessionInfo", describe_session(handle));
  if (!info) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  Session* session;
  FakeSlot* slot;
  if (CK_RV rv = session_and_slot(s, handle, &session, &slot)) return rv;
  bool rw = session->flags & CKF_RW_SESSION;
  info->slotID = session->slot;
  // The state comes from the slot's login and the session's read/write flag together.
  info->state = slot->logged_in ? (rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS)
                                : (rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION);
  info->flags = session->flags;
  info->ulDeviceError = 0;
  return CKR_OK;
}

CK_RV fake_GetOperationState(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*) {
  FAKE_ENTER("C_GetOperationState", "");
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_SetOperationState(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_OBJECT_HANDLE,
                             CK_OBJECT_HANDLE) {
  FAKE_ENTER("C_SetOperationState", "");
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG len) {
  // The PIN itself is never logged.
  FAKE_ENTER("C_Login", describe_session(handle) + " user=" + std::to_string(user));
  State& s = state();
  std::lock_guard lock(s.mutex);
  Session* session;
  FakeSlot* slot;
  if (CK_RV rv = session_and_slot(s, handle, &session, &slot)) return rv;
  if (user != CKU_USER && user != CKU_SO) return CKR_USER_TYPE_INVALID;
  // Login is held per slot and shared by all of that slot's sessions, so a second login through
  // any of them gives CKR_USER_ALREADY_LOGGED_IN.
  if (slot->logged_in) return CKR_USER_ALREADY_LOGGED_IN;
  if (len && !pin) return CKR_ARGUMENTS_BAD;
  // Only user logins are refused on a locked PIN. SO logins go through.
  if (user == CKU_USER && slot->pin_locked) return CKR_PIN_LOCKED;
  std::string given(reinterpret_cast<const char*>(pin), len);
  const auto& expected = user == CKU_USER ? slot->user_pin : slot->so_pin;
  // An empty expected PIN accepts any given PIN, including an empty one.
  if (expected && given != *expected) return CKR_PIN_INCORRECT;
  slot->logged_in = true;
  return CKR_OK;
}

CK_RV fake_Logout(CK_SESSION_HANDLE handle) {
  FAKE_ENTER("C_Logout", describe_session(handle));
  State& s = state();
  std::lock_guard lock(s.mutex);
  Session* session;
  FakeSlot* slot;
  if (CK_RV rv = session_and_slot(s, handle, &session, &slot)) return rv;
  if (!slot->logged_in) return CKR_USER_NOT_LOGGED_IN;
  // Logs out the whole slot, so every session on it falls back to public state.
  slot->logged_in = false;
  return CKR_OK;
}

CK_RV fake_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*) {
  FAKE_ENTER("C_CreateObject", "");
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG,
                      CK_OBJECT_HANDLE*) {
  FAKE_ENTER("C_CopyObject", "");
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {
  FAKE_ENTER("C_DestroyObject", "");
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV fake_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG*) {
  FAKE_ENTER("C_GetObjectSize", "");
  return CKR_FUNCTION_NOT_SUPPORTED;
}

std::string attribute_types_text(const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  std::string text;
  // Gives a comma-separated list of types in hex, and nothing for a null array.
  for (CK_ULONG i = 0; attrs && i < count; ++i) text += (i ? "," : "") + hex_number(attrs[i].type);
  return text;
}

CK_RV fake_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object_handle,
                             CK_ATTRIBUTE* attrs, CK_ULONG count) {
  FAKE_ENTER("C_GetAttributeValue", describe_session(handle) +
                                        " object=" + std::to_string(object_handle) +
                                        " types=" + attribute_types_text(attrs, count) +
                                        (count && attrs && attrs[0].pValue ? " read" : " sizes"));
  if (count && !attrs) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  Session* session;
  FakeSlot* slot;
  if (CK_RV rv = session_and_slot(s, handle, &session, &slot)) return rv;
  FakeObject* object = find_object(*slot, object_handle);
  if (!object) return CKR_OBJECT_HANDLE_INVALID;
  // Forced failures are checked over all requested types before any output is written, so the
  // caller's array stays as it was.
  for (CK_ULONG i = 0; i < count; ++i)
    if (object->failing.count(attrs[i].type)) return CKR_FUNCTION_FAILED;
  bool invalid = false, sensitive = false, too_small = false;
  // Every attribute is filled, even after an error. The final code follows a fixed precedence:
  // invalid, then sensitive, then too small. For example, a 3-byte buffer for a 10-byte label plus
  // an absent type leaves both lengths unavailable and returns CKR_ATTRIBUTE_TYPE_INVALID.
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& attr = attrs[i];
    auto it = object->attributes.find(attr.type);
    if (object->sensitive.count(attr.type)) {
      attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      sensitive = true;
    } else if (it == object->attributes.end()) {
      attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      invalid = true;
    } else if (!attr.pValue) {
      // A null buffer is a size query, and it never sets an error flag.
      attr.ulValueLen = it->second.size();
    } else if (attr.ulValueLen < it->second.size()) {
      attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      too_small = true;
    } else {
      std::memcpy(attr.pValue, it->second.data(), it->second.size());
      attr.ulValueLen = it->second.size();
    }
  }
  if (invalid) return CKR_ATTRIBUTE_TYPE_INVALID;
  if (sensitive) return CKR_ATTRIBUTE_SENSITIVE;
  if (too_small) return CKR_BUFFER_TOO_SMALL;
  return CKR_OK;
}

CK_RV fake_SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG) {
  FAKE_ENTER("C_SetAttributeValue", "");
  return CKR_FUNCTION_NOT_SUPPORTED;
}

std::string template_text(const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  std::string text;
  for (CK_ULONG i = 0; attrs && i < count; ++i) {
    const CK_ATTRIBUTE& a = attrs[i];
    text += (i ? "," : "") + hex_number(a.type) + "=";
    // The class, certificate type and key type are written in decimal when they are
    // CK_ULONG-sized. Other values are written in hex, and a null value leaves nothing after "=".
    if (a.pValue && a.ulValueLen == sizeof(CK_ULONG) &&
        (a.type == CKA_CLASS || a.type == CKA_CERTIFICATE_TYPE || a.type == CKA_KEY_TYPE)) {
      CK_ULONG value;
      std::memcpy(&value, a.pValue, sizeof value);
      text += std::to_string(value);
    } else if (a.pValue) {
      text += to_hex(static_cast<const unsigned char*>(a.pValue), a.ulValueLen);
    }
  }
  return text;
}

CK_RV fake_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE* pattern, CK_ULONG count) {
  FAKE_ENTER("C_FindObjectsInit",
             describe_session(handle) + " template=" + template_text(pattern, count));
  if (count && !pattern) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  Session* session;
  FakeSlot* slot;
  if (CK_RV rv = session_and_slot(s, handle, &session, &slot)) return rv;
  if (session->find_active) return CKR_OPERATION_ACTIVE;
  session->found.clear();
  session->found_pos = 0;
  for (const auto& object : slot->objects) {
    // Matches are fixed at init time. Private objects are skipped before login, and logging in
    // later does not add them to this search.
    if (object.is_private && !slot->logged_in) continue;
    bool match = true;
    for (CK_ULONG i = 0; i < count && match; ++i) {
      auto it = object.attributes.find(pattern[i].type);
      const auto* value = static_cast<const std::uint8_t*>(pattern[i].pValue);
      // Values must match exactly in both length and bytes. A zero-length pattern matches only a
      // zero-length value, and an empty template matches every visible object.
      match =
          it != object.attributes.end() && it->second.size() == pattern[i].ulValueLen &&
          (pattern[i].ulValueLen == 0 || std::equal(it->second.begin(), it->second.end(), value));
    }
    if (match) session->found.push_back(object.handle);
  }
  session->find_active = true;
  return CKR_OK;
}

CK_RV fake_FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* out, CK_ULONG max,
                       CK_ULONG* count) {
  std::string details = describe_session(handle) + " max=" + std::to_string(max);
  FAKE_ENTER("C_FindObjects", details);
  if (!count || (max && !out)) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  Session* session;
  FakeSlot* slot;
  if (CK_RV rv = session_and_slot(s, handle, &session, &slot)) return rv;
  if (!session->find_active) return CKR_OPERATION_NOT_INITIALIZED;
  CK_ULONG n = 0;
  // Hands out up to max handles from where the last call stopped. When the matches are used up, or
  // max is 0, the count is 0 and the code is CKR_OK.
  while (n < max && session->found_pos < session->found.size())
    out[n++] = session->found[session->found_pos++];
  *count = n;
  return CKR_OK;
}

CK_RV fake_FindObjectsFinal(CK_SESSION_HANDLE handle) {
  FAKE_ENTER("C_FindObjectsFinal", describe_session(handle));
  State& s = state();
  std::lock_guard lock(s.mutex);
  Session* session;
  FakeSlot* slot;
  if (CK_RV rv = session_and_slot(s, handle, &session, &slot)) return rv;
  if (!session->find_active) return CKR_OPERATION_NOT_INITIALIZED;
  // Clears the search, so C_FindObjectsInit may start a new one on this session.
  session->find_active = false;
  session->found.clear();
  return CKR_OK;
}

// Each stub still logs its call and honours forced outcomes before it answers
// CKR_FUNCTION_NOT_SUPPORTED.
#define FAKE_UNSUPPORTED(name, params) \
  CK_RV fake_##name params {           \
    FAKE_ENTER("C_" #name, "");        \
    return CKR_FUNCTION_NOT_SUPPORTED; \
  }

FAKE_UNSUPPORTED(EncryptInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
FAKE_UNSUPPORTED(Encrypt, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(EncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(EncryptFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(DecryptInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
FAKE_UNSUPPORTED(Decrypt, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(DecryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(DecryptFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(DigestInit, (CK_SESSION_HANDLE, CK_MECHANISM*))
FAKE_UNSUPPORTED(Digest, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(DigestUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
FAKE_UNSUPPORTED(DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
FAKE_UNSUPPORTED(DigestFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(SignUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
FAKE_UNSUPPORTED(SignFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
FAKE_UNSUPPORTED(SignRecover, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(VerifyInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
FAKE_UNSUPPORTED(Verify, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG))
FAKE_UNSUPPORTED(VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
FAKE_UNSUPPORTED(VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
FAKE_UNSUPPORTED(VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
FAKE_UNSUPPORTED(VerifyRecover, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(GenerateKey,
                 (CK_SESSION_HANDLE, CK_MECHANISM*, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*))
FAKE_UNSUPPORTED(GenerateKeyPair, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_ATTRIBUTE*, CK_ULONG,
                                   CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*, CK_OBJECT_HANDLE*))
FAKE_UNSUPPORTED(WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
                           CK_BYTE*, CK_ULONG*))
FAKE_UNSUPPORTED(UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_BYTE*, CK_ULONG,
                             CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*))
FAKE_UNSUPPORTED(DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_ATTRIBUTE*,
                             CK_ULONG, CK_OBJECT_HANDLE*))
FAKE_UNSUPPORTED(SeedRandom, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
FAKE_UNSUPPORTED(GenerateRandom, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
FAKE_UNSUPPORTED(GetFunctionStatus, (CK_SESSION_HANDLE))
FAKE_UNSUPPORTED(CancelFunction, (CK_SESSION_HANDLE))
FAKE_UNSUPPORTED(WaitForSlotEvent, (CK_FLAGS, CK_SLOT_ID*, void*))

CK_RV fake_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  // Details are built under their own lock, which is released before FAKE_ENTER locks again. They
  // include the key's CKA_ID even for a private key before login.
  std::string details;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    details = session_details(s, handle) + " key=" + std::to_string(key);
    if (auto* session = find_session(s, handle))
      if (auto* slot = find_slot(s, session->slot))
        for (const auto& object : slot->objects)
          if (object.handle == key) details += " id=" + object.id_hex();
    if (mechanism) details += " mechanism=" + hex_number(mechanism->mechanism);
  }
  FAKE_ENTER("C_SignInit", details);
  if (!mechanism) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  Session* session;
  FakeSlot* slot;
  if (CK_RV rv = session_and_slot(s, handle, &session, &slot)) return rv;
  if (session->sign_active) return CKR_OPERATION_ACTIVE;
  FakeObject* object = nullptr;
  // The key is found by handle without the visibility check, so a private key before login gets
  // CKR_USER_NOT_LOGGED_IN rather than CKR_KEY_HANDLE_INVALID.
  for (auto& candidate : slot->objects)
    if (candidate.handle == key) object = &candidate;
  if (!object || object->ulong_attribute(CKA_CLASS) != CK_ULONG{CKO_PRIVATE_KEY})
    return CKR_KEY_HANDLE_INVALID;
  if (object->is_private && !slot->logged_in) return CKR_USER_NOT_LOGGED_IN;
  // A key without a one-byte CKA_SIGN may sign.
  if (!object->bool_attribute(CKA_SIGN, true)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  // An empty mechanism list on the slot accepts any mechanism.
  if (!slot->mechanisms.empty() && std::find(slot->mechanisms.begin(), slot->mechanisms.end(),
                                             mechanism->mechanism) == slot->mechanisms.end())
    return CKR_MECHANISM_INVALID;
  session->sign_active = true;
  session->sign_key = key;
  session->sign_mechanism = mechanism->mechanism;
  return CKR_OK;
}

CK_RV fake_Sign(CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG data_len, CK_BYTE* signature,
                CK_ULONG* signature_len) {
  std::string details;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    details = session_details(s, handle);
    if (auto* session = find_session(s, handle); session && session->sign_active) {
      details += " key=" + std::to_string(session->sign_key);
      if (auto* slot = find_slot(s, session->slot))
        for (const auto& object : slot->objects)
          if (object.handle == session->sign_key) details += " id=" + object.id_hex();
      details += " mechanism=" + hex_number(session->sign_mechanism);
    }
    // The data appears only in the log. The result does not depend on it.
    details += " data=" + (data ? to_hex(data, data_len) : std::string("null"));
    details += signature ? " buffer=" + std::to_string(signature_len ? *signature_len : 0)
                         : std::string(" buffer=null");
  }
  FAKE_ENTER("C_Sign", details);
  if (!signature_len || (data_len && !data)) return CKR_ARGUMENTS_BAD;
  State& s = state();
  std::lock_guard lock(s.mutex);
  Session* session;
  FakeSlot* slot;
  if (CK_RV rv = session_and_slot(s, handle, &session, &slot)) return rv;
  if (!session->sign_active) return CKR_OPERATION_NOT_INITIALIZED;
  // The result is signature_hex if set, else the label bytes, else empty.
  Bytes result;
  for (const auto& object : slot->objects)
    if (object.handle == session->sign_key) {
      if (object.signature) {
        result = *object.signature;
      } else if (auto it = object.attributes.find(CKA_LABEL); it != object.attributes.end()) {
        result = it->second;
      }
    }
  // A size query, or a buffer that is too small, leaves the operation active so the caller can
  // call again. For example, a 256-byte signature with a 128-byte buffer sets the length to 256
  // and returns CKR_BUFFER_TOO_SMALL.
  if (!signature) {
    *signature_len = result.size();
    return CKR_OK;
  }
  if (*signature_len < result.size()) {
    *signature_len = result.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  std::copy(result.begin(), result.end(), signature);
  *signature_len = result.size();
  // Only a completed copy ends the sign operation.
  session->sign_active = false;
  return CKR_OK;
}

// ---------------------------------------------------------------------------------------------
// Function lists

namespace {

// Every function of the 2.40 list, in list order.
// clang-format off
#define FAKE_FUNCTIONS(X)                                                                          \
  X(Initialize) X(Finalize) X(GetInfo) X(GetFunctionList) X(GetSlotList) X(GetSlotInfo)            \
  X(GetTokenInfo) X(GetMechanismList) X(GetMechanismInfo) X(InitToken) X(InitPIN) X(SetPIN)        \
  X(OpenSession) X(CloseSession) X(CloseAllSessions) X(GetSessionInfo) X(GetOperationState)        \
  X(SetOperationState) X(Login) X(Logout) X(CreateObject) X(CopyObject) X(DestroyObject)           \
  X(GetObjectSize) X(GetAttributeValue) X(SetAttributeValue) X(FindObjectsInit) X(FindObjects)     \
  X(FindObjectsFinal) X(EncryptInit) X(Encrypt) X(EncryptUpdate) X(EncryptFinal) X(DecryptInit)    \
  X(Decrypt) X(DecryptUpdate) X(DecryptFinal) X(DigestInit) X(Digest) X(DigestUpdate)              \
  X(DigestKey) X(DigestFinal) X(SignInit) X(Sign) X(SignUpdate) X(SignFinal) X(SignRecoverInit)    \
  X(SignRecover) X(VerifyInit) X(Verify) X(VerifyUpdate) X(VerifyFinal) X(VerifyRecoverInit)       \
  X(VerifyRecover) X(DigestEncryptUpdate) X(DecryptDigestUpdate) X(SignEncryptUpdate)              \
  X(DecryptVerifyUpdate) X(GenerateKey) X(GenerateKeyPair) X(WrapKey) X(UnwrapKey) X(DeriveKey)    \
  X(SeedRandom) X(GenerateRandom) X(GetFunctionStatus) X(CancelFunction) X(WaitForSlotEvent)
// clang-format on

CK_FUNCTION_LIST full_function_list() {
  CK_FUNCTION_LIST list{};
  // The 2.40 list always carries {2, 40}. refresh_lists puts the configured version only on the
  // 3.0 copy.
  list.version = {2, 40};
// X-macro entry: with FAKE_FUNCTIONS, this fills every slot of the list with its fake_ function,
// in list order.
#define FAKE_ENTRY(name) list.C_##name = fake_##name;
  FAKE_FUNCTIONS(FAKE_ENTRY)
#undef FAKE_ENTRY
  return list;
}

// Clears the entries named in "missing" (names as in the standard, e.g. "C_SetPIN").
void apply_missing(CK_FUNCTION_LIST& list, const std::set<std::string>& missing) {
// Configured names use the standard "C_" form. Names that match no function are ignored.
#define FAKE_CLEAR(name) \
  if (missing.count("C_" #name)) list.C_##name = nullptr;
  FAKE_FUNCTIONS(FAKE_CLEAR)
#undef FAKE_CLEAR
}

// The 3.0 function list: the 2.40 layout followed by the 24 functions 3.0 added, of which only
// C_GetInterfaceList and C_GetInterface are given here.
struct FunctionList30 {
  // Comes first, so a pointer to the 3.0 list can also be read as a 2.40 list.
  CK_FUNCTION_LIST base;
  void* C_GetInterfaceList;
  void* C_GetInterface;
  // As a global, this starts zeroed, and nothing here sets these entries.
  void* later_functions[22];
};

FunctionList30 function_list_30;
Interface30 interface_30;
// The only interface name that fake_GetInterface accepts besides a null name.
CK_UTF8CHAR interface_name[] = "PKCS 11";

// Rebuilds both lists from the configuration (lock held).
void refresh_lists(State& s) {
  // Both lists are rebuilt on every C_GetFunctionList and C_GetInterface, so a changed "missing"
  // set takes effect. The pointers handed out stay the same globals.
  function_list_240 = full_function_list();
  apply_missing(function_list_240, s.config.missing);
  function_list_30.base = function_list_240;
  function_list_30.base.version = s.config.interface_version;
}

}  // namespace

CK_RV fake_GetFunctionList(CK_FUNCTION_LIST** list) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    // The configuration is read before the lists are rebuilt and before the forced values are
    // looked up, but only while the library is not initialized.
    if (!s.initialized) reload_config(s);
    refresh_lists(s);
  }
  FAKE_ENTER("C_GetFunctionList", "");
  if (!list) return CKR_ARGUMENTS_BAD;
  std::lock_guard lock(s.mutex);
  *list = s.config.null_function_list ? nullptr : &function_list_240;
  return CKR_OK;
}

CK_RV fake_GetInterface(CK_UTF8CHAR* name, CK_VERSION* version, Interface30** out, CK_FLAGS flags) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (!s.initialized) reload_config(s);
    refresh_lists(s);
  }
  FAKE_ENTER("C_GetInterface", std::string("name=") +
                                   (name ? reinterpret_cast<const char*>(name) : "null") +
                                   " flags=" + hex_number(flags));
  if (!out) return CKR_ARGUMENTS_BAD;
  std::lock_guard lock(s.mutex);
  // Accepts only a null name or "PKCS 11", a null version or one equal to the configured
  // interface_version, and zero flags. Anything else gives CKR_ARGUMENTS_BAD.
  if (name && std::strcmp(reinterpret_cast<const char*>(name), "PKCS 11") != 0)
    return CKR_ARGUMENTS_BAD;
  if (version && (version->major != function_list_30.base.version.major ||
                  version->minor != function_list_30.base.version.minor))
    return CKR_ARGUMENTS_BAD;
  if (flags) return CKR_ARGUMENTS_BAD;
  // The two 3.0 entries are filled on each call, because refresh_lists copies only the base part.
  function_list_30.C_GetInterfaceList = reinterpret_cast<void*>(&fake_GetInterfaceList);
  function_list_30.C_GetInterface = reinterpret_cast<void*>(&fake_GetInterface);
  // The interface is rebuilt each time with flags 0 and points at the 3.0 list.
  interface_30 = {interface_name, &function_list_30, 0};
  *out = &interface_30;
  return CKR_OK;
}

CK_RV fake_GetInterfaceList(Interface30* list, CK_ULONG* count) {
  FAKE_ENTER("C_GetInterfaceList", "");
  if (!count) return CKR_ARGUMENTS_BAD;
  if (!list) {
    *count = 1;
    return CKR_OK;
  }
  if (*count < 1) {
    *count = 1;
    return CKR_BUFFER_TOO_SMALL;
  }
  Interface30* single;
  // Fills the single entry through fake_GetInterface. That logs a C_GetInterface line as well, and
  // a forced outcome there is returned as is.
  if (CK_RV rv = fake_GetInterface(nullptr, nullptr, &single, 0)) return rv;
  list[0] = *single;
  *count = 1;
  return CKR_OK;
}

}  // namespace fake_pkcs11
