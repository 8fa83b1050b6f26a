#pragma once

#include <string>
#include <string_view>

#include "app/base/identity.hpp"

namespace app::update {

// Build settings, defined in update_settings.cpp alone, so a build with other values compiles
// only that source anew. The maker's download server, "host" or "host:port":
extern const std::string_view kUpdateHost;
// PEM file of the certificate authorities trusted for it; empty means the system's trust store.
extern const std::string_view kUpdateCaFile;
inline constexpr std::string_view kManifestPath = "/inkwarden/update.json";

inline std::string manifest_url(std::string_view host) {
  return "https://" + std::string(host) + std::string(kManifestPath);
}

struct UpdateCheckSettings {
  std::string manifest_url = update::manifest_url(kUpdateHost);
  std::string ca_file{kUpdateCaFile};
  std::string running_version{app::base::kVersion};
};

}  // namespace app::update
