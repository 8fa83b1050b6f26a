// The certificate cards without a display: holders in any script drawn with real glyphs, and the
// row of cards that scrolls sideways under a panel that never does.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>

#include "sign_lib/common/text.hpp"
#include "support/ui_driver.hpp"

namespace {

using sign_lib::protocol::CertificateInfo;
using ui_driver::UiDriver;

constexpr const char* kPanel = "##panel";
constexpr const char* kRow = "certificate_row";
const ImVec2 kCertificatesTab(430, 82);
const ImU32 kPlum = IM_COL32(0x87, 0x00, 0x52, 0xFF);

bool still(const ImGuiWindow* window) { return window->Scroll.x == 0 && window->Scroll.y == 0; }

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
  ASSERT_NE(d.shown_window(kRow), nullptr);
  const auto code_points = sign_lib::text::decode_utf8(holder).value();
  // The card name (15), the holder (14) and the token line (10): no character falls back.
  for (const float size : {15.0F, 14.0F, 10.0F}) {
    ImFont* font = d.gui().fonts().font("Mulish-Regular", size);
    EXPECT_FALSE(d.draws_glyph(kRow, font->FallbackGlyph)) << size;
  }
  for (const float size : {15.0F, 14.0F}) {
    ImFont* font = d.gui().fonts().font("Mulish-Regular", size);
    for (char32_t c : code_points) {
      const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
      ASSERT_NE(glyph, nullptr) << size << " lacks U+" << std::hex << static_cast<unsigned>(c);
      if (c == ' ') continue;
      EXPECT_TRUE(d.draws_glyph(kRow, glyph)) << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(CertificateCards, FiveCardsScrollSidewaysWhileThePanelStays) {
  UiDriver d;
  std::vector<CertificateInfo> five;
  for (int i = 1; i <= 5; ++i)
    five.push_back(certificate(std::to_string(i), "CN=Kart " + std::to_string(i)));
  show_cards(d, five);
  ImGuiWindow* panel = d.shown_window(kPanel);
  ImGuiWindow* row = d.shown_window(kRow);
  ASSERT_TRUE(panel && row);
  auto wheel = [&](ImVec2 at, double dy, int notches) {
    d.move_to(at);
    for (int i = 0; i < notches; ++i) {
      d.event(app::window::Scrolled{0, dy});
      d.frames(2);
    }
  };
  auto outlined = [&](ImVec2 at) {
    d.move_to(at);
    d.frame();
    return d.vertices_coloured(kRow, kPlum) > 0;
  };

  // The first three cards stay where they were; the fifth lies past the window's edge.
  EXPECT_TRUE(outlined(ImVec2(100, 400)));
  EXPECT_TRUE(outlined(ImVec2(700, 400)));
  EXPECT_EQ(row->Scroll.x, 0.0F);

  // The wheel over the background above the row moves nothing, with Shift neither.
  wheel(ImVec2(500, 150), -1, 3);
  d.event(app::window::Key{GLFW_KEY_LEFT_SHIFT, true, 0});
  wheel(ImVec2(500, 150), -1, 3);
  d.event(app::window::Key{GLFW_KEY_LEFT_SHIFT, false, 0});
  EXPECT_TRUE(still(panel));
  EXPECT_EQ(row->Scroll.x, 0.0F);

  // The wheel over the row scrolls it sideways to its end, where the fifth card is whole and
  // reacts to the pointer.
  wheel(ImVec2(500, 400), -1, 12);
  EXPECT_GT(row->ScrollMax.x, 0.0F);
  EXPECT_EQ(row->Scroll.x, row->ScrollMax.x);
  EXPECT_EQ(row->Scroll.y, 0.0F);
  EXPECT_TRUE(row->ScrollbarX);
  EXPECT_TRUE(outlined(ImVec2(900, 400)));
  EXPECT_TRUE(still(panel));
  // And back.
  wheel(ImVec2(500, 400), 1, 12);
  EXPECT_EQ(row->Scroll.x, 0.0F);

  // No page scrolls the panel.
  d.click(ImVec2(560, 82));  // "Pin Değiştirme"
  wheel(ImVec2(500, 400), -1, 3);
  EXPECT_TRUE(still(panel));
}

}  // namespace
