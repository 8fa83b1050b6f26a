/*
 * Draws what surrounds the pages of the borderless window: a rounded background whose dark layer
 * fades in with theme_t, drag surfaces over the background and the top strip, the close and theme
 * icon buttons with tooltips, the logo, and the two navigation tabs. Each function reads and
 * writes UiState through the UiFrame; the buttons and tabs only set fields such as
 * close_requested, dark and page. apply_global_look changes ImGui's shared style, so it affects
 * every widget drawn after it.
 */
#include "app/ui/shell.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/ui/texts.hpp"
#include "app/ui/widgets/look.hpp"
#include "app/ui/widgets/widgets.hpp"

namespace app::ui {
namespace {

constexpr float kWindowRadius = 25.0F;
// Both are 40 x 40 squares; the theme button sits 20 points left of the close button.
const ImRect kCloseButton(959, 20, 999, 60);
const ImRect kThemeButton(899, 20, 939, 60);
constexpr float kTitleBarHeight = 32.0F;
const ImRect kLogo(20.0F, 20.0F, 192.12F, 75.25F);
// Used as a screen position for the first tab.
const ImVec2 kNavigation(395, 70);
constexpr float kTabGap = 40.0F;
constexpr float kTabSize = 20.0F;

void hover_text(window::GuiGlue& gui, std::string_view text) {
  FontScope font(gui, kMulishRegular, 14.0F);
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

}  // namespace

void apply_global_look() {
  ImGuiStyle& style = ImGui::GetStyle();
  style.FrameRounding = 10.0F;
  style.PopupRounding = 15.0F;
  // The selection fill: selected text and selected items.
  style.Colors[ImGuiCol_TextSelectedBg] = to_vec4(hex(0xB5B5B5));
  style.Colors[ImGuiCol_Header] = to_vec4(hex(0xB5B5B5));
  style.Colors[ImGuiCol_NavHighlight] = to_vec4(hex(0x000000));
}

void background(const UiFrame& frame, double theme_t) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 area = ImGui::GetContentRegionAvail();
  const ImRect rect(origin, ImVec2(origin.x + area.x, origin.y + area.y));
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  // The light picture is always the base. The dark one is laid over it at an alpha from theme_t,
  // so values between 0 and 1 blend the two.
  if (const window::Picture light = frame.gui.picture("bytes://./icons/background.png")) {
    draw_list->AddImageRounded(light.texture, rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1),
                               IM_COL32_WHITE, kWindowRadius);
  }
  if (theme_t > 0) {
    // A theme_t of 0.5 gives 127.5, truncated to 127; values above 1 clamp to 255.
    const auto alpha = static_cast<int>(std::clamp(theme_t * 255.0, 0.0, 255.0));
    if (const window::Picture dark = frame.gui.picture("bytes://./icons/background_dark.png")) {
      draw_list->AddImageRounded(dark.texture, rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1),
                                 IM_COL32(255, 255, 255, alpha), kWindowRadius);
    }
  }
  // Covers the same rectangle the pictures fill.
  drag_surface(frame.gui, "background", rect);
}

void title_buttons(const UiFrame& frame) {
  const bool dark = frame.ui.dark;
  const Interaction close = icon_button_at(frame.gui,
                                           dark ? "bytes://./icons/close_icon_dark_theme.svg"
                                                : "bytes://./icons/close_icon_white_theme.svg",
                                           kCloseButton, "close_app_btn");
  if (close.hovered) hover_text(frame.gui, texts::kClose);
  if (close.clicked) frame.ui.close_requested = true;

  const Interaction theme = icon_button_at(frame.gui,
                                           dark ? "bytes://./icons/theme_icon_dark_theme.svg"
                                                : "bytes://./icons/theme_icon_white_theme.svg",
                                           kThemeButton, "theme_toggle_btn");
  if (theme.hovered) hover_text(frame.gui, texts::kTheme);
  // The icons were chosen from the value read at the start, so the new theme's icons appear in the
  // next frame.
  if (theme.clicked) frame.ui.dark = !frame.ui.dark;
}

void title_bar(const UiFrame& frame) {
  const ImVec2 origin = ImGui::GetWindowPos();
  const float width = ImGui::GetWindowWidth();
  drag_surface(frame.gui, "title_bar",
               ImRect(origin, ImVec2(origin.x + width, origin.y + kTitleBarHeight)));
}

void logo(const UiFrame& frame) {
  const Interaction click =
      icon_button_at(frame.gui,
                     frame.ui.dark ? "bytes://./icons/zvr-etrellis_logo-white.png"
                                   : "bytes://./icons/zvr-etrellis_logo.png",
                     kLogo, "header_logo");
  if (!click.clicked) return;
  // Going to the landing page also drops the open PIN request and the toolkit's copies of any
  // typed PIN, and closes the result dialog.
  frame.ui.page = state::Page::landing;
  frame.ui.pin_requests.close();
  frame.gui.forget_typed_text();
  frame.ui.result_open = false;
}

void navigation(const UiFrame& frame) {
  ImGui::SetCursorScreenPos(kNavigation);
  // Scopes the tab IDs so they cannot clash with IDs elsewhere in the window.
  ImGui::PushID("top_navigation");
  const state::Rgba idle = frame.ui.dark ? hex(0xB4B4B4) : hex(0x8C8C8C);
  auto tab = [&](std::string_view label, state::Page page, const char* id) {
    // The current page's tab is plum; the others use a grey chosen by theme.
    const state::Rgba color = frame.ui.page == page ? frame.palette.plum : idle;
    if (clickable_text(frame.gui, {kMulishMedium, kTabSize, color}, label, id).clicked) {
      frame.ui.page = page;
    }
  };
  tab(texts::kCertificatesTab, state::Page::certificates, "certificates_tab");
  ImGui::SameLine(0, kTabGap);
  tab(texts::kPinChangeTab, state::Page::pin_change, "pin_change_tab");
  ImGui::PopID();
}

}  // namespace app::ui
