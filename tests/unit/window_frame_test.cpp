// One frame: hand-offs from the signing server, one-shots, painting and its skipping, the theme
// fade; run headless over a fake window.
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/state/theme_fade.hpp"
#include "app/state/theme_palette.hpp"
#include "support/window_app_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using sign_lib::hand_off::WsStatus;
using window_fakes::FakeLoop;
using Strings = std::vector<std::string>;

// Collects what is written to standard output while it lives.
class StdoutCapture {
 public:
  // Flushes standard output before swapping descriptor 1, so text buffered earlier goes to the
  // real output and not into the capture. The dup keeps the original descriptor for the
  // destructor.
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  // Puts descriptor 1 back before closing the temporary file, so later output reaches the original
  // target again.
  ~StdoutCapture() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  // Each call flushes and rewinds to the start of the file, so it returns everything written since
  // construction, not only what came since the last call. The first test relies on this: its
  // second check expects the first line again.
  std::string text() {
    std::fflush(stdout);
    std::rewind(file_);
    std::string out;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, count);
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

// Two statuses are queued before the first frame, and each frame takes only one. After one frame
// only the first is logged and stored; the second needs another frame. Once a status has arrived,
// the result dialog is open.
TEST(WindowFrame, TwoQueuedStatusesTakeTwoFrames) {
  auto f = window_fakes::app_fixture();
  f->status_tx.send(WsStatus::success("İmzalama Başarılı"));
  f->status_tx.send(WsStatus::error("Süre doldu, PIN girilmedi."));
  StdoutCapture out;
  f->app.frame(f->loop);
  EXPECT_EQ(out.text(), "GUI: WebSocket'ten durum alındı: Success(\"İmzalama Başarılı\")\n");
  EXPECT_EQ(f->app.ui->last_status, WsStatus::success("İmzalama Başarılı"));
  f->app.frame(f->loop);
  EXPECT_EQ(out.text(),
            "GUI: WebSocket'ten durum alındı: Success(\"İmzalama Başarılı\")\n"
            "GUI: WebSocket'ten durum alındı: Error(\"Süre doldu, PIN girilmedi.\")\n");
  EXPECT_EQ(f->app.ui->last_status, WsStatus::error("Süre doldu, PIN girilmedi."));
  EXPECT_TRUE(f->app.ui->result_open);
}

// The dialog shows reported with a typed PIN, while newer has already been confirmed with PIN
// 1234, slot 7 and certificate data. A status for reported must close and empty the dialog without
// touching newer's stored answer. reported itself stays waiting, because the status alone does not
// answer it.
TEST(WindowFrame, AStatusClosesThePinEntryAndLeavesOtherRequestsAnswersAlone) {
  auto f = window_fakes::app_fixture();
  auto& ui = *f->app.ui;
  auto reported = f->hand_off->register_request({});
  auto newer = f->hand_off->register_request({});
  ASSERT_TRUE(f->hand_off->confirm(newer.id(), "1234", "7", "MIIB"));
  ASSERT_TRUE(ui.pin_requests.take({reported.id(), "https://a.test"}, ui.certificates));
  ASSERT_TRUE(ui.pin_requests.open_next());
  ui.pin_requests.pin_entry().assign("1234");
  f->status_tx.send(WsStatus::success("ok", reported.id()));
  StdoutCapture out;
  f->app.frame(f->loop);
  EXPECT_FALSE(ui.pin_requests.pin_entry_open());
  EXPECT_TRUE(ui.pin_requests.pin_entry().empty());
  EXPECT_FALSE(ui.show_requested);  // carried out and cleared in the same frame
  // The confirmation of the newer request still reaches its waiter.
  auto answer = newer.take_answer();
  ASSERT_TRUE(answer);
  auto* values = std::get_if<sign_lib::hand_off::HandOff>(&*answer);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->pin.view(), "1234");
  EXPECT_EQ(values->slot_id, "7");
  EXPECT_TRUE(f->hand_off->waiting(reported.id()));
}

// Calls are cleared after Hide, so the check sees only what the frame did: show, restore and
// focus, then exactly one paint.
TEST(WindowFrame, AStatusBringsAHiddenWindowBack) {
  auto f = window_fakes::app_fixture(/*with_tray=*/true);
  f->app.user_event(f->loop, app::loop::Hide{});
  f->window->calls.clear();
  f->status_tx.send(WsStatus::error("x"));
  StdoutCapture out;
  f->app.frame(f->loop);
  EXPECT_TRUE(f->app.visible);
  EXPECT_EQ(f->window->calls, (Strings{"show", "restore", "focus"}));
  EXPECT_EQ(f->paints, 1);
}

// A frame takes every page notice and drops those of requests that no longer wait: after a
// flood of pages that asked and left, a waiting page's dialog opens in the next frame.
TEST(WindowFrame, NoticesOfPagesThatLeftDelayNobody) {
  struct Case {
    std::string name;
    int departed;        // notices of requests whose pages have gone
    bool open_for_gone;  // the dialog is open for a request whose page has gone
    bool real_one;       // a waiting page's notice comes last
  };
  const std::vector<Case> cases = {
      {"a thousand departed, then a real one", 1000, false, true},
      {"the open dialog's page has gone", 0, true, true},
      {"only departed ones: the hidden window stays hidden", 1000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = window_fakes::app_fixture(/*with_tray=*/true);
    auto& ui = *f->app.ui;
    f->app.user_event(f->loop, app::loop::Hide{});
    // Each handle leaves scope at the end of its iteration, so every notice in the channel names a
    // request that the test counts as gone. With 1000 of them, these come before the real notice.
    for (int i = 0; i < c.departed; ++i) {
      auto gone = f->hand_off->register_request({}, "https://flood.test");
      f->pin_request_tx.send({gone.id(), "https://flood.test"});
    }
    // Here the dialog itself belongs to a request whose handle is dropped at the end of this
    // block, and no notice is queued for it. The real notice must take its place.
    if (c.open_for_gone) {
      auto gone = f->hand_off->register_request({}, "https://flood.test");
      ASSERT_TRUE(ui.pin_requests.take({gone.id(), "https://flood.test"}, ui.certificates));
      ASSERT_TRUE(ui.pin_requests.open_next());
    }
    auto real = f->hand_off->register_request({}, "https://imza.test");
    if (c.real_one) f->pin_request_tx.send({real.id(), "https://imza.test"});
    f->app.frame(f->loop);
    // The hidden window shows only when a waiting page's notice arrived; departed notices alone
    // leave it hidden.
    EXPECT_EQ(f->app.visible, c.real_one);
    EXPECT_EQ(ui.pin_requests.pin_entry_open(), c.real_one);
    if (c.real_one) {
      ASSERT_TRUE(ui.pin_requests.open_request());
      EXPECT_EQ(ui.pin_requests.open_request()->request.id, real.id());
    }
    // After a single frame both the pending queue and the channel are empty, however many notices
    // were sent.
    EXPECT_EQ(ui.pin_requests.queued(), 0U);
    EXPECT_FALSE(ui.pin_request_rx.try_receive());
  }
}

// Both updates are sent at once. The first frame takes 0.7.0 and opens the dialog. Once the dialog
// is closed, the next frame takes 0.8.0 in its place; a third frame finds nothing new and keeps
// 0.8.0.
TEST(WindowFrame, UpdatesAreTakenOnePerFrameAndReplaceThePendingOne) {
  auto f = window_fakes::app_fixture();
  app::update::UpdateInfo first;
  first.latest_version = "0.7.0";
  app::update::UpdateInfo second;
  second.latest_version = "0.8.0";
  f->update_tx.send(first);
  f->update_tx.send(second);
  f->app.frame(f->loop);
  ASSERT_TRUE(f->app.ui->pending_update.has_value());
  EXPECT_EQ(f->app.ui->pending_update->latest_version, "0.7.0");
  EXPECT_TRUE(f->app.ui->update_open);
  f->app.ui->update_open = false;
  f->app.frame(f->loop);
  EXPECT_EQ(f->app.ui->pending_update->latest_version, "0.8.0");
  EXPECT_TRUE(f->app.ui->update_open);
  f->app.frame(f->loop);
  EXPECT_EQ(f->app.ui->pending_update->latest_version, "0.8.0");
}

// Hide first puts the app into its tray-hidden state; then both flags are raised on a window
// marked visible. The expected call order shows the close carried out before the show, and both
// flags end cleared.
TEST(WindowFrame, CloseAndShowInOneFrameWithTrayHidesThenShows) {
  auto f = window_fakes::app_fixture(/*with_tray=*/true);
  f->app.user_event(f->loop, app::loop::Hide{});
  f->window->calls.clear();
  f->app.ui->close_requested = true;
  f->app.ui->show_requested = true;
  f->app.visible = true;  // a window on screen whose close button was clicked
  f->app.frame(f->loop);
  EXPECT_EQ(f->window->calls, (Strings{"hide", "show", "restore", "focus"}));
  EXPECT_TRUE(f->app.visible);
  EXPECT_FALSE(f->app.ui->close_requested);
  EXPECT_FALSE(f->app.ui->show_requested);
}

// Without a tray a close ends the loop within the frame and sets no next wake-up, so flow stays
// none.
TEST(WindowFrame, CloseWithoutTrayEndsWithoutPaintingOrScheduling) {
  auto f = window_fakes::app_fixture(/*with_tray=*/false);
  f->app.ui->close_requested = true;
  f->app.frame(f->loop);
  EXPECT_TRUE(f->loop.exited);
  EXPECT_EQ(f->paints, 0);
  EXPECT_EQ(f->loop.flow, FakeLoop::Flow::none);
}

// With a tray the hidden window's next wake-up is at least 1 s away, the hidden frame cap checked
// in the handler tests.
TEST(WindowFrame, CloseWithTrayHidesAndPaintsNothing) {
  auto f = window_fakes::app_fixture(/*with_tray=*/true);
  f->app.ui->close_requested = true;
  auto before = FakeLoop::Clock::now();
  f->app.frame(f->loop);
  EXPECT_FALSE(f->app.visible);
  EXPECT_EQ(f->paints, 0);
  ASSERT_EQ(f->loop.flow, FakeLoop::Flow::wait_until);
  EXPECT_GE(f->loop.deadline - before, 1s);
}

// A typed PIN in the state still does not make a hidden frame paint or swap buffers; the frame
// only schedules a timed wake-up.
TEST(WindowFrame, HiddenFramesStillTakeHandOffsButPaintNothing) {
  auto f = window_fakes::app_fixture(/*with_tray=*/true);
  f->app.user_event(f->loop, app::loop::Hide{});
  f->app.ui->pin_requests.pin_entry().assign("99");
  f->app.frame(f->loop);
  EXPECT_EQ(f->paints, 0);
  EXPECT_EQ(f->window->swaps, 0);
  EXPECT_EQ(f->loop.flow, FakeLoop::Flow::wait_until);
}

// A frame paints only when the picture changed or the window was exposed. Paints go 1, 1, 1, then
// 2 after Exposed, then 3 after the dark flag changes.
TEST(WindowFrame, UnchangedFramesAreNotPaintedAgainUntilExposed) {
  auto f = window_fakes::app_fixture();
  f->app.frame(f->loop);
  EXPECT_EQ(f->paints, 1);
  EXPECT_EQ(f->window->swaps, 1);
  f->app.frame(f->loop);
  f->app.frame(f->loop);
  EXPECT_EQ(f->paints, 1);
  f->app.window_event(f->loop, app::window::Exposed{});
  f->app.frame(f->loop);
  EXPECT_EQ(f->paints, 2);
  f->app.ui->dark = true;  // a different picture
  f->app.frame(f->loop);
  EXPECT_EQ(f->paints, 3);
}

// The second frame lets startup settle; then posted events are cleared so that only what the theme
// flip posts is checked. A zero delay asks for the next frame at once while the fade moves.
TEST(WindowFrame, ThemeFlipFadesOverHalfASecondAndAsksForFramesMeanwhile) {
  auto f = window_fakes::app_fixture();
  f->app.frame(f->loop);
  f->app.frame(f->loop);  // the first run is followed by one more
  f->posted->clear();
  f->app.ui->dark = true;
  f->app.frame(f->loop);
  ASSERT_FALSE(f->posted->empty());
  auto* repaint = std::get_if<app::loop::RequestRepaint>(&f->posted->back());
  ASSERT_NE(repaint, nullptr);
  EXPECT_EQ(repaint->delay, (app::loop::RepaintDelay{0, 0}));
}

TEST(ThemeFade, StepsLinearlyOverHalfASecond) {
  app::state::ThemeFade fade;
  EXPECT_EQ(fade.step(false, 0.1, 0.1), 0.0);  // first use takes the target at once
  EXPECT_FALSE(fade.moving());
  const double expected[] = {0.2, 0.4, 0.6, 0.8, 1.0};
  // Each 0.1 s step moves the value by 0.1 / 0.5 = 0.2, so five steps go from 0.2 to 1.0, and the
  // fade stops moving at its target.
  for (double value : expected) EXPECT_NEAR(fade.step(true, 0.1, 0.1), value, 1e-9);
  EXPECT_FALSE(fade.moving());
  EXPECT_NEAR(fade.step(false, 5.0, 0.1), 0.8, 1e-9);  // a long pause counts as one steady frame
  EXPECT_TRUE(fade.moving());
  // A fresh fade whose first target is dark starts at 1.0 without fading.
  app::state::ThemeFade dark_first;
  EXPECT_EQ(dark_first.step(true, 0.0, 0.1), 1.0);
  EXPECT_EQ(app::state::ThemeFade::kDuration, 0.5);
}

// Checks the fixed background of each look, which colour strong text and headings take, the dark
// border, the shadow blur of each look and the dark flag.
TEST(ThemePalette, LooksDifferWhereTheyShould) {
  auto light = app::state::theme_palette(false);
  auto dark = app::state::theme_palette(true);
  EXPECT_EQ(light.background, (app::state::Rgba{0xFC, 0xFC, 0xFC, 255}));
  EXPECT_EQ(dark.background, (app::state::Rgba{0x12, 0x12, 0x12, 255}));
  EXPECT_EQ(light.strong_text(), light.navy);
  EXPECT_EQ(dark.strong_text(), dark.white);
  EXPECT_EQ(light.heading, light.navy);
  EXPECT_EQ(dark.border, app::state::premultiplied(30, 30, 30, 30));
  EXPECT_EQ(light.shadow.blur, 4);
  EXPECT_EQ(dark.shadow.blur, 2);
  EXPECT_TRUE(dark.dark);
}

}  // namespace
