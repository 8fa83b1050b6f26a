/*
 * Resolves the OpenGL entry points of the current context into a GlFunctions table.
 * gl_proc_address_loader first checks that the already loaded libGL.so.1 exports the name, then
 * takes GLFW's address for it and treats implausible values as missing. load_gl_functions runs
 * that lookup for every slot and fails if any slot stays null. Only then does it read the version
 * texts through the loaded glGetString. A context has to be current first, because GLFW's lookup
 * and glGetString both act on the current context.
 */
#include "app/window/gl_functions.hpp"

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>

namespace app::window {
namespace {

struct LibraryCloser {
  // Lets the handle from dlopen be closed as soon as the one lookup is done.
  void operator()(void* handle) const { ::dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// Whether the OpenGL library exports the name. GLX hands out a dispatch stub for any name that
// starts with "gl", so its answer alone cannot tell a missing entry point.
bool exported_by_opengl_library(const char* name) {
  // RTLD_NOLOAD returns a handle only when libGL.so.1 is already in the process, without loading
  // it; otherwise the handle is null and the answer is false. A handle that is returned raises the
  // library's reference count, which the closer lowers again.
  LibraryHandle library(::dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD));
  return library && ::dlsym(library.get(), name) != nullptr;
}

}  // namespace

void* gl_proc_address_loader(const char* name) {
  if (!exported_by_opengl_library(name)) return nullptr;
  auto address = reinterpret_cast<std::uintptr_t>(glfwGetProcAddress(name));
  // Values 0 to 7 and the all-ones value are rejected as well as null, so callers see nullptr for
  // any address that cannot be used.
  if (address < 8 || address == UINTPTR_MAX) return nullptr;
  return reinterpret_cast<void*>(address);
}

sign_lib::Result<GlFunctions> load_gl_functions() {
  GlFunctions gl;
  bool complete = true;
  // Casts the untyped address to the slot's own pointer type. A null result clears complete, but
  // loading goes on, so every slot ends up either filled or null.
  auto load = [&complete](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(gl_proc_address_loader(name));
    complete = complete && slot != nullptr;
  };
  load(gl.clear_color, "glClearColor");
  load(gl.clear, "glClear");
  load(gl.viewport, "glViewport");
  load(gl.get_string, "glGetString");
  load(gl.read_pixels, "glReadPixels");
  load(gl.get_integerv, "glGetIntegerv");
  load(gl.enable, "glEnable");
  load(gl.disable, "glDisable");
  load(gl.scissor, "glScissor");
  load(gl.draw_elements, "glDrawElements");
  load(gl.gen_textures, "glGenTextures");
  load(gl.delete_textures, "glDeleteTextures");
  load(gl.bind_texture, "glBindTexture");
  load(gl.tex_parameteri, "glTexParameteri");
  load(gl.pixel_storei, "glPixelStorei");
  load(gl.tex_image_2d, "glTexImage2D");
  load(gl.active_texture, "glActiveTexture");
  load(gl.blend_equation, "glBlendEquation");
  load(gl.blend_func_separate, "glBlendFuncSeparate");
  load(gl.gen_buffers, "glGenBuffers");
  load(gl.delete_buffers, "glDeleteBuffers");
  load(gl.bind_buffer, "glBindBuffer");
  load(gl.buffer_data, "glBufferData");
  load(gl.create_shader, "glCreateShader");
  load(gl.delete_shader, "glDeleteShader");
  load(gl.shader_source, "glShaderSource");
  load(gl.compile_shader, "glCompileShader");
  load(gl.get_shaderiv, "glGetShaderiv");
  load(gl.get_shader_info_log, "glGetShaderInfoLog");
  load(gl.create_program, "glCreateProgram");
  load(gl.delete_program, "glDeleteProgram");
  load(gl.attach_shader, "glAttachShader");
  load(gl.bind_attrib_location, "glBindAttribLocation");
  load(gl.link_program, "glLinkProgram");
  load(gl.get_programiv, "glGetProgramiv");
  load(gl.get_program_info_log, "glGetProgramInfoLog");
  load(gl.use_program, "glUseProgram");
  load(gl.get_uniform_location, "glGetUniformLocation");
  load(gl.uniform_1i, "glUniform1i");
  load(gl.uniform_matrix_4fv, "glUniformMatrix4fv");
  load(gl.enable_vertex_attrib_array, "glEnableVertexAttribArray");
  load(gl.vertex_attrib_pointer, "glVertexAttribPointer");
  // Every entry point is required: the table is returned only if no slot is null.
  if (!complete) {
    return sign_lib::Result<GlFunctions>::fail("OpenGL temel işlevleri bulunamadı");
  }
  // glGetString may return null; an empty string is used then, since std::string cannot be built
  // from null.
  auto text = [&gl](unsigned int name) {
    const auto* value = reinterpret_cast<const char*>(gl.get_string(name));
    return std::string(value ? value : "");
  };
  // Runs through the loaded get_string, so it has to come after the completeness check.
  gl.version = text(GL_VERSION);
  gl.shading_language_version = text(GL_SHADING_LANGUAGE_VERSION);
  return gl;
}

}  // namespace app::window
