// The painter's GLSL version, chosen from what the context reports.
#include <gtest/gtest.h>

#include "app/window/shader_version.hpp"

namespace {

// One context's version strings and the `#version` line expected for it; the shading language
// string may be empty.
struct Context {
  const char* gl_version;
  const char* shading_language_version;
  const char* line;  // nullptr: refused
};

// Desktop 2.x follows the reported GLSL version (110 or 120, or 110 when none is reported),
// desktop 3.0 and up stays at 130, and ES 2 and ES 3 give 100 and "300 es"; desktop below 2.0,
// ES-CM 1.x and an empty string are refused.
TEST(ShaderVersion, FollowsTheContext) {
  const Context contexts[] = {
      {"2.0 Mesa 9.0", "1.10", "#version 110"},
      {"2.1 Mesa 22.3.6", "1.20", "#version 120"},
      {"2.1 NVIDIA 96.43", "", "#version 110"},
      {"3.0 Mesa 22.3.6", "1.30", "#version 130"},
      {"3.1 Mesa 22.3.6", "1.40", "#version 130"},
      {"4.5 (Compatibility Profile) Mesa 22.3.6", "4.50", "#version 130"},
      {"4.6.0 NVIDIA 525.147.05", "4.60 NVIDIA", "#version 130"},
      {"OpenGL ES 2.0 Mesa 22.3.6", "OpenGL ES GLSL ES 1.0.16", "#version 100"},
      {"OpenGL ES 3.2 Mesa 22.3.6", "OpenGL ES GLSL ES 3.20", "#version 300 es"},
      {"1.4 Mesa 9.0", "", nullptr},
      {"OpenGL ES-CM 1.1 Mesa 22.3.6", "", nullptr},
      {"", "", nullptr},
  };
  for (const auto& context : contexts) {
    auto line =
        app::window::shader_version_line(context.gl_version, context.shading_language_version);
    if (context.line) {
      ASSERT_TRUE(line) << context.gl_version << ": " << line.error();
      EXPECT_EQ(line.value(), context.line) << context.gl_version;
    } else {
      ASSERT_FALSE(line) << context.gl_version;
      // The refusal quotes the reported GL version string unchanged.
      EXPECT_EQ(line.error(),
                "OpenGL boyacısı OpenGL 2.0 / OpenGL ES 2.0 veya üzerini gerektirir (sürücü: \"" +
                    std::string(context.gl_version) + "\")");
    }
  }
}

}  // namespace
