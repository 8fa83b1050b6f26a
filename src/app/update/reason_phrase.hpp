#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app::update {

// The standard reason phrase of an HTTP status code, if the code has one.
std::optional<std::string_view> reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long status);

}  // namespace app::update
