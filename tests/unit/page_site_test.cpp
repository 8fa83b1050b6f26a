// Pages' sites as browsers tell them apart, after the system's Public Suffix List.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sign_lib/server/page_site.hpp"

namespace {

// Each origin maps to its lowercased scheme plus its registrable domain, dropping port, path,
// subdomains and a trailing dot.
TEST(PageSites, OneSiteIsTheSchemeAndTheRegistrableDomain) {
  struct Case {
    std::string name;
    std::optional<std::string> origin;
    std::string site;
  };
  // Addresses, localhost and bare public suffixes keep their whole host; "null" stays as it is,
  // and a missing or empty Origin gives the fixed unknown-source text.
  const std::vector<Case> cases = {
      {"subdomain", "https://a.evil.example", "https://evil.example"},
      {"another subdomain with a port", "https://b.evil.example:8443", "https://evil.example"},
      {"the domain itself", "https://evil.example", "https://evil.example"},
      {"another scheme", "http://a.evil.example", "http://evil.example"},
      {"capitals", "HTTPS://A.Evil.EXAMPLE", "https://evil.example"},
      {"a final dot", "https://a.evil.example.", "https://evil.example"},
      {"under a public suffix of two labels", "https://imza.ornek.com.tr", "https://ornek.com.tr"},
      {"under a private suffix", "https://y.x.github.io", "https://x.github.io"},
      {"a bare public suffix", "https://com.tr", "https://com.tr"},
      {"localhost", "http://localhost:8080", "http://localhost"},
      {"IPv4 address", "http://10.0.0.2:3000", "http://10.0.0.2"},
      {"IPv6 address", "http://[::1]:8080", "http://[::1]"},
      {"a path, which an Origin does not have", "https://a.evil.example/x:1",
       "https://evil.example"},
      {"opaque origin", "null", "null"},
      {"no Origin", std::nullopt, "bilinmeyen kaynak"},
      {"an empty Origin", "", "bilinmeyen kaynak"},
  };
  // One PageSites instance serves every case.
  const sign_lib::server::PageSites sites;
  for (const auto& c : cases) {
    // The case name goes into the failure message because the loop has no SCOPED_TRACE.
    EXPECT_EQ(sites.site_of(c.origin), c.site) << c.name;
  }
}

}  // namespace
