#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/state/theme_fade.hpp"
#include "app/window/font_library.hpp"
#include "app/window/gl_functions.hpp"
#include "app/window/imgui_context.hpp"
#include "app/window/painter.hpp"
#include "app/window/picture_textures.hpp"
#include "app/window/window.hpp"
#include "app/window/window_event.hpp"
#include "sign_lib/common/result.hpp"

// The GUI toolkit's glue for the window: its context, the window's input, the painter, and what
// the last GUI run produced.
namespace app::window {

class GuiGlue {
 public:
  using PainterFactory = std::function<sign_lib::Result<std::unique_ptr<Painter>>()>;
  // Called with the delay after which the toolkit wants the next frame (max: no wish).
  using RepaintCallback = std::function<void(std::chrono::nanoseconds delay)>;
  static constexpr std::chrono::nanoseconds kNoRepaint = std::chrono::nanoseconds::max();

  static constexpr float kMinZoom = 0.2F;
  static constexpr float kMaxZoom = 5.0F;
  static constexpr float kZoomStep = 0.1F;
  // The largest frame time the theme fade advances by in one frame.
  static constexpr double kSteadyFrameTime = 0.1;

  // Creates the context and, inside it, the painter.
  static sign_lib::Result<std::unique_ptr<GuiGlue>> create(const PainterFactory& make_painter);
  ~GuiGlue();
  GuiGlue(const GuiGlue&) = delete;
  GuiGlue& operator=(const GuiGlue&) = delete;

  void set_repaint_callback(RepaintCallback callback);

  // Takes one window event as input for the next run; true when a repaint is wanted.
  bool on_window_event(const WindowEvent& event);

  // One GUI run: the input gathered since the last run, `ui` between the toolkit's frame begin
  // and end, then the run's output applied to the window (cursor shape, window drag, clipboard).
  void run(Window& window, double seconds_since_start, const std::function<void()>& ui);

  // For the UI code during a run.
  void request_repaint() { repaint_now_ = true; }
  void start_window_drag() { drag_requested_ = true; }
  // The light-to-dark fade for this run.
  double theme_t(bool dark);
  // The embedded picture at a "bytes://./icons/..." address; uploaded on first use.
  Picture picture(std::string_view address);
  FontLibrary& fonts() { return fonts_; }
  // Overwrites with zeros what the toolkit keeps of typed text (the edited field's copies and
  // undo history, queued characters) and leaves no field active.
  void forget_typed_text();
  // For the field the user just emptied: overwrites with zeros its copies of what it held (its
  // texts and undo history) and the characters already taken, and leaves it active.
  void forget_emptied_field();

  // Clears to transparent, paints the last run and presents it; skipped when the run drew
  // exactly what is on screen and the window was neither exposed nor resized since, or drew
  // with a font or glyphs the atlas does not hold yet. True when it painted.
  bool paint(Window& window, const GlFunctions& gl);

  // The next paint happens even when the run drew what was painted last (the window was
  // hidden and its contents are gone).
  void force_next_paint() { force_paint_ = true; }

  void free_gl_objects();

  ImGuiContext* context() const { return context_.get(); }
  float pixels_per_point() const { return pixels_per_point_; }
  float zoom() const { return zoom_; }

 private:
  GuiGlue() = default;
  void apply_input(ImGuiIO& io);
  void apply_key(ImGuiIO& io, const Key& key);
  void apply_text(ImGuiIO& io, const TextInput& text);
  // Zeros the storage past the end of the queue of events not yet run.
  void wipe_spare_input();
  void zoom_by(float step);
  void snapshot_draw_data();
  static bool window_appearing();
  void build_fonts_if_needed();

  ImGuiContextPtr context_;
  std::unique_ptr<Painter> painter_;
  FontLibrary fonts_;
  PictureTextures pictures_;
  RepaintCallback repaint_callback_;
  std::chrono::nanoseconds last_wish_ = kNoRepaint;

  std::vector<WindowEvent> pending_input_;
  double last_time_ = -1;
  float zoom_ = 1.0F;
  bool keypad_typed_ = false;  // the last key pressed was a keypad zoom key
  float pixels_per_point_ = 1.0F;
  state::ThemeFade theme_fade_;
  bool repaint_now_ = false;
  bool drag_requested_ = false;

  Window* window_ = nullptr;
  std::string clipboard_;

  bool has_run_ = false;
  bool force_paint_ = true;
  std::vector<std::byte> drawn_;
  std::vector<std::byte> drawn_before_;  // of the run before
  std::vector<std::byte> painted_;
};

}  // namespace app::window
