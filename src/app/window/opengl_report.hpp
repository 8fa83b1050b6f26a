#pragma once

#include <string>
#include <string_view>

namespace app::window {

// The text shown when no usable OpenGL driver is present, with the failure detail.
std::string opengl_unavailable_report(std::string_view detail);

// Logs the failure and writes the "[GRAFİK]" report to standard error.
void report_opengl_unavailable(std::string_view detail);

}  // namespace app::window
