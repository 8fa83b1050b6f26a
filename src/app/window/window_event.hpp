#pragma once

#include <cstdint>
#include <variant>

// What the windowing layer reports about the window.
namespace app::window {

struct CloseRequested {};
struct RedrawRequested {};
// The drawable's new size in physical pixels.
struct Resized {
  int width = 0;
  int height = 0;
};
// The window's contents were lost (exposed) and must be painted again.
struct Exposed {};
struct CursorMoved {
  double x = 0;  // points from the window's top-left corner
  double y = 0;
};
struct CursorLeft {};
struct MouseButton {
  int button = 0;  // 0 primary, 1 secondary, 2 middle
  bool pressed = false;
};
struct Scrolled {
  double dx = 0;
  double dy = 0;
};
struct Key {
  int key = 0;  // GLFW key code
  bool pressed = false;
  int modifiers = 0;  // GLFW modifier bits
};
// A character typed, with the modifiers held (Control with "+" types "+").
struct TextInput {
  char32_t codepoint = 0;
  int modifiers = 0;  // GLFW modifier bits
};
struct Focused {
  bool focused = false;
};
struct ScaleChanged {
  float scale = 1;
};

using WindowEvent =
    std::variant<CloseRequested, RedrawRequested, Resized, Exposed, CursorMoved, CursorLeft,
                 MouseButton, Scrolled, Key, TextInput, Focused, ScaleChanged>;

}  // namespace app::window
