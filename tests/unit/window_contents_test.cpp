// The window's contents without a display: the shell, the pages' state changes, the dialogs and
// the PIN-entry dialog's hand-off, driven through the real frame with pointer and typed input.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "app/state/signing_choice.hpp"
#include "app/ui/pages.hpp"
#include "app/ui/texts.hpp"
#include "sign_lib/common/text.hpp"
#include "support/ui_driver.hpp"

namespace {

using sign_lib::hand_off::WsStatus;
using sign_lib::protocol::CertificateInfo;
using ui_driver::UiDriver;
using Page = app::state::Page;

// Fixed screen points of the logo, the theme button and the two tabs in the window's layout; the
// tests click these points, so they must move whenever the layout moves those items.
const ImVec2 kLogo(100, 45);
const ImVec2 kThemeButton(919, 40);
const ImVec2 kCertificatesTab(430, 82);
const ImVec2 kPinChangeTab(560, 82);
// Name of the panel window; the colour and glyph checks count only what this window drew in the
// last frame.
constexpr const char* kPanel = "##panel";

// Builds one listed certificate with a chosen slot and base64; the choice tests tell certificates
// apart by base64, so two entries can share a slot and still be told apart.
CertificateInfo certificate(std::string slot_id, std::string base64 = "MIIB") {
  return CertificateInfo{.slot_id = std::move(slot_id),
                         .label = "Imza Sertifikasi",
                         .subject = "C=TR, serialNumber=12345678901, CN=Ayşe Yılmaz",
                         .issuer = "C=TR, O=Kök, CN=Test CA",
                         .not_after = "Dec 15 16:08:35 2028 +00:00",
                         .base64 = std::move(base64)};
}

// Colours the panel drew with in the last frame.
int vertices_coloured(UiDriver& d, ImU32 color) { return d.vertices_coloured(kPanel, color); }

// A waiting page's request, its dialog open.
std::unique_ptr<ui_driver::WaitingRequest> open_pin_entry(UiDriver& d) {
  // Registers a waiting request, then runs two frames so the dialog is open and drawn before the
  // caller looks at it.
  auto request = d.request();
  d.frames(2);
  return request;
}

// Gives the hand-off only when an answer exists and holds the confirming alternative; a refusal, a
// cancellation or no answer yet all give null, so a test can check the result with a plain truth
// test.
const sign_lib::hand_off::HandOff* confirmed(
    const std::optional<sign_lib::hand_off::HandOffAnswer>& answer) {
  return answer ? std::get_if<sign_lib::hand_off::HandOff>(&*answer) : nullptr;
}

// Clicks into the PIN-entry dialog's field and types.
void type_pin(UiDriver& d, const std::string& pin) {
  // The click gives the field the keyboard before the characters are sent. A failed assertion here
  // ends only this helper, not the calling test.
  ASSERT_TRUE(d.click_item("New Window", {"Pin Girin", "##pin"}));
  d.type(pin);
}

// A fresh window opens on the landing page in the light theme, and no tab is drawn in the selected
// colour until one is clicked.
TEST(WindowShell, StartsOnTheLandingPageWithBothTabsGrey) {
  UiDriver d;
  EXPECT_EQ(d.ui().page, Page::landing);
  EXPECT_FALSE(d.ui().dark);
  // Plum marks the selected tab and grey an unselected one, so on the landing page grey is drawn
  // and plum is not.
  const ImU32 plum = IM_COL32(0x87, 0x00, 0x52, 0xFF);
  const ImU32 grey = IM_COL32(0x8C, 0x8C, 0x8C, 0xFF);
  EXPECT_GT(vertices_coloured(d, grey), 0);
  EXPECT_EQ(vertices_coloured(d, plum), 0);

  // Each tab switches the page on its own click, and the logo brings back the landing page from
  // any page.
  d.click(kCertificatesTab);
  EXPECT_EQ(d.ui().page, Page::certificates);
  EXPECT_GT(vertices_coloured(d, plum), 0);
  d.click(kPinChangeTab);
  EXPECT_EQ(d.ui().page, Page::pin_change);
  d.click(kLogo);
  EXPECT_EQ(d.ui().page, Page::landing);
}

// The logo must close both dialogs, wipe the typed PIN and return to the landing page, all on one
// click.
TEST(WindowShell, TheLogoClosesThePinEntryAndResultDialogs) {
  UiDriver d;
  d.click(kCertificatesTab);
  // The dialogs open in the frame that takes the click's release, before their overlay can
  // cover the logo.
  d.move_to(kLogo);
  // The button is pressed while no dialog is open, so the press lands on the logo; the dialogs
  // below are opened only between press and release.
  d.event(app::window::MouseButton{0, true});
  d.frame();
  // A real waiting request is registered so the PIN queue can take it; take gets the request's id
  // and origin and the listed certificates.
  auto request = d.fixture->hand_off->register_request({});
  ASSERT_TRUE(d.ui().pin_requests.take({request.id(), "https://a.test"}, d.ui().certificates));
  ASSERT_TRUE(d.ui().pin_requests.open_next());
  // A PIN typed into the field, so the test can see that the logo wipes it.
  d.ui().pin_requests.pin_entry().assign("12");
  d.ui().result_open = true;
  d.event(app::window::MouseButton{0, false});
  d.frame();
  // The release over the logo ends the click: the page, both dialogs and the field are checked in
  // the same frame.
  EXPECT_EQ(d.ui().page, Page::landing);
  EXPECT_FALSE(d.ui().pin_requests.pin_entry_open());
  EXPECT_FALSE(d.ui().result_open);
  EXPECT_TRUE(d.ui().pin_requests.pin_entry().empty());
}

// Each click on the theme button flips between dark and light.
TEST(WindowShell, ThemeButtonFlipsTheLook) {
  UiDriver d;
  d.click(kThemeButton);
  EXPECT_TRUE(d.ui().dark);
  d.click(kThemeButton);
  EXPECT_FALSE(d.ui().dark);
}

// The result dialog is opened by its flag, and two frames let its overlay be drawn before the
// clicks, so the clicks reach only the overlay.
TEST(WindowShell, WithADialogOpenTheTitleBarTabsAndPageDoNotReact) {
  UiDriver d;
  d.ui().result_open = true;
  d.frames(2);
  d.click(kCertificatesTab);
  d.click(kThemeButton);
  d.click(kLogo);
  EXPECT_EQ(d.ui().page, Page::landing);
  EXPECT_FALSE(d.ui().dark);
  EXPECT_TRUE(d.ui().result_open);
  // A drag on the title bar does not move the window.
  EXPECT_EQ(d.drag(ImVec2(600, 10), ImVec2(700, 30)), 0);

  // With the dialog closed and two frames run, the same drag moves the window, showing that the
  // earlier zero came from the dialog.
  d.ui().result_open = false;
  d.frames(2);
  EXPECT_GT(d.drag(ImVec2(600, 10), ImVec2(700, 30)), 0);
}

// Counts the overlay's vertices to check how many times the screen is dimmed for zero, one and two
// dialogs.
TEST(WindowShell, EachOpenDialogDarkensTheScreenOnceMore) {
  UiDriver d;
  d.frames(2);
  EXPECT_EQ(d.vertices("popup_overlay"), 0);
  d.ui().result_open = true;
  d.frames(2);
  const int one_dialog = d.vertices("popup_overlay");  // the overlay drawn twice
  ASSERT_GT(one_dialog, 0);
  d.ui().result_open = false;
  auto request = open_pin_entry(d);
  // The PIN-entry dialog alone dims as much as the result dialog alone.
  EXPECT_EQ(d.vertices("popup_overlay"), one_dialog);
  d.ui().result_open = true;
  d.frames(2);
  // One dialog already draws the overlay twice, so two dialogs draw it three times: if one dialog
  // gives 8 vertices, two give 12, and 12 * 2 equals 8 * 3.
  EXPECT_EQ(d.vertices("popup_overlay") * 2, one_dialog * 3);
}

// A status sent on the channel opens the result dialog within three frames; Tamam closes it and
// drops the stored status as well.
TEST(WindowDialogs, ResultDialogShowsTheStatusAndTamamForgetsIt) {
  UiDriver d;
  d.fixture->status_tx.send(WsStatus::error("Süre doldu, PIN girilmedi."));
  d.frames(3);
  ASSERT_TRUE(d.ui().result_open);
  ASSERT_TRUE(d.shown("Result Window"));
  ASSERT_TRUE(d.click_item("Result Window", {"Tamam"}));
  EXPECT_FALSE(d.ui().result_open);
  EXPECT_FALSE(d.ui().last_status.has_value());
  EXPECT_FALSE(d.shown("Result Window"));
}

TEST(WindowDialogs, NoCardWarningHidesWhileTheListHasCertificates) {
  UiDriver d;
  // The warning's flag is set while certificates are listed, so the dialog itself must stay
  // hidden.
  d.ui().no_card_open = true;
  d.ui().certificates = {certificate("1")};
  d.frames(2);
  EXPECT_FALSE(d.shown("No Card Warning"));
  EXPECT_EQ(d.vertices("popup_overlay") > 0, true);  // the flag alone still dims once
  // Once the list is empty the waiting warning shows, and its Tamam clears the flag.
  d.ui().certificates.clear();
  d.frames(2);
  ASSERT_TRUE(d.shown("No Card Warning"));
  ASSERT_TRUE(d.click_item("No Card Warning", {"Tamam"}));
  EXPECT_FALSE(d.ui().no_card_open);
}

TEST(PinEntryDialog, OpensForTheOldestWaitingRequestAndBringsTheWindowForward) {
  UiDriver d;
  // The window is hidden first, so the test can see that a PIN request brings it back to the
  // front.
  d.fixture->app.user_event(d.fixture->loop, app::loop::Hide{});
  auto gone = d.request("https://gone.test");
  auto first = d.request("https://first.test");
  auto second = d.request("https://second.test");
  gone->registration.close();  // its page left before the window got to it
  d.frames(3);                 // one notice taken per frame
  ASSERT_TRUE(d.ui().pin_requests.pin_entry_open());
  ASSERT_TRUE(d.ui().pin_requests.open_request());
  // The oldest request that is still waiting wins: gone was registered earlier but had closed, so
  // first gets the dialog.
  EXPECT_EQ(d.ui().pin_requests.open_request()->request.id, first->id());
  EXPECT_EQ(d.ui().pin_requests.open_request()->request.origin, "https://first.test");
  EXPECT_TRUE(d.fixture->app.visible);

  // Its request stops waiting (the page left): the dialog closes, the typed PIN is wiped and
  // the next request's dialog follows with an empty field.
  type_pin(d, "4321");
  EXPECT_EQ(d.ui().pin_requests.pin_entry().view(), "4321");
  // Closing the open request's registration is seen on the next frame, which closes the dialog and
  // wipes the field; the frame after that opens the dialog for second.
  first->registration.close();
  d.frame();
  EXPECT_TRUE(d.ui().pin_requests.pin_entry().empty());
  d.frame();
  ASSERT_TRUE(d.ui().pin_requests.pin_entry_open());
  EXPECT_EQ(d.ui().pin_requests.open_request()->request.id, second->id());
  EXPECT_TRUE(d.ui().pin_requests.pin_entry().empty());
}

// Three listed certificates, two of them on slot 9.
std::vector<CertificateInfo> three_certificates() {
  return {certificate("7", "AAAA"), certificate("9", "BBBB"), certificate("9", "CCCC")};
}

// Checks signing_choice against a table of what a request names and whether anything is listed.
TEST(PinEntryChoice, TheNamedCertificateSignsAndWhatIsNotListedIsRefused) {
  using app::ui::texts::kCertificateNotListed;
  using app::ui::texts::kSlotNotListed;
  using Named = std::optional<std::string>;
  // listed picks between the three certificates and an empty list; signs is the index expected to
  // sign, empty when nothing signs; refusal is empty when the request is not refused.
  struct Case {
    const char* name;
    bool listed;
    Named slot_id, certificate;
    std::optional<std::size_t> signs;  // index into the list
    std::string_view refusal;
  };
  // Traces: slot 9 alone signs index 1 (BBBB, its first); CCCC with slot 7 is refused as a
  // certificate not listed; "+9" does not match "9" because slots compare as text; nothing named
  // with nothing listed gives neither a certificate nor a refusal.
  const Case cases[] = {
      {"nothing named", true, {}, {}, 0, {}},
      {"a slot", true, "9", {}, 1, {}},
      {"a certificate", true, {}, "CCCC", 2, {}},
      {"a certificate in its slot", true, "9", "CCCC", 2, {}},
      {"a certificate in another slot", true, "7", "CCCC", {}, kCertificateNotListed},
      {"a slot not listed", true, "5", {}, {}, kSlotNotListed},
      {"a slot written otherwise", true, "+9", {}, {}, kSlotNotListed},
      {"a certificate not listed", true, {}, "DDDD", {}, kCertificateNotListed},
      {"nothing named, nothing listed", false, {}, {}, {}, {}},
      {"a slot, nothing listed", false, "7", {}, {}, kSlotNotListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listed = c.listed ? three_certificates() : std::vector<CertificateInfo>{};
    // The request carries id 1, an origin, and the slot and certificate the case names.
    const auto choice =
        app::state::signing_choice(listed, {1, "https://a.test", c.slot_id, c.certificate});
    EXPECT_EQ(choice.refusal, c.refusal);
    if (c.signs) {
      // Compared by address, so the choice must point into the list passed in and not into a copy
      // of it.
      EXPECT_EQ(choice.certificate, &listed[*c.signs]);
    } else {
      EXPECT_EQ(choice.certificate, nullptr);
    }
  }
}

// Onayla hands the typed PIN with the chosen slot and base64 to the request whose dialog is open,
// and leaves a later request waiting.
TEST(PinEntryDialog, OnaylaHandsThePinAndTheNamedCertificateToItsOwnRequest) {
  struct Case {
    const char* name;
    std::optional<std::string> slot_id, certificate;
    const char* signing_slot;
    const char* signing_certificate;
  };
  const Case cases[] = {
      {"nothing named: the first listed", {}, {}, "7", "AAAA"},
      {"a slot: its first certificate", "9", {}, "9", "BBBB"},
      {"a certificate", {}, "CCCC", "9", "CCCC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh driver for each case, so no dialog, PIN or queue state carries over between cases.
    UiDriver d;
    d.ui().certificates = three_certificates();
    auto request = d.request("https://a.test", c.slot_id, c.certificate);
    // The dialog opens for the first request before the second is registered, so other is still
    // waiting when Onayla is pressed.
    d.frames(2);
    auto other = d.request("https://other.test");
    type_pin(d, "1234");
    ASSERT_TRUE(d.click_item("New Window", {"Onayla"}));
    const auto answer = request->answer();
    const auto* values = confirmed(answer);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->pin.view(), "1234");
    EXPECT_EQ(values->slot_id, c.signing_slot);
    EXPECT_EQ(values->certificate, c.signing_certificate);
    // Only the dialog's own request gets an answer; the other is untouched.
    EXPECT_FALSE(other->answer());
    EXPECT_TRUE(d.ui().pin_requests.pin_entry().empty());
    // The other page's dialog follows.
    d.frames(2);
    ASSERT_TRUE(d.ui().pin_requests.pin_entry_open());
    EXPECT_EQ(d.ui().pin_requests.open_request()->request.id, other->id());
  }
}

// A request naming a slot or certificate that is not listed is refused without a dialog and
// without showing the hidden window.
TEST(PinEntryDialog, ARequestNamingWhatIsNotListedIsRefusedAtOnceWithoutADialog) {
  UiDriver d;
  d.ui().certificates = three_certificates();
  d.fixture->app.user_event(d.fixture->loop, app::loop::Hide{});
  // Slot 5 and certificate DDDD are both absent from the three listed.
  auto slot = d.request("https://a.test", "5");
  auto other = d.request("https://a.test", std::nullopt, "DDDD");
  // Two frames are enough for both refusals, with no dialog opened in between.
  d.frames(2);
  for (auto* request : {slot.get(), other.get()}) {
    const auto answer = request->answer();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(std::holds_alternative<sign_lib::hand_off::HandOffRefused>(*answer));
  }
  EXPECT_FALSE(d.ui().pin_requests.pin_entry_open());
  EXPECT_FALSE(d.fixture->app.visible);
}

// Onayla with an empty field gives no answer, keeps the dialog and the request waiting, and the
// field takes the keyboard back.
TEST(PinEntryDialog, OnaylaWithAnEmptyFieldDoesNothingAndTheFieldKeepsTheKeyboard) {
  UiDriver d;
  d.ui().certificates = three_certificates();
  auto request = open_pin_entry(d);
  ASSERT_TRUE(d.click_item("New Window", {"Onayla"}));
  EXPECT_FALSE(request->answer());
  EXPECT_TRUE(d.ui().pin_requests.pin_entry_open());
  EXPECT_TRUE(d.fixture->hand_off->waiting(request->id()));
  d.frames(2);  // the toolkit's focus request: asked in one frame, carried out in the next
  d.type("12");
  EXPECT_EQ(d.ui().pin_requests.pin_entry().view(), "12");
}

// With nothing listed, Onayla cancels with the no-card words, closes the dialog, wipes the field
// and raises the no-card warning.
TEST(PinEntryDialog, OnaylaWithoutCertificatesEndsTheRequestWithTheNoCardWords) {
  UiDriver d;
  auto request = open_pin_entry(d);
  type_pin(d, "1234");
  ASSERT_TRUE(d.click_item("New Window", {"Onayla"}));
  const auto answer = request->answer();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(std::holds_alternative<sign_lib::hand_off::HandOffCancelled>(*answer));
  EXPECT_EQ(std::get<sign_lib::hand_off::HandOffCancelled>(*answer).reason,
            "Takılı E-imza Bulunamadı");
  EXPECT_FALSE(d.ui().pin_requests.pin_entry_open());
  EXPECT_TRUE(d.ui().pin_requests.pin_entry().empty());
  EXPECT_TRUE(d.ui().no_card_open);
  d.frames(2);
  EXPECT_TRUE(d.shown("No Card Warning"));
}

// The window's place in the display order, back to front.
int display_index(UiDriver& d, const char* name) {
  // The driver's context is made current for the lookup, since these toolkit calls act on the
  // current context; a window that is not found gives -1.
  app::window::CurrentImGuiContext current(&d.context());
  ImGuiWindow* window = ImGui::FindWindowByName(name);
  return window ? ImGui::FindWindowDisplayIndex(window) : -1;
}

// A new PIN request clears an outcome already on screen, while an outcome that arrives later is
// drawn behind the open dialog.
TEST(PinEntryDialog, ComesInFrontOfTheOutcomeOfAnEarlierRequest) {
  UiDriver d;
  d.ui().certificates = three_certificates();
  // An outcome on screen, then a page asks: its outcome was shown, and it closes.
  d.fixture->status_tx.send(WsStatus::success("İmzalama başarılı", 100));
  d.frames(2);
  ASSERT_TRUE(d.shown("Result Window"));
  auto first = open_pin_entry(d);
  // Opening the PIN dialog closes the result dialog and drops its stored status.
  EXPECT_FALSE(d.ui().result_open);
  EXPECT_FALSE(d.ui().last_status);
  EXPECT_FALSE(d.shown("Result Window"));
  EXPECT_TRUE(d.shown("New Window"));

  // An outcome that comes while the dialog is open stays behind it.
  d.fixture->status_tx.send(WsStatus::error("Süre doldu, PIN girilmedi.", first->id() + 1));
  d.frames(2);
  ASSERT_TRUE(d.shown("Result Window"));
  ASSERT_TRUE(d.shown("New Window"));
  // A higher display index is drawn later, that is, in front.
  EXPECT_GT(display_index(d, "New Window"), display_index(d, "Result Window"));
  type_pin(d, "1234");
  ASSERT_TRUE(d.click_item("New Window", {"Onayla"}));
  // The dialog still confirms its own request with the outcome behind it.
  EXPECT_TRUE(confirmed(first->answer()));
}

// A subject of over 3000 characters must not push the dialog off the screen; the certificate block
// scrolls instead of cutting the name.
TEST(PinEntryDialog, ALongHolderWrapsWholeAndTheButtonsStayOnTheScreen) {
  UiDriver d;
  CertificateInfo long_name = certificate("7");
  long_name.subject = "C=TR, CN=" + std::string(3000, 'A') + "SON";
  d.ui().certificates = {long_name};
  auto request = open_pin_entry(d);
  {
    app::window::CurrentImGuiContext current(&d.context());
    const ImRect dialog = ImGui::FindWindowByName("New Window")->Rect();
    // The dialog's rectangle stays inside the screen from top to bottom.
    EXPECT_GE(dialog.Min.y, 0.0F);
    EXPECT_LE(dialog.Max.y, 768.0F);
    // The whole name is in the block: it scrolls rather than cut.
    ImGuiWindow* block = nullptr;
    // Looks for a child window whose name contains ##certificate; if several match, the last one
    // is kept.
    for (ImGuiWindow* window : d.context().Windows) {
      if (window->ParentWindow &&
          std::string_view(window->Name).find("##certificate") != std::string_view::npos) {
        block = window;
      }
    }
    ASSERT_NE(block, nullptr);
    // A positive vertical scroll range means the block's content is taller than the block, so the
    // name is kept whole.
    EXPECT_GT(block->ScrollMax.y, 0.0F);
    EXPECT_TRUE(block->ScrollbarY);
  }
  type_pin(d, "1234");
  ASSERT_TRUE(d.click_item("New Window", {"Onayla"}));
  EXPECT_TRUE(confirmed(request->answer()));
}

// İptal cancels its request with the user's reason, closes the dialog and wipes the field.
TEST(PinEntryDialog, IptalCancelsItsRequestAndEmptiesTheField) {
  UiDriver d;
  d.ui().certificates = {certificate("7")};
  auto request = open_pin_entry(d);
  type_pin(d, "99");
  ASSERT_TRUE(d.click_item("New Window", {"İptal"}));
  const auto answer = request->answer();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(std::holds_alternative<sign_lib::hand_off::HandOffCancelled>(*answer));
  EXPECT_EQ(std::get<sign_lib::hand_off::HandOffCancelled>(*answer).reason,
            "Kullanıcı PIN girişini iptal etti.");
  EXPECT_FALSE(d.ui().pin_requests.pin_entry_open());
  EXPECT_TRUE(d.ui().pin_requests.pin_entry().empty());
}

// A status for another request opens the result dialog but leaves this dialog and its PIN alone; a
// status with this request's id closes the dialog and wipes the PIN.
TEST(PinEntryDialog, AStatusClosesOnlyTheDialogOfItsOwnRequest) {
  UiDriver d;
  auto request = open_pin_entry(d);
  type_pin(d, "55");
  // An id 100 above the open request's stands for a request other than this one.
  d.fixture->status_tx.send(WsStatus::success("İmzalama başarılı", request->id() + 100));
  d.frame();
  EXPECT_TRUE(d.ui().result_open);
  EXPECT_TRUE(d.ui().pin_requests.pin_entry_open());
  EXPECT_EQ(d.ui().pin_requests.pin_entry().view(), "55");
  d.fixture->status_tx.send(WsStatus::error("Süre doldu, PIN girilmedi.", request->id()));
  d.frame();
  EXPECT_FALSE(d.ui().pin_requests.pin_entry_open());
  EXPECT_TRUE(d.ui().pin_requests.pin_entry().empty());
}

// The eye beside the old PIN toggles its visibility flag on each click.
TEST(PinFields, TheEyeShowsAndHidesTheDigits) {
  UiDriver d;
  d.click(kPinChangeTab);
  EXPECT_FALSE(d.ui().old_pin_visible);
  // The eye is found by its toolkit id, then its point is searched for inside this rectangle of
  // the page.
  const ImGuiID eye = d.item_id(kPanel, {"Pin_degistirme", "Eski Pin", "##eye"});
  auto at = d.find(eye, ImRect(400, 180, 460, 320), 4.0F);
  ASSERT_TRUE(at);
  d.click(*at);
  EXPECT_TRUE(d.ui().old_pin_visible);
  d.click(*at);
  EXPECT_FALSE(d.ui().old_pin_visible);
}

// Whether the bytes hold the text as UTF-8 or as the toolkit's 16-bit characters.
bool holds(const void* data, std::size_t size, std::string_view text) {
  // Null data, as from a vector that never allocated, holds nothing.
  if (data == nullptr) return false;
  // Each byte is widened on its own, so the 16-bit form matches only for ASCII text, such as the
  // digit PINs used here.
  const std::string_view bytes(static_cast<const char*>(data), size);
  std::string wide;
  for (char c : text) {
    const ImWchar character = static_cast<unsigned char>(c);
    // The character's bytes are appended as they lie in memory, so they match the toolkit's
    // buffers in the machine's own byte order.
    wide.append(reinterpret_cast<const char*>(&character), sizeof character);
  }
  return bytes.find(text) != std::string_view::npos || bytes.find(wide) != std::string_view::npos;
}

template <class T>
bool vector_holds(const ImVector<T>& vector, std::string_view text) {
  // Capacity rather than Size is scanned, so text left in the allocation past the used part, as
  // after erasing, is still found.
  return holds(vector.Data, static_cast<std::size_t>(vector.Capacity) * sizeof(T), text);
}

// Where the toolkit and the field keep what was typed: the edited field's texts and undo
// history, the characters taken as input, the field's own buffer.
bool anywhere_holds(UiDriver& d, app::state::PinText& field, std::string_view text) {
  // The toolkit's edit state for the field last edited: its wide and UTF-8 texts, the text at the
  // start of editing, and the undo state, which is scanned as raw bytes.
  const ImGuiInputTextState& edited = d.context().InputTextState;
  return vector_holds(edited.TextW, text) || vector_holds(edited.TextA, text) ||
         vector_holds(edited.InitialTextA, text) || holds(&edited.Stb, sizeof edited.Stb, text) ||
         vector_holds(d.context().IO.InputQueueCharacters, text) ||
         holds(field.buffer(), field.capacity(), text);
}

// The press and the release each get a frame, so the toolkit sees one full key stroke.
void press_key(UiDriver& d, int key, int modifiers = 0) {
  d.event(app::window::Key{key, true, modifiers});
  d.frame();
  d.event(app::window::Key{key, false, modifiers});
  d.frame();
}

// A PIN typed and then erased by hand leaves no copy behind, in any of the three fields; undo
// does not bring it back, and the emptied field takes a new PIN as before.
TEST(PinFields, AFieldEmptiedByHandKeepsNoCopyOfItsPin) {
  // Each of the three PIN-change fields is checked in turn on the same page.
  UiDriver d;
  d.click(kPinChangeTab);
  struct Field {
    const char* label;
    app::state::PinText& pin;
    const char* typed;
  };
  // The new and confirmation fields share 9753, which the earlier-field checks also search for.
  const Field fields[] = {{"Eski Pin", d.ui().old_pin, "8642"},
                          {"Yeni Pin", d.ui().new_pin, "9753"},
                          {"Yeni Pin Onayla", d.ui().confirm_pin, "9753"}};
  for (const Field& field : fields) {
    SCOPED_TRACE(field.label);
    ASSERT_TRUE(d.click_item(kPanel, {"Pin_degistirme", field.label, "##pin"}));
    d.type(field.typed);
    ASSERT_EQ(field.pin.view(), field.typed);
    press_key(d, GLFW_KEY_BACKSPACE);
    // One backspace keeps the first three digits: 8642 becomes 864.
    EXPECT_EQ(field.pin.view(), std::string_view(field.typed).substr(0, 3));
    for (int i = 0; i < 3; ++i) press_key(d, GLFW_KEY_BACKSPACE);
    ASSERT_TRUE(field.pin.empty());
    // Every field's PIN and its three-digit prefix are searched for, in this field's buffer and in
    // the toolkit's state.
    for (const Field& earlier : fields) {
      EXPECT_FALSE(anywhere_holds(d, field.pin, earlier.typed));
      EXPECT_FALSE(anywhere_holds(d, field.pin, std::string_view(earlier.typed).substr(0, 3)));
    }

    // Control is held around the Z stroke so the toolkit takes it as undo, which must not bring
    // the PIN back.
    d.event(app::window::Key{GLFW_KEY_LEFT_CONTROL, true, 0});
    press_key(d, GLFW_KEY_Z, GLFW_MOD_CONTROL);
    d.event(app::window::Key{GLFW_KEY_LEFT_CONTROL, false, 0});
    d.frame();
    EXPECT_TRUE(field.pin.empty());
    // The emptied field still takes a new digit and loses it again with backspace.
    d.type("5");
    EXPECT_EQ(field.pin.view(), "5");
    press_key(d, GLFW_KEY_BACKSPACE);
    EXPECT_TRUE(field.pin.empty());
  }
}

// Control with = zooms in by one step to 1.1.
TEST(PinFields, KeyboardZoomRasterisesTheFontsAgain) {
  UiDriver d;
  d.event(app::window::Key{GLFW_KEY_LEFT_CONTROL, true, 0});
  d.event(app::window::Key{GLFW_KEY_EQUAL, true, GLFW_MOD_CONTROL});
  d.event(app::window::TextInput{U'=', GLFW_MOD_CONTROL});
  d.frames(3);
  EXPECT_FLOAT_EQ(d.gui().zoom(), 1.1F);
  app::window::CurrentImGuiContext current(&d.context());
  // The global scale undoes the zoom at draw time, so glyphs rasterised 1.1 times larger are drawn
  // at the size the layout expects.
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0F / 1.1F);
  // Glyphs rasterised at the new scale: "Mulish-Regular" 25 is 27.5 pixels high.
  EXPECT_FLOAT_EQ(d.gui().fonts().font("Mulish-Regular", 25)->FontSize, 25 * 1.1F);
}

// The faces that drew the character in the window in the last frame.
std::vector<ImFont*> faces_drawing(UiDriver& d, std::string_view window, ImWchar c) {
  // A face that lacks the character gives a null glyph, which is not counted as drawn.
  std::vector<ImFont*> faces;
  for (ImFont* face : d.context().IO.Fonts->Fonts) {
    if (d.draws_glyph(window, face->FindGlyphNoFallback(c))) faces.push_back(face);
  }
  return faces;
}

// The labels ("Y" of "Yeni Pin" on the page, "G" of "Pin Girin" in the dialog; no other text
// there has them) are in a proportional face of 15 points, rasterised at the zoom's scale.
TEST(PinFields, LabelsAreInAProportionalFaceOf15Points) {
  UiDriver d;
  d.event(app::window::Key{GLFW_KEY_LEFT_CONTROL, true, 0});
  d.event(app::window::Key{GLFW_KEY_EQUAL, true, GLFW_MOD_CONTROL});
  d.event(app::window::TextInput{U'=', GLFW_MOD_CONTROL});
  // Control is released here, so the later clicks and typing are not taken with it held.
  d.event(app::window::Key{GLFW_KEY_LEFT_CONTROL, false, 0});
  d.frames(2);
  ASSERT_FLOAT_EQ(d.gui().zoom(), 1.1F);
  d.ui().page = Page::pin_change;
  d.frames(2);
  const std::vector<ImFont*> on_page = faces_drawing(d, kPanel, u'Y');
  auto request = open_pin_entry(d);
  const std::vector<ImFont*> in_dialog = faces_drawing(d, "New Window", u'G');
  for (const auto& [where, faces] : {std::pair{"page", on_page}, {"dialog", in_dialog}}) {
    SCOPED_TRACE(where);
    // Exactly one face drew the letter in each place.
    ASSERT_EQ(faces.size(), 1U);
    ImFont* face = faces.front();
    EXPECT_FLOAT_EQ(face->FontSize, 15 * 1.1F);
    // The rasterised size times the global scale gives the drawn size: 16.5 * (1 / 1.1) = 15.
    EXPECT_FLOAT_EQ(face->FontSize * d.context().IO.FontGlobalScale, 15.0F);
    const ImFontGlyph* narrow = face->FindGlyphNoFallback(u'i');
    const ImFontGlyph* wide = face->FindGlyphNoFallback(u'W');
    ASSERT_TRUE(narrow && wide);
    // In a proportional face i advances less than half as far as W; in a monospaced face the two
    // would be equal.
    EXPECT_LT(narrow->AdvanceX * 2, wide->AdvanceX);
  }
  // The page and the dialog use the very same face object.
  EXPECT_EQ(on_page, in_dialog);
}

}  // namespace

namespace {

// With one token the chooser's header is not drawn, with two it is.
TEST(PinChangeConfirm, TheChooserShowsOnlyForMoreThanOneToken) {
  for (const std::size_t count : {1U, 2U}) {
    UiDriver d;
    for (std::size_t i = 0; i < count; ++i) {
      d.ui().pin_tokens.push_back({.slot_id = std::to_string(i), .owner_cn = "Sahip"});
    }
    d.ui().pin_slot = "0";
    d.ui().pin_confirm_open = true;
    d.frames(2);
    ImRect area;
    {
      app::window::CurrentImGuiContext current(&d.context());
      // The confirmation window's rectangle is the area searched for the header.
      area = ImGui::FindWindowByName("pin_confirm_pixel_perfect")->Rect();
    }
    const auto header =
        d.find(d.item_id("pin_confirm_pixel_perfect", {"pin_change_combo_header"}), area, 16.0F);
    EXPECT_EQ(header.has_value(), count > 1) << count;
  }
}

// Labels are drawn apart from the items' identifiers: "##", "###" and "%" show like any text.
TEST(PinChangeConfirm, TokenLabelsShowWholeWhateverTheyHold) {
  UiDriver d;
  d.ui().pin_tokens = {{.slot_id = "1", .owner_cn = "Ali ##Ω %s"},
                       {.slot_id = "2", .owner_cn = "Veli###Ж"}};
  d.ui().pin_slot = "1";
  d.ui().pin_confirm_open = true;
  // The list is opened so each token's label is drawn.
  d.ui().combo_open = true;
  d.frames(3);
  ImFont* font = d.gui().fonts().font("Mulish-Regular", 12);
  // Each character must be drawn by the 12-point face in the confirmation window; a failure prints
  // its code in hex.
  for (const ImWchar c : {u'Ω', u'%', u'Ж', u'#'}) {
    EXPECT_TRUE(d.draws_glyph("pin_confirm_pixel_perfect", font->FindGlyphNoFallback(c)))
        << std::hex << static_cast<unsigned>(c);
  }
  // Clicking the second token picks its slot and closes the list.
  ASSERT_TRUE(d.click_item("pin_confirm_pixel_perfect", {"2", "##token"}));
  EXPECT_EQ(d.ui().pin_slot, "2");
  EXPECT_FALSE(d.ui().combo_open);
}

}  // namespace

namespace {

// Glyphs are added only to the face that shows the new text, and the frame that first meets them
// is skipped.
TEST(WindowFonts, EachFaceTakesTheGlyphsOfTheTextsShownWithIt) {
  UiDriver d;
  app::window::FontLibrary& fonts = d.gui().fonts();
  // Paint count taken before the Greek status arrives.
  const int paints = d.fixture->paints;
  // A status in Greek: the result dialog's message face gains the letters, drawn with the
  // fallback font; the frame that first met them is not painted.
  d.fixture->status_tx.send(WsStatus::error("Σφάλμα κάρτας"));
  d.frame();
  EXPECT_EQ(d.fixture->paints, paints);
  d.frame();
  // The next frame paints with the added glyphs.
  EXPECT_EQ(d.fixture->paints, paints + 1);
  EXPECT_NE(fonts.font("Mulish-Regular", 16)->FindGlyphNoFallback(u'Σ'), nullptr);
  // Other faces do not grow with it.
  EXPECT_EQ(fonts.font("Mulish-Regular", 24)->FindGlyphNoFallback(u'Σ'), nullptr);
  // The fallback's small letters stand as high as the family's, on its baseline.
  ImFont* face = fonts.font("Mulish-Regular", 16);
  const ImFontGlyph* latin = face->FindGlyphNoFallback(u'x');
  const ImFontGlyph* greek = face->FindGlyphNoFallback(u'κ');
  ASSERT_NE(greek, nullptr);
  // The Greek small letter's top and bottom match those of x in the same face.
  EXPECT_EQ(greek->Y0, latin->Y0);
  EXPECT_EQ(greek->Y1, latin->Y1);
}

// Every text of the window, with Turkish letters, has a glyph of its own in each of the three main
// faces.
TEST(WindowFonts, EveryTextOfTheWindowHasItsGlyphs) {
  UiDriver d;
  app::window::CurrentImGuiContext current(&d.context());
  std::string texts = "ğĞşŞıİçÇöÖüÜ";  // Turkish letters of names on certificates
  for (std::string_view text : app::ui::texts::kAll) texts.append(text);
  const auto code_points = sign_lib::text::decode_utf8(texts).value();
  for (const auto& [family, size] :
       {std::pair{"Mulish-Regular", 16.0F}, {"Mulish-Medium", 16.0F}, {"Mulish-Bold", 22.0F}}) {
    ImFont* font = d.gui().fonts().font(family, size);
    ASSERT_NE(font, nullptr) << family;
    // At zoom 1 each face is rasterised at exactly the size asked for.
    EXPECT_EQ(font->FontSize, size) << family;
    for (char32_t c : code_points) {
      // A newline breaks the line and has no glyph, so it is skipped.
      if (c == '\n') continue;
      EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << family << " lacks U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

}  // namespace

namespace {

// result_look picks the title, picture, message and title colour from the outcome and the palette.
TEST(WindowDialogs, ResultDialogFormsByOutcome) {
  using app::state::theme_palette;
  const auto light = theme_palette(false);
  const auto dark = theme_palette(true);
  const std::optional<WsStatus> none;
  const std::optional<WsStatus> success = WsStatus::success("PIN başarıyla değiştirildi.");
  const std::optional<WsStatus> failure = WsStatus::error("Süre doldu, PIN girilmedi.");
  struct Case {
    // The case holds references to the statuses and palettes above, which outlive the loop.
    const std::optional<WsStatus>& status;
    const app::state::ThemePalette& palette;
    std::string_view title, picture, message;
    app::state::Rgba color;
  };
  // No status shows Bilgi with the check icon and an empty message; success takes a colour given
  // in the case rather than a palette entry; failure takes plum in the light palette and pink in
  // the dark one.
  const Case cases[] = {
      {none, light, "Bilgi", "bytes://./icons/green_square_check.svg", "", light.heading},
      {success,
       light,
       "İşlem Başarılı",
       "bytes://./icons/green_square_check.svg",
       "PIN başarıyla değiştirildi.",
       {0x12, 0xA8, 0x7A, 0xFF}},
      {failure, light, "İşlem Başarısız", "bytes://./icons/error_icon_zvr.svg",
       "Süre doldu, PIN girilmedi.", light.plum},
      {failure, dark, "İşlem Başarısız", "bytes://./icons/error_icon_zvr.svg",
       "Süre doldu, PIN girilmedi.", dark.pink},
  };
  for (const Case& c : cases) {
    const auto look = app::ui::result_look(c.status, c.palette);
    EXPECT_EQ(look.title, c.title);
    EXPECT_EQ(look.picture, c.picture) << c.title;
    EXPECT_EQ(look.message, c.message) << c.title;
    EXPECT_EQ(look.title_color, c.color) << c.title;
  }
}

}  // namespace
