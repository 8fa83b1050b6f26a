#pragma once

#include <string>
#include <string_view>

#include "sign_lib/common/result.hpp"

namespace app::window {

// The "#version" line of the painter's shaders for a context, from its version texts
// (GL_VERSION, GL_SHADING_LANGUAGE_VERSION): GLSL 1.10, 1.20 or 1.30 on desktop OpenGL 2.0 and
// later, GLSL ES 1.00 or 3.00 on OpenGL ES 2.0 and later. Older contexts are refused.
sign_lib::Result<std::string> shader_version_line(std::string_view gl_version,
                                                  std::string_view shading_language_version);

}  // namespace app::window
