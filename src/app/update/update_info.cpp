/*
 * Shortens release notes to the display limit and renders the manifest types as one-line
 * diagnostic texts. Each debug_text nests the renderings of its parts, with optional values
 * written as Some(...) or None.
 */
#include "app/update/update_info.hpp"

#include <fmt/format.h>

#include <string_view>

#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"

namespace app::update {
namespace {

using sign_lib::log::debug_quote;

std::string optional_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", debug_quote(*value)) : "None";
}

std::string optional_update(const std::optional<PlatformUpdate>& value) {
  return value ? fmt::format("Some({})", debug_text(*value)) : "None";
}

// Gives one rendering per strategy alternative for std::visit; braces are doubled because fmt
// reads single ones as replacement fields.
struct StrategyText {
  std::string operator()(const strategy::Installer& installer) const {
    return fmt::format("Installer {{ url: {} }}", debug_quote(installer.url));
  }
  std::string operator()(const strategy::Notify& notify) const {
    return fmt::format("Notify {{ package: {}, info_url: {} }}", optional_text(notify.package),
                       optional_text(notify.info_url));
  }
  std::string operator()(const strategy::Unsupported&) const { return "Unsupported"; }
  std::string operator()(const strategy::Unknown&) const { return "Unknown"; }
};

}  // namespace

void shorten_release_notes(UpdateInfo& info) {
  std::string& notes = info.release_notes;
  // Notes at or under the limit are left unchanged and get no ellipsis.
  if (notes.size() <= kMaxReleaseNotesBytes) return;
  using sign_lib::text::kEllipsis;
  // Room is kept for the ellipsis so the result stays within kMaxReleaseNotesBytes, and
  // utf8_prefix keeps the cut on a character boundary. For example, with a 3-byte ellipsis at most
  // 4093 bytes of text remain.
  notes.resize(sign_lib::text::utf8_prefix(notes, kMaxReleaseNotesBytes - kEllipsis.size()).size());
  notes += kEllipsis;
  notes.shrink_to_fit();
}

std::string debug_text(const PlatformUpdate& update) { return std::visit(StrategyText{}, update); }

std::string debug_text(const UpdatePlatforms& platforms) {
  return fmt::format("UpdatePlatforms {{ windows: {}, linux: {}, macos: {} }}",
                     optional_update(platforms.windows), optional_update(platforms.linux),
                     optional_update(platforms.macos));
}

std::string debug_text(const UpdateInfo& info) {
  return fmt::format(
      "UpdateInfo {{ latest_version: {}, release_notes: {}, windows_download_url: {}, "
      "linux_download_url: {}, macos_download_url: {}, platforms: {} }}",
      debug_quote(info.latest_version), debug_quote(info.release_notes),
      debug_quote(info.windows_download_url), debug_quote(info.linux_download_url),
      debug_quote(info.macos_download_url),
      info.platforms ? fmt::format("Some({})", debug_text(*info.platforms)) : "None");
}

}  // namespace app::update
