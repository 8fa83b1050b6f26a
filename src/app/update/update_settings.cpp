/*
 * Defines the download host and CA file from values given as build macros.
 */
#include "app/update/update_settings.hpp"

namespace app::update {

const std::string_view kUpdateHost = INKWARDEN_UPDATE_HOST;
const std::string_view kUpdateCaFile = INKWARDEN_UPDATE_CA_FILE;

}  // namespace app::update
