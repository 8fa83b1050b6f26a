/*
 * Finds and loads the PKCS#11 driver files for a scan. global_pkcs11_scan first requires the PC/SC
 * service to answer. It then lists the regular files with the platform's driver extension in the
 * lib folder beside the executable, and loads each of them through load_driver. Directory and
 * driver failures become texts in the result's errors while the scan goes on with the remaining
 * candidates, and each loaded driver adds a message. Only when at least one driver loaded are the
 * modules stored in ModuleCache, replacing its previous list, and returned as the result's data.
 */
#include "sign_lib/pkcs11/driver_scan.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/pkcs11/module_cache.hpp"
#include "sign_lib/pkcs11/pcsc_check.hpp"
#include "sign_lib/platform/platform.hpp"

namespace sign_lib::pkcs11 {
namespace {

constexpr const char* kTarget = "sign_lib::pkcs11";
// Accepted from C_Initialize alongside CKR_OK, so a driver answering with this value is still
// loaded.
constexpr CK_RV kAlreadyInitialized = 0x191;

namespace fs = std::filesystem;

// Shifts only 'A'..'Z'; every other byte, including each byte of a multi-byte UTF-8 character,
// passes unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters only: a locale-aware comparison could match non-ASCII names.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  // Lengths are compared in bytes, so "SO" matches "so" but texts of different byte lengths never
  // match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The text after the last dot; a name whose only dot is its first character has none.
bool has_driver_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // Examples: "libx.SO" yields "SO", which matches on Linux; ".so" has its only dot at index 0 and
  // is rejected; "libx" has no dot; ".." is excluded by name because its last dot is at index 1.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  auto extension = name.substr(dot + 1);
  // Extension bytes that are not valid UTF-8 are rejected before the comparison.
  return text::is_valid_utf8(extension) &&
         ascii_equal_ignoring_case(extension, platform::kDriverExtension);
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts, while directories, broken
  // links and other file types are skipped.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string display_name(const std::string& path) {
  auto name = fs::path(path).filename().native();
  // Falls back to the whole input when it has no file-name part, e.g. a path ending in a slash.
  return name.empty() ? path : text::utf8_lossy(name);
}

// A driver file: the path the loader opens, and its text (invalid UTF-8 replaced) for display.
struct Candidate {
  std::string file;
  std::string text;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Candidate driver paths of the folder, in the order the listing returns them; nothing when
// the folder cannot be listed.
std::optional<std::vector<Candidate>> list_candidates(const fs::path& folder,
                                                      std::vector<std::string>& errors) {
  std::vector<Candidate> candidates;
  // The DirCloser deleter closes the directory on every return path, including the break after a
  // read error.
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    // An unopenable folder is logged and reported here, and the nullopt tells the caller not to
    // add its "no files found" error as well.
    auto text = fmt::format(
        "lib/ klasörü okunamadı ({}): {}. Akıllı kart sürücülerinin uygulama dizinindeki lib/ "
        "klasörüne kurulduğundan emin olun.",
        text::utf8_lossy(folder.native()), platform::errno_text(errno));
    IW_LOG_ERROR(kTarget, "[PKCS11] {}", text);
    errors.push_back(std::move(text));
    return std::nullopt;
  }
  for (;;) {
    // readdir returns null both at the end and on error; only errno, cleared before each call,
    // tells them apart, and a read error keeps the candidates found so far.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        errors.push_back(
            fmt::format("lib/ içindeki bir girdi okunamadı: {}", platform::errno_text(errno)));
      }
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    auto path = (folder / std::string(name)).native();
    // The file type is checked on the full path, the extension on the bare entry name; both must
    // pass.
    if (!is_regular_file(path) || !has_driver_extension(name)) continue;
    auto path_text = text::utf8_lossy(path);
    IW_LOG_INFO(kTarget, "[PKCS11] Aday sürücü bulundu: {}", path_text);
    candidates.push_back({std::move(path), std::move(path_text)});
  }
  return candidates;
}

// Opens, resets, initialises and binds one driver; the error text when any step fails.
Result<LoadedModule> load_driver(const Candidate& candidate) {
  using R = Result<LoadedModule>;
  // The lossy text is used, so the name shown in messages is valid UTF-8 even when the file path
  // is not.
  const auto name = display_name(candidate.text);
  auto library = Library::open(candidate.file);
  if (!library) return R::fail(fmt::format("{} yüklenemedi: {}", name, library.error()));

  auto initialize = library.value()->symbol<CK_C_Initialize>("C_Initialize");
  if (!initialize) {
    return R::fail(fmt::format("{} C_Initialize sembolünü sağlamıyor (uyumsuz/bozuk sürücü): {}",
                               name, initialize.error()));
  }
  // Ends the state an earlier request left in the driver (sessions, logins).
  if (auto finalize = library.value()->symbol<CK_C_Finalize>("C_Finalize")) {
    // Its return value is ignored, and a driver without C_Finalize is still loaded.
    finalize.value()(nullptr);
  }
  CK_RV rv = initialize.value()(nullptr);
  if (rv != CKR_OK && rv != kAlreadyInitialized) {
    return R::fail(fmt::format("{} C_Initialize başarısız oldu (rv=0x{:X})", name, rv));
  }

  // The function list is bound from the same path only after initialisation succeeded; the module
  // then holds both this context and the library handle opened above.
  auto context = Context::bind(candidate.file);
  if (!context) return R::fail(fmt::format("{} yüklenemedi: {}", name, context.error().text()));
  return LoadedModule{candidate.text, std::move(context.value()), std::move(library.value())};
}

}  // namespace

DriverScanResult global_pkcs11_scan() {
  IW_LOG_INFO(kTarget, "[PKCS11] Global tarama başlatılıyor...");
  DriverScanResult result;

  // An unusable PC/SC service ends the scan before any driver is opened, with one error and no
  // data.
  if (auto pcsc = check_pcsc(); !pcsc) {
    const PcscUnavailable& unavailable = pcsc.error();
    IW_LOG_WARN(kTarget,
                "[PKCS11][PCSC] Servis kullanılamıyor, sağlayıcı YÜKLENMEYECEK: {} (kod: {})",
                unavailable.reason, debug_code(unavailable.code));
    result.errors.push_back(fmt::format(
        "{} Akıllı kart hizmetini (pcscd / Smart Card servisi) başlatıp tekrar deneyin.",
        unavailable.reason));
    return result;
  }

  std::vector<Candidate> candidates;
  auto directory = platform::exe_dir();
  // Without the executable directory there are no candidates, so the scan also ends with the "no
  // driver" error below.
  if (!directory.data) {
    for (const auto& error : directory.errors)
      IW_LOG_ERROR(kTarget, "[PKCS11] Kritik Hata: {}", error);
    result.errors = directory.errors;
  } else {
    const auto folder = *directory.data / "lib";
    const auto folder_text = text::utf8_lossy(folder.native());
    IW_LOG_INFO(kTarget, "[PKCS11] lib/ klasöründeki tüm .{} dosyaları taranıyor: {}",
                platform::kDriverExtension, folder_text);
    auto listed = list_candidates(folder, result.errors);
    if (listed) candidates = std::move(*listed);
    // A readable but empty folder gets its own error; an unreadable one was already reported by
    // list_candidates.
    if (listed && candidates.empty()) {
      result.errors.push_back(
          fmt::format("lib/ klasöründe .{} uzantılı hiçbir dosya bulunamadı (aranan yol: {}).",
                      platform::kDriverExtension, folder_text));
    }
  }

  std::vector<LoadedModule> modules;
  // Candidates load in listing order; a failing driver adds its error and is skipped while the
  // others still load.
  for (const auto& candidate : candidates) {
    auto loaded = load_driver(candidate);
    if (!loaded) {
      result.errors.push_back(loaded.error());
      continue;
    }
    result.messages.push_back(fmt::format("{} başarıyla yüklendi", display_name(candidate.text)));
    modules.push_back(std::move(loaded.value()));
  }

  // With no module loaded, the cache is left untouched, so the modules of the last successful scan
  // stay held.
  if (modules.empty()) {
    result.errors.push_back(fmt::format(
        "Hiçbir PKCS#11 sürücüsü yüklenemedi. lib/ klasöründeki .{} dosyaları "
        "yüklenemedi/başlatılamadı. Akıllı kart sürücülerinin uygulama dizinindeki lib/ "
        "klasörüne kurulduğundan emin olun.",
        platform::kDriverExtension));
    return result;
  }
  // The cache receives a copy sharing each context and library with the modules returned in data.
  ModuleCache::instance().replace(modules);
  result.data = std::move(modules);
  return result;
}

}  // namespace sign_lib::pkcs11
