#pragma once

#include <string_view>

#include "sign_lib/common/result.hpp"

namespace app::update {

// Opens an http or https address with the desktop's handler for addresses ("xdg-open"; "open"
// on macOS), started directly (no shell) with the address as its one argument, and waits for
// the handler to report. Other addresses are refused. The error text follows
// "Tarayıcı açılamadı: ".
sign_lib::Result<sign_lib::Unit> open_address(std::string_view address);

}  // namespace app::update
