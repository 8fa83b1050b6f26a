/*
 * Shows the notice of a newer version. update_action turns the notice into one of three actions.
 * The dialog first measures every text it will show, including the action's hint and command, to
 * fix the column width. It then draws the title, version lines, release notes, the action's hint
 * and the button row. Button handlers record the outcome in a Requests value made fresh for each
 * call; update_dialog returns its close flag and shows a copy confirmation when the command was
 * copied.
 */
#include "app/ui/update_dialog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <variant>

#include "app/base/end_now.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/widgets/centred_column.hpp"
#include "app/ui/widgets/dialog_frame.hpp"
#include "app/ui/widgets/layout.hpp"
#include "app/ui/widgets/look.hpp"
#include "app/ui/widgets/widgets.hpp"
#include "app/update/open_address.hpp"
#include "app/update/update_action.hpp"
#include "sign_lib/common/overloaded.hpp"
#include "sign_lib/log/log.hpp"

namespace app::ui {
namespace {

namespace action = update::action;

// The action column, the gap and "Daha Sonra" as the row centres them.
constexpr float kButtonRowWidth = 270.0F;
// The height of a dialog_button at its minimum size, used to centre "Daha Sonra" against the
// action column.
constexpr float kButtonHeight = 40.0F;

// The requests of one frame.
struct Requests {
  bool close = false;
  bool copied = false;
};

std::string version_lines(const update::UpdateInfo& notice) {
  // Two lines, current then new; INKWARDEN_VERSION is joined as given.
  return std::string(texts::kCurrentVersionPrefix) + INKWARDEN_VERSION + "\n" +
         std::string(texts::kNewVersionPrefix) + notice.latest_version;
}

// True when the desktop's handler took the address; otherwise the reason goes to standard error.
bool open_or_report(std::string_view address) {
  auto opened = update::open_address(address);
  // A failure is only logged, and the dialog stays as it was.
  if (!opened) {
    sign_lib::log::write_stderr_line(fmt::format("Tarayıcı açılamadı: {}", opened.error()));
  }
  return opened.ok();
}

void action_buttons(const UiFrame& frame, const update::UpdateAction& offered, Requests& requests) {
  std::visit(
      sign_lib::Overloaded{
          [&](const action::Installer& installer) {
            // The && opens the address only after a click and ends the process only when opening
            // worked; a failed open leaves the dialog up.
            if (dialog_button(frame.gui, frame.palette, texts::kUpdateNow) &&
                open_or_report(installer.url)) {
              app::base::end_now(0);
            }
          },
          [&](const action::Notify& notify) {
            if (dialog_button(frame.gui, frame.palette, texts::kCopyCommand)) {
              ImGui::SetClipboardText(notify.command.c_str());
              requests.copied = true;
            }
            // The page button appears only when the notice has an info address; a failed open is
            // only logged.
            if (notify.info_url && dialog_button(frame.gui, frame.palette, texts::kOpenPage)) {
              open_or_report(*notify.info_url);
            }
          },
          [](const action::Unsupported&) {},
      },
      offered);
}

// The action buttons in a column under 23 points of space, then "Daha Sonra"; the row centres
// its items vertically.
void button_row(const UiFrame& frame, const update::UpdateAction& offered, float width,
                Requests& requests) {
  button_row_indent(width, kButtonRowWidth);
  ImGui::BeginGroup();
  space(23);
  action_buttons(frame, offered, requests);
  ImGui::EndGroup();
  // After EndGroup the last item is the group, so this is the whole column's height.
  const float column_height = ImGui::GetItemRectSize().y;
  ImGui::SameLine(0, 10.0F);
  // Space above the button inside a group of its own, so the row stays as high as its taller
  // item.
  ImGui::BeginGroup();
  // Vertical item spacing is zeroed around the spacer so only the computed offset moves the button
  // down.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0F));
  // For example, a 103-point column gives (103 - 40) / 2 = 31.5. The 23-point column of an
  // unsupported action gives -8.5, raised to 0.
  space(std::max(0.0F, (column_height - kButtonHeight) / 2));
  ImGui::PopStyleVar();
  if (dialog_button(frame.gui, frame.palette, texts::kLater)) requests.close = true;
  ImGui::EndGroup();
}

}  // namespace

bool update_dialog(const UiFrame& frame, const update::UpdateInfo& notice) {
  const state::ThemePalette& palette = frame.palette;
  const state::Rgba strong = palette.strong_text();
  const update::UpdateAction offered = update::update_action(notice);
  const TextStyle title{kMulishBold, 22.0F, palette.accent};
  const TextStyle body{kMulishRegular, 16.0F, strong};
  const TextStyle hint{kMulishRegular, 14.0F, strong};
  const TextStyle command{window::FontLibrary::kDefaultFamily, window::FontLibrary::kDefaultSize,
                          palette.accent};
  const std::string versions = version_lines(notice);
  const auto* notify = std::get_if<action::Notify>(&offered);
  const bool unsupported = std::holds_alternative<action::Unsupported>(offered);

  // These are measured unwrapped, before the frame opens; column_width then holds the result
  // between 300 and 400 points.
  float widest = std::max({text_size(frame.gui, title, texts::kUpdateTitle).x,
                           text_size(frame.gui, body, versions).x,
                           text_size(frame.gui, body, notice.release_notes).x});
  if (notify) {
    widest = std::max({widest, text_size(frame.gui, hint, texts::kPackageManagerHint).x,
                       text_size(frame.gui, command, notify->command).x});
  }
  if (unsupported) {
    widest = std::max(widest, text_size(frame.gui, hint, texts::kUpdateUnsupported).x);
  }
  const float width = column_width(widest);

  Requests requests;
  DialogFrame dialog(palette, "Guncelleme Penceresi");
  ImGui::BeginGroup();
  space(10);
  centred_text(frame.gui, title, texts::kUpdateTitle, width);
  space(10);
  separator(width);
  space(10);
  centred_text(frame.gui, body, versions, width);
  space(15);
  centred_text(frame.gui, body, notice.release_notes, width);
  if (notify) {
    space(15);
    centred_text(frame.gui, hint, texts::kPackageManagerHint, width);
    space(8);
    centred_text(frame.gui, command, notify->command, width);
  } else if (unsupported) {
    space(15);
    centred_text(frame.gui, hint, texts::kUpdateUnsupported, width);
  }
  space(30);
  button_row(frame, offered, width, requests);
  // Drawn under the buttons in the same call that copied the command.
  if (requests.copied) {
    space(6);
    centred_text(frame.gui, {kMulishRegular, 13.0F, palette.accent}, texts::kCommandCopied, width);
  }
  space(5);
  ImGui::EndGroup();
  return requests.close;
}

}  // namespace app::ui
