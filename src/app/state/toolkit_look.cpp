/*
 * Supplies the toolkit look's colours for each theme and derives the weak text colour from the
 * label foreground.
 */
#include "app/state/toolkit_look.hpp"

namespace app::state {
namespace {

constexpr float kWeakTextAlpha = 0.6F;

// Adding 0.5 before truncating rounds to nearest. Example: 0x50 = 80 gives 48.5, stored as 48;
// alpha 255 gives 153.
std::uint8_t faded(std::uint8_t channel) {
  return static_cast<std::uint8_t>(channel * kWeakTextAlpha + 0.5F);
}

}  // namespace

Rgba ToolkitLook::weak_text() const {
  const Rgba& c = label_foreground;
  // All four channels are scaled, alpha included, so the premultiplied colour stays premultiplied.
  return {faded(c.r), faded(c.g), faded(c.b), faded(c.a)};
}

ToolkitLook toolkit_look(bool dark) {
  if (dark) {
    return {.label_foreground = opaque(0x8C8C8C),
            .separator = opaque(0x3C3C3C),
            .hovered_fill = opaque(0x464646),
            .active_fill = opaque(0x373737),
            .selection_fill = opaque(0x005C80)};
  }
  return {.label_foreground = opaque(0x505050),
          .separator = opaque(0xBEBEBE),
          .hovered_fill = opaque(0xDCDCDC),
          .active_fill = opaque(0xA5A5A5),
          .selection_fill = opaque(0x90D1FF)};
}

}  // namespace app::state
