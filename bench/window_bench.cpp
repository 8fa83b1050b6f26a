// The desktop window under a virtual display (Xvfb), with the two SoftHSM tokens of the test
// fixture:
// - process start to the first painted frame,
// - idle CPU of a visible and of a hidden window,
// - tray click ("Gizle" / "Göster") to the window's change on screen,
// - CPU time of one headless frame (GUI run, hand-offs, unchanged paint skipped).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "support/desktop_install.hpp"
#include "support/window_app_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::Desktop;

// CPU seconds (user + system) a process has used so far.
double cpu_seconds(pid_t pid) {
  // Reads /proc/<pid>/stat whole; the process name sits in parentheses and may hold spaces or ')',
  // so the fields are taken after the last ')'.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Skipping ") " leaves the text starting at the state field, which is why the count below starts
  // at 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 are user and system time in clock ticks; the loop stops after 15, and
  // dividing by _SC_CLK_TCK gives seconds, e.g. 250 ticks at 100 per second is 2.5 s.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);
    if (index == 15) break;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// An hour-long limit, so a slow paint is still measured rather than cut short.
void wait_painted(Desktop& desktop, unsigned long window) {
  desktop.wait_painted(window, std::chrono::hours(1));
}

void BM_StartToFirstPaintedFrame(benchmark::State& state) {
  Desktop desktop;
  // Each iteration starts a fresh process, so the time covers spawning, finding the window (up to
  // 30 s) and its first paint.
  for (auto _ : state) {
    const auto start = Clock::now();
    auto program = desktop.start();
    auto window = desktop.probe().find_window(test_support::kWindowTitle, 30s);
    if (!window) {
      state.SkipWithError("no window");
      return;
    }
    wait_painted(desktop, *window);
    // The time is recorded before the process group is stopped, so teardown is not counted;
    // waiting for the exit keeps iterations from overlapping.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    program->kill_group(SIGTERM);
    program->wait(30s);
  }
}
BENCHMARK(BM_StartToFirstPaintedFrame)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void idle_cpu(benchmark::State& state, bool hidden) {
  // The hidden case starts with a tray and "--tray", and its window is not waited for since it is
  // not painted.
  Desktop desktop({.tray = hidden});
  auto program =
      desktop.start(hidden ? std::vector<std::string>{"--tray"} : std::vector<std::string>{});
  auto window = desktop.window();
  if (!hidden) wait_painted(desktop, window);
  // Two seconds of settling keep start-up work out of the idle figure.
  std::this_thread::sleep_for(2s);
  double percent = 0;
  for (auto _ : state) {
    const double before = cpu_seconds(program->pid());
    std::this_thread::sleep_for(10s);
    // CPU seconds over ten wall seconds as a percentage of one core, e.g. 0.05 s used gives 0.5.
    percent = (cpu_seconds(program->pid()) - before) / 10.0 * 100.0;
  }
  state.counters["cpu_percent_of_a_core"] = percent;
}
void BM_IdleCpuVisible(benchmark::State& state) { idle_cpu(state, false); }
void BM_IdleCpuHidden(benchmark::State& state) { idle_cpu(state, true); }
BENCHMARK(BM_IdleCpuVisible)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCpuHidden)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TrayClickToWindowChange(benchmark::State& state) {
  Desktop desktop({.tray = true});
  auto program = desktop.start();
  if (!desktop.tray().wait_registered(30s)) {
    state.SkipWithError("tray item not registered");
    return;
  }
  auto window = desktop.window();
  wait_painted(desktop, window);
  // The window starts painted and visible, so the first click sends "Gizle" and then waits for the
  // window to stop being viewable; each later click alternates.
  bool shown = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    desktop.tray().command(shown ? "click Gizle" : "click Göster");
    shown = !shown;
    // The time runs from the tray command until the window's viewable state matches the new value,
    // waiting up to 5 s.
    desktop.probe().wait_viewable(window, shown, 5s);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_TrayClickToWindowChange)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

void BM_HeadlessFrame(benchmark::State& state) {
  auto fixture = window_fakes::app_fixture();
  // Each iteration is one frame of the fake-backed app through its fake loop, with no display.
  for (auto _ : state) fixture->app.frame(fixture->loop);
}
BENCHMARK(BM_HeadlessFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
