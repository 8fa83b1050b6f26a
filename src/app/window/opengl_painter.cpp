/*
 * A hand-written OpenGL painter for the GUI toolkit that works from OpenGL 2.0 and OpenGL ES 2.0
 * up. One vertex and fragment source adapts to the GLSL version through the preprocessor. Shader
 * compiles each half, and OpenGlPainter links them and owns the program, one vertex buffer, one
 * index buffer and the font texture. create_opengl_painter picks the version line, builds the
 * painter in the current GUI context and creates its GL objects. Each paint call sets every GL
 * state it needs, uploads each draw list's buffers again and draws command by command under a
 * scissor.
 */
#include "app/window/opengl_painter.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/window/imgui_context.hpp"
#include "app/window/shader_version.hpp"

namespace app::window {
namespace {

using sign_lib::Result;

// One source for GLSL 1.10, 1.20, 1.30 and GLSL ES 1.00 and 3.00, after the version line.
constexpr const char* kVertexShader = R"(
#if __VERSION__ >= 130
#define IN in
#define OUT out
#else
#define IN attribute
#define OUT varying
#endif
uniform mat4 ProjMtx;
IN vec2 Position;
IN vec2 UV;
IN vec4 Color;
OUT vec2 Frag_UV;
OUT vec4 Frag_Color;
void main() {
  Frag_UV = UV;
  Frag_Color = Color;
  gl_Position = ProjMtx * vec4(Position.xy, 0.0, 1.0);
}
)";
// ES fragment shaders have no default float precision, so one is declared; below GLSL 1.30 the
// output is gl_FragColor and sampling uses texture2D.
constexpr const char* kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
#if __VERSION__ >= 130
#define IN in
#define TEXTURE texture
out vec4 Out_Color;
#else
#define IN varying
#define TEXTURE texture2D
#define Out_Color gl_FragColor
#endif
uniform sampler2D Texture;
IN vec2 Frag_UV;
IN vec4 Frag_Color;
void main() {
  Out_Color = Frag_Color * TEXTURE(Texture, Frag_UV.st);
}
)";

// These locations are bound before linking, so point_attributes uses them without asking the
// program.
constexpr GLuint kPosition = 0;
constexpr GLuint kUv = 1;
constexpr GLuint kColor = 2;

// A shader object, deleted when it goes (after linking, the program keeps what it needs).
class Shader {
 public:
  // A shader deleted while attached is only flagged for deletion, so the linked program keeps
  // working after this object goes.
  Shader(const GlFunctions& gl, GLenum kind) : gl_(gl), name_(gl.create_shader(kind)) {}
  ~Shader() { gl_.delete_shader(name_); }
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  // Compiles the version line and the body; the compiler's log when it fails.
  Result<GLuint> compile(const std::string& version_line, const char* body) {
    // The version line must come first in the source, so it is passed as its own string ending in
    // a newline; null lengths mean both strings are read up to their terminators.
    const std::string first = version_line + "\n";
    const std::array<const GLchar*, 2> sources{first.c_str(), body};
    gl_.shader_source(name_, 2, sources.data(), nullptr);
    gl_.compile_shader(name_);
    GLint compiled = GL_FALSE;
    gl_.get_shaderiv(name_, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return name_;
    std::array<GLchar, 512> log{};
    // The zeroed array holds at most 511 characters and its terminator, and is empty if the driver
    // writes no log.
    gl_.get_shader_info_log(name_, log.size(), nullptr, log.data());
    return Result<GLuint>::fail(log.data());
  }

 private:
  // A reference, so a Shader must not outlive the GlFunctions it was given; here that is the
  // painter's own copy.
  const GlFunctions& gl_;
  GLuint name_;
};

class OpenGlPainter final : public Painter {
 public:
  explicit OpenGlPainter(const GlFunctions& gl) : gl_(gl), context_(ImGui::GetCurrentContext()) {}
  ~OpenGlPainter() override { free_gl_objects(); }
  OpenGlPainter(const OpenGlPainter&) = delete;
  OpenGlPainter& operator=(const OpenGlPainter&) = delete;

  // The program, the two buffers and the font texture.
  Result<sign_lib::Unit> create_gl_objects(const std::string& version_line) {
    using Failure = Result<sign_lib::Unit>;
    Shader vertex(gl_, GL_VERTEX_SHADER);
    Shader fragment(gl_, GL_FRAGMENT_SHADER);
    // Both halves are compiled before either is checked, and a vertex failure is reported before a
    // fragment one.
    auto vertex_compiled = vertex.compile(version_line, kVertexShader);
    auto fragment_compiled = fragment.compile(version_line, kFragmentShader);
    for (const auto* compiled : {&vertex_compiled, &fragment_compiled}) {
      if (!*compiled) return Failure::fail(shader_failure(version_line, compiled->error()));
    }
    program_ = gl_.create_program();
    gl_.attach_shader(program_, vertex_compiled.value());
    gl_.attach_shader(program_, fragment_compiled.value());
    // Attribute locations take effect at link time, so they are bound before link_program.
    gl_.bind_attrib_location(program_, kPosition, "Position");
    gl_.bind_attrib_location(program_, kUv, "UV");
    gl_.bind_attrib_location(program_, kColor, "Color");
    gl_.link_program(program_);
    GLint linked = GL_FALSE;
    gl_.get_programiv(program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      std::array<GLchar, 512> log{};
      gl_.get_program_info_log(program_, log.size(), nullptr, log.data());
      return Failure::fail(shader_failure(version_line, log.data()));
    }
    // A uniform the driver dropped gives -1, and GL ignores uniform calls on -1.
    texture_uniform_ = gl_.get_uniform_location(program_, "Texture");
    projection_uniform_ = gl_.get_uniform_location(program_, "ProjMtx");
    gl_.gen_buffers(1, &vertices_);
    gl_.gen_buffers(1, &indices_);
    upload_fonts();
    // This flag lets the toolkit emit meshes past 16-bit index range by giving VtxOffset, which
    // paint honours by moving the attribute pointers.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    return sign_lib::Unit{};
  }

  void paint(ImDrawData& draw_data) override {
    const ImVec2 scale = draw_data.FramebufferScale;
    const ImVec2 origin = draw_data.DisplayPos;
    // Pixels are points times scale: an 800×600 display at scale 2 gives 1600×1200.
    const auto width = static_cast<GLsizei>(draw_data.DisplaySize.x * scale.x);
    const auto height = static_cast<GLsizei>(draw_data.DisplaySize.y * scale.y);
    // A minimised window, or a program never made, draws nothing.
    if (width <= 0 || height <= 0 || program_ == 0) return;
    set_up_state(draw_data, width, height);
    const GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    for (int list = 0; list < draw_data.CmdListsCount; ++list) {
      const ImDrawList& commands = *draw_data.CmdLists[list];
      // Each list's vertices and indices replace the buffers' earlier contents and are used for
      // this frame only.
      gl_.buffer_data(GL_ARRAY_BUFFER, commands.VtxBuffer.size_in_bytes(), commands.VtxBuffer.Data,
                      GL_STREAM_DRAW);
      gl_.buffer_data(GL_ELEMENT_ARRAY_BUFFER, commands.IdxBuffer.size_in_bytes(),
                      commands.IdxBuffer.Data, GL_STREAM_DRAW);
      unsigned int first_vertex = 0;
      // Each list starts with the attributes at vertex 0 of its own buffer.
      point_attributes(first_vertex);
      for (const ImDrawCmd& command : commands.CmdBuffer) {
        // Clip rectangles are in display points relative to DisplayPos; they become framebuffer
        // pixels here.
        const float left = (command.ClipRect.x - origin.x) * scale.x;
        const float top = (command.ClipRect.y - origin.y) * scale.y;
        const float right = (command.ClipRect.z - origin.x) * scale.x;
        const float bottom = (command.ClipRect.w - origin.y) * scale.y;
        if (right <= left || bottom <= top) continue;
        // GL counts scissor y from the bottom: height 1200 with a clip from 100 to 300 gives y 900
        // and height 200.
        gl_.scissor(static_cast<GLint>(left), static_cast<GLint>(height - bottom),
                    static_cast<GLsizei>(right - left), static_cast<GLsizei>(bottom - top));
        // Meshes past 65,536 vertices start anew further into the vertex buffer.
        if (command.VtxOffset != first_vertex) point_attributes(first_vertex = command.VtxOffset);
        gl_.bind_texture(GL_TEXTURE_2D, texture_name(command.TextureId));
        // The index offset is a byte offset into the bound element buffer: IdxOffset 30 with
        // 2-byte indices is byte 60.
        gl_.draw_elements(GL_TRIANGLES, static_cast<GLsizei>(command.ElemCount), index_type,
                          reinterpret_cast<const void*>(
                              static_cast<std::uintptr_t>(command.IdxOffset) * sizeof(ImDrawIdx)));
      }
    }
    // The scissor test also clips glClear, so it is turned off to let a later clear cover the
    // whole window.
    gl_.disable(GL_SCISSOR_TEST);
  }

  void free_gl_objects() override {
    if (program_ != 0) gl_.delete_program(program_);
    if (vertices_ != 0) gl_.delete_buffers(1, &vertices_);
    if (indices_ != 0) gl_.delete_buffers(1, &indices_);
    destroy_texture(fonts_);
    // Names are zeroed after deletion, so a second call, as from the destructor after an explicit
    // free, deletes nothing.
    program_ = vertices_ = indices_ = 0;
    fonts_ = ImTextureID{};
  }

  // Saves the 2D binding and restores it after the upload, so the currently bound texture stays
  // bound.
  ImTextureID create_texture(int width, int height, const std::uint8_t* rgba) override {
    GLint previous = 0;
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
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
  }

  void destroy_texture(ImTextureID texture) override {
    const GLuint name = texture_name(texture);
    if (name != 0) gl_.delete_textures(1, &name);
  }

  void fonts_rebuilt() override {
    // The old atlas texture is deleted before the rebuilt atlas is uploaded.
    destroy_texture(fonts_);
    fonts_ = ImTextureID{};
    upload_fonts();
  }

 private:
  static GLuint texture_name(ImTextureID texture) {
    // Reverses the cast in create_texture; the null ID gives name 0.
    return static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture));
  }

  static std::string shader_failure(const std::string& version_line, std::string_view log) {
    while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.remove_suffix(1);
    return fmt::format("OpenGL boyacısı gölgelendiricilerini oluşturamadı ({}): {}", version_line,
                       log);
  }

  // The font atlas of the painter's GUI context as a texture.
  void upload_fonts() {
    // The atlas belongs to the painter's context, which need not be the current one.
    CurrentImGuiContext current(context_);
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // This builds the atlas if it is not built yet, then hands out its pixels.
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    fonts_ = create_texture(width, height, pixels);
    // Draw commands that use the atlas carry this ID, which paint turns back into the texture
    // name.
    atlas.SetTexID(fonts_);
  }

  // Alpha blending, no culling, depth or stencil, clipping by scissor, and the projection of the
  // display area onto the viewport.
  void set_up_state(const ImDrawData& draw_data, GLsizei width, GLsizei height) {
    gl_.enable(GL_BLEND);
    gl_.blend_equation(GL_FUNC_ADD);
    // Colour is blended by source alpha; alpha is added with weight one, so alpha builds up over a
    // transparent clear.
    gl_.blend_func_separate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl_.disable(GL_CULL_FACE);
    gl_.disable(GL_DEPTH_TEST);
    gl_.disable(GL_STENCIL_TEST);
    gl_.enable(GL_SCISSOR_TEST);
    gl_.viewport(0, 0, width, height);
    const float l = draw_data.DisplayPos.x;
    const float r = draw_data.DisplayPos.x + draw_data.DisplaySize.x;
    const float t = draw_data.DisplayPos.y;
    const float b = draw_data.DisplayPos.y + draw_data.DisplaySize.y;
    // Column-major orthographic projection: with DisplayPos 0 and size 800×600, x runs 0 to 800
    // onto -1 to 1 and y runs 0 to 600 onto 1 to -1, flipping y.
    const std::array<float, 16> projection{
        2.0F / (r - l),
        0.0F,
        0.0F,
        0.0F,  //
        0.0F,
        2.0F / (t - b),
        0.0F,
        0.0F,  //
        0.0F,
        0.0F,
        -1.0F,
        0.0F,  //
        (r + l) / (l - r),
        (t + b) / (b - t),
        0.0F,
        1.0F,
    };
    gl_.use_program(program_);
    // The sampler reads texture unit 0, the unit made active just below.
    gl_.uniform_1i(texture_uniform_, 0);
    gl_.uniform_matrix_4fv(projection_uniform_, 1, GL_FALSE, projection.data());
    gl_.active_texture(GL_TEXTURE0);
    gl_.bind_buffer(GL_ARRAY_BUFFER, vertices_);
    gl_.bind_buffer(GL_ELEMENT_ARRAY_BUFFER, indices_);
    // All three attributes stay enabled; their pointers are set per list and per vertex offset by
    // point_attributes.
    for (GLuint attribute : {kPosition, kUv, kColor}) gl_.enable_vertex_attrib_array(attribute);
  }

  // The vertex attributes from `first_vertex` of the bound vertex buffer on.
  void point_attributes(unsigned int first_vertex) {
    // With a 20-byte vertex, VtxOffset 65,536 puts the attributes at byte 1,310,720.
    const std::uintptr_t base = std::uintptr_t{first_vertex} * sizeof(ImDrawVert);
    auto at = [base](std::size_t offset) { return reinterpret_cast<const void*>(base + offset); };
    constexpr auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
    gl_.vertex_attrib_pointer(kPosition, 2, GL_FLOAT, GL_FALSE, stride,
                              at(offsetof(ImDrawVert, pos)));
    gl_.vertex_attrib_pointer(kUv, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(ImDrawVert, uv)));
    // Colour is four bytes normalised to 0 to 1 floats.
    gl_.vertex_attrib_pointer(kColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              at(offsetof(ImDrawVert, col)));
  }

  // The painter keeps its own copy of the functions, so the references Shader takes point into it.
  GlFunctions gl_;
  ImGuiContext* context_;
  GLuint program_ = 0;
  GLint texture_uniform_ = -1;
  GLint projection_uniform_ = -1;
  GLuint vertices_ = 0;
  GLuint indices_ = 0;
  ImTextureID fonts_{};
};

}  // namespace

Result<std::unique_ptr<Painter>> create_opengl_painter(const GlFunctions& gl) {
  using Failure = Result<std::unique_ptr<Painter>>;
  auto version_line = shader_version_line(gl.version, gl.shading_language_version);
  if (!version_line) return Failure::fail(version_line.error());
  // If creating the GL objects fails, the painter's destructor frees whatever was made.
  auto painter = std::make_unique<OpenGlPainter>(gl);
  auto created = painter->create_gl_objects(version_line.value());
  if (!created) return Failure::fail(created.error());
  return std::unique_ptr<Painter>(std::move(painter));
}

Result<sign_lib::Unit> probe_opengl_painter(const GlFunctions& gl) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  Result<sign_lib::Unit> outcome = sign_lib::Unit{};
  {
    ImGuiContextPtr context = create_imgui_context();
    // The painter is declared after the context, so its destructor frees its GL objects while the
    // context still exists.
    auto painter = create_opengl_painter(gl);
    if (!painter) outcome = Result<sign_lib::Unit>::fail(painter.error());
  }
  // Destroying the current context leaves none current, so the caller's context is made current
  // again.
  ImGui::SetCurrentContext(previous);
  return outcome;
}

}  // namespace app::window
