#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

// Looks at windows of an X display from the outside, as a window manager or a screenshot would.
namespace test_support {

struct X11WindowState {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int depth = 0;
  bool viewable = false;
};

class X11Probe {
 public:
  explicit X11Probe(const std::string& display_name);
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  // The top-level window with this title, waiting up to `timeout` for it.
  std::optional<unsigned long> find_window(const std::string& title,
                                           std::chrono::milliseconds timeout);
  X11WindowState state(unsigned long window);
  // Waits until the window is (or is not) viewable.
  bool wait_viewable(unsigned long window, bool viewable, std::chrono::milliseconds timeout);
  // The window's pixel as the server holds it: 0xAARRGGBB for a 32-bit window.
  std::uint32_t pixel(unsigned long window, int x, int y);
  // The "decorations" field of _MOTIF_WM_HINTS; nothing when the property is missing.
  std::optional<long> motif_decorations(unsigned long window);
  // Whether the window is resizable by a window manager (min size != max size).
  bool fixed_size(unsigned long window, int width, int height);
  // The window that has the keyboard focus.
  unsigned long focused_window();
  // Waits until the window has the keyboard focus.
  bool wait_focused(unsigned long window, std::chrono::milliseconds timeout);
  // A window manager's close request (WM_DELETE_WINDOW).
  void request_close(unsigned long window);
  // Gives a key of the core keyboard mapping its symbols by shift level ("minus", "plus").
  void set_key_symbols(int keycode, const std::vector<std::string>& symbols);

 private:
  ::_XDisplay* display_;
};

}  // namespace test_support
