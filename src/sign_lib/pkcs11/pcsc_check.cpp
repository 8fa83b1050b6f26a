/*
 * Tells whether the smart-card service can be reached before any driver is loaded. check_pcsc
 * opens the first PC/SC library from kLibraryPaths that the loader accepts and looks up
 * SCardEstablishContext. It then maps that call's result to success or to a PcscUnavailable
 * carrying a reason and, once the service answered, its code. A context that was established is
 * released at once, and the library handle is dropped on return.
 */
#include "sign_lib/pkcs11/pcsc_check.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "sign_lib/pkcs11/binding.hpp"

namespace sign_lib::pkcs11 {
namespace {

// The library's own integer types: 32-bit on macOS, the C long types with pcsc-lite.
#if defined(__APPLE__)
using ScardLong = std::int32_t;
using ScardDword = std::uint32_t;
#else
using ScardLong = long;
using ScardDword = unsigned long;
#endif
using ScardContext = ScardLong;
using EstablishContextFn = ScardLong (*)(ScardDword scope, const void* reserved1,
                                         const void* reserved2, ScardContext* context);
using ReleaseContextFn = ScardLong (*)(ScardContext context);

constexpr ScardDword kScopeUser = 0;
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kNoReadersAvailable = 0x8010002E;
constexpr std::uint32_t kNoService = 0x8010001D;
constexpr std::uint32_t kServiceStopped = 0x8010001E;
constexpr std::uint32_t kSecurityViolation = 0x8010006A;

// Tried in this order until one opens; only the last failure's text is kept for the message.
constexpr std::array<const char*, 2> kLibraryPaths = {
    "/System/Library/Frameworks/PCSC.framework/PCSC", "libpcsclite.so.1"};

}  // namespace

std::string debug_code(const std::optional<std::uint32_t>& code) {
  // Example: nullopt gives "None", a code of 5 gives "Some(5)".
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

Result<Unit, PcscUnavailable> check_pcsc() {
  using R = Result<Unit, PcscUnavailable>;
  std::shared_ptr<Library> library;
  std::string last_error;
  for (const char* path : kLibraryPaths) {
    auto opened = Library::open(path);
    if (opened) {
      library = std::move(opened.value());
      break;
    }
    last_error = opened.error();
  }
  // With no library opened and no error text recorded, the reason says "bilinmeyen hata" rather
  // than showing empty parentheses.
  if (!library) {
    return R::fail(PcscUnavailable{
        fmt::format(
            "PCSC kütüphanesi bulunamadı ({}). Akıllı kart desteği için pcscd kurulu olmalı.",
            last_error.empty() ? "bilinmeyen hata" : last_error),
        std::nullopt});
  }

  auto establish = library->symbol<EstablishContextFn>("SCardEstablishContext");
  if (!establish) {
    return R::fail(PcscUnavailable{
        fmt::format("PCSC kütüphanesinde SCardEstablishContext bulunamadı: {}", establish.error()),
        std::nullopt});
  }

  ScardContext context = 0;
  // Casting to 32 bits lets the same case labels match whether the library returns int32_t or
  // long; a negative long compares by its low 32 bits.
  const auto result =
      static_cast<std::uint32_t>(establish.value()(kScopeUser, nullptr, nullptr, &context));
  switch (result) {
    case kSuccess:
      // Only a successful call yields a context to release; a missing SCardReleaseContext does not
      // fail the check.
      if (auto release = library->symbol<ReleaseContextFn>("SCardReleaseContext")) {
        release.value()(context);
      }
      return Unit{};
    case kNoReadersAvailable:
      // No readers still means the service answered, so the check passes.
      return Unit{};
    case kNoService:
      return R::fail(PcscUnavailable{"Akıllı kart servisi çalışmıyor.", result});
    case kServiceStopped:
      return R::fail(PcscUnavailable{"Akıllı kart servisi durdurulmuş.", result});
    case kSecurityViolation:
      return R::fail(PcscUnavailable{"Akıllı kart servisine erişim yetkisi reddedildi.", result});
    default:
      // Any other code fails, shown in hexadecimal in the reason and kept in code.
      return R::fail(PcscUnavailable{
          fmt::format("Akıllı kart servisine bağlanılamadı (PCSC kodu 0x{:X}).", result), result});
  }
}

}  // namespace sign_lib::pkcs11
