#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

// The update manifest as read from the download server.
namespace app::update {

// How one operating system obtains the new version, tagged by "strategy" in the manifest.
namespace strategy {
struct Installer {
  std::string url;
  bool operator==(const Installer&) const = default;
};
struct Notify {
  std::optional<std::string> package;
  std::optional<std::string> info_url;
  bool operator==(const Notify&) const = default;
};
struct Unsupported {
  bool operator==(const Unsupported&) const = default;
};
// A strategy this version does not know.
struct Unknown {
  bool operator==(const Unknown&) const = default;
};
}  // namespace strategy

using PlatformUpdate =
    std::variant<strategy::Installer, strategy::Notify, strategy::Unsupported, strategy::Unknown>;

struct UpdatePlatforms {
  std::optional<PlatformUpdate> windows;
  std::optional<PlatformUpdate> linux;
  std::optional<PlatformUpdate> macos;
  bool operator==(const UpdatePlatforms&) const = default;
};

struct UpdateInfo {
  std::string latest_version;
  std::string release_notes;
  std::string windows_download_url;
  std::string linux_download_url;
  std::string macos_download_url;
  std::optional<UpdatePlatforms> platforms;
  bool operator==(const UpdateInfo&) const = default;
};

// Release notes are shown (and their glyphs made) up to this many bytes; longer ones are cut at
// a character boundary and end with "…".
inline constexpr std::size_t kMaxReleaseNotesBytes = 4096;
void shorten_release_notes(UpdateInfo& info);

// One-line diagnostic renderings: the type name, then every field in declaration order, texts
// quoted, absent values as None. Example: Installer { url: "https://x" }.
std::string debug_text(const PlatformUpdate& update);
std::string debug_text(const UpdatePlatforms& platforms);
std::string debug_text(const UpdateInfo& info);

}  // namespace app::update
