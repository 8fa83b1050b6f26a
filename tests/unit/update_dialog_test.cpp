// The update notice without a display, through the real frame with pointer input: what each
// offer shows, "Daha Sonra", the clipboard and its one-frame line, the desktop's handler (a
// recording one on PATH) and the glyphs of the manifest's texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/widgets/look.hpp"
#include "app/update/update_info.hpp"
#include "support/captured_stream.hpp"
#include "support/recording_handler.hpp"
#include "support/ui_driver.hpp"

namespace {

using namespace app::update;
using ui_driver::UiDriver;

// The dialog's window name. It is used both to look up its ImGuiWindow and as the scope for
// item_id lookups of the button labels below.
constexpr const char* kDialog = "Guncelleme Penceresi";
// The labels must match what the dialog draws, because the item ids being checked are derived from
// them.
constexpr const char* kUpdateNow = "Şimdi Güncelle";
constexpr const char* kCopyCommand = "Komutu Kopyala";
constexpr const char* kOpenPage = "Sayfayı Aç";
constexpr const char* kLater = "Daha Sonra";

// Only the linux entry is set; every legacy download address is left at its default. The offers
// therefore come from the entry alone, not from a fallback address.
UpdateInfo notice(std::optional<PlatformUpdate> linux_entry) {
  return UpdateInfo{.latest_version = "0.7.0",
                    .release_notes = "Daha hızlı imzalama.",
                    .platforms = UpdatePlatforms{.linux = std::move(linux_entry)}};
}

// A driver whose window has taken the notice.
std::unique_ptr<UiDriver> showing(const UpdateInfo& info) {
  auto d = std::make_unique<UiDriver>();
  // The notice goes in through the same channel the app receives updates on, not by setting UI
  // state directly.
  d->fixture->update_tx.send(info);
  // The notice is first taken and then drawn. The callers assert at once that the dialog is open
  // and shown, so this helper runs two frames.
  d->frames(2);
  return d;
}

// The buttons and other items the pointer finds over the dialog.
std::set<ImGuiID> hoverable_items(UiDriver& d) {
  ImRect area;
  {
    // FindWindowByName works on the current ImGui context, so the driver's context is made current
    // only inside this block. The rect is copied out before the guard ends.
    app::window::CurrentImGuiContext current(&d.context());
    area = ImGui::FindWindowByName(kDialog)->Rect();
  }
  std::set<ImGuiID> seen;
  // Sweeps the dialog's rectangle on a 30 by 15 pixel grid and records whatever item ImGui reports
  // as hovered at each point. A button smaller than the grid could be missed, which would fail its
  // shown check.
  for (float y = area.Min.y; y <= area.Max.y; y += 15.0F) {
    for (float x = area.Min.x; x <= area.Max.x; x += 30.0F) {
      d.move_to(ImVec2(x, y));
      // A HoveredId of 0 means nothing is under the pointer, so it is not recorded.
      if (d.context().HoveredId != 0) seen.insert(d.context().HoveredId);
    }
  }
  return seen;
}

// Vertices of the dialog drawn in the light look's accent colour in the last frame.
int accent_vertices(UiDriver& d) {
  app::window::CurrentImGuiContext current(&d.context());
  // Only exact colour matches count. A rise in the count from one frame to the next shows that
  // something was drawn in the accent colour, which is how the copy test detects its one-frame
  // line.
  const ImU32 accent = app::ui::to_u32(app::state::theme_palette(false).accent);
  const ImDrawList& list = *ImGui::FindWindowByName(kDialog)->DrawList;
  return static_cast<int>(std::ranges::count_if(
      list.VtxBuffer, [accent](const ImDrawVert& vertex) { return vertex.col == accent; }));
}

TEST(UpdateDialog, OffersWhatThisSystemsEntrySays) {
  struct Case {
    const char* name;
    std::optional<PlatformUpdate> entry;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
  };
  // In each case, Later must be reachable and only the buttons for that strategy appear. A notify
  // entry without a page drops Sayfayı Aç but keeps the copy button.
  const Case cases[] = {
      {"installer",
       strategy::Installer{"https://indir.inkwarden.test/kur.deb"},
       {kUpdateNow, kLater},
       {kCopyCommand, kOpenPage}},
      {"notify with a page",
       strategy::Notify{"inkwarden", "https://indir.inkwarden.test/notlar"},
       {kCopyCommand, kOpenPage, kLater},
       {kUpdateNow}},
      {"notify without a page",
       strategy::Notify{std::nullopt, std::nullopt},
       {kCopyCommand, kLater},
       {kUpdateNow, kOpenPage}},
      {"unsupported", strategy::Unsupported{}, {kLater}, {kUpdateNow, kCopyCommand, kOpenPage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = showing(notice(c.entry));
    ASSERT_TRUE(d->ui().update_open);
    ASSERT_TRUE(d->shown(kDialog));
    // Vertices drawn under popup_overlay show the overlay is present while the dialog is open. The
    // Later test checks that it goes away again.
    EXPECT_GT(d->vertices("popup_overlay"), 0);
    const std::set<ImGuiID> items = hoverable_items(*d);
    for (const char* label : c.shown)
      EXPECT_TRUE(items.contains(d->item_id(kDialog, {label}))) << label;
    for (const char* label : c.hidden)
      EXPECT_FALSE(items.contains(d->item_id(kDialog, {label}))) << label;
  }
}

TEST(UpdateDialog, DahaSonraClosesItForThisRun) {
  const UpdateInfo info = notice(strategy::Unsupported{});
  auto d = showing(info);
  ASSERT_TRUE(d->click_item(kDialog, {kLater}));
  EXPECT_FALSE(d->ui().update_open);
  // Later hides the notice but keeps it in pending_update unchanged, so the update itself is not
  // dropped.
  EXPECT_EQ(d->ui().pending_update, info);
  // The window and the overlay are checked as gone only after one more frame has run.
  d->frame();
  EXPECT_FALSE(d->shown(kDialog));
  EXPECT_EQ(d->vertices("popup_overlay"), 0);
}

TEST(UpdateDialog, KomutuKopyalaCopiesTheCommandAndSaysSoForOneFrame) {
  auto d = showing(notice(strategy::Notify{" inkwarden ", std::nullopt}));
  const ImGuiID copy = d->item_id(kDialog, {kCopyCommand});
  ImRect area;
  {
    app::window::CurrentImGuiContext current(&d->context());
    area = ImGui::FindWindowByName(kDialog)->Rect();
  }
  // The press and release below act at the current pointer position, so the pointer must first be
  // over the copy item.
  ASSERT_TRUE(d->find(copy, area, 8.0F));
  d->frame();
  // Baseline count while the pointer rests on the button and nothing is pressed.
  const int resting = accent_vertices(*d);
  d->event(app::window::MouseButton{0, true});
  d->frame();
  // Pressing alone neither copies nor shows the line; both happen on release, as with ImGui
  // buttons.
  EXPECT_EQ(accent_vertices(*d), resting);
  EXPECT_EQ(d->fixture->window->clipboard, "");

  d->event(app::window::MouseButton{0, false});
  d->frame();
  // The package was given as " inkwarden " and appears trimmed in the copied command.
  EXPECT_EQ(d->fixture->window->clipboard,
            "sudo apt update && sudo apt install --only-upgrade inkwarden");
  EXPECT_GT(accent_vertices(*d), resting);  // "Komut panoya kopyalandı."
  d->frame();
  // The confirmation is drawn for exactly one frame; the next frame is back at the baseline while
  // the dialog stays open.
  EXPECT_EQ(accent_vertices(*d), resting);
  EXPECT_TRUE(d->ui().update_open);
}

TEST(UpdateDialog, SayfayiAcHandsThePageToTheHandlerAndStays) {
  test_support::HandlerOnPath on_path;
  auto d =
      showing(notice(strategy::Notify{std::nullopt, "https://indir.inkwarden.test/?a=1&b=$(id)"}));
  ASSERT_TRUE(d->click_item(kDialog, {kOpenPage}));
  // The address reaches the handler exactly as given, & and $(id) included, and the dialog stays
  // open afterwards.
  EXPECT_EQ(on_path.recorded(), "1\nhttps://indir.inkwarden.test/?a=1&b=$(id)\n");
  EXPECT_TRUE(d->ui().update_open);
  EXPECT_TRUE(d->shown(kDialog));
}

TEST(UpdateDialog, AnAddressThatDoesNotOpenLeavesTheDialogOpenWithTheReason) {
  struct Case {
    const char* name;
    std::optional<PlatformUpdate> entry;
    const char* button;
    int handler_status;
    std::string line;
  };
  // A non-zero handler exit and a non-http address both write one line starting "Tarayıcı
  // açılamadı: " to standard error and leave the dialog open. The file address case sets status 0,
  // so the rejection there does not depend on the handler.
  const Case cases[] = {
      {"the handler fails", strategy::Installer{"https://indir.inkwarden.test/kur.deb"}, kUpdateNow,
       4, "Tarayıcı açılamadı: xdg-open failed with exit status 4\n"},
      {"not a web address", strategy::Installer{"file:///etc/passwd"}, kUpdateNow, 0,
       "Tarayıcı açılamadı: not an http or https address: \"file:///etc/passwd\"\n"},
      {"the page fails", strategy::Notify{std::nullopt, "https://indir.inkwarden.test/notlar"},
       kOpenPage, 1, "Tarayıcı açılamadı: xdg-open failed with exit status 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::HandlerOnPath on_path;
    on_path.set_exit_status(c.handler_status);
    auto d = showing(notice(c.entry));
    // Capture of descriptor 2 starts only after the dialog is shown, so only the click's output is
    // compared.
    test_support::CapturedStream captured(2);
    ASSERT_TRUE(d->click_item(kDialog, {c.button}));
    EXPECT_EQ(captured.text(), c.line);
    EXPECT_TRUE(d->ui().update_open);
    EXPECT_TRUE(d->shown(kDialog));
  }
}

TEST(UpdateDialogDeathTest, SimdiGuncelleEndsTheProcessWithStatusZeroOnceTheAddressOpened) {
  test_support::HandlerOnPath on_path;
  // EXPECT_EXIT runs the block in a child process. Exit code 0 shows the click itself ended the
  // process, because abort would give another status if the click returned.
  EXPECT_EXIT(
      {
        auto d = showing(notice(strategy::Installer{"  https://indir.inkwarden.test/kur.deb\n"}));
        d->click_item(kDialog, {kUpdateNow});
        std::abort();  // not reached when the address opened
      },
      testing::ExitedWithCode(0), "");
  // Checked in the parent after the child ended. The recorded address has lost its leading spaces
  // and trailing newline.
  EXPECT_EQ(on_path.recorded(), "1\nhttps://indir.inkwarden.test/kur.deb\n");
}

// Before the notice, the regular 16 px font lacks the en dash. Showing notes with these characters
// adds glyphs for each one the font file has, while the CJK character stays missing.
TEST(UpdateDialog, TheManifestsCharactersJoinTheFontsAsFarAsTheyHaveThem) {
  UiDriver d;
  auto regular_glyph = [&d](ImWchar c) {
    app::window::CurrentImGuiContext current(&d.context());
    return d.gui().fonts().font("Mulish-Regular", 16.0F)->FindGlyphNoFallback(c) != nullptr;
  };
  EXPECT_FALSE(regular_glyph(u'–'));
  UpdateInfo info = notice(strategy::Unsupported{});
  info.release_notes = "Yenilikler – daha hızlı • ₺ Жж π 漢";
  d.fixture->update_tx.send(info);
  d.frames(2);
  for (ImWchar c : {u'–', u'•', u'₺', u'Ж', u'ж', u'π'}) EXPECT_TRUE(regular_glyph(c)) << c;
  EXPECT_FALSE(regular_glyph(u'漢'));  // not in the font
}

}  // namespace
