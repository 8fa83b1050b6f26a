#include <imgui.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "app/loop/app.hpp"
#include "app/ui/app_ui.hpp"
#include "app/ui/widgets/look.hpp"

namespace app::loop {
namespace {

constexpr float kPanelCornerRadius = 25.0F;

// The line is written with one call, so it never interleaves with other output.
void print_status_line(const sign_lib::hand_off::WsStatus& status) {
  const std::string line = "GUI: WebSocket'ten durum alındı: " + status.debug() + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());  // a failed write is ignored
}

// Takes at most one update and one status, and every page notice.
void take_hand_offs(state::UiState& ui, window::GuiGlue& gui) {
  if (auto update = ui.update_rx.try_receive()) {
    ui.pending_update = std::move(*update);
    ui.update_open = true;
  }
  if (auto status = ui.status_rx.try_receive()) {
    print_status_line(*status);
    const std::optional<sign_lib::hand_off::RequestId> status_request = status->request;
    ui.last_status = std::move(*status);
    ui.result_open = true;
    ui.show_requested = true;
    if (ui.pin_requests.close_for_status(status_request)) gui.forget_typed_text();
  }
  // Requests and notices whose pages no longer wait are dropped, so pages that asked and left
  // delay nobody's dialog.
  if (ui.pin_requests.drop_departed()) gui.forget_typed_text();
  while (auto notice = ui.pin_request_rx.try_receive()) {
    if (ui.pin_requests.take(std::move(*notice), ui.certificates)) ui.show_requested = true;
  }
}

// One panel over the whole window, with rounded corners and no margins. It never scrolls: its
// content is the window's size, and the wheel does not move it.
void full_window_panel(const state::ThemePalette& palette, const std::function<void()>& content) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::SetNextWindowContentSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kPanelCornerRadius);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::to_vec4(palette.background));
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("##panel", nullptr, kFlags);
  content();
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace

void App::frame(LoopControl& loop) {
  if (!gl_window || !gui || !ui) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  gui->run(*gl_window, seconds, [this] {
    take_hand_offs(*ui, *gui);
    ui::apply_toolkit_look(ui->dark);
    const state::ThemePalette palette = state::theme_palette(ui->dark);
    const double theme_t = gui->theme_t(ui->dark);
    full_window_panel(palette, [&] { ui::app_ui(*ui, *gui, palette, theme_t); });
  });

  if (std::exchange(ui->close_requested, false)) {
    if (!close_to_tray) {
      loop.exit();
      return;
    }
    set_window_visible(*this, false);
  }
  if (std::exchange(ui->show_requested, false) && !visible) set_window_visible(*this, true);

  if (visible && gl_window && gl && gui) {
    // A window appears with a painted frame.
    if (gui->paint(*gl_window, *gl) && !gl_window->is_shown()) gl_window->set_visible(true);
  }
  schedule_next_wakeup(*this, loop);
}

}  // namespace app::loop
