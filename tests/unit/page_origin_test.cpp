// The page's Origin header as the window shows it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sign_lib/server/page_origin.hpp"

namespace {

using sign_lib::server::page_origin_text;

TEST(PageOrigin, KeepsWhatThePageSentAsFarAsItIsSafeToShow) {
  struct Case {
    std::string name;
    std::optional<std::string> header;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"as sent", "https://imza.example.org:8443", "https://imza.example.org:8443"},
      {"opaque origin", "null", "null"},
      {"absent", std::nullopt, "bilinmeyen kaynak"},
      {"empty", "", "bilinmeyen kaynak"},
      {"only control characters", "\r\n\t", "bilinmeyen kaynak"},
      {"Turkish letters", "https://ımza-şğü.example", "https://ımza-şğü.example"},
      {"invalid UTF-8", "https://\xC3(.example", "https://\uFFFD(.example"},
      {"C0, DEL and C1 controls", "https://a\x1B[2Jb\x7F\xC2\x85.example", "https://a[2Jb.example"},
      {"direction overrides", "https://\u202Egro.elpmaxe\u202C", "https://gro.elpmaxe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_origin_text(c.header), c.shown);
  }
}

// A well-formed origin is shown whole, however long its host; a longer text loses its middle,
// never its end, which names the owning domain and the port.
TEST(PageOrigin, TheEndOfAnOriginIsNeverHidden) {
  // 253 characters: the longest host a valid origin can have.
  const std::string host = "www.turkiye.gov.tr." + std::string(253 - 19 - 6, 'a') + ".ab.io";
  const std::string longest = "https://" + host + ":65535";  // 267 bytes
  const std::string over = "https://www.turkiye.gov.tr." + std::string(400, 'a') + ".ab.io:65535";
  // "ğ" spans bytes 95 and 96, the middle "ş" bytes 297 and 298, where the two cuts fall.
  const std::string turkish = "https://" + std::string(87, 'x') + "ğ" + std::string(200, 'y') +
                              "ş" + std::string(179, 'y') + "ş";
  struct Case {
    std::string name;
    std::string header;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"the longest well-formed origin, whole", longest, longest},
      {"280 bytes, whole", std::string(272, 'h') + ":65535xx", std::string(272, 'h') + ":65535xx"},
      {"over-long: start, \u2026, end", over,
       over.substr(0, 96) + "\u2026" + over.substr(over.size() - 181)},
      {"cuts fall between characters", turkish,
       "https://" + std::string(87, 'x') + "\u2026" + std::string(179, 'y') + "ş"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = page_origin_text(c.header);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(shown.size(), sign_lib::server::kMaxOriginBytes);
  }
}

}  // namespace
