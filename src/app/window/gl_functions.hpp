#pragma once

#include <GL/gl.h>

#include <string>

#include "sign_lib/common/result.hpp"

// The OpenGL entry points of the window and its painter: OpenGL 2.0 and OpenGL ES 2.0 have them
// all.
namespace app::window {

struct GlFunctions {
  // OpenGL 1.1, declared by <GL/gl.h>.
  decltype(&glClearColor) clear_color = nullptr;
  decltype(&glClear) clear = nullptr;
  decltype(&glViewport) viewport = nullptr;
  decltype(&glGetString) get_string = nullptr;
  decltype(&glReadPixels) read_pixels = nullptr;
  decltype(&glGetIntegerv) get_integerv = nullptr;
  decltype(&glEnable) enable = nullptr;
  decltype(&glDisable) disable = nullptr;
  decltype(&glScissor) scissor = nullptr;
  decltype(&glDrawElements) draw_elements = nullptr;
  decltype(&glGenTextures) gen_textures = nullptr;
  decltype(&glDeleteTextures) delete_textures = nullptr;
  decltype(&glBindTexture) bind_texture = nullptr;
  decltype(&glTexParameteri) tex_parameteri = nullptr;
  decltype(&glPixelStorei) pixel_storei = nullptr;
  decltype(&glTexImage2D) tex_image_2d = nullptr;
  // Later versions, typed by <GL/glext.h>.
  PFNGLACTIVETEXTUREPROC active_texture = nullptr;
  PFNGLBLENDEQUATIONPROC blend_equation = nullptr;
  PFNGLBLENDFUNCSEPARATEPROC blend_func_separate = nullptr;
  PFNGLGENBUFFERSPROC gen_buffers = nullptr;
  PFNGLDELETEBUFFERSPROC delete_buffers = nullptr;
  PFNGLBINDBUFFERPROC bind_buffer = nullptr;
  PFNGLBUFFERDATAPROC buffer_data = nullptr;
  PFNGLCREATESHADERPROC create_shader = nullptr;
  PFNGLDELETESHADERPROC delete_shader = nullptr;
  PFNGLSHADERSOURCEPROC shader_source = nullptr;
  PFNGLCOMPILESHADERPROC compile_shader = nullptr;
  PFNGLGETSHADERIVPROC get_shaderiv = nullptr;
  PFNGLGETSHADERINFOLOGPROC get_shader_info_log = nullptr;
  PFNGLCREATEPROGRAMPROC create_program = nullptr;
  PFNGLDELETEPROGRAMPROC delete_program = nullptr;
  PFNGLATTACHSHADERPROC attach_shader = nullptr;
  PFNGLBINDATTRIBLOCATIONPROC bind_attrib_location = nullptr;
  PFNGLLINKPROGRAMPROC link_program = nullptr;
  PFNGLGETPROGRAMIVPROC get_programiv = nullptr;
  PFNGLGETPROGRAMINFOLOGPROC get_program_info_log = nullptr;
  PFNGLUSEPROGRAMPROC use_program = nullptr;
  PFNGLGETUNIFORMLOCATIONPROC get_uniform_location = nullptr;
  PFNGLUNIFORM1IPROC uniform_1i = nullptr;
  PFNGLUNIFORMMATRIX4FVPROC uniform_matrix_4fv = nullptr;
  PFNGLENABLEVERTEXATTRIBARRAYPROC enable_vertex_attrib_array = nullptr;
  PFNGLVERTEXATTRIBPOINTERPROC vertex_attrib_pointer = nullptr;

  // The context's version texts, for example "2.1 Mesa 22.3.6" and "1.20".
  std::string version;
  std::string shading_language_version;
};

// The address of an entry point of the current context, or null when it does not exist.
void* gl_proc_address_loader(const char* name);

// Loads the table for the current context.
sign_lib::Result<GlFunctions> load_gl_functions();

}  // namespace app::window
