#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app/loop/app_handler.hpp"
#include "app/loop/user_event.hpp"
#include "app/state/ui_state.hpp"
#include "app/tray/tray_icon.hpp"
#include "app/window/gl_functions.hpp"
#include "app/window/gui_glue.hpp"
#include "app/window/window.hpp"

// The record the desktop event loop owns: the window, its OpenGL context and GUI glue, the tray
// icon and the window's state.
namespace app::loop {

struct App final : AppHandler {
  App(std::unique_ptr<EventLoopProxy> loop_proxy, bool hidden_at_start)
      : proxy(std::move(loop_proxy)), start_hidden(hidden_at_start) {}

  std::unique_ptr<EventLoopProxy> proxy;
  std::unique_ptr<window::GuiGlue> gui;
  std::optional<state::UiState> ui;
  std::unique_ptr<tray::TrayIcon> tray_icon;
  RepaintDelay repaint_delay;
  std::unique_ptr<window::Window> gl_window;
  std::shared_ptr<const window::GlFunctions> gl;
  bool visible = true;
  bool start_hidden = false;
  bool close_to_tray = false;
  // The GUI's clock starts with the record.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // The handler's notifications.
  void resumed(LoopControl& loop) override;
  void window_event(LoopControl& loop, const window::WindowEvent& event) override;
  void user_event(LoopControl& loop, UserEvent event) override;
  void new_events(LoopControl& loop, StartCause cause) override;
  void exiting(LoopControl& loop) override;

  // One frame, on every redraw.
  void frame(LoopControl& loop);
};

// Shows (visible, un-minimised, focused, redrawn) or hides the window; hiding needs a tray.
void set_window_visible(App& app, bool visible);

// The wait before the next frame: the toolkit's wish, at most 100 ms while visible and 1 s
// while hidden.
inline constexpr std::chrono::milliseconds kVisibleFrameCap{100};
inline constexpr std::chrono::milliseconds kHiddenFrameCap{1000};
std::chrono::nanoseconds next_frame_delay(const RepaintDelay& repaint_delay, bool visible);

// Sets when the loop wakes next for a frame.
void schedule_next_wakeup(App& app, LoopControl& loop);

// The GUI toolkit's repaint callback: posts RequestRepaint through its own proxy clone.
window::GuiGlue::RepaintCallback on_repaint_request(std::unique_ptr<EventLoopProxy> proxy);

// The tray menu's handler: posts Show, Hide or Quit for the menu item's id.
void on_tray_menu_event(EventLoopProxy& proxy, std::string_view item_id);

}  // namespace app::loop
