#pragma once

#include <string>
#include <string_view>

#include "app/shell/identity.hpp"

namespace app::update {

// The maker's download server, "host" or "host:port" (a build setting).
inline constexpr std::string_view kUpdateHost = INKWARDEN_UPDATE_HOST;
// PEM file of the certificate authorities trusted for it; empty means the system's trust store.
inline constexpr std::string_view kUpdateCaFile = INKWARDEN_UPDATE_CA_FILE;
inline constexpr std::string_view kManifestPath = "/inkwarden/update.json";

inline std::string manifest_url(std::string_view host) {
  return "https://" + std::string(host) + std::string(kManifestPath);
}

struct UpdateCheckSettings {
  std::string manifest_url = update::manifest_url(kUpdateHost);
  std::string ca_file{kUpdateCaFile};
  std::string running_version{app::shell::kVersion};
};

}  // namespace app::update
