#pragma once

#include <cstdint>

namespace app::state {

// The page on screen.
enum class Page : std::uint8_t { landing = 0, certificates = 1, pin_change = 2 };

}  // namespace app::state
