#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/window/display.hpp"
#include "app/window/gl_functions.hpp"
#include "app/window/window.hpp"
#include "sign_lib/common/result.hpp"

// The fixed-size borderless transparent window with its OpenGL context.
namespace app::window {

inline constexpr const char* kWindowTitle = "ZVR eTrellis Rora Direr";
inline constexpr int kWindowWidth = 1024;
inline constexpr int kWindowHeight = 768;

// RGBA pixels, 8 bits per channel, rows top to bottom.
struct IconPixels {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct GlSetup {
  std::unique_ptr<Window> window;
  std::shared_ptr<const GlFunctions> gl;
};

// Creates the hidden window, its context made current and the function table, and probes the
// painter with `probe_painter` (its error text when it cannot paint). The error is the failure
// detail of the step that failed.
using PainterProbe = sign_lib::Result<sign_lib::Unit> (*)(const GlFunctions& gl);
sign_lib::Result<GlSetup> set_up_opengl(Display& display, const IconPixels* icon,
                                        PainterProbe probe_painter);

}  // namespace app::window
