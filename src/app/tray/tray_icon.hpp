#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "sign_lib/common/result.hpp"

// The status-notifier (tray) icon with its menu.
namespace app::tray {

struct MenuItem {
  std::string_view id;
  std::string_view label;
};

inline constexpr std::array<MenuItem, 3> kMenuItems{{
    {"tray_show", "Göster"},
    {"tray_hide", "Gizle"},
    {"tray_quit", "Çıkış"},
}};

inline constexpr std::string_view kTooltip = "ZVR eTrellis Rora Direr";
inline constexpr std::string_view kIndicatorId = "zvr-etrellis-imza-araci";
inline constexpr std::string_view kWatcherName = "org.kde.StatusNotifierWatcher";
// How long connecting to the session bus and asking it for the watcher may take together.
inline constexpr std::chrono::milliseconds kWatcherLookupLimit{1000};

class TrayIcon {
 public:
  // Called on the main thread with the clicked item's id.
  using MenuHandler = std::function<void(std::string_view item_id)>;

  // Fails when no status-notifier host owns the watcher name on the session bus (the icon
  // would show nowhere), when the bus does not answer within kWatcherLookupLimit, or when the
  // toolkit cannot start. The icon image is a PNG file's bytes.
  static sign_lib::Result<std::unique_ptr<TrayIcon>> create(std::span<const std::uint8_t> icon_png,
                                                            MenuHandler on_menu_event);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The icon file written for the host; removed when the icon goes.
  const std::filesystem::path& icon_file() const { return icon_file_; }

 private:
  struct Parts;
  TrayIcon() = default;
  std::unique_ptr<Parts> parts_;
  std::filesystem::path icon_file_;
};

}  // namespace app::tray
