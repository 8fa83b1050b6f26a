#pragma once

#include <string_view>

// Names and version that the program shows and that its files and sockets carry.
namespace app::base {

inline constexpr std::string_view kVersion = INKWARDEN_VERSION;
// Names the log folder under the user's library.
inline constexpr std::string_view kDisplayName = "Zvr eTrellis Zuvo Vozod";
// Names the fallback log folder and the single-instance socket.
inline constexpr std::string_view kApplicationId = "zvr-etrellis-imza-araci";
// Shown beside the version in crash blocks.
inline constexpr std::string_view kCrashBlockId = "Zvr-eTrellis-Rure-Zudad";
// Target of the start-up events.
inline constexpr std::string_view kLogTarget = "Inkwarden";

}  // namespace app::base
