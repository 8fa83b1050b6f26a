#include <imgui_internal.h>
#include <unistd.h>

#include <string>

#include "app/ui/certificate_texts.hpp"
#include "app/ui/pages.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/widgets/framed.hpp"
#include "app/ui/widgets/layout.hpp"
#include "app/ui/widgets/look.hpp"
#include "app/ui/widgets/widgets.hpp"
#include "sign_lib/common/text.hpp"
#include "sign_lib/log/log.hpp"
#include "sign_lib/worker_client/client.hpp"

namespace app::ui {
namespace {

namespace protocol = sign_lib::protocol;
using sign_lib::log::write_stderr_line;

constexpr float kHeaderWidth = 880.0F;
constexpr float kRefreshSpace = 40.0F;
const ImVec2 kRefreshShift(34.0F, -8.0F);
constexpr float kCardsTop = 186.0F;
constexpr float kFirstCardLeft = 80.0F;
constexpr float kCardPitch = 303.0F;
// The row of cards: from a little above the cards to the straight part of the window's bottom
// edge (its corners are rounded), where its scroll bar lies.
constexpr float kRowMarginTop = 10.0F;
constexpr float kRowMarginBottom = 25.0F;
constexpr float kWheelStep = kCardPitch / 3;
const ImVec2 kCardContent(218.0F, 502.0F);
constexpr float kCardRadius = 25.0F;
constexpr float kCardMargin = 20.0F;
// Lines each text of a card may take: with all of them full the content stays within its
// 502-point height, so no card grows past the window's bottom edge.
constexpr int kNameLines = 2;
constexpr int kValueLines = 2;
constexpr int kHolderLines = 3;

// Written with one call, so the line never interleaves with other output.
void print_stdout_line(const std::string& text) {
  const std::string line = text + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());  // a failed write is ignored
}

void run_refresh(state::UiState& ui) {
  write_stderr_line("Yenileme: Kartlar taranıyor...");
  auto listing = sign_lib::worker_client::list_certificates();
  for (const std::string& message : listing.messages) write_stderr_line("[YENİLEME] " + message);
  if (!listing.data) {
    write_stderr_line("Tarama başarısız. Ekran temizleniyor.");
    ui.certificates.clear();
    ui.tokens.clear();
    ui.no_card_open = true;
    return;
  }
  ui.certificates = std::move(*listing.data);
  ui.tokens =
      sign_lib::worker_client::scan_tokens().data.value_or(std::vector<protocol::TokenSlotInfo>{});
  if (ui.certificates.empty()) {
    write_stderr_line("Kart yok ya da içinde sertifika okunamadı.");
    ui.no_card_open = true;
  } else {
    ui.no_card_open = false;
  }
  print_stdout_line("Yenileme bitti. Sertifika sayısı: " + std::to_string(ui.certificates.size()));
}

// The refresh button, right of a reserved 40 x 40 space.
void refresh_certificates(const UiFrame& frame) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kRefreshSpace, kRefreshSpace));
  const ImVec2 min(at.x + kRefreshShift.x, at.y + kRefreshShift.y);
  const Interaction click = icon_button_at(
      frame.gui,
      frame.ui.dark ? "bytes://./icons/refresh_icon_dark_theme.svg"
                    : "bytes://./icons/refresh_icon_white_theme.svg",
      ImRect(min, ImVec2(min.x + kRefreshSpace, min.y + kRefreshSpace)), "refresh_btn");
  if (click.hovered) {
    FontScope font(frame.gui, kMulishRegular, 14.0F);
    ImGui::SetTooltip("%s", std::string(texts::kRefresh).c_str());
  }
  if (click.clicked) run_refresh(frame.ui);
}

void header_row(const UiFrame& frame) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const TextStyle heading{kMulishRegular, 28.0F, frame.palette.plum};
  const float heading_height = text_size(frame.gui, heading, texts::kCertificatesTab).y;
  const float row_height = std::max(heading_height, kRefreshSpace);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + (row_height - heading_height) / 2));
  text(frame.gui, heading, texts::kCertificatesTab);
  // Right to left from the row's end: 5 points, then the button's space.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + kHeaderWidth - 5.0F - kRefreshSpace,
                                   origin.y + (row_height - kRefreshSpace) / 2));
  refresh_certificates(frame);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + row_height));
  ImGui::Dummy(ImVec2(kHeaderWidth, 0));
}

// A label over its value; the value takes at most `lines` lines.
void labelled(const UiFrame& frame, std::string_view label, std::string_view value, int lines) {
  const TextStyle style{kMulishRegular, 14.0F, frame.palette.strong_text()};
  text(frame.gui, style,
       std::string(label) + "\n" + fit_text(frame.gui, style, value, kCardContent.x, lines),
       kCardContent.x);
}

void certificate_card(const UiFrame& frame, std::size_t index) {
  const protocol::CertificateInfo& certificate = frame.ui.certificates[index];
  const bool dark = frame.ui.dark;
  const state::Rgba strong = frame.palette.strong_text();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0F, 20.0F));
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();

  // Header: the token picture beside the card name and the token line.
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 icon_at(at.x, at.y + 5.5F);
    if (const window::Picture usb = frame.gui.picture(token_picture(dark))) {
      ImGui::GetWindowDrawList()->AddImage(usb.texture, icon_at,
                                           ImVec2(icon_at.x + 27.75F, icon_at.y + 17.25F));
    }
    ImGui::SetCursorScreenPos(ImVec2(at.x + 27.75F + 9.25F, at.y));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0F, 6.0F));
    ImGui::BeginGroup();
    const float text_width = kCardContent.x - 27.75F - 9.25F;
    const TextStyle name{kMulishRegular, 15.0F, dark ? frame.palette.pink : frame.palette.plum};
    const TextStyle token{kMulishRegular, 10.0F, frame.palette.text};
    text(frame.gui, name,
         fit_text(frame.gui, name, common_name_of(certificate.subject), text_width, kNameLines),
         text_width);
    text(frame.gui, token,
         fit_text(frame.gui, token, token_line(certificate, frame.ui.tokens), text_width,
                  kNameLines),
         text_width);
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    const float header_bottom = std::max(ImGui::GetItemRectMax().y, icon_at.y + 17.25F);
    ImGui::SetCursorScreenPos(ImVec2(at.x, header_bottom));
    ImGui::Dummy(ImVec2(kCardContent.x, 0));
  }
  separator(kCardContent.x);

  // Driver status: fixed texts.
  {
    const TextStyle row{kMulishRegular, 15.0F, strong};
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float row_height = 24.0F;
    const float text_height = text_size(frame.gui, row, texts::kDriverStatus).y;
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (row_height - text_height) / 2));
    text(frame.gui, row, texts::kDriverStatus);
    ImGui::SameLine(0, 5.0F + 30.0F + 5.0F);
    text(frame.gui, row, texts::kInstalled);
    ImGui::SameLine(0, 5.0F);
    const ImVec2 check_at(ImGui::GetCursorScreenPos().x, at.y);
    if (const window::Picture check = frame.gui.picture("bytes://./icons/green_square_check.svg")) {
      ImGui::GetWindowDrawList()->AddImage(check.texture, check_at,
                                           ImVec2(check_at.x + 24.0F, check_at.y + 24.0F));
    }
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + row_height));
    ImGui::Dummy(ImVec2(0, 0));
  }
  separator(kCardContent.x);

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0F, 35.0F));
  labelled(frame, texts::kCertificateType, sign_lib::text::shown_text(certificate.label),
           kValueLines);
  labelled(frame, texts::kCertificateHolder, holder_text(certificate.subject), kHolderLines);
  labelled(frame, "\n" + std::string(texts::kIssuer), common_name_of(certificate.issuer),
           kValueLines);
  labelled(frame, texts::kNotAfter, sign_lib::text::shown_text(certificate.not_after), kValueLines);
  ImGui::PopStyleVar();

  ImGui::EndGroup();
  // At least 218 by 502 points.
  const ImVec2 bottom = ImGui::GetItemRectMax();
  if (bottom.y < top.y + kCardContent.y) {
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + kCardContent.y));
    ImGui::Dummy(ImVec2(kCardContent.x, 0));
  }
  ImGui::PopStyleVar();
}

// The cards side by side in a row across the window that scrolls sideways (the wheel, or the
// scroll bar once the cards pass the window's edge); the first three sit where they always did.
void cards_row(const UiFrame& frame) {
  const ImVec2 panel = ImGui::GetWindowPos();
  const ImVec2 panel_size = ImGui::GetWindowSize();
  const ImVec2 row_min(panel.x, panel.y + kCardsTop - kRowMarginTop);
  const ImVec2 row_size(panel_size.x, panel.y + panel_size.y - kRowMarginBottom - row_min.y);
  if (row_size.y <= 0) return;
  ImGui::SetCursorScreenPos(row_min);
  // Sideways only: the content is as high as nothing, so the row never scrolls up or down.
  ImGui::SetNextWindowContentSize(ImVec2(0.0F, 1.0F));
  constexpr ImGuiWindowFlags kRowFlags = ImGuiWindowFlags_HorizontalScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse |
                                         ImGuiWindowFlags_NoBackground;
  ImGui::BeginChild("certificate_row", row_size, false, kRowFlags);
  const ImRect visible(row_min, ImVec2(row_min.x + row_size.x, row_min.y + row_size.y));
  drag_surface(frame.gui, "row_background", visible);
  if (ImGui::IsWindowHovered()) {
    const ImGuiIO& io = ImGui::GetIO();
    const float wheel = io.MouseWheel + io.MouseWheelH;
    if (wheel != 0) ImGui::SetScrollX(ImGui::GetScrollX() - wheel * kWheelStep);
  }

  const FrameLook look{frame.palette.surface,
                       frame.palette.border,
                       frame.palette.shadow,
                       {kCardMargin, kCardMargin, kCardMargin, kCardMargin},
                       kCardRadius};
  float right = 0;
  for (std::size_t index = 0; index < frame.ui.certificates.size(); ++index) {
    ImGui::PushID(("certificate_area_" + std::to_string(index)).c_str());
    ImGui::SetCursorPos(ImVec2(kFirstCardLeft + kCardPitch * index, kRowMarginTop));
    ImRect card;
    {
      Framed framed(look);
      certificate_card(frame, index);
      card = framed.finish();
    }
    right = card.Max.x;
    // The hovered card's outline.
    if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(card.Min, card.Max)) {
      ImGui::GetWindowDrawList()->AddRect(card.Min, card.Max, to_u32(frame.palette.plum),
                                          kCardRadius, 0, 3.0F);
    }
    ImGui::PopID();
  }
  // As much room after the last card as before the first.
  ImGui::SetCursorScreenPos(ImVec2(right, row_min.y));
  ImGui::Dummy(ImVec2(kFirstCardLeft, 0.0F));
  ImGui::EndChild();
}

}  // namespace

void certificates_page(const UiFrame& frame) {
  header_row(frame);
  space(10);
  if (frame.ui.certificates.empty()) {
    text(frame.gui, {kMulishRegular, 24.0F, frame.palette.heading}, texts::kNoCardOnPage);
    return;
  }
  cards_row(frame);
}

}  // namespace app::ui
