#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

#include "app/state/theme_palette.hpp"

// Colours and font families of the window as the GUI toolkit takes them.
namespace app::ui {

inline constexpr std::string_view kMulishRegular = "Mulish-Regular";
inline constexpr std::string_view kMulishMedium = "Mulish-Medium";
inline constexpr std::string_view kMulishBold = "Mulish-Bold";
// The embedded fallback font as a family of its own: the PIN fields' labels.
inline constexpr std::string_view kDejaVuSans = "DejaVuSans";

// The toolkit takes straight alpha; the palette holds premultiplied colours.
inline ImVec4 to_vec4(state::Rgba color) {
  const float alpha = color.a / 255.0F;
  auto channel = [alpha](std::uint8_t value) {
    const float straight = alpha > 0 ? value / 255.0F / alpha : 0.0F;
    return straight < 1.0F ? straight : 1.0F;
  };
  return ImVec4(channel(color.r), channel(color.g), channel(color.b), alpha);
}

inline ImU32 to_u32(state::Rgba color) { return ImGui::ColorConvertFloat4ToU32(to_vec4(color)); }

// An opaque colour written #RRGGBB.
constexpr state::Rgba hex(std::uint32_t rgb) { return state::opaque(rgb); }

// The USB token's picture in the theme.
constexpr std::string_view token_picture(bool dark) {
  return dark ? "bytes://./icons/usb_icon_dark_theme_zvr.svg"
              : "bytes://./icons/usb_icon_white_theme_zvr.svg";
}

// The toolkit's built-in light or dark look, with the colours the window takes from it (label
// text, weak and hint text, separators, selected and hovered items) as the look table has them.
void apply_toolkit_look(bool dark);

}  // namespace app::ui
