#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/update/update_info.hpp"

// What the update notice offers on the running operating system.
namespace app::update {

namespace action {
// "Şimdi Güncelle" opens the address.
struct Installer {
  std::string url;
  bool operator==(const Installer&) const = default;
};
// A package-manager command to copy, and a page with more information when there is one.
struct Notify {
  std::string command;
  std::optional<std::string> info_url;
  bool operator==(const Notify&) const = default;
};
// Only an explanation.
struct Unsupported {
  bool operator==(const Unsupported&) const = default;
};
}  // namespace action

using UpdateAction = std::variant<action::Installer, action::Notify, action::Unsupported>;

inline constexpr std::string_view kUpgradeCommand =
    "sudo apt update && sudo apt install --only-upgrade";

// From the running system's entry under `platforms` ("linux" here, "macos" on macOS), else from
// its legacy download address. Blank addresses give Unsupported; a Notify entry without a
// usable package name upgrades the application's own package.
UpdateAction update_action(const UpdateInfo& info);

}  // namespace app::update
