/*
 * Draws the PIN-change confirmation dialog. It shows a title, a text, and then a token chooser
 * when there are several tokens, or the single token's label when there is one. pin_tokens and
 * pin_slot are set by the PIN-change page before this dialog opens. The chooser header toggles
 * combo_open, and picking a token writes pin_slot. "Değiştir" sends the change through the worker,
 * stores the outcome in last_status and opens the result dialog. Either button makes the function
 * return true, and app_ui then clears pin_confirm_open and combo_open.
 */
#include <string>

#include "app/ui/pages.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/widgets/centred_column.hpp"
#include "app/ui/widgets/dialog_frame.hpp"
#include "app/ui/widgets/framed.hpp"
#include "app/ui/widgets/layout.hpp"
#include "app/ui/widgets/look.hpp"
#include "app/ui/widgets/widgets.hpp"
#include "sign_lib/worker_client/client.hpp"

namespace app::ui {
namespace {

namespace protocol = sign_lib::protocol;
using sign_lib::hand_off::WsStatus;

constexpr float kChooserWidth = 320.0F;
constexpr float kHeaderTextWidth = 298.0F;
constexpr int kHolderLines = 2;

// Returns the selected slot's label, or the "choose" text when no slot is selected or the slot is
// no longer in the list.
std::string header_text(const state::UiState& ui) {
  if (!ui.pin_slot) return std::string(texts::kChoose);
  for (const auto& token : ui.pin_tokens) {
    if (token.slot_id == *ui.pin_slot) return certificate_slot_label(token);
  }
  return std::string(texts::kChoose);
}

// The token chooser: a header that unfolds the list of tokens below it.
void token_chooser(const UiFrame& frame, float width) {
  state::UiState& ui = frame.ui;
  const state::ThemePalette& palette = frame.palette;
  const TextStyle label{kMulishRegular, 12.0F, palette.strong_text()};
  const float left = ImGui::GetCursorScreenPos().x;
  // 344 points: the list width plus 24, so centre_next centres the framed box as a whole.
  const float frame_width = kChooserWidth + 24.0F;
  centre_next(left, width, frame_width);
  ImRect header;
  {
    Framed framed({palette.surface_alt, palette.border, palette.shadow, {12, 12, 8, 8}, 15});
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The height of one line centres the text in the 22-point row; a 16-point line is moved down
    // by 3.
    const float text_height = text_size(frame.gui, label, "X").y;
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (22.0F - text_height) / 2));
    text(frame.gui, label, fit_text(frame.gui, label, header_text(ui), kHeaderTextWidth, 1));
    ImGui::SetCursorScreenPos(at);
    // The row is 298 + 22 = 320 points wide, the same width as the list items, so the header and
    // the list line up.
    ImGui::Dummy(ImVec2(kHeaderTextWidth + 22.0F, 22.0F));
    // The triangle, 10 wide and 7 high around the centre of its 22 x 22 space.
    const ImVec2 centre(at.x + kHeaderTextWidth + 11.0F, at.y + 11.0F);
    const ImU32 accent = to_u32(palette.accent);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    // The triangle points up while the list is open and down while it is closed.
    if (ui.combo_open) {
      draw_list->AddTriangleFilled(ImVec2(centre.x - 5, centre.y + 3.5F),
                                   ImVec2(centre.x + 5, centre.y + 3.5F),
                                   ImVec2(centre.x, centre.y - 3.5F), accent);
    } else {
      draw_list->AddTriangleFilled(ImVec2(centre.x - 5, centre.y - 3.5F),
                                   ImVec2(centre.x + 5, centre.y - 3.5F),
                                   ImVec2(centre.x, centre.y + 3.5F), accent);
    }
    header = framed.finish();
  }
  // The invisible button covers the whole framed header, padding included. The cursor is saved and
  // restored, so the button does not push the layout down.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(header.Min);
  ImGui::InvisibleButton("pin_change_combo_header", header.GetSize());
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (ImGui::IsItemClicked()) ui.combo_open = !ui.combo_open;
  ImGui::SetCursorScreenPos(after);
  if (!ui.combo_open) return;

  space(4);
  centre_next(left, width, frame_width);
  Framed list({palette.surface_alt, palette.border, palette.shadow, {12, 12, 8, 8}, 12});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0F, 4.0F));
  // The choice is applied after the loop, so pin_slot and the highlight stay the same for every
  // item in this frame.
  std::optional<std::string> chosen;
  for (const auto& token : ui.pin_tokens) {
    // The slot id scopes each hidden "##token" label. Tokens that share a slot id would also share
    // an item ID.
    ImGui::PushID(token.slot_id.c_str());
    const bool selected = ui.pin_slot && *ui.pin_slot == token.slot_id;
    // The label is drawn apart from the item's identifier, so it shows whole whatever it holds.
    const std::string shown =
        fit_text(frame.gui, label, certificate_slot_label(token), kChooserWidth, 1);
    const float height = text_size(frame.gui, label, shown).y;
    if (selected) {
      // A selected item keeps the selection fill while hovered or pressed.
      const ImVec4 fill = ImGui::GetStyle().Colors[ImGuiCol_Header];
      ImGui::PushStyleColor(ImGuiCol_HeaderHovered, fill);
      ImGui::PushStyleColor(ImGuiCol_HeaderActive, fill);
    }
    // The Selectable has no visible text and is exactly as tall as its fitted label.
    if (ImGui::Selectable("##token", selected, 0, ImVec2(kChooserWidth, height))) {
      chosen = token.slot_id;
    }
    // The two colours are popped only when they were pushed.
    if (selected) ImGui::PopStyleColor(2);
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // The label is drawn at the item's top-left corner, then the cursor goes back to below the
    // item.
    ImGui::SetCursorScreenPos(ImGui::GetItemRectMin());
    text(frame.gui, label, shown);
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  if (chosen) {
    ui.pin_slot = std::move(chosen);
    ui.combo_open = false;
  }
}

// "Değiştir": the request through the worker, its outcome in the result dialog.
void pin_change_apply(state::UiState& ui, window::GuiGlue& gui) {
  // Without a chosen slot, the worker is never called and the error goes straight to the result
  // dialog.
  if (!ui.pin_slot) {
    ui.last_status = WsStatus::error(std::string(texts::kInsertToken));
    ui.result_open = true;
    return;
  }
  // Only the old and new PINs are sent; the confirmation PIN was already compared on the page.
  auto result =
      sign_lib::worker_client::change_pin(*ui.pin_slot, ui.old_pin.secret(), ui.new_pin.secret());
  // On success, all three PIN fields and the typed-text memory are cleared, so no PIN stays in the
  // inputs.
  if (result.errors.empty()) {
    ui.last_status = WsStatus::success(std::string(texts::kPinChanged));
    ui.old_pin.clear();
    ui.new_pin.clear();
    ui.confirm_pin.clear();
    gui.forget_typed_text();
  } else {
    // Errors are joined one per line: "A" and "B" become "A\nB".
    std::string joined;
    for (const std::string& error : result.errors) {
      if (!joined.empty()) joined += "\n";
      joined += error;
    }
    ui.last_status = WsStatus::error(std::move(joined));
  }
  ui.result_open = true;
}

}  // namespace

bool pin_change_confirm_dialog(const UiFrame& frame) {
  state::UiState& ui = frame.ui;
  const state::Rgba strong = frame.palette.strong_text();
  const TextStyle title{kMulishRegular, 22.0F, strong};
  const TextStyle body{kMulishRegular, 16.0F, strong};
  // The column is sized from the wider of the title and the body text.
  const float width = column_width(std::max(text_size(frame.gui, title, texts::kConfirmTitle).x,
                                            text_size(frame.gui, body, texts::kConfirmText).x));
  bool closed = false;
  DialogFrame dialog(frame.palette, "pin_confirm_pixel_perfect");
  ImGui::BeginGroup();
  space(10);
  centred_text(frame.gui, title, texts::kConfirmTitle, width);
  space(10);
  separator(width);
  space(10);
  centred_text(frame.gui, body, texts::kConfirmText, width);
  // More than one token shows the chooser, exactly one shows its label, and none shows nothing.
  if (ui.pin_tokens.size() > 1) {
    space(12);
    centred_text(frame.gui, {kMulishRegular, 14.0F, strong}, texts::kChooseHolder, width);
    space(6);
    token_chooser(frame, width);
  } else if (ui.pin_tokens.size() == 1) {
    space(12);
    const std::string holder =
        std::string(texts::kOneHolderPrefix) + certificate_slot_label(ui.pin_tokens[0]);
    centred_text(frame.gui, body, fit_text(frame.gui, body, holder, width, kHolderLines), width);
  }
  space(10);
  button_row_indent(width, 270.0F);
  const float row_top = ImGui::GetCursorPosY();
  ImGui::BeginGroup();
  space(23);
  if (dialog_button(frame.gui, frame.palette, texts::kApplyButton)) {
    // The dialog closes whatever the outcome, because the result dialog reports it.
    pin_change_apply(ui, frame.gui);
    closed = true;
  }
  ImGui::EndGroup();
  // The row centres its items vertically.
  const float row_height = ImGui::GetItemRectSize().y;
  ImGui::SameLine(0, 10.0F);
  // The second button is centred on the first group's height, taking the button as 40 points tall;
  // a 63-point row places it 11.5 points down.
  ImGui::SetCursorPosY(row_top + (row_height - 40.0F) / 2);
  if (dialog_button(frame.gui, frame.palette, texts::kDismissButton)) closed = true;
  space(5);
  ImGui::EndGroup();
  return closed;
}

}  // namespace app::ui
