/*
 * Creates a GUI context, makes it current, and keeps it from writing settings or log files.
 */
#include "app/window/imgui_context.hpp"

namespace app::window {

ImGuiContextPtr create_imgui_context() {
  ImGuiContextPtr context(ImGui::CreateContext());
  ImGui::SetCurrentContext(context.get());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  return context;
}

}  // namespace app::window
