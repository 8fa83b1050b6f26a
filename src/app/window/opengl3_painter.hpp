#pragma once

#include <memory>

#include "app/window/gl_functions.hpp"
#include "app/window/painter.hpp"
#include "sign_lib/common/result.hpp"

namespace app::window {

// The toolkit's OpenGL 3 renderer for the current GUI context; the error is its own text.
sign_lib::Result<std::unique_ptr<Painter>> create_opengl3_painter(const GlFunctions& gl);

// Creates a painter in a GUI context of its own, frees it again, and reports whether it could
// be made.
sign_lib::Result<sign_lib::Unit> probe_opengl3_painter(const GlFunctions& gl);

}  // namespace app::window
