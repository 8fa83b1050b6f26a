/*
 * Turns the toolkit's repaint wish into the loop's next wake-up, capped by whether the window is
 * visible.
 */
#include "app/loop/app.hpp"

namespace app::loop {

std::chrono::nanoseconds next_frame_delay(const RepaintDelay& repaint_delay, bool visible) {
  const std::chrono::nanoseconds cap = visible ? kVisibleFrameCap : kHiddenFrameCap;
  const auto cap_seconds = std::chrono::duration_cast<std::chrono::seconds>(cap).count();
  // Whole seconds above the cap's are answered with the cap before any conversion. While visible
  // the cap has 0 whole seconds, so {2, 0} gives 100 ms, while {0, 30 ms} gives 30 ms.
  if (repaint_delay.seconds > static_cast<std::uint64_t>(cap_seconds)) return cap;
  const std::chrono::nanoseconds wished = std::chrono::seconds(repaint_delay.seconds) +
                                          std::chrono::nanoseconds(repaint_delay.nanoseconds);
  return std::min(wished, cap);
}

void schedule_next_wakeup(App& app, LoopControl& loop) {
  const std::chrono::nanoseconds delay = next_frame_delay(app.repaint_delay, app.visible);
  // A zero delay asks for a redraw and a poll pass, so the next frame comes without sleeping.
  if (delay == std::chrono::nanoseconds::zero()) {
    if (app.gl_window) app.gl_window->request_redraw();
    loop.set_poll();
    return;
  }
  const auto now = LoopControl::Clock::now();
  // Keeps the addition below from passing the clock's largest time point.
  if (now > LoopControl::Clock::time_point::max() - delay) {
    loop.set_wait();
    return;
  }
  loop.set_wait_until(now + std::chrono::duration_cast<LoopControl::Clock::duration>(delay));
}

}  // namespace app::loop
