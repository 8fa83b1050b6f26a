// The colours the window takes from the toolkit's look table, in both looks, as drawn without a
// display: the version line (weak text), the hint of a PIN field, separators and the selected
// token of the PIN-change chooser.
#include <gtest/gtest.h>

#include <functional>

#include "support/ui_driver.hpp"

namespace {

using sign_lib::protocol::CertificateInfo;
using ui_driver::UiDriver;

constexpr const char* kPanel = "##panel";
constexpr const char* kRow = "certificate_row";
constexpr const char* kConfirm = "pin_confirm_pixel_perfect";

void landing(UiDriver&) {}
void pin_change_page(UiDriver& d) { d.click(ImVec2(560, 82)); }
void certificates_page(UiDriver& d) {
  d.ui().certificates = {CertificateInfo{.slot_id = "1", .subject = "CN=Ayşe Yılmaz"}};
  d.click(ImVec2(430, 82));
}
void chooser_open(UiDriver& d) {
  d.ui().pin_tokens = {{.slot_id = "1", .owner_cn = "Birinci"},
                       {.slot_id = "2", .owner_cn = "İkinci"}};
  d.ui().pin_slot = "1";
  d.ui().pin_confirm_open = true;
  d.ui().combo_open = true;
}

TEST(WindowLook, ColoursOfTheLookTable) {
  struct Case {
    const char* what;
    bool dark;
    std::function<void(UiDriver&)> show;
    const char* window;
    ImU32 color;
  };
  // Weak text is the label foreground (#505050 light, #8C8C8C dark) at 0.6 of its alpha.
  const Case cases[] = {
      {"version line", false, landing, kPanel, IM_COL32(0x50, 0x50, 0x50, 153)},
      {"version line", true, landing, kPanel, IM_COL32(0x8C, 0x8C, 0x8C, 153)},
      {"PIN hint", false, pin_change_page, kPanel, IM_COL32(0x50, 0x50, 0x50, 153)},
      {"PIN hint", true, pin_change_page, kPanel, IM_COL32(0x8C, 0x8C, 0x8C, 153)},
      {"separator", false, certificates_page, kRow, IM_COL32(0xBE, 0xBE, 0xBE, 0xFF)},
      {"separator", true, certificates_page, kRow, IM_COL32(0x3C, 0x3C, 0x3C, 0xFF)},
      {"selected token", false, chooser_open, kConfirm, IM_COL32(0xB5, 0xB5, 0xB5, 0xFF)},
      {"selected token", true, chooser_open, kConfirm, IM_COL32(0xB5, 0xB5, 0xB5, 0xFF)},
  };
  for (const Case& c : cases) {
    UiDriver d;
    d.ui().dark = c.dark;
    c.show(d);
    d.frames(3);
    EXPECT_GT(d.vertices_coloured(c.window, c.color), 0)
        << c.what << (c.dark ? " (dark)" : " (light)");
  }
}

}  // namespace
