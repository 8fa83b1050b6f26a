/*
 * Loads a PKCS#11 driver with dlopen, finds its function list and wraps the calls made on it.
 * Library owns the loader handle. Context shares ownership of the Library, so the driver stays
 * loaded while a Context lives, and each Session shares the Context it came from. Every wrapper
 * checks the driver's function pointer before calling it. A missing function, or a return value
 * other than CKR_OK, becomes an Error that names the function.
 */
#include "sign_lib/pkcs11/binding.hpp"

#include <dlfcn.h>

#include <utility>

#include "sign_lib/common/text.hpp"

namespace sign_lib::pkcs11 {
namespace {

template <class T>
Result<T, Error> rv_failure(CK_RV rv, const char* function) {
  return Result<T, Error>::fail(Error::from_rv(rv, function));
}

template <class T>
Result<T, Error> missing(const char* function) {
  return Result<T, Error>::fail(Error::missing(function));
}

}  // namespace

// The loader's message names the file, whose bytes need not be UTF-8; the message ends up in
// answers, which must be.
std::string take_dl_error() {
  // dlerror both returns and clears the loader's last error, so calling this before a loader call
  // discards a stale message.
  const char* text = ::dlerror();
  return text == nullptr ? std::string() : text::utf8_lossy(std::string_view(text));
}

Result<std::shared_ptr<Library>> Library::open(const std::string& path) {
  take_dl_error();
  // RTLD_LOCAL keeps the driver's symbols out of the global namespace seen by libraries loaded
  // later, and RTLD_LAZY binds its functions on first call.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return Result<std::shared_ptr<Library>>::fail(take_dl_error());
  // Uses new rather than make_shared, since the constructor is private.
  return std::shared_ptr<Library>(new Library(handle));
}

Library::~Library() { ::dlclose(handle_); }

Result<void*> Library::address(const char* name) const {
  take_dl_error();
  void* found = ::dlsym(handle_, name);
  if (found != nullptr) return found;
  // A null result alone is not an error for dlsym, so the error text decides. A lookup that fails
  // without any text still gets a message naming the symbol.
  std::string error = take_dl_error();
  if (error.empty()) error = std::string(name) + ": undefined symbol";
  return Result<void*>::fail(std::move(error));
}

Result<std::shared_ptr<Context>, Error> Context::bind(const std::string& path) {
  using R = Result<std::shared_ptr<Context>, Error>;
  auto library = Library::open(path);
  if (!library) return R::fail(Error::library_failure(library.error()));

  if (auto get_interface = library.value()->symbol<InkwardenCGetInterface>("C_GetInterface")) {
    InkwardenCkInterface* interface = nullptr;
    // Passing no name and no version asks for the driver's default interface, with flags 0.
    CK_RV rv = get_interface.value()(nullptr, nullptr, &interface, 0);
    // A driver that exports C_GetInterface but fails the call ends the bind. Only a missing symbol
    // or an unsuitable list falls through to C_GetFunctionList.
    if (rv != CKR_OK) return R::fail(Error::from_rv(rv, "C_GetInterface"));
    if (interface != nullptr && interface->function_list != nullptr) {
      auto* list = static_cast<CK_FUNCTION_LIST*>(interface->function_list);
      // Only a list of version 3 or later is taken from the interface. A driver whose default
      // interface reports version 2.40 is bound through C_GetFunctionList instead.
      if (list->version.major >= 3) {
        return std::make_shared<Context>(std::move(library.value()), list);
      }
    }
  }
  auto get_list = library.value()->symbol<CK_C_GetFunctionList>("C_GetFunctionList");
  if (!get_list) {
    return R::fail(
        Error::library_failure("the driver exports neither C_GetInterface nor C_GetFunctionList"));
  }
  CK_FUNCTION_LIST* list = nullptr;
  CK_RV rv = get_list.value()(&list);
  if (rv != CKR_OK) return R::fail(Error::from_rv(rv, "C_GetFunctionList"));
  if (list == nullptr) {
    return R::fail(Error::library_failure("C_GetFunctionList returned no function list"));
  }
  return std::make_shared<Context>(std::move(library.value()), list);
}

Result<std::vector<CK_SLOT_ID>, Error> Context::slots_with_token() const {
  using R = Result<std::vector<CK_SLOT_ID>, Error>;
  if (functions_->C_GetSlotList == nullptr)
    return missing<std::vector<CK_SLOT_ID>>("C_GetSlotList");
  // A token may arrive between the two calls; a few rounds settle that, a faulty driver not.
  constexpr int kRounds = 8;
  for (int round = 1;; ++round) {
    CK_ULONG count = 0;
    CK_RV rv = functions_->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) return rv_failure<std::vector<CK_SLOT_ID>>(rv, "C_GetSlotList");
    std::vector<CK_SLOT_ID> slots(count);
    rv = functions_->C_GetSlotList(CK_TRUE, slots.data(), &count);
    // On the eighth round CKR_BUFFER_TOO_SMALL is no longer retried and falls through to the
    // failure below.
    if (rv == CKR_BUFFER_TOO_SMALL && round < kRounds) continue;
    if (rv != CKR_OK) return rv_failure<std::vector<CK_SLOT_ID>>(rv, "C_GetSlotList");
    // The second call's count can be smaller than the first, for example 3 counted and then 2
    // returned after a token was removed, so the vector is trimmed.
    slots.resize(count);
    return R(std::move(slots));
  }
}

Result<std::vector<CK_MECHANISM_TYPE>, Error> Context::mechanisms(CK_SLOT_ID slot) const {
  using T = std::vector<CK_MECHANISM_TYPE>;
  if (functions_->C_GetMechanismList == nullptr) return missing<T>("C_GetMechanismList");
  CK_ULONG count = 0;
  CK_RV rv = functions_->C_GetMechanismList(slot, nullptr, &count);
  if (rv != CKR_OK) return rv_failure<T>(rv, "C_GetMechanismList");
  T list(count);
  rv = functions_->C_GetMechanismList(slot, list.data(), &count);
  if (rv != CKR_OK) return rv_failure<T>(rv, "C_GetMechanismList");
  // There is no retry here. The min keeps the vector from growing if the driver reports more
  // entries than the buffer it was given.
  list.resize(std::min<std::size_t>(count, list.size()));
  return Result<T, Error>(std::move(list));
}

Result<Session, Error> Context::open_session(CK_SLOT_ID slot, CK_FLAGS flags) const {
  if (functions_->C_OpenSession == nullptr) return missing<Session>("C_OpenSession");
  CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
  // Passes no application pointer and no notification callback.
  CK_RV rv = functions_->C_OpenSession(slot, flags, nullptr, nullptr, &handle);
  if (rv != CKR_OK) return rv_failure<Session>(rv, "C_OpenSession");
  // shared_from_this requires the Context to be owned by a shared_ptr, which bind's make_shared
  // provides. The Session then keeps the driver loaded.
  return Result<Session, Error>(Session(shared_from_this(), handle));
}

Session::Session(Session&& other) noexcept
    : context_(std::move(other.context_)), handle_(other.handle_), open_(other.open_) {
  // The source will no longer close the session in its destructor, so only this object does.
  other.open_ = false;
}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    // The session this object held is closed first, and then this object takes over the other's.
    this->~Session();
    new (this) Session(std::move(other));
  }
  return *this;
}

Session::~Session() {
  // After a move, open_ is false and context_ is empty, so a moved-from Session calls nothing.
  if (open_ && context_ && context_->functions()->C_CloseSession != nullptr) {
    context_->functions()->C_CloseSession(handle_);
  }
  open_ = false;
}

Result<Unit, Error> Session::login(CK_USER_TYPE user, SecretText& pin) const {
  auto* f = context_->functions();
  if (f->C_Login == nullptr) return missing<Unit>("C_Login");
  // The PIN's bytes go to the driver directly, with the SecretText's size as the length.
  CK_RV rv = f->C_Login(handle_, user, pin.bytes(), pin.size());
  if (rv != CKR_OK) return rv_failure<Unit>(rv, "C_Login");
  return Unit{};
}

Result<Unit, Error> Session::logout() const {
  auto* f = context_->functions();
  if (f->C_Logout == nullptr) return missing<Unit>("C_Logout");
  CK_RV rv = f->C_Logout(handle_);
  if (rv != CKR_OK) return rv_failure<Unit>(rv, "C_Logout");
  return Unit{};
}

Result<Unit, Error> Session::set_pin(SecretText& old_pin, SecretText& new_pin) const {
  auto* f = context_->functions();
  if (f->C_SetPIN == nullptr) return missing<Unit>("C_SetPIN");
  CK_RV rv = f->C_SetPIN(handle_, old_pin.bytes(), old_pin.size(), new_pin.bytes(), new_pin.size());
  if (rv != CKR_OK) return rv_failure<Unit>(rv, "C_SetPIN");
  return Unit{};
}

Result<CK_SESSION_INFO, Error> Session::info() const {
  auto* f = context_->functions();
  if (f->C_GetSessionInfo == nullptr) return missing<CK_SESSION_INFO>("C_GetSessionInfo");
  CK_SESSION_INFO info{};
  CK_RV rv = f->C_GetSessionInfo(handle_, &info);
  if (rv != CKR_OK) return rv_failure<CK_SESSION_INFO>(rv, "C_GetSessionInfo");
  return info;
}

Result<std::vector<CK_OBJECT_HANDLE>, Error> Session::find_objects(
    std::span<CK_ATTRIBUTE> pattern) const {
  using T = std::vector<CK_OBJECT_HANDLE>;
  auto* f = context_->functions();
  // All three functions are checked before the search starts, so a started search can always be
  // finished.
  if (f->C_FindObjectsInit == nullptr) return missing<T>("C_FindObjectsInit");
  if (f->C_FindObjects == nullptr) return missing<T>("C_FindObjects");
  if (f->C_FindObjectsFinal == nullptr) return missing<T>("C_FindObjectsFinal");
  CK_RV rv = f->C_FindObjectsInit(handle_, pattern.data(), pattern.size());
  if (rv != CKR_OK) return rv_failure<T>(rv, "C_FindObjectsInit");
  // The search is finished on every path once it has started.
  struct Finish {
    CK_FUNCTION_LIST* f;
    CK_SESSION_HANDLE session;
    // Runs on every return after C_FindObjectsInit succeeded, including the failure return inside
    // the loop. Its own return value is dropped.
    ~Finish() { f->C_FindObjectsFinal(session); }
  } finish{f, handle_};
  T found;
  for (;;) {
    CK_OBJECT_HANDLE batch[10];
    CK_ULONG count = 0;
    rv = f->C_FindObjects(handle_, batch, 10, &count);
    if (rv != CKR_OK) return rv_failure<T>(rv, "C_FindObjects");
    // A batch of zero handles is the only end of the search.
    if (count == 0) break;
    // The min keeps a count above 10 from reading past the batch array.
    found.insert(found.end(), batch, batch + std::min<CK_ULONG>(count, 10));
  }
  return Result<T, Error>(std::move(found));
}

Result<std::vector<CK_OBJECT_HANDLE>, Error> Session::find_class(
    CK_OBJECT_CLASS object_class) const {
  CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &object_class, sizeof object_class}};
  return find_objects(pattern);
}

Result<std::vector<std::optional<Bytes>>, Error> Session::attributes(
    CK_OBJECT_HANDLE object, std::span<const CK_ATTRIBUTE_TYPE> types) const {
  using T = std::vector<std::optional<Bytes>>;
  auto* f = context_->functions();
  if (f->C_GetAttributeValue == nullptr) return missing<T>("C_GetAttributeValue");
  std::vector<CK_ATTRIBUTE> query(types.size());
  // In the first pass the buffers are null, so the driver only reports each attribute's length.
  for (std::size_t i = 0; i < types.size(); ++i) query[i] = {types[i], nullptr, 0};
  CK_RV rv = f->C_GetAttributeValue(handle_, object, query.data(), query.size());
  // These two codes still leave lengths for the readable attributes and CK_UNAVAILABLE_INFORMATION
  // for the rest, so the call goes on.
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID) {
    return rv_failure<T>(rv, "C_GetAttributeValue");
  }
  T values(types.size());
  std::vector<CK_ATTRIBUTE> fetch;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < types.size(); ++i) {
    // For example, types A, B and C with B sensitive give positions 0 and 2. values[1] stays empty
    // and fetch holds two entries.
    if (query[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
    values[i].emplace(query[i].ulValueLen);
    positions.push_back(i);
  }
  // When no attribute is readable, the second call is skipped and every value is empty.
  if (positions.empty()) return Result<T, Error>(std::move(values));
  for (std::size_t i : positions) {
    // fetch[k] writes straight into values[positions[k]], whose buffer has the length reported in
    // the first pass.
    fetch.push_back({types[i], values[i]->data(), static_cast<CK_ULONG>(values[i]->size())});
  }
  rv = f->C_GetAttributeValue(handle_, object, fetch.data(), fetch.size());
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID) {
    return rv_failure<T>(rv, "C_GetAttributeValue");
  }
  for (std::size_t k = 0; k < positions.size(); ++k) {
    auto& value = values[positions[k]];
    // An attribute that became unreadable between the two calls is dropped. The others are trimmed
    // to the length actually written.
    if (fetch[k].ulValueLen == CK_UNAVAILABLE_INFORMATION) {
      value.reset();
    } else {
      value->resize(std::min<std::size_t>(fetch[k].ulValueLen, value->size()));
    }
  }
  return Result<T, Error>(std::move(values));
}

Result<std::optional<Bytes>, Error> Session::attribute(CK_OBJECT_HANDLE object,
                                                       CK_ATTRIBUTE_TYPE type) const {
  CK_ATTRIBUTE_TYPE types[] = {type};
  auto values = attributes(object, types);
  if (!values) return Result<std::optional<Bytes>, Error>::fail(values.error());
  // Index 0 exists because attributes returns one value per requested type, including empty ones.
  return Result<std::optional<Bytes>, Error>(std::move(values.value()[0]));
}

Result<Bytes, Error> Session::sign(CK_MECHANISM_TYPE mechanism_type, CK_OBJECT_HANDLE key,
                                   std::span<const std::uint8_t> data) const {
  auto* f = context_->functions();
  if (f->C_SignInit == nullptr) return missing<Bytes>("C_SignInit");
  if (f->C_Sign == nullptr) return missing<Bytes>("C_Sign");
  // No mechanism parameter is passed, so only mechanisms that take none can be used.
  CK_MECHANISM mechanism{mechanism_type, nullptr, 0};
  CK_RV rv = f->C_SignInit(handle_, &mechanism, key);
  if (rv != CKR_OK) return rv_failure<Bytes>(rv, "C_SignInit");
  // Drivers refuse a null data pointer even with length 0: an empty input still points somewhere.
  static CK_BYTE empty_input[1] = {0};
  auto* input = data.empty() ? empty_input : const_cast<CK_BYTE*>(data.data());
  CK_ULONG length = 0;
  // This first C_Sign call has no output buffer and only reports the signature length. The second
  // call fills the buffer and ends the operation.
  rv = f->C_Sign(handle_, input, data.size(), nullptr, &length);
  if (rv != CKR_OK) return rv_failure<Bytes>(rv, "C_Sign");
  Bytes signature(length);
  rv = f->C_Sign(handle_, input, data.size(), signature.data(), &length);
  if (rv != CKR_OK) return rv_failure<Bytes>(rv, "C_Sign");
  // Trimmed when the driver writes fewer bytes than it first reported.
  signature.resize(std::min<std::size_t>(length, signature.size()));
  return Result<Bytes, Error>(std::move(signature));
}

}  // namespace sign_lib::pkcs11
