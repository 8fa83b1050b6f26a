/*
 * Connects Dear ImGui to the window. Window events are gathered, replayed into the toolkit's input
 * at the start of each run, and the draw data a run produces is painted only when its bytes differ
 * from what was painted last. GuiGlue owns its own ImGui context and makes it current only for its
 * own calls, leaving the caller's context as it was. run has to come before paint, because paint
 * does nothing until a run has happened and then uses that run's draw data and pixels per point.
 * It also zooms on keyboard shortcuts, tells the owner through the repaint callback whether
 * another run is wanted at once, and zeros the memory where typed text was kept.
 */
#include "app/window/gui_glue.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui_internal.h>
#include <string.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace app::window {
namespace {

template <class T>
void append_bytes(std::vector<std::byte>& out, const T& value) {
  // Restricts the byte copy to types whose value is their bytes.
  static_assert(std::is_trivially_copyable_v<T>);
  const auto* bytes = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

void append_bytes(std::vector<std::byte>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::byte*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// Toolkit cursors without their own PointerShape show the arrow.
PointerShape pointer_shape(ImGuiMouseCursor cursor) {
  switch (cursor) {
    case ImGuiMouseCursor_Hand:
      return PointerShape::hand;
    case ImGuiMouseCursor_TextInput:
      return PointerShape::text;
    case ImGuiMouseCursor_ResizeAll:
      return PointerShape::resize_all;
    default:
      return PointerShape::arrow;
  }
}

// Uses the toolkit's legacy key map: named keys are looked up in io.KeysDown at the GLFW key codes
// that apply_key stores there.
void map_keys(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

// The text field's state (ImGuiInputTextState) that forget_typed_text wipes is the toolkit's
// internal record of this version.
static_assert(IMGUI_VERSION_NUM == 18600,
              "A new Dear ImGui: check what src/app/window/gui_glue.cpp wipes of the text field's "
              "state (ImGuiInputTextState) against it, then change the version here.");

// Zeros the whole allocation, not just the used part, with explicit_bzero so the write is not
// optimised away; Size is left as it was.
template <class T>
void wipe_vector(ImVector<T>& vector) {
  if (vector.Data)
    ::explicit_bzero(vector.Data, static_cast<std::size_t>(vector.Capacity) * sizeof(T));
}

// Zeros the storage past the vector's end.
template <class T>
void wipe_spare(ImVector<T>& vector) {
  // For example, Size 3 and Capacity 8 zeros the five elements from index 3 on.
  if (vector.Data && vector.Capacity > vector.Size) {
    ::explicit_bzero(vector.Data + vector.Size,
                     static_cast<std::size_t>(vector.Capacity - vector.Size) * sizeof(T));
  }
}

// The edited field's texts and undo records, for a field that is empty: the state stays one of
// an empty field, with nothing to undo and "" to go back to.
void wipe_empty_field_state(ImGuiInputTextState& edited) {
  wipe_vector(edited.TextW);
  wipe_vector(edited.TextA);
  wipe_vector(edited.InitialTextA);
  // Keeping one element, the zeroed terminator, leaves the initial text reading as "".
  if (edited.InitialTextA.Size > 0) edited.InitialTextA.resize(1);
  edited.CurLenW = 0;
  edited.CurLenA = 0;
  edited.Stb.cursor = 0;
  edited.Stb.select_start = 0;
  edited.Stb.select_end = 0;
  ImStb::StbUndoState& undo = edited.Stb.undostate;
  ::explicit_bzero(&undo, sizeof undo);
  // These are the values stb_textedit gives an empty undo state, set after the zeroing.
  undo.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
  undo.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
}

// Codes outside KeysDown, such as GLFW_KEY_UNKNOWN (-1), read as up.
bool key_down(const ImGuiIO& io, int key) {
  return key >= 0 && key < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[key];
}

}  // namespace

// Creates the context, wires up the clipboard and builds the font atlas with the new context
// current, then restores the previous context, also when the painter fails. make_painter runs
// while the new context is still current. The glue is heap-allocated, so the pointer in
// ClipboardUserData stays valid.
sign_lib::Result<std::unique_ptr<GuiGlue>> GuiGlue::create(const PainterFactory& make_painter) {
  std::unique_ptr<GuiGlue> glue(new GuiGlue());
  ImGuiContext* previous = ImGui::GetCurrentContext();
  glue->context_ = create_imgui_context();
  ImGuiIO& io = ImGui::GetIO();
  map_keys(io);
  io.ClipboardUserData = glue.get();
  io.SetClipboardTextFn = [](void* user, const char* text) {
    auto* self = static_cast<GuiGlue*>(user);
    // Before the first run, window_ is null and a copy does nothing.
    if (self->window_) self->window_->set_clipboard_text(text);
  };
  io.GetClipboardTextFn = [](void* user) -> const char* {
    auto* self = static_cast<GuiGlue*>(user);
    // The returned pointer has to outlive this call, so the text is kept in clipboard_ until the
    // next read.
    self->clipboard_ = self->window_ ? self->window_->clipboard_text() : std::string();
    return self->clipboard_.c_str();
  };
  io.Fonts->Build();
  auto painter = make_painter();
  ImGui::SetCurrentContext(previous);
  if (!painter) return sign_lib::Result<std::unique_ptr<GuiGlue>>::fail(painter.error());
  glue->painter_ = std::move(painter).value();
  return glue;
}

// The typed text is wiped while the context still exists; pictures go before the painter.
GuiGlue::~GuiGlue() {
  if (context_) forget_typed_text();
  pictures_.clear();
  painter_.reset();
}

void GuiGlue::set_repaint_callback(RepaintCallback callback) {
  repaint_callback_ = std::move(callback);
}

// Returns false only for close and redraw requests. Resize and expose force the next paint even
// when nothing changed. A scale change needs no action here, because run reads both sizes from the
// window each time. Every other event is queued for apply_input.
bool GuiGlue::on_window_event(const WindowEvent& event) {
  if (std::holds_alternative<Resized>(event) || std::holds_alternative<Exposed>(event)) {
    force_paint_ = true;
    return true;
  }
  if (std::holds_alternative<ScaleChanged>(event)) return true;
  if (std::holds_alternative<CloseRequested>(event) ||
      std::holds_alternative<RedrawRequested>(event)) {
    return false;
  }
  pending_input_.push_back(event);
  return true;
}

void GuiGlue::apply_key(ImGuiIO& io, const Key& key) {
  // Only codes inside KeysDown are stored. The modifier flags are then recomputed from both left
  // and right keys, so releasing one Ctrl while the other is held keeps KeyCtrl set.
  if (key.key >= 0 && key.key < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[key.key] = key.pressed;
  io.KeyCtrl = key_down(io, GLFW_KEY_LEFT_CONTROL) || key_down(io, GLFW_KEY_RIGHT_CONTROL);
  io.KeyShift = key_down(io, GLFW_KEY_LEFT_SHIFT) || key_down(io, GLFW_KEY_RIGHT_SHIFT);
  io.KeyAlt = key_down(io, GLFW_KEY_LEFT_ALT) || key_down(io, GLFW_KEY_RIGHT_ALT);
  io.KeySuper = key_down(io, GLFW_KEY_LEFT_SUPER) || key_down(io, GLFW_KEY_RIGHT_SUPER);
  // The keypad's keys are the same on every layout; the character each types next is theirs.
  keypad_typed_ = key.pressed && (key.key == GLFW_KEY_KP_ADD || key.key == GLFW_KEY_KP_SUBTRACT ||
                                  key.key == GLFW_KEY_KP_0);
  // Ctrl with keypad +, - or 0 zooms here; the character the keypad then types is dropped in
  // apply_text through keypad_typed_.
  if (!keypad_typed_ || !io.KeyCtrl) return;
  if (key.key == GLFW_KEY_KP_ADD) zoom_by(kZoomStep);
  if (key.key == GLFW_KEY_KP_SUBTRACT) zoom_by(-kZoomStep);
  if (key.key == GLFW_KEY_KP_0) zoom_ = 1.0F;
}

// Control with a character: the keyboard zoom by what the keys type, whatever the layout.
void GuiGlue::apply_text(ImGuiIO& io, const TextInput& text) {
  // The flag covers only the first character after the key, so it is cleared whatever follows.
  const bool keypad = std::exchange(keypad_typed_, false);
  // Characters with neither Ctrl nor Alt, Shift included, are typed into the toolkit.
  if ((text.modifiers & (GLFW_MOD_CONTROL | GLFW_MOD_ALT)) == 0) {
    io.AddInputCharacter(static_cast<unsigned int>(text.codepoint));
    return;
  }
  // Alt without Ctrl and characters typed by the keypad are dropped. Ctrl with '+' or '=' zooms
  // in, '-' zooms out and '0' resets to 1.
  if (keypad || (text.modifiers & GLFW_MOD_CONTROL) == 0) return;
  if (text.codepoint == U'+' || text.codepoint == U'=') zoom_by(kZoomStep);
  if (text.codepoint == U'-') zoom_by(-kZoomStep);
  if (text.codepoint == U'0') zoom_ = 1.0F;
}

// Keeps the zoom within its limits at one decimal place.
void GuiGlue::zoom_by(float step) {
  // For example, 1.23 plus a step of 0.1 is 13.3 tenths, rounded to 13, so 1.3; the result is then
  // clamped to kMinZoom..kMaxZoom.
  zoom_ = std::clamp(std::round((zoom_ + step) * 10.0F) / 10.0F, kMinZoom, kMaxZoom);
}

// Applies the gathered input; a second change of the same button or key waits for the next
// run, so a press and its release each get a frame of their own.
void GuiGlue::apply_input(ImGuiIO& io) {
  std::vector<int> buttons_changed;
  std::vector<int> keys_changed;
  std::size_t used = 0;
  for (; used < pending_input_.size(); ++used) {
    const WindowEvent& event = pending_input_[used];
    if (const auto* button = std::get_if<MouseButton>(&event)) {
      // A button already changed in this run stops the loop. This event and all later ones stay
      // queued in order; for example, a press and its release in one batch are applied in two
      // runs.
      if (std::ranges::count(buttons_changed, button->button) > 0) break;
      buttons_changed.push_back(button->button);
      if (button->button >= 0 && button->button < IM_ARRAYSIZE(io.MouseDown)) {
        io.MouseDown[button->button] = button->pressed;
      }
    } else if (const auto* key = std::get_if<Key>(&event)) {
      if (std::ranges::count(keys_changed, key->key) > 0) break;
      keys_changed.push_back(key->key);
      apply_key(io, *key);
    } else if (const auto* moved = std::get_if<CursorMoved>(&event)) {
      // Positions are divided by the zoom to match DisplaySize; for example, x 300 at zoom 1.5
      // becomes 200.
      io.MousePos =
          ImVec2(static_cast<float>(moved->x) / zoom_, static_cast<float>(moved->y) / zoom_);
    } else if (std::holds_alternative<CursorLeft>(event)) {
      // -FLT_MAX is the toolkit's value for no mouse position.
      io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    } else if (const auto* scrolled = std::get_if<Scrolled>(&event)) {
      io.MouseWheel += static_cast<float>(scrolled->dy);
      io.MouseWheelH += static_cast<float>(scrolled->dx);
    } else if (const auto* text = std::get_if<TextInput>(&event)) {
      apply_text(io, *text);
    } else if (const auto* focused = std::get_if<Focused>(&event)) {
      io.AddFocusEvent(focused->focused);
    }
  }
  // Removes only the events applied above.
  pending_input_.erase(pending_input_.begin(), pending_input_.begin() + static_cast<long>(used));
  // Events still waiting ask for an immediate next run.
  if (!pending_input_.empty()) repaint_now_ = true;
}

// Rebuilds only when the atlas does not suit the current pixels per point; painter_ is told after
// the rebuild.
void GuiGlue::build_fonts_if_needed() {
  if (!fonts_.needs_build(pixels_per_point_)) return;
  ImGuiIO& io = ImGui::GetIO();
  fonts_.build(*io.Fonts, pixels_per_point_);
  // Glyphs are rasterised at the pixels per point; laid out in points.
  io.FontGlobalScale = 1.0F / pixels_per_point_;
  painter_->fonts_rebuilt();
}

void GuiGlue::run(Window& window, double seconds_since_start, const std::function<void()>& ui) {
  CurrentImGuiContext current(context_.get());
  ImGuiIO& io = ImGui::GetIO();
  window_ = &window;
  repaint_now_ = false;
  drag_requested_ = false;

  const PixelSize points = window.size_in_points();
  const PixelSize pixels = window.inner_size();
  // For example, a 2048-pixel framebuffer over 1024 points gives 2; a zero width gives 1, which
  // avoids dividing by zero.
  const float scale = points.width > 0 ? static_cast<float>(pixels.width) / points.width : 1.0F;
  // Input goes first, so a zoom key in this batch already counts for this frame's sizes.
  apply_input(io);
  // For example, scale 2 at zoom 1.5 gives 3.
  pixels_per_point_ = scale * zoom_;
  // The toolkit sees fewer units as the zoom grows; for example, 1024 points at zoom 1.5 is about
  // 682.7.
  io.DisplaySize =
      ImVec2(static_cast<float>(points.width) / zoom_, static_cast<float>(points.height) / zoom_);
  io.DisplayFramebufferScale = ImVec2(pixels_per_point_, pixels_per_point_);
  build_fonts_if_needed();
  // The first run uses 1/60 s; later runs use the elapsed time, kept above zero because the
  // toolkit rejects a zero DeltaTime.
  io.DeltaTime = last_time_ < 0
                     ? 1.0F / 60.0F
                     : static_cast<float>(std::max(seconds_since_start - last_time_, 1e-6));
  last_time_ = seconds_since_start;

  ImGui::NewFrame();
  ui();
  ImGui::Render();
  // drawn_before_ keeps the previous snapshot, and both buffers are reused.
  std::swap(drawn_, drawn_before_);
  snapshot_draw_data();
  // A run that drew something new gets one more, as does one with a window that is still
  // hidden while it appears (auto-sized windows are measured in a run of their own).
  if (drawn_ != drawn_before_ || window_appearing()) repaint_now_ = true;
  // A font asked for during the run is built before the next one.
  if (fonts_.needs_build(pixels_per_point_)) repaint_now_ = true;
  has_run_ = true;

  window.set_cursor(pointer_shape(ImGui::GetMouseCursor()));
  // drag_requested_ is cleared at the start of every run, so only a request made during this one
  // starts a drag.
  if (drag_requested_) window.start_drag();

  const std::chrono::nanoseconds wish =
      repaint_now_ ? std::chrono::nanoseconds::zero() : kNoRepaint;
  // The callback hears only of changes to the wish, not every run.
  if (wish != last_wish_ && repaint_callback_) repaint_callback_(wish);
  last_wish_ = wish;
}

// Uses the current run's DeltaTime. The repaint request only counts when this is called during a
// run's ui, because run clears repaint_now_ at its start and reads it at its end.
double GuiGlue::theme_t(bool dark) {
  CurrentImGuiContext current(context_.get());
  double value = theme_fade_.step(dark, ImGui::GetIO().DeltaTime, kSteadyFrameTime);
  if (theme_fade_.moving()) repaint_now_ = true;
  return value;
}

// What the painter would draw, as bytes, to tell an unchanged frame from a changed one.
bool GuiGlue::window_appearing() {
  // An active window with hidden frames left is still being measured; one more run lets it show.
  for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (window->Active &&
        (window->HiddenFramesCanSkipItems > 0 || window->HiddenFramesCannotSkipItems > 0)) {
      return true;
    }
  }
  return false;
}

// Counts are written before each buffer, so lists that differ only in where one ends and the next
// begins do not compare equal. Equal snapshots are taken as an unchanged frame.
void GuiGlue::snapshot_draw_data() {
  drawn_.clear();
  const ImDrawData* data = ImGui::GetDrawData();
  // With no draw data, the snapshot stays empty.
  if (!data) return;
  append_bytes(drawn_, data->DisplayPos);
  append_bytes(drawn_, data->DisplaySize);
  append_bytes(drawn_, data->FramebufferScale);
  for (int list = 0; list < data->CmdListsCount; ++list) {
    const ImDrawList* commands = data->CmdLists[list];
    append_bytes(drawn_, commands->VtxBuffer.Size);
    append_bytes(drawn_, commands->VtxBuffer.Data,
                 static_cast<std::size_t>(commands->VtxBuffer.size_in_bytes()));
    append_bytes(drawn_, commands->IdxBuffer.Size);
    append_bytes(drawn_, commands->IdxBuffer.Data,
                 static_cast<std::size_t>(commands->IdxBuffer.size_in_bytes()));
    for (const ImDrawCmd& command : commands->CmdBuffer) {
      append_bytes(drawn_, command.ClipRect);
      append_bytes(drawn_, command.TextureId);
      append_bytes(drawn_, command.VtxOffset);
      append_bytes(drawn_, command.IdxOffset);
      append_bytes(drawn_, command.ElemCount);
      append_bytes(drawn_, command.UserCallback);
    }
  }
}

// Returns true only when it painted and swapped.
bool GuiGlue::paint(Window& window, const GlFunctions& gl) {
  if (!has_run_) return false;
  // The run drew a text whose glyphs the atlas still lacks: the next run, which follows at
  // once, draws it whole.
  if (fonts_.needs_build(pixels_per_point_)) return false;
  // An unchanged frame is skipped only while the window is shown; a hidden window is painted on
  // every call.
  if (!force_paint_ && window.is_shown() && drawn_ == painted_) return false;
  CurrentImGuiContext current(context_.get());
  const PixelSize size = window.inner_size();
  gl.viewport(0, 0, size.width, size.height);
  // Clears to fully transparent, matching the transparent framebuffer.
  gl.clear_color(0, 0, 0, 0);
  gl.clear(GL_COLOR_BUFFER_BIT);
  if (ImDrawData* data = ImGui::GetDrawData()) painter_->paint(*data);
  window.swap_buffers();
  // Records what is now on screen, for the comparison in the next paint.
  painted_ = drawn_;
  force_paint_ = false;
  return true;
}

// Uses the pixels per point of the last run.
Picture GuiGlue::picture(std::string_view address) {
  return pictures_.get(*painter_, address, pixels_per_point_);
}

// Wipes the edited field's texts, undo records and cursor, then ends editing by clearing both the
// field's ID and the active ID. It zeros the toolkit's queued characters and empties the queue,
// and zeros the codepoints in pending_input_ while keeping those events. Finally it zeros the
// spare storage of pending_input_.
void GuiGlue::forget_typed_text() {
  CurrentImGuiContext current(context_.get());
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiInputTextState& edited = g.InputTextState;
  wipe_empty_field_state(edited);
  ::explicit_bzero(&edited.Stb, sizeof edited.Stb);
  // Marked invalid so the toolkit does not read the zeroed TextA as the field's text.
  edited.TextAIsValid = false;
  edited.ID = 0;
  ImGui::ClearActiveID();
  wipe_vector(g.IO.InputQueueCharacters);
  g.IO.InputQueueCharacters.resize(0);
  for (WindowEvent& event : pending_input_) {
    if (auto* text = std::get_if<TextInput>(&event)) text->codepoint = 0;
  }
  wipe_spare_input();
}

// For a field that the user has emptied: editing goes on, while its old texts, its undo records
// and the spare storage of both input queues are zeroed. Characters still queued are kept.
void GuiGlue::forget_emptied_field() {
  CurrentImGuiContext current(context_.get());
  ImGuiContext& g = *ImGui::GetCurrentContext();
  wipe_empty_field_state(g.InputTextState);
  wipe_spare(g.IO.InputQueueCharacters);
  wipe_spare_input();
}

void GuiGlue::wipe_spare_input() {
  // Characters taken earlier may still lie in the storage past the queue's end.
  static_assert(std::is_trivially_copyable_v<WindowEvent>);
  // For example, 3 events with capacity 8 zeros the storage of the 5 unused slots.
  const std::size_t spare = pending_input_.capacity() - pending_input_.size();
  if (spare > 0) {
    ::explicit_bzero(pending_input_.data() + pending_input_.size(), spare * sizeof(WindowEvent));
  }
}

// Releases pictures before the painter's own GL objects.
void GuiGlue::free_gl_objects() {
  pictures_.clear();
  if (painter_) painter_->free_gl_objects();
}

}  // namespace app::window
