/*
 * Creates the fixed-size window with GLFW on X11 together with its OpenGL context, and wraps it as
 * a Window. set_up_opengl asks for a desktop OpenGL context first and an OpenGL ES 2.0 one second.
 * It then pins the size, sets the icon, makes the context current, loads the function table and
 * lets the caller's probe check the painter before handing back the window and the table.
 * GlfwWindow registers GLFW callbacks that find the object through the window's user pointer and
 * turn each callback into an event queued on the shared Display. It also moves the borderless
 * window itself while a left-button drag is under way.
 */
#include "app/window/gl_window.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace app::window {
namespace {

using sign_lib::Result;

struct GlfwWindowDeleter {
  void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
using GlfwWindowPtr = std::unique_ptr<GLFWwindow, GlfwWindowDeleter>;

struct GlfwCursorDeleter {
  void operator()(GLFWcursor* cursor) const { glfwDestroyCursor(cursor); }
};
using GlfwCursorPtr = std::unique_ptr<GLFWcursor, GlfwCursorDeleter>;

struct GlfwError {
  int code = GLFW_NO_ERROR;
  std::string text;
};

// glfwGetError returns and clears the calling thread's last error, so each error is reported once;
// a null description is replaced by a fixed text.
GlfwError last_glfw_error() {
  const char* description = nullptr;
  int code = glfwGetError(&description);
  return {code, description ? description : "bilinmeyen hata"};
}

class GlfwWindow final : public Window {
 public:
  // Stores this as the user pointer before any callback is set, because every callback reaches the
  // object through self(). The object therefore has to stay at one address while the window
  // exists.
  GlfwWindow(Display& display, GlfwWindowPtr window)
      : display_(display), window_(std::move(window)) {
    glfwSetWindowUserPointer(window_.get(), this);
    glfwSetWindowCloseCallback(window_.get(), [](GLFWwindow* w) {
      // The close request does not close the window: the should-close flag is reset, and what
      // happens is left to whoever handles CloseRequested.
      glfwSetWindowShouldClose(w, GLFW_FALSE);
      self(w).display_.queue_event(CloseRequested{});
    });
    glfwSetFramebufferSizeCallback(window_.get(), [](GLFWwindow* w, int width, int height) {
      self(w).display_.queue_event(Resized{width, height});
    });
    glfwSetWindowRefreshCallback(window_.get(), [](GLFWwindow* w) {
      // A refresh means the window is on screen, so this is where a focus that failed during
      // mapping is asked for again.
      self(w).retry_focus();
      self(w).display_.queue_event(Exposed{});
    });
    glfwSetCursorPosCallback(window_.get(),
                             [](GLFWwindow* w, double x, double y) { self(w).on_cursor(x, y); });
    glfwSetCursorEnterCallback(window_.get(), [](GLFWwindow* w, int entered) {
      // Only leaving is queued; entering makes no event.
      if (!entered) self(w).display_.queue_event(CursorLeft{});
    });
    glfwSetMouseButtonCallback(window_.get(), [](GLFWwindow* w, int button, int action, int) {
      self(w).on_button(button, action == GLFW_PRESS);
    });
    glfwSetScrollCallback(window_.get(), [](GLFWwindow* w, double dx, double dy) {
      self(w).display_.queue_event(Scrolled{dx, dy});
    });
    glfwSetKeyCallback(window_.get(), [](GLFWwindow* w, int key, int, int action, int mods) {
      // Repeats count as pressed, since only GLFW_RELEASE makes pressed false.
      self(w).display_.queue_event(Key{key, action != GLFW_RELEASE, mods});
    });
    glfwSetCharModsCallback(window_.get(), [](GLFWwindow* w, unsigned int codepoint, int mods) {
      self(w).display_.queue_event(TextInput{static_cast<char32_t>(codepoint), mods});
    });
    glfwSetWindowFocusCallback(window_.get(), [](GLFWwindow* w, int focused) {
      // The window really has focus now, so retry_focus stops asking.
      if (focused) self(w).focus_pending_ = false;
      self(w).display_.queue_event(Focused{focused == GLFW_TRUE});
    });
    glfwSetWindowContentScaleCallback(window_.get(), [](GLFWwindow* w, float x, float) {
      // Only the horizontal content scale is passed on.
      self(w).display_.queue_event(ScaleChanged{x});
    });
  }

  ~GlfwWindow() override {
    // Releases the context if this thread still has it current, before window_'s deleter destroys
    // the window and its context.
    if (glfwGetCurrentContext() == window_.get()) glfwMakeContextCurrent(nullptr);
  }

  void request_redraw() override { display_.request_redraw(); }

  void set_visible(bool visible) override {
    if (visible) {
      glfwShowWindow(window_.get());
    } else {
      glfwHideWindow(window_.get());
    }
    // Records the last request rather than what the window manager did; is_shown and retry_focus
    // read it.
    shown_ = visible;
  }
  bool is_shown() const override { return shown_; }
  void restore() override { glfwRestoreWindow(window_.get()); }
  void focus() override {
    // Marked pending first, so a focus that fails now because the window is not yet mapped is
    // retried on the next refresh.
    focus_pending_ = true;
    glfwFocusWindow(window_.get());
  }

  void resize_surface(int, int) override {
    // The GLX drawable follows the window; the painter sets its viewport from inner_size().
  }
  void swap_buffers() override { glfwSwapBuffers(window_.get()); }

  // In framebuffer pixels, while size_in_points is in GLFW screen coordinates; on a scaled display
  // the two can differ.
  PixelSize inner_size() const override {
    PixelSize size;
    glfwGetFramebufferSize(window_.get(), &size.width, &size.height);
    return size;
  }
  PixelSize size_in_points() const override {
    PixelSize size;
    glfwGetWindowSize(window_.get(), &size.width, &size.height);
    return size;
  }
  // Adds the frame extents GLFW reports around the content area; for example, 1024x768 with
  // extents 2, 20, 2, 2 gives 1028x790.
  PixelSize outer_size() const override {
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window_.get(), &left, &top, &right, &bottom);
    PixelSize size = size_in_points();
    return {size.width + left + right, size.height + top + bottom};
  }

  // Returns the work area of the monitor that holds the window's centre, otherwise the first
  // monitor listed, and empty when none is listed. For example, a window at (100,50) that is
  // 1024x768 outside has its centre at (612,434).
  std::optional<PixelRect> current_monitor() const override {
    int x = 0, y = 0;
    glfwGetWindowPos(window_.get(), &x, &y);
    PixelSize size = outer_size();
    const int centre_x = x + size.width / 2;
    const int centre_y = y + size.height / 2;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    std::optional<PixelRect> found;
    for (int i = 0; i < count; ++i) {
      PixelRect area;
      glfwGetMonitorWorkarea(monitors[i], &area.x, &area.y, &area.width, &area.height);
      if (!found) found = area;  // the primary monitor comes first
      if (centre_x >= area.x && centre_x < area.x + area.width && centre_y >= area.y &&
          centre_y < area.y + area.height) {
        return area;
      }
    }
    return found;
  }
  void set_outer_position(int x, int y) override { glfwSetWindowPos(window_.get(), x, y); }

  // Returns early when the shape is unchanged, so a cursor is not created again each frame. The
  // arrow uses no cursor object, because a null cursor gives the default; resize_all is shown with
  // GLFW's crosshair.
  void set_cursor(PointerShape shape) override {
    if (shape == pointer_shape_) return;
    pointer_shape_ = shape;
    int standard = GLFW_ARROW_CURSOR;
    if (shape == PointerShape::hand) standard = GLFW_HAND_CURSOR;
    if (shape == PointerShape::text) standard = GLFW_IBEAM_CURSOR;
    if (shape == PointerShape::resize_all) standard = GLFW_CROSSHAIR_CURSOR;
    cursor_.reset(standard == GLFW_ARROW_CURSOR ? nullptr : glfwCreateStandardCursor(standard));
    glfwSetCursor(window_.get(), cursor_.get());
  }

  // Starts only while the left button is still held, since on_button ends the drag on release. The
  // pointer's screen position is taken as the window position plus the last cursor position inside
  // it, and on_cursor measures travel from there.
  void start_drag() override {
    if (glfwGetMouseButton(window_.get(), GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) return;
    dragging_ = true;
    glfwGetWindowPos(window_.get(), &drag_window_x_, &drag_window_y_);
    drag_screen_x_ = drag_window_x_ + last_cursor_x_;
    drag_screen_y_ = drag_window_y_ + last_cursor_y_;
  }

  std::string clipboard_text() const override {
    // GLFW keeps ownership of the returned string, so it is copied; null, meaning no text, gives
    // an empty string.
    const char* text = glfwGetClipboardString(window_.get());
    return text ? text : "";
  }
  void set_clipboard_text(const std::string& text) override {
    glfwSetClipboardString(window_.get(), text.c_str());
  }

 private:
  static GlfwWindow& self(GLFWwindow* window) {
    // Valid only because the constructor stored this as the user pointer.
    return *static_cast<GlfwWindow*>(glfwGetWindowUserPointer(window));
  }

  // Without a window manager the focus can only be given to a window on screen; a focus asked
  // for while the window was still being mapped is given again once it is exposed.
  void retry_focus() {
    if (focus_pending_ && shown_) glfwFocusWindow(window_.get());
  }

  // Moves the window by the pointer's travel on the screen since the drag started.
  void on_cursor(double x, double y) {
    last_cursor_x_ = x;
    last_cursor_y_ = y;
    // Uses screen coordinates because the window moves under the pointer. For example, a drag
    // starting with the window at (200,100) and the pointer at (10,5) has its origin at (210,105).
    // A move to (30,5) gives screen (230,105), so the window goes to (220,100); the next event at
    // (10,5) gives the same screen point, so the window stays. No CursorMoved is queued during a
    // drag.
    if (dragging_) {
      int window_x = 0, window_y = 0;
      glfwGetWindowPos(window_.get(), &window_x, &window_y);
      const double screen_x = window_x + x;
      const double screen_y = window_y + y;
      glfwSetWindowPos(window_.get(),
                       drag_window_x_ + static_cast<int>(std::lround(screen_x - drag_screen_x_)),
                       drag_window_y_ + static_cast<int>(std::lround(screen_y - drag_screen_y_)));
      return;
    }
    display_.queue_event(CursorMoved{x, y});
  }

  void on_button(int button, bool pressed) {
    // The drag ends on left release, before the event is queued.
    if (button == GLFW_MOUSE_BUTTON_LEFT && !pressed) dragging_ = false;
    // Left, right and middle become 0, 1 and 2; any other button keeps its GLFW number.
    int index = button == GLFW_MOUSE_BUTTON_LEFT     ? 0
                : button == GLFW_MOUSE_BUTTON_RIGHT  ? 1
                : button == GLFW_MOUSE_BUTTON_MIDDLE ? 2
                                                     : button;
    display_.queue_event(MouseButton{index, pressed});
  }

  Display& display_;
  GlfwWindowPtr window_;
  GlfwCursorPtr cursor_;
  PointerShape pointer_shape_ = PointerShape::arrow;
  bool shown_ = false;
  bool focus_pending_ = false;
  bool dragging_ = false;
  // The last cursor position inside the window, which start_drag reads.
  double last_cursor_x_ = 0, last_cursor_y_ = 0;
  // The window's position and the pointer's screen position when the drag started.
  int drag_window_x_ = 0, drag_window_y_ = 0;
  double drag_screen_x_ = 0, drag_screen_y_ = 0;
};

// Resets every hint and then asks for a hidden, undecorated, non-resizable, double-buffered window
// with an 8-bit RGBA transparent framebuffer, no depth or stencil, and the native context API. It
// is called before each attempt, so the ES attempt starts from defaults.
void window_hints() {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_RED_BITS, 8);
  glfwWindowHint(GLFW_GREEN_BITS, 8);
  glfwWindowHint(GLFW_BLUE_BITS, 8);
  glfwWindowHint(GLFW_ALPHA_BITS, 8);
  glfwWindowHint(GLFW_DEPTH_BITS, 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_NATIVE_CONTEXT_API);
}

// Desktop OpenGL of whatever version and profile the driver gives for no version asked: a
// legacy (compatibility) context where the driver has one.
void desktop_request() { glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API); }

// OpenGL ES of any version the painter can use.
void gles_request() {
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_ES_API);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
}

// Null on failure; the reason is then read with last_glfw_error.
GlfwWindowPtr create_window() {
  return GlfwWindowPtr(
      glfwCreateWindow(kWindowWidth, kWindowHeight, kWindowTitle, nullptr, nullptr));
}

}  // namespace

Result<GlSetup> set_up_opengl(Display& display, const IconPixels* icon,
                              PainterProbe probe_painter) {
  using Failure = Result<GlSetup>;

  // The window and its context are created together: first with the desktop request, then with
  // the OpenGL ES one.
  window_hints();
  desktop_request();
  GlfwWindowPtr window = create_window();
  if (!window) {
    GlfwError desktop_error = last_glfw_error();
    // For these two codes no OpenGL ES attempt is made and the desktop error is returned; any
    // other failure falls through to the ES request.
    if (desktop_error.code == GLFW_API_UNAVAILABLE ||
        desktop_error.code == GLFW_FORMAT_UNAVAILABLE) {
      return Failure::fail(
          fmt::format("OpenGL yapılandırması oluşturulamadı: {}", desktop_error.text));
    }
    window_hints();
    gles_request();
    window = create_window();
    if (!window) {
      GlfwError gles_error = last_glfw_error();
      // Both errors are reported, since either may explain the failure.
      return Failure::fail(fmt::format(
          "GL context oluşturulamadı (çekirdek ve GLES fallback denendi): çekirdek={}; gles={}",
          desktop_error.text, gles_error.text));
    }
  }
  // Equal minimum and maximum keep the window at kWindowWidth by kWindowHeight, on top of the
  // non-resizable hint.
  glfwSetWindowSizeLimits(window.get(), kWindowWidth, kWindowHeight, kWindowWidth, kWindowHeight);
  // The icon is used only when its buffer holds exactly width * height * 4 bytes; for example,
  // 32x32 needs 4096. Any other icon is skipped without failing setup.
  if (icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == static_cast<std::size_t>(icon->width) * icon->height * 4) {
    // GLFWimage's pixel field is not const, hence the cast.
    GLFWimage image{icon->width, icon->height, const_cast<unsigned char*>(icon->rgba.data())};
    glfwSetWindowIcon(window.get(), 1, &image);
  }

  // A zero X11 window id fails setup.
  if (glfwGetX11Window(window.get()) == 0) {
    return Failure::fail(fmt::format("pencere handle alınamadı: {}", last_glfw_error().text));
  }

  glfwMakeContextCurrent(window.get());
  // An interval of 1 makes swap_buffers wait for one display refresh.
  glfwSwapInterval(1);

  auto gl = load_gl_functions();
  if (!gl) {
    // On each failure from here on, the context is released first; the window is then destroyed by
    // its unique_ptr as the function returns.
    glfwMakeContextCurrent(nullptr);
    return Failure::fail(gl.error());
  }
  // The probe runs with the context current and the table loaded, so it can make GL calls.
  auto probe = probe_painter(gl.value());
  if (!probe) {
    glfwMakeContextCurrent(nullptr);
    return Failure::fail(probe.error());
  }
  // The table is shared and const, so more than one owner can keep it after setup.
  return GlSetup{std::make_unique<GlfwWindow>(display, std::move(window)),
                 std::make_shared<const GlFunctions>(std::move(gl).value())};
}

}  // namespace app::window
