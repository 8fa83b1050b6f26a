/*
 * Wraps the toolkit's own OpenGL 3 backend as a Painter tied to the GUI context that was current
 * when the painter was made. create_opengl3_painter rejects drivers whose version's major number
 * is below 3, starts the backend with a GLSL version line for desktop or ES, and builds its device
 * objects. probe_opengl3_painter does the same in a context of its own, frees the GL objects and
 * makes the earlier context current again. Each backend call first makes the stored context
 * current for its scope, because the backend's state belongs to that context.
 */
#include "app/window/opengl3_painter.hpp"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>

#include <cstdio>
#include <regex>

#include "app/window/imgui_context.hpp"

namespace app::window {
namespace {

using sign_lib::Result;

class OpenGl3Painter final : public Painter {
 public:
  // The context current at construction is kept; create_opengl3_painter builds the painter right
  // after Init, so both use the same context.
  explicit OpenGl3Painter(const GlFunctions& gl) : gl_(gl), context_(ImGui::GetCurrentContext()) {}
  ~OpenGl3Painter() override { free_gl_objects(); }

  void new_frame() override {
    CurrentImGuiContext current(context_);
    ImGui_ImplOpenGL3_NewFrame();
  }
  void paint(ImDrawData& draw_data) override {
    CurrentImGuiContext current(context_);
    ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
  }
  void free_gl_objects() override {
    // After the first call context_ is null, so the destructor's call after an explicit free does
    // not shut the backend down twice.
    if (!context_) return;
    CurrentImGuiContext current(context_);
    ImGui_ImplOpenGL3_Shutdown();
    context_ = nullptr;
  }

  ImTextureID create_texture(int width, int height, const std::uint8_t* rgba) override {
    // With the functions not loaded this returns the null ID, which destroy_texture ignores.
    if (!gl_.gen_textures || !gl_.tex_image_2d) return ImTextureID{};
    GLint previous = 0;
    // The 2D binding is saved here and restored after the upload, so whatever texture was bound
    // stays bound.
    gl_.get_integerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    gl_.gen_textures(1, &texture);
    gl_.bind_texture(GL_TEXTURE_2D, texture);
    gl_.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.pixel_storei(GL_UNPACK_ALIGNMENT, 1);
    gl_.tex_image_2d(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    gl_.bind_texture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    // The GL name travels in the pointer-sized ID through intptr_t; destroy_texture casts it back.
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
  }

  void destroy_texture(ImTextureID texture) override {
    const auto name = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture));
    if (name != 0 && gl_.delete_textures) gl_.delete_textures(1, &name);
  }

  void fonts_rebuilt() override {
    if (!context_) return;
    CurrentImGuiContext current(context_);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }

 private:
  GlFunctions gl_;
  ImGuiContext* context_;
};

// Major and minor version from "4.5 (Core Profile) Mesa" or "OpenGL ES 3.2 Mesa".
std::pair<int, int> parse_version(const std::string& text) {
  static const std::regex number(R"((\d+)\.(\d+))");
  std::smatch match;
  // "OpenGL ES 3.2 Mesa" gives (3, 2) and "4.5 (Core Profile)" gives (4, 5); text with no match
  // gives (0, 0), which the major check rejects.
  if (!std::regex_search(text, match, number)) return {0, 0};
  return {std::stoi(match[1]), std::stoi(match[2])};
}

}  // namespace

Result<std::unique_ptr<Painter>> create_opengl3_painter(const GlFunctions& gl) {
  using Failure = Result<std::unique_ptr<Painter>>;
  auto [major, minor] = parse_version(gl.version);
  // Only the major number counts: 2.1 is rejected, 3.0 passes.
  if (major < 3) {
    return Failure::fail(fmt::format(
        "OpenGL boyacısı OpenGL 3.0 / OpenGL ES 3.0 veya üzerini gerektirir (sürücü: \"{}\")",
        gl.version));
  }
  if (!ImGui_ImplOpenGL3_Init(gl.es ? "#version 300 es" : "#version 130")) {
    return Failure::fail("OpenGL boyacısı başlatılamadı: OpenGL işlev yükleyicisi açılamadı");
  }
  // The painter exists before CreateDeviceObjects, so on failure its destructor shuts the backend
  // down again.
  auto painter = std::make_unique<OpenGl3Painter>(gl);
  if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
    return Failure::fail("OpenGL boyacısı gölgelendiricilerini oluşturamadı");
  }
  return std::unique_ptr<Painter>(std::move(painter));
}

Result<sign_lib::Unit> probe_opengl3_painter(const GlFunctions& gl) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  Result<sign_lib::Unit> outcome = sign_lib::Unit{};
  {
    // The painter is declared after the context, so it is destroyed first, while its context still
    // exists.
    ImGuiContextPtr context = create_imgui_context();
    auto painter = create_opengl3_painter(gl);
    if (!painter) {
      outcome = Result<sign_lib::Unit>::fail(painter.error());
    } else {
      // The destructor that runs later finds context_ null and does nothing.
      painter.value()->free_gl_objects();
    }
  }
  // Destroying the current context leaves no context current, so the caller's context is made
  // current again.
  ImGui::SetCurrentContext(previous);
  return outcome;
}

}  // namespace app::window
