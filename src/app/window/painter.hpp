#pragma once

#include <imgui.h>

#include <cstdint>

namespace app::window {

// Paints the GUI toolkit's draw data with OpenGL.
class Painter {
 public:
  virtual ~Painter() = default;
  virtual void paint(ImDrawData& draw_data) = 0;
  virtual void free_gl_objects() = 0;

  // A texture of RGBA pixels (rows top to bottom, straight alpha), sampled linearly.
  virtual ImTextureID create_texture(int width, int height, const std::uint8_t* rgba) = 0;
  virtual void destroy_texture(ImTextureID texture) = 0;
  // The font atlas was built anew: its texture is made again from it.
  virtual void fonts_rebuilt() = 0;
};

}  // namespace app::window
