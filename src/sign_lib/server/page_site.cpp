#include "sign_lib/server/page_site.hpp"

#include <libpsl.h>

#include <algorithm>
#include <cctype>

#include "sign_lib/server/page_origin.hpp"

namespace sign_lib::server {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// A host that browsers read as an IPv4 address: its last label is a number (decimal, or hex
// after "0x"). IPv6 addresses come in brackets.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  std::string_view last = host.substr(host.rfind('.') + 1);
  if (last.starts_with("0x")) {
    last.remove_prefix(2);
    return std::all_of(last.begin(), last.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
  return !last.empty() &&
         std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void PageSites::ListFree::operator()(psl_ctx_st* list) const { psl_free(list); }

PageSites::PageSites() : loaded_(psl_latest(nullptr)) {
  list_ = loaded_ ? loaded_.get() : psl_builtin();
}

PageSites::~PageSites() = default;

std::string PageSites::site_of(std::optional<std::string_view> origin) const {
  if (!origin || origin->empty()) return std::string(kUnknownOrigin);
  const auto scheme_end = origin->find("://");
  if (scheme_end == std::string_view::npos) return std::string(*origin);
  const std::string scheme = ascii_lower(origin->substr(0, scheme_end));
  std::string_view authority = origin->substr(scheme_end + 3);
  authority = authority.substr(0, authority.find('/'));
  // The host ends at the port, or after an IPv6 address's bracket.
  std::size_t host_end = authority.starts_with('[') ? authority.find(']') : authority.find(':');
  if (host_end != std::string_view::npos && authority.starts_with('[')) ++host_end;
  std::string host = ascii_lower(authority.substr(0, host_end));
  // "a.example." names the same host as "a.example".
  while (host.ends_with('.')) host.pop_back();
  if (host.empty()) return std::string(*origin);
  const char* domain = nullptr;
  if (list_ && !is_ip_address(host)) domain = psl_registrable_domain(list_, host.c_str());
  return scheme + "://" + (domain ? std::string(domain) : host);
}

}  // namespace sign_lib::server
