#pragma once

#include <string>

#include "sign_lib/common/result.hpp"

// The OpenGL entry points the window uses itself (the painter loads its own).
namespace app::window {

struct GlFunctions {
  using ClearColor = void (*)(float, float, float, float);
  using Clear = void (*)(unsigned int);
  using Viewport = void (*)(int, int, int, int);
  using GetString = const unsigned char* (*)(unsigned int);
  using ReadPixels = void (*)(int, int, int, int, unsigned int, unsigned int, void*);
  using GenTextures = void (*)(int, unsigned int*);
  using DeleteTextures = void (*)(int, const unsigned int*);
  using BindTexture = void (*)(unsigned int, unsigned int);
  using TexParameteri = void (*)(unsigned int, unsigned int, int);
  using PixelStorei = void (*)(unsigned int, int);
  using TexImage2D = void (*)(unsigned int, int, int, int, int, int, unsigned int, unsigned int,
                              const void*);
  using GetIntegerv = void (*)(unsigned int, int*);

  ClearColor clear_color = nullptr;
  Clear clear = nullptr;
  Viewport viewport = nullptr;
  GetString get_string = nullptr;
  ReadPixels read_pixels = nullptr;
  // Textures of the window's pictures.
  GenTextures gen_textures = nullptr;
  DeleteTextures delete_textures = nullptr;
  BindTexture bind_texture = nullptr;
  TexParameteri tex_parameteri = nullptr;
  PixelStorei pixel_storei = nullptr;
  TexImage2D tex_image_2d = nullptr;
  GetIntegerv get_integerv = nullptr;

  // The context's version text, for example "4.5 (Core Profile) Mesa 22.3.6".
  std::string version;
  bool es = false;
};

// The address of an entry point of the current context, or null when it does not exist.
void* gl_proc_address_loader(const char* name);

// Loads the table for the current context.
sign_lib::Result<GlFunctions> load_gl_functions();

}  // namespace app::window
