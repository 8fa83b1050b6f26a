/*
 * Headless fakes of the window, painter, GL entry points, loop control and event proxy. Instead of
 * drawing or talking to a display they record what was asked of them, as strings or counters.
 * Tests then check the recorded calls, the counts and the posted events.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/loop/app.hpp"
#include "app/loop/app_handler.hpp"
#include "app/window/gl_functions.hpp"
#include "app/window/gui_glue.hpp"
#include "app/window/painter.hpp"
#include "app/window/window.hpp"

// Headless fakes of the windowing layer, so the handler and the frame run without a display.
namespace window_fakes {

// Records what was asked of the window, in order.
class FakeWindow final : public app::window::Window {
 public:
  // Order of show, hide, restore, focus, "resize WxH" and drag requests; redraws and swaps are
  // only counted.
  std::vector<std::string> calls;
  bool shown = false;
  int redraws = 0;
  int swaps = 0;
  std::string clipboard;

  void request_redraw() override { ++redraws; }
  void set_visible(bool visible) override {
    shown = visible;
    calls.push_back(visible ? "show" : "hide");
  }
  bool is_shown() const override { return shown; }
  void restore() override { calls.push_back("restore"); }
  void focus() override { calls.push_back("focus"); }
  void resize_surface(int width, int height) override {
    calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
  }
  void swap_buffers() override { ++swaps; }
  // Every size query reports a fixed 1024x768, and there is never a current monitor.
  app::window::PixelSize inner_size() const override { return {1024, 768}; }
  app::window::PixelSize size_in_points() const override { return {1024, 768}; }
  app::window::PixelSize outer_size() const override { return {1024, 768}; }
  std::optional<app::window::PixelRect> current_monitor() const override { return std::nullopt; }
  void set_outer_position(int, int) override {}
  void set_cursor(app::window::PointerShape) override {}
  // UiDriver::drag counts these entries to tell whether a drag reached the window.
  void start_drag() override { calls.push_back("drag"); }
  std::string clipboard_text() const override { return clipboard; }
  void set_clipboard_text(const std::string& text) override { clipboard = text; }
};

class FakePainter final : public app::window::Painter {
 public:
  // paints and frees live in the caller, so they outlive each painter; the texture counters belong
  // to this painter.
  explicit FakePainter(int* paints, int* frees) : paints_(paints), frees_(frees) {}
  void paint(ImDrawData&) override { ++*paints_; }
  void free_gl_objects() override { ++*frees_; }
  ImTextureID create_texture(int, int, const std::uint8_t*) override {
    ++textures_made;
    // The id is the running count, so the first texture is 1 and the second is 2, and none is 0.
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(textures_made));
  }
  void destroy_texture(ImTextureID) override { ++textures_destroyed; }
  void fonts_rebuilt() override { ++font_builds; }

  int textures_made = 0;
  int textures_destroyed = 0;
  int font_builds = 0;

 private:
  int* paints_;
  int* frees_;
};

// OpenGL entry points that do nothing.
inline const app::window::GlFunctions& inert_gl() {
  // Filled once on first call; only clear_color, clear and viewport are set, and the other entries
  // keep their defaults.
  static const app::window::GlFunctions gl = [] {
    app::window::GlFunctions table;
    table.clear_color = [](float, float, float, float) {};
    table.clear = [](unsigned int) {};
    table.viewport = [](int, int, int, int) {};
    return table;
  }();
  return gl;
}

class FakeLoop final : public app::loop::LoopControl {
 public:
  // Keeps the last control flow asked for; wait_until also keeps its deadline.
  enum class Flow { none, poll, wait, wait_until };
  bool exited = false;
  Flow flow = Flow::none;
  Clock::time_point deadline{};

  void exit() override { exited = true; }
  void set_poll() override { flow = Flow::poll; }
  void set_wait() override { flow = Flow::wait; }
  void set_wait_until(Clock::time_point until) override {
    flow = Flow::wait_until;
    deadline = until;
  }
  app::window::Display* display() override { return nullptr; }
};

// Keeps every posted event.
class RecordingProxy final : public app::loop::EventLoopProxy {
 public:
  explicit RecordingProxy(std::shared_ptr<std::vector<app::loop::UserEvent>> posted)
      : posted_(std::move(posted)) {}
  // Always succeeds and keeps the event in the shared list.
  bool post(app::loop::UserEvent event) override {
    posted_->push_back(std::move(event));
    return true;
  }
  // The clone shares the same list, so events from the original and every clone collect in one
  // place.
  std::unique_ptr<app::loop::EventLoopProxy> clone() const override {
    return std::make_unique<RecordingProxy>(posted_);
  }

 private:
  std::shared_ptr<std::vector<app::loop::UserEvent>> posted_;
};

}  // namespace window_fakes
