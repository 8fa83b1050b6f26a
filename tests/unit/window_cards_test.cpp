// The certificate cards without a display: holders in any script drawn with real glyphs.
#include <gtest/gtest.h>

#include <string>

#include "sign_lib/common/text.hpp"
#include "support/ui_driver.hpp"

namespace {

using sign_lib::protocol::CertificateInfo;
using ui_driver::UiDriver;

constexpr const char* kPanel = "##panel";
const ImVec2 kCertificatesTab(430, 82);

CertificateInfo certificate(std::string slot_id, std::string subject) {
  return CertificateInfo{.slot_id = std::move(slot_id),
                         .label = "Imza Sertifikasi",
                         .subject = std::move(subject),
                         .issuer = "C=TR, O=Kök, CN=Test CA",
                         .not_after = "Dec 15 16:08:35 2028 +00:00"};
}

// The certificates page with these cards.
void show_cards(UiDriver& d, std::vector<CertificateInfo> certificates) {
  d.ui().certificates = std::move(certificates);
  d.click(kCertificatesTab);
  d.frames(2);
}

TEST(CertificateCards, HoldersInOtherScriptsDrawWithRealGlyphs) {
  UiDriver d;
  const std::string holder = "Αικατερίνη Олександра";
  show_cards(d, {certificate("1", "C=GR, serialNumber=12345678901, CN=" + holder)});
  ASSERT_NE(d.shown_window(kPanel), nullptr);
  const auto code_points = sign_lib::text::decode_utf8(holder).value();
  // The card name (15), the holder (14) and the token line (10): no character falls back.
  for (const float size : {15.0F, 14.0F, 10.0F}) {
    ImFont* font = d.gui().fonts().font("Mulish-Regular", size);
    EXPECT_FALSE(d.draws_glyph(kPanel, font->FallbackGlyph)) << size;
  }
  for (const float size : {15.0F, 14.0F}) {
    ImFont* font = d.gui().fonts().font("Mulish-Regular", size);
    for (char32_t c : code_points) {
      const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
      ASSERT_NE(glyph, nullptr) << size << " lacks U+" << std::hex << static_cast<unsigned>(c);
      if (c == ' ') continue;
      EXPECT_TRUE(d.draws_glyph(kPanel, glyph)) << std::hex << static_cast<unsigned>(c);
    }
  }
}

}  // namespace
