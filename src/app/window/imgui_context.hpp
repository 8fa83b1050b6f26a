#pragma once

#include <imgui.h>

#include <memory>

namespace app::window {

struct ImGuiContextDeleter {
  void operator()(ImGuiContext* context) const { ImGui::DestroyContext(context); }
};
using ImGuiContextPtr = std::unique_ptr<ImGuiContext, ImGuiContextDeleter>;

// A new GUI context, made current, that writes no settings file.
ImGuiContextPtr create_imgui_context();

// Makes a context current for a scope and restores the previous one.
class CurrentImGuiContext {
 public:
  explicit CurrentImGuiContext(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
  }
  ~CurrentImGuiContext() { ImGui::SetCurrentContext(previous_); }
  CurrentImGuiContext(const CurrentImGuiContext&) = delete;
  CurrentImGuiContext& operator=(const CurrentImGuiContext&) = delete;

 private:
  ImGuiContext* previous_;
};

}  // namespace app::window
