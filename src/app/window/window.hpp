#pragma once

#include <optional>
#include <string>

// The one window as the handler, the frame and the resume step use it.
namespace app::window {

struct PixelSize {
  int width = 0;
  int height = 0;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

enum class PointerShape { arrow, hand, text, resize_all };

class Window {
 public:
  virtual ~Window() = default;

  // Queued by the windowing layer; delivered once at the end of the loop's current pass.
  virtual void request_redraw() = 0;

  virtual void set_visible(bool visible) = 0;
  virtual bool is_shown() const = 0;
  // Takes the window out of the minimised state.
  virtual void restore() = 0;
  virtual void focus() = 0;

  // The drawable follows the window; the painter draws into this many pixels.
  virtual void resize_surface(int width, int height) = 0;
  virtual void swap_buffers() = 0;

  // Drawable size in physical pixels.
  virtual PixelSize inner_size() const = 0;
  // Window size in points.
  virtual PixelSize size_in_points() const = 0;
  virtual PixelSize outer_size() const = 0;
  virtual std::optional<PixelRect> current_monitor() const = 0;
  virtual void set_outer_position(int x, int y) = 0;

  virtual void set_cursor(PointerShape shape) = 0;
  // Moves the window with the pointer while the primary button stays down.
  virtual void start_drag() = 0;

  virtual std::string clipboard_text() const = 0;
  virtual void set_clipboard_text(const std::string& text) = 0;
};

}  // namespace app::window
