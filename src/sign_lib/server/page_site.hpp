#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct psl_ctx_st;  // a Public Suffix List of libpsl

namespace sign_lib::server {

// Pages by site, as browsers tell sites apart: the scheme of the page's Origin and the
// registrable domain of its host, after the Public Suffix List, so "https://a.evil.example" and
// "https://b.evil.example" are one site. An IP address, or a host without a registrable domain
// (localhost, a bare public suffix), is a site of its own; an Origin that is not a scheme and a
// host ("null") is its own text; pages without an Origin are one site, "bilinmeyen kaynak".
// Read-only once made: any thread may ask.
class PageSites {
 public:
  // With the newest list the system has: its own, or the one built into libpsl.
  PageSites();
  ~PageSites();
  PageSites(const PageSites&) = delete;
  PageSites& operator=(const PageSites&) = delete;

  // The site of a page whose handshake carried `origin` (its Origin header, as sent).
  std::string site_of(std::optional<std::string_view> origin) const;

 private:
  struct ListFree {
    void operator()(psl_ctx_st* list) const;
  };
  std::unique_ptr<psl_ctx_st, ListFree> loaded_;
  const psl_ctx_st* list_ = nullptr;  // `loaded_`, else the built-in list, else none
};

}  // namespace sign_lib::server
