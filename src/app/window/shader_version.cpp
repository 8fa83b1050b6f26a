#include "app/window/shader_version.hpp"

#include <fmt/format.h>

#include <regex>

namespace app::window {
namespace {

// The first version of a text such as "4.5 (Compatibility Profile) Mesa 22.3.6", "OpenGL ES 3.2
// Mesa" or "OpenGL ES GLSL ES 3.20" written as GLSL writes it: 450, 320, 320; 0 without one.
int first_version(std::string_view text) {
  static const std::regex number(R"((\d{1,3})\.(\d)(\d?))");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, number)) return 0;
  int version = std::stoi(match[1].str()) * 100 + std::stoi(match[2].str()) * 10;
  if (match[3].length() > 0) version += std::stoi(match[3].str());
  return version;
}

}  // namespace

sign_lib::Result<std::string> shader_version_line(std::string_view gl_version,
                                                  std::string_view shading_language_version) {
  using Line = sign_lib::Result<std::string>;
  const int context = first_version(gl_version);
  if (context < 200) {
    return Line::fail(fmt::format(
        "OpenGL boyacısı OpenGL 2.0 / OpenGL ES 2.0 veya üzerini gerektirir (sürücü: \"{}\")",
        gl_version));
  }
  if (gl_version.starts_with("OpenGL ES")) {
    return Line(context >= 300 ? "#version 300 es" : "#version 100");
  }
  // Every OpenGL 2.0 context compiles GLSL 1.10.
  const int glsl = first_version(shading_language_version);
  if (glsl >= 130) return Line("#version 130");
  if (glsl >= 120) return Line("#version 120");
  return Line("#version 110");
}

}  // namespace app::window
