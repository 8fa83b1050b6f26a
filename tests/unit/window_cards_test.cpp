// The certificate cards without a display: holders in any script drawn with real glyphs, texts
// cut to their places, and the row of cards that scrolls sideways under a panel that never does.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>

#include "app/ui/widgets/text.hpp"
#include "sign_lib/common/text.hpp"
#include "support/ui_driver.hpp"

namespace {

using sign_lib::protocol::CertificateInfo;
using ui_driver::UiDriver;

constexpr const char* kPanel = "##panel";
constexpr const char* kRow = "certificate_row";
const ImVec2 kCertificatesTab(430, 82);
const ImU32 kPlum = IM_COL32(0x87, 0x00, 0x52, 0xFF);
const ImU32 kSurface = IM_COL32(0xFC, 0xFC, 0xFC, 0xFF);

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

// The lowest point of the cards' fill: where the cards end.
float cards_bottom(UiDriver& d) {
  float bottom = 0;
  for (const ImDrawVert& vertex : d.shown_window(kRow)->DrawList->VtxBuffer) {
    if (vertex.col == kSurface) bottom = std::max(bottom, vertex.pos.y);
  }
  return bottom;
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

TEST(CertificateCards, OutsideTextsKeepTheCardsHeight) {
  UiDriver d;
  show_cards(d, {certificate("1", "C=TR, serialNumber=12345678901, CN=Ayşe Yılmaz")});
  const float normal = cards_bottom(d);
  ASSERT_GT(normal, 186.0F);

  std::string marks = "Ayşe";
  for (int i = 0; i < 3000; ++i) marks += "\xCC\x81";  // U+0301, a combining mark
  std::string words;
  for (int i = 0; i < 200; ++i) words += "Yılmaz ";
  const CertificateInfo cases[] = {
      certificate("1", "C=TR, serialNumber=1\r\n2\t3\x1B[2J, CN=" + marks),
      {.slot_id = "1",
       .label = words,
       .subject = "C=TR, serialNumber=" + words + ", CN=" + words,
       .issuer = "CN=" + std::string(5000, 'x'),
       .not_after = words},
  };
  for (const CertificateInfo& hostile : cases) {
    show_cards(d, {hostile});
    EXPECT_EQ(cards_bottom(d), normal) << hostile.subject.substr(0, 40);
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

  // Between the cards the row's background still moves the window.
  EXPECT_GT(d.drag(ImVec2(360, 400), ImVec2(400, 440)), 0);

  // No page scrolls the panel.
  d.click(ImVec2(560, 82));  // "Pin Değiştirme"
  wheel(ImVec2(500, 400), -1, 3);
  EXPECT_TRUE(still(panel));
}

// A text cut to its place: at most its lines, whole characters, "…" at the end.
TEST(TextPlaces, LongTextsAreCutOnACharacterBoundary) {
  UiDriver d;
  const app::ui::TextStyle style{"Mulish-Regular", 14.0F, {}};
  constexpr float kWidth = 218.0F;
  std::string marks = "a";
  for (int i = 0; i < 3000; ++i) marks += "\xCC\x81";
  std::string words;
  for (int i = 0; i < 60; ++i) words += "Şahin ";
  struct Case {
    std::string text;
    int lines;
    bool cut;
  };
  const Case cases[] = {
      {"Ayşe Yılmaz", 1, false},
      {"TR 12345678901\nAyşe Yılmaz", 2, false},
      {"TR 12345678901\nAyşe Yılmaz", 1, true},
      {words, 2, true},
      {std::string(400, 'x'), 3, true},  // one word longer than a line
      {marks, 2, true},                  // marks that take no width count too
      {[] {
         std::string letters;
         for (int i = 0; i < 300; ++i) letters += "ş";
         return letters;
       }(),
       2, true},
  };
  for (const Case& c : cases) {
    std::string fitted;
    int lines = 0;
    d.gui().run(*d.fixture->window, 1.0, [&] {
      ImGui::Begin("place");
      fitted = app::ui::fit_text(d.gui(), style, c.text, kWidth, c.lines);
      const float height = app::ui::text_size(d.gui(), style, fitted, kWidth).y;
      lines = static_cast<int>(std::lround(height / ImGui::GetTextLineHeight()));
      ImGui::End();
    });
    SCOPED_TRACE(c.text.substr(0, 30));
    EXPECT_LE(lines, c.lines);
    EXPECT_TRUE(sign_lib::text::is_valid_utf8(fitted));
    if (!c.cut) {
      EXPECT_EQ(fitted, c.text);
      continue;
    }
    ASSERT_TRUE(fitted.ends_with("…"));
    const std::string kept = fitted.substr(0, fitted.size() - std::string("…").size());
    EXPECT_TRUE(c.text.starts_with(kept));
    EXPECT_LT(kept.size(), c.text.size());
    // No partial character before the ellipsis.
    if (!kept.empty()) {
      EXPECT_NE(static_cast<unsigned char>(kept.back()) & 0xC0, 0xC0);
    }
  }
}

}  // namespace
