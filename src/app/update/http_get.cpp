#include "app/update/http_get.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "sign_lib/common/text.hpp"

namespace app::update {
namespace {

using Result = sign_lib::Result<std::string, HttpError>;

constexpr long kMaxRedirects = 10;
// libcurl has no "never" for the connect phase (0 means its default of 300 s); its largest
// value, about 24 days, stands for no limit.
constexpr long kConnectTimeoutMs = std::numeric_limits<int>::max();

// libcurl's process-wide state; reference-counted and thread-safe in the libcurl we build on.
class CurlGlobal {
 public:
  CurlGlobal() : code_(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
  ~CurlGlobal() {
    if (code_ == CURLE_OK) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  CURLcode code() const { return code_; }

 private:
  CURLcode code_;
};

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

std::string url_part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

struct Address {
  std::string url;
  std::string scheme;  // lower case
};

// `location` resolved against `base` when it is relative.
std::optional<Address> resolve(const char* base, const std::string& location) {
  UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  if (base != nullptr && curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  return Address{url_part(url.get(), CURLUPART_URL, 0), url_part(url.get(), CURLUPART_SCHEME, 0)};
}

// Tells the final response's head from the heads of informational responses and of redirects
// that libcurl follows; stops redirects away from HTTPS and bodies over the cap.
struct Transfer {
  std::string body;
  std::size_t max_body = kMaxBodyBytes;
  bool body_too_large = false;
  curl_off_t announced = -1;  // the final response's Content-Length, when it gave one
  CURL* easy = nullptr;
  std::string refused_redirect;
  const HeadCallback* on_head = nullptr;
  long head_status = 0;
  bool head_has_location = false;
  bool final_head_seen = false;
};

bool followed_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect is followed to any host, but only over HTTPS.
bool redirect_allowed(Transfer& transfer, std::string_view header_line) {
  std::string location(header_line.substr(header_line.find(':') + 1));
  while (!location.empty() && std::isspace(static_cast<unsigned char>(location.front()))) {
    location.erase(location.begin());
  }
  while (!location.empty() && std::isspace(static_cast<unsigned char>(location.back()))) {
    location.pop_back();
  }
  const char* current = nullptr;
  curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current);
  auto target = resolve(current, location);
  if (target && target->scheme == "https") return true;
  transfer.refused_redirect = target && !target->url.empty() ? target->url : location;
  return false;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// "HTTP/1.1 404 Not Found" and "HTTP/2 404" give 404.
long status_of(std::string_view status_line) {
  std::size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  long status = 0;
  for (std::size_t i = space + 1; i < status_line.size() && i < space + 4; ++i) {
    char c = status_line[i];
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// Callbacks run inside libcurl: nothing may throw through it, and returning a count other than
// the one given aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) try {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer.head_status = status_of(line);
    transfer.head_has_location = false;
  } else if (line == "\r\n" || line == "\n") {
    const long kind = transfer.head_status / 100;
    const bool followed = kind == 3 && transfer.head_has_location;
    if (kind != 1 && !followed && !transfer.final_head_seen) {
      transfer.final_head_seen = true;
      (*transfer.on_head)(transfer.head_status);
      // A longer announced body is not read at all.
      curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &transfer.announced);
      if (transfer.announced > static_cast<curl_off_t>(transfer.max_body)) {
        transfer.body_too_large = true;
        return 0;
      }
    }
  } else if (starts_with_ignoring_case(line, "location:")) {
    transfer.head_has_location = true;
    if (followed_status(transfer.head_status) && !redirect_allowed(transfer, line)) return 0;
  }
  return size * count;
} catch (...) {
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) try {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (bytes > transfer.max_body - transfer.body.size()) {
    transfer.body_too_large = true;
    return 0;
  }
  transfer.body.append(data, bytes);
  return bytes;
} catch (...) {
  return 0;
}

// What is told of a body over the cap, in place of the body.
std::string too_large_summary(const Transfer& transfer) {
  if (transfer.announced > static_cast<curl_off_t>(transfer.max_body)) {
    return fmt::format("the server announced {} bytes; a manifest may have {} at most",
                       transfer.announced, transfer.max_body);
  }
  return fmt::format("more than {} bytes came; a manifest may have {} at most", transfer.max_body,
                     transfer.max_body);
}

std::string one_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The start of a long address, for a log line.
std::string shortened(std::string_view text) {
  constexpr std::size_t kShown = 200;
  if (text.size() <= kShown) return one_line(text);
  return one_line(sign_lib::text::utf8_prefix(text, kShown)) +
         std::string(sign_lib::text::kEllipsis);
}

// "Couldn't connect to server: Failed to connect to ... (https://...)".
std::string request_error_text(CURL* easy, CURLcode code, const char* detail,
                               const std::string& url) {
  std::string text = curl_easy_strerror(code);
  std::string details = one_line(detail);
  if (!details.empty() && details != text) text += ": " + details;
  const char* effective_url = nullptr;
  if (easy != nullptr &&
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective_url) == CURLE_OK &&
      effective_url != nullptr) {
    return fmt::format("{} ({})", text, effective_url);
  }
  return fmt::format("{} ({})", text, url);
}

Result fail(bool after_head, std::string text) {
  return Result::fail(HttpError{.after_head = after_head, .text = std::move(text)});
}

CURLcode configure(CURL* easy, const HttpRequest& request, Transfer& transfer, char* error_buffer) {
  CURLcode code = curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  // Name resolution and transfers run on this thread without signals.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // The header callback refuses other schemes first, to name the refused address.
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // A proxy's answer to CONNECT is not the server's response.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!request.ca_file.empty()) {
    set(CURLOPT_CAINFO, request.ca_file.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  return code;
}

}  // namespace

sign_lib::Result<std::string, HttpError> http_get(const HttpRequest& request,
                                                  const HeadCallback& on_head) {
  CurlGlobal global;
  if (global.code() != CURLE_OK) {
    return fail(false, request_error_text(nullptr, global.code(), "", request.url));
  }
  EasyHandle easy(curl_easy_init());
  if (!easy) return fail(false, request_error_text(nullptr, CURLE_FAILED_INIT, "", request.url));

  Transfer transfer;
  transfer.on_head = &on_head;
  transfer.easy = easy.get();
  transfer.max_body = request.max_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  if (CURLcode code = configure(easy.get(), request, transfer, error_buffer); code != CURLE_OK) {
    return fail(false, request_error_text(nullptr, code, error_buffer, request.url));
  }

  CURLcode code = curl_easy_perform(easy.get());
  if (transfer.body_too_large) return fail(true, too_large_summary(transfer));
  if (!transfer.refused_redirect.empty()) {
    const char* current = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &current);
    return fail(false, fmt::format("Redirect refused: {} is not HTTPS ({})",
                                   shortened(transfer.refused_redirect),
                                   current != nullptr ? current : request.url));
  }
  if (code != CURLE_OK) {
    if (transfer.final_head_seen) return fail(true, curl_easy_strerror(code));
    return fail(false, request_error_text(easy.get(), code, error_buffer, request.url));
  }
  if (!transfer.final_head_seen) {
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    on_head(status);
  }
  return std::move(transfer.body);
}

}  // namespace app::update
