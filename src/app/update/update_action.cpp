/*
 * Chooses what the update notice offers on the running system from a manifest. The build's own
 * platform entry (macOS, or Linux otherwise) is visited by EntryAction, and without one the legacy
 * download address is used. Addresses are trimmed, and blank ones give Unsupported. A Notify
 * entry's package name is checked against the Debian syntax before it is put into the upgrade
 * command.
 */
#include "app/update/update_action.hpp"

#include <algorithm>

#include "app/base/identity.hpp"
#include "sign_lib/common/text.hpp"

namespace app::update {
namespace {

using sign_lib::text::trim_unicode;

const std::optional<PlatformUpdate>& running_system_entry(const UpdatePlatforms& platforms) {
#if defined(__APPLE__)
  return platforms.macos;
#else
  return platforms.linux;
#endif
}

const std::string& running_system_download_url(const UpdateInfo& info) {
#if defined(__APPLE__)
  return info.macos_download_url;
#else
  return info.linux_download_url;
#endif
}

UpdateAction installer_or_unsupported(std::string_view address) {
  std::string_view trimmed = trim_unicode(address);
  if (trimmed.empty()) return action::Unsupported{};
  return action::Installer{std::string(trimmed)};
}

// Debian's package name syntax: lower-case letters, digits, "+", "-" and ".", at least two
// characters, starting with a letter or digit. The name ends up in a shell command the user
// runs, so nothing else is let through.
bool is_package_name(std::string_view name) {
  auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // For example, "ab" passes, "a" is too short, "-x" starts with a sign and "Foo" fails on the
  // capital letter.
  return name.size() >= 2 && alphanumeric(name.front()) &&
         std::all_of(name.begin(), name.end(),
                     [&](char c) { return alphanumeric(c) || c == '+' || c == '-' || c == '.'; });
}

struct EntryAction {
  UpdateAction operator()(const strategy::Installer& installer) const {
    return installer_or_unsupported(installer.url);
  }
  UpdateAction operator()(const strategy::Notify& notify) const {
    std::string_view package = notify.package ? trim_unicode(*notify.package) : "";
    // A missing, blank or ill-formed name is replaced by the application's own identifier rather
    // than being dropped.
    if (!is_package_name(package)) package = base::kApplicationId;
    return action::Notify{std::string(kUpgradeCommand) + " " + std::string(package),
                          notify.info_url};
  }
  UpdateAction operator()(const strategy::Unsupported&) const { return action::Unsupported{}; }
  // An unknown strategy gives Unsupported; it does not fall through to the legacy download
  // address.
  UpdateAction operator()(const strategy::Unknown&) const { return action::Unsupported{}; }
};

}  // namespace

UpdateAction update_action(const UpdateInfo& info) {
  if (info.platforms) {
    if (const auto& entry = running_system_entry(*info.platforms)) {
      return std::visit(EntryAction{}, *entry);
    }
  }
  return installer_or_unsupported(running_system_download_url(info));
}

}  // namespace app::update
