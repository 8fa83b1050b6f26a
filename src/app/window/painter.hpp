#pragma once

struct ImDrawData;

namespace app::window {

// Paints the GUI toolkit's draw data with OpenGL.
class Painter {
 public:
  virtual ~Painter() = default;
  // Before each GUI run: creates the OpenGL objects (fonts texture, shaders) when missing.
  virtual void new_frame() = 0;
  virtual void paint(ImDrawData& draw_data) = 0;
  virtual void free_gl_objects() = 0;
};

}  // namespace app::window
