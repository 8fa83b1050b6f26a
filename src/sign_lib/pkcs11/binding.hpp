#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sign_lib/common/result.hpp"
#include "sign_lib/common/secret_text.hpp"
#include "sign_lib/pkcs11/ck.hpp"
#include "sign_lib/pkcs11/error.hpp"

namespace sign_lib::pkcs11 {

using Bytes = std::vector<std::uint8_t>;

// The text of the dynamic loader's last error ("" when it has none).
std::string take_dl_error();

// A library opened with dlopen(RTLD_LAZY | RTLD_LOCAL); closed when the last holder lets go.
class Library {
 public:
  static Result<std::shared_ptr<Library>> open(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The exported function `name` as a `Function` pointer, or the loader's text.
  template <class Function>
  Result<Function> symbol(const char* name) const {
    auto found = address(name);
    if (!found) return Result<Function>::fail(found.error());
    return reinterpret_cast<Function>(found.value());
  }
  void* handle() const { return handle_; }

 private:
  explicit Library(void* handle) : handle_(handle) {}
  Result<void*> address(const char* name) const;
  void* handle_;
};

class Session;

// A driver's bound function list. Binding opens the file again by its path and asks for the
// 3.0 interface where the driver exports C_GetInterface, else for C_GetFunctionList.
class Context : public std::enable_shared_from_this<Context> {
 public:
  static Result<std::shared_ptr<Context>, Error> bind(const std::string& path);

  CK_FUNCTION_LIST* functions() const { return functions_; }
  const std::shared_ptr<Library>& library() const { return library_; }

  // Slots with a token present (C_GetSlotList twice: count, then identifiers).
  Result<std::vector<CK_SLOT_ID>, Error> slots_with_token() const;
  Result<std::vector<CK_MECHANISM_TYPE>, Error> mechanisms(CK_SLOT_ID slot) const;
  Result<Session, Error> open_session(CK_SLOT_ID slot, CK_FLAGS flags) const;

  Context(std::shared_ptr<Library> library, CK_FUNCTION_LIST* functions)
      : library_(std::move(library)), functions_(functions) {}

 private:
  std::shared_ptr<Library> library_;
  CK_FUNCTION_LIST* functions_;
};

// An open PKCS#11 session; C_CloseSession when released (its outcome is not reported).
class Session {
 public:
  Session(std::shared_ptr<const Context> context, CK_SESSION_HANDLE handle)
      : context_(std::move(context)), handle_(handle) {}
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  CK_SESSION_HANDLE handle() const { return handle_; }
  const Context& context() const { return *context_; }

  Result<Unit, Error> login(CK_USER_TYPE user, SecretText& pin) const;
  Result<Unit, Error> logout() const;
  Result<Unit, Error> set_pin(SecretText& old_pin, SecretText& new_pin) const;
  Result<CK_SESSION_INFO, Error> info() const;

  // Every object matching the template: C_FindObjects in batches of 10, always finished with
  // C_FindObjectsFinal once the search started.
  Result<std::vector<CK_OBJECT_HANDLE>, Error> find_objects(std::span<CK_ATTRIBUTE> pattern) const;
  // All objects of one class.
  Result<std::vector<CK_OBJECT_HANDLE>, Error> find_class(CK_OBJECT_CLASS object_class) const;

  // One attribute's value; nothing when the object has no such attribute (type invalid,
  // sensitive, or unavailable).
  Result<std::optional<Bytes>, Error> attribute(CK_OBJECT_HANDLE object,
                                                CK_ATTRIBUTE_TYPE type) const;
  // Several attributes read together in one call pair; each nothing when unavailable.
  Result<std::vector<std::optional<Bytes>>, Error> attributes(
      CK_OBJECT_HANDLE object, std::span<const CK_ATTRIBUTE_TYPE> types) const;

  Result<Bytes, Error> sign(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
                            std::span<const std::uint8_t> data) const;

 private:
  std::shared_ptr<const Context> context_;
  CK_SESSION_HANDLE handle_;
  bool open_ = true;
};

}  // namespace sign_lib::pkcs11
