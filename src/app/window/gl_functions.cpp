#include "app/window/gl_functions.hpp"

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace app::window {
namespace {

struct LibraryCloser {
  void operator()(void* handle) const { ::dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// Whether the OpenGL library exports the name. GLX hands out a dispatch stub for any name that
// starts with "gl", so its answer alone cannot tell a missing entry point.
bool exported_by_opengl_library(const char* name) {
  LibraryHandle library(::dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD));
  return library && ::dlsym(library.get(), name) != nullptr;
}

}  // namespace

void* gl_proc_address_loader(const char* name) {
  if (!exported_by_opengl_library(name)) return nullptr;
  auto address = reinterpret_cast<std::uintptr_t>(glfwGetProcAddress(name));
  if (address < 8 || address == UINTPTR_MAX) return nullptr;
  return reinterpret_cast<void*>(address);
}

sign_lib::Result<GlFunctions> load_gl_functions() {
  GlFunctions gl;
  bool complete = true;
  auto load = [&complete](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(gl_proc_address_loader(name));
    complete = complete && slot != nullptr;
  };
  load(gl.clear_color, "glClearColor");
  load(gl.clear, "glClear");
  load(gl.viewport, "glViewport");
  load(gl.get_string, "glGetString");
  load(gl.read_pixels, "glReadPixels");
  load(gl.gen_textures, "glGenTextures");
  load(gl.delete_textures, "glDeleteTextures");
  load(gl.bind_texture, "glBindTexture");
  load(gl.tex_parameteri, "glTexParameteri");
  load(gl.pixel_storei, "glPixelStorei");
  load(gl.tex_image_2d, "glTexImage2D");
  load(gl.get_integerv, "glGetIntegerv");
  if (!complete) {
    return sign_lib::Result<GlFunctions>::fail("OpenGL temel işlevleri bulunamadı");
  }
  const auto* version = gl.get_string(GL_VERSION);
  gl.version = version ? reinterpret_cast<const char*>(version) : "";
  gl.es = std::string_view(gl.version).starts_with("OpenGL ES");
  return gl;
}

}  // namespace app::window
