#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/update/json_tree.hpp"
#include "app/update/update_info.hpp"
#include "sign_lib/common/result.hpp"

// Reading rules of update.json. Each record is an object (unknown keys skipped, a known key
// given twice is an error) or an array of its field values in declaration order; any error
// anywhere rejects the whole manifest.
namespace app::update {

// The whole response body.
sign_lib::Result<UpdateInfo> deserialize_update_info(std::string_view body);

// Null gives none.
sign_lib::Result<std::optional<UpdatePlatforms>> deserialize_update_platforms(
    const JsonNode& value);
sign_lib::Result<std::optional<PlatformUpdate>> deserialize_platform_update(const JsonNode& value);

// The strategy tag: "installer" 0, "notify" 1, "unsupported" 2, any other string 3 (exact,
// case-sensitive); anything but a string is an error.
sign_lib::Result<std::size_t> platform_update_tag_visitor(const JsonNode& tag);

}  // namespace app::update
