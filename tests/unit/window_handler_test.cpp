// The event handler's reactions to the windowing layer and to user events, without a display.
#include <gtest/gtest.h>

#include <chrono>

#include "support/window_app_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using app::loop::App;
using app::loop::RepaintDelay;
using app::loop::StartCause;
using window_fakes::FakeLoop;
using Strings = std::vector<std::string>;

// Splits a duration into whole seconds and leftover nanoseconds; for example, 1500 ms gives {1,
// 500000000}. Only non-negative durations are passed here.
RepaintDelay delay_of(std::chrono::nanoseconds delay) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
  return {static_cast<std::uint64_t>(seconds.count()),
          static_cast<std::uint32_t>((delay - seconds).count())};
}

// The next wake-up lies between 1 s and 1.1 s after the close: the hidden cap, plus room for a
// slow test. The loop keeps running.
TEST(WindowHandler, CloseWithTrayHidesAndSchedulesHiddenFrames) {
  auto f = window_fakes::app_fixture(/*with_tray=*/true);
  auto before = FakeLoop::Clock::now();
  f->app.window_event(f->loop, app::window::CloseRequested{});
  EXPECT_FALSE(f->app.visible);
  EXPECT_EQ(f->window->calls, Strings{"hide"});
  EXPECT_FALSE(f->loop.exited);
  ASSERT_EQ(f->loop.flow, FakeLoop::Flow::wait_until);
  EXPECT_GE(f->loop.deadline - before, 1s);
  EXPECT_LT(f->loop.deadline - before, 1100ms);
}

// Without a tray nothing is hidden: the window stays visible and no window call is made.
TEST(WindowHandler, CloseWithoutTrayEndsTheLoop) {
  auto f = window_fakes::app_fixture(/*with_tray=*/false);
  f->app.window_event(f->loop, app::window::CloseRequested{});
  EXPECT_TRUE(f->loop.exited);
  EXPECT_TRUE(f->app.visible);
  EXPECT_TRUE(f->window->calls.empty());
}

// Show on a window that is already visible still makes all three calls and one redraw.
TEST(WindowHandler, ShowOnVisibleWindowStillRestoresFocusesAndRedraws) {
  auto f = window_fakes::app_fixture();
  f->app.user_event(f->loop, app::loop::Show{});
  EXPECT_TRUE(f->app.visible);
  EXPECT_EQ(f->window->calls, (Strings{"show", "restore", "focus"}));
  EXPECT_EQ(f->window->redraws, 1);
}

TEST(WindowHandler, HideAndShowWithTray) {
  auto f = window_fakes::app_fixture(/*with_tray=*/true);
  f->app.user_event(f->loop, app::loop::Hide{});
  EXPECT_FALSE(f->app.visible);
  f->app.user_event(f->loop, app::loop::Show{});
  EXPECT_TRUE(f->app.visible);
  EXPECT_EQ(f->window->calls, (Strings{"hide", "show", "restore", "focus"}));
}

// Without a tray, Hide is ignored.
TEST(WindowHandler, HideWithoutTrayChangesNothing) {
  auto f = window_fakes::app_fixture(/*with_tray=*/false);
  f->app.user_event(f->loop, app::loop::Hide{});
  EXPECT_TRUE(f->app.visible);
  EXPECT_TRUE(f->window->calls.empty());
}

TEST(WindowHandler, QuitEndsTheLoop) {
  auto f = window_fakes::app_fixture();
  f->app.user_event(f->loop, app::loop::Quit{});
  EXPECT_TRUE(f->loop.exited);
}

// A zero delay redraws at once, but only while visible; every delay is stored. The last request
// replaces the stored one even when it is longer, so {0, 5 s} ends with 5 s stored and the single
// redraw that came from the zero.
TEST(WindowHandler, RepaintRequests) {
  struct Case {
    const char* name;
    bool visible;
    std::vector<std::chrono::nanoseconds> requests;
    std::chrono::nanoseconds stored;
    int redraws;
  };
  const Case cases[] = {
      {"zero while visible redraws at once", true, {0ns}, 0ns, 1},
      {"zero while hidden only stores", false, {0ns}, 0ns, 0},
      {"non-zero only stores", true, {250ms}, 250ms, 0},
      {"a long delay replaces a short one", true, {0ns, 5s}, 5s, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = window_fakes::app_fixture();
    f->app.visible = c.visible;
    for (auto request : c.requests) {
      f->app.user_event(f->loop, app::loop::RequestRepaint{delay_of(request)});
    }
    EXPECT_EQ(f->app.repaint_delay, delay_of(c.stored));
    EXPECT_EQ(f->window->redraws, c.redraws);
  }
}

// The app is built directly, without the fixture, and never resumed. Window events, a start cause,
// a user event and exiting then leave the loop untouched and the app visible.
TEST(WindowHandler, EventsBeforeTheFirstResumeAreDropped) {
  auto posted = std::make_shared<std::vector<app::loop::UserEvent>>();
  App app(std::make_unique<window_fakes::RecordingProxy>(posted), false);
  FakeLoop loop;
  app.window_event(loop, app::window::CloseRequested{});
  app.window_event(loop, app::window::RedrawRequested{});
  app.window_event(loop, app::window::Resized{800, 600});
  app.window_event(loop, app::window::MouseButton{0, true});
  app.new_events(loop, StartCause::resume_time_reached);
  app.user_event(loop, app::loop::Show{});
  app.exiting(loop);
  EXPECT_FALSE(loop.exited);
  EXPECT_EQ(loop.flow, FakeLoop::Flow::none);
  EXPECT_TRUE(app.visible);
}

// A zero width is not applied to the window, yet the toolkit still receives the resize and asks
// for a redraw. 1024x768 is applied and redraws again.
TEST(WindowHandler, ResizeAppliesOnlyNonZeroSizesButAlwaysReachesTheGui) {
  auto f = window_fakes::app_fixture();
  f->app.window_event(f->loop, app::window::Resized{0, 768});
  EXPECT_TRUE(f->window->calls.empty());
  EXPECT_EQ(f->window->redraws, 1);  // the toolkit still saw it and wants a repaint
  f->app.window_event(f->loop, app::window::Resized{1024, 768});
  EXPECT_EQ(f->window->calls, Strings{"resize 1024x768"});
  EXPECT_EQ(f->window->redraws, 2);
}

// init, poll and wait_cancelled ask for no redraw; only resume_time_reached does.
TEST(WindowHandler, OnlyTheWakeUpTimeAsksForARedraw) {
  auto f = window_fakes::app_fixture();
  for (auto cause : {StartCause::init, StartCause::poll, StartCause::wait_cancelled}) {
    f->app.new_events(f->loop, cause);
  }
  EXPECT_EQ(f->window->redraws, 0);
  f->app.new_events(f->loop, StartCause::resume_time_reached);
  EXPECT_EQ(f->window->redraws, 1);
}

// Exiting frees the painter's objects exactly once.
TEST(WindowHandler, ExitingFreesThePaintersObjects) {
  auto f = window_fakes::app_fixture();
  f->app.exiting(f->loop);
  EXPECT_EQ(f->frees, 1);
}

// Of the five ids, only the three known ones post an event, in the order sent; an unknown id and
// an empty one post nothing.
TEST(WindowHandler, TrayMenuItemsPostTheirEvents) {
  auto posted = std::make_shared<std::vector<app::loop::UserEvent>>();
  window_fakes::RecordingProxy proxy(posted);
  for (auto id : {"tray_show", "tray_hide", "tray_quit", "tray_other", ""}) {
    app::loop::on_tray_menu_event(proxy, id);
  }
  ASSERT_EQ(posted->size(), 3U);
  EXPECT_TRUE(std::holds_alternative<app::loop::Show>((*posted)[0]));
  EXPECT_TRUE(std::holds_alternative<app::loop::Hide>((*posted)[1]));
  EXPECT_TRUE(std::holds_alternative<app::loop::Quit>((*posted)[2]));
}

// The delay is the smaller of the wish and the cap: 100 ms when visible, 1 s when hidden. So 250
// ms visible gives 100 ms, 5 s hidden gives 1 s, and {1, 0} visible gives 100 ms. The default wish
// falls to the cap.
TEST(RepaintSchedule, WaitBeforeTheNextFrame) {
  struct Case {
    RepaintDelay wish;
    bool visible;
    std::chrono::nanoseconds expected;
  };
  const Case cases[] = {
      {delay_of(30ms), true, 30ms},    {delay_of(250ms), true, 100ms},
      {delay_of(250ms), false, 250ms}, {delay_of(5s), false, 1s},
      {RepaintDelay{}, true, 100ms},   {RepaintDelay{}, false, 1s},
      {delay_of(0ns), true, 0ns},      {RepaintDelay{1, 0}, true, 100ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::loop::next_frame_delay(c.wish, c.visible), c.expected)
        << c.wish.seconds << " s " << c.wish.nanoseconds << " ns, visible " << c.visible;
  }
}

// A zero delay sets poll flow and redraws at once instead of setting a deadline.
TEST(RepaintSchedule, ZeroDelayRedrawsAtOnceWithoutWaiting) {
  auto f = window_fakes::app_fixture();
  f->app.repaint_delay = delay_of(0ns);
  app::loop::schedule_next_wakeup(f->app, f->loop);
  EXPECT_EQ(f->loop.flow, FakeLoop::Flow::poll);
  EXPECT_EQ(f->window->redraws, 1);
}

TEST(RepaintSchedule, RealFrameCaps) {
  EXPECT_EQ(app::loop::kVisibleFrameCap, 100ms);
  EXPECT_EQ(app::loop::kHiddenFrameCap, 1s);
  // The default RepaintDelay holds the largest seconds and nanoseconds values, which the cases
  // above bring down to the caps.
  EXPECT_EQ(RepaintDelay{}.seconds, UINT64_MAX);
  EXPECT_EQ(RepaintDelay{}.nanoseconds, 999'999'999U);
}

}  // namespace
