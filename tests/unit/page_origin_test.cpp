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
  const std::string long_host(300, 'a');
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
      {"cut at 256 bytes", "https://" + long_host, ("https://" + long_host).substr(0, 256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_origin_text(c.header), c.shown);
  }
}

TEST(PageOrigin, ACutNeverSplitsACharacter) {
  const std::string header = "https://" + std::string(247, 'x');  // 255 bytes
  EXPECT_EQ(page_origin_text(header + "ğ"), header);              // "ğ" would end at byte 257
  EXPECT_EQ(page_origin_text(header + "ığ"), header);
  EXPECT_EQ(page_origin_text(header + "a"), header + "a");
}

}  // namespace
