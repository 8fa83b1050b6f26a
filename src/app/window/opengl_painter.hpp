#pragma once

#include <memory>

#include "app/window/gl_functions.hpp"
#include "app/window/painter.hpp"
#include "sign_lib/common/result.hpp"

namespace app::window {

// The OpenGL painter for the current GUI context: shaders in the GLSL version the context takes
// (OpenGL 2.0 or OpenGL ES 2.0 and later), the font atlas uploaded. The error is its own text.
// Written here because the toolkit's OpenGL 3 painter loads its functions with a loader that
// refuses any context below OpenGL 3.0.
sign_lib::Result<std::unique_ptr<Painter>> create_opengl_painter(const GlFunctions& gl);

// Creates a painter in a GUI context of its own, frees it again, and reports whether it could
// be made.
sign_lib::Result<sign_lib::Unit> probe_opengl_painter(const GlFunctions& gl);

}  // namespace app::window
