// The window's contents:
// - CPU time of one frame of each page (the GUI run with app_ui, headless, nothing painted), and
//   of the certificates page with texts far longer than their places,
// - the font atlas: the time to build it and its size, with Turkish certificates only and with
//   holders in Greek, Cyrillic, Armenian and Georgian,
// - the paint of the certificates page with OpenGL under llvmpipe (a real window on a virtual
//   display; the time until the frame's pixels can be read back).
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "app/loop/app.hpp"
#include "app/ui/fonts_setup.hpp"
#include "app/window/display.hpp"
#include "app/window/gl_window.hpp"
#include "app/window/opengl_painter.hpp"
#include "support/desktop_session.hpp"
#include "support/window_app_fixture.hpp"

namespace {

using sign_lib::protocol::CertificateInfo;
using sign_lib::protocol::TokenSlotInfo;

std::vector<CertificateInfo> three_certificates() {
  std::vector<CertificateInfo> certificates;
  for (const char* slot : {"1", "2", "3"}) {
    certificates.push_back({.slot_id = slot,
                            .label = "Imza Sertifikasi",
                            .subject = "C=TR, serialNumber=12345678901, CN=Ayşe Yılmaz",
                            .issuer = "C=TR, O=Kök Sertifika Hizmetleri, CN=Nitelikli Test CA",
                            .not_after = "Dec 15 16:08:35 2028 +00:00"});
  }
  return certificates;
}

// Holders in other scripts, one card each.
std::vector<CertificateInfo> foreign_certificates() {
  std::vector<CertificateInfo> certificates = three_certificates();
  certificates[0].subject = "C=GR, serialNumber=12345678901, CN=Αικατερίνη Παπαδοπούλου";
  certificates[1].subject = "C=UA, serialNumber=12345678901, CN=Олександра Шевченко";
  certificates[2].subject = "C=AM, serialNumber=12345678901, CN=Անահիտ Պետրոսյան ნინო";
  return certificates;
}

std::vector<TokenSlotInfo> three_tokens() {
  return {{.slot_id = "1", .label = "Imza 1"},
          {.slot_id = "2", .label = "Imza 2"},
          {.slot_id = "3", .label = "Imza 3"}};
}

// Three cards whose texts are far longer than their places.
std::vector<CertificateInfo> overlong_certificates() {
  std::string words;
  for (int i = 0; i < 300; ++i) words += "Yılmaz ";
  std::string marks = "Ayşe";
  for (int i = 0; i < 3000; ++i) marks += "\xCC\x81";
  std::vector<CertificateInfo> certificates = three_certificates();
  for (CertificateInfo& certificate : certificates) {
    certificate.label = words;
    certificate.subject = "C=TR, serialNumber=" + words + ", CN=" + marks;
    certificate.issuer = "CN=" + std::string(5000, 'x');
  }
  return certificates;
}

// Pages: 0 landing, 1 certificates, 2 PIN change, 3 certificates with the PIN-entry dialog,
// 4 certificates whose texts are cut to their places.
void BM_FrameOfPage(benchmark::State& state) {
  auto f = window_fakes::app_fixture();
  app::ui::install_fonts(*f->app.gui);
  auto& ui = *f->app.ui;
  const auto page = state.range(0);
  ui.certificates = page == 4 ? overlong_certificates() : three_certificates();
  ui.tokens = three_tokens();
  ui.page = static_cast<app::state::Page>(page >= 3 ? 1 : page);
  // The dialog is open for a waiting page's request.
  auto waiting = f->hand_off->register_request({});
  if (page == 3) {
    ui.pin_requests.take({waiting.id(), "https://imza.test"}, ui.certificates);
    ui.pin_requests.open_next();
  }
  for (int i = 0; i < 3; ++i) f->app.frame(f->loop);  // fonts built, textures uploaded
  // The fake painter draws nothing: what is measured is the frame's own work.
  for (auto _ : state) f->app.frame(f->loop);
}
BENCHMARK(BM_FrameOfPage)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// 0: Turkish certificates, 1: holders in other scripts.
void BM_BuildFontAtlas(benchmark::State& state) {
  auto f = window_fakes::app_fixture();
  app::ui::install_fonts(*f->app.gui);
  auto& ui = *f->app.ui;
  ui.certificates = state.range(0) == 1 ? foreign_certificates() : three_certificates();
  ui.tokens = three_tokens();
  ui.page = app::state::Page::certificates;
  for (int i = 0; i < 3; ++i) f->app.frame(f->loop);  // the shown texts' glyphs joined
  app::window::CurrentImGuiContext current(f->app.gui->context());
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  for (auto _ : state) f->app.gui->fonts().build(atlas, 1.0F);
  state.counters["atlas_width"] = atlas.TexWidth;
  state.counters["atlas_height"] = atlas.TexHeight;
}
BENCHMARK(BM_BuildFontAtlas)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_PaintCertificatesPage(benchmark::State& state) {
  test_support::VirtualDisplay xvfb;
  ::setenv("DISPLAY", xvfb.name().c_str(), 1);
  auto display = app::window::Display::open();
  if (!display) {
    state.SkipWithError("no display");
    return;
  }
  auto setup =
      app::window::set_up_opengl(*display.value(), nullptr, app::window::probe_opengl_painter);
  if (!setup) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  std::shared_ptr<const app::window::GlFunctions> gl = setup.value().gl;
  auto posted = std::make_shared<std::vector<app::loop::UserEvent>>();
  app::loop::App app(std::make_unique<window_fakes::RecordingProxy>(posted), false);
  app.gl_window = std::move(setup.value().window);
  app.gl = gl;
  app.gui = app::window::GuiGlue::create([&gl] {
              return app::window::create_opengl_painter(*gl);
            }).value();
  app::ui::install_fonts(*app.gui);
  auto [status_tx, status_rx] = sign_lib::hand_off::status_channel();
  auto [request_tx, request_rx] = sign_lib::hand_off::pin_request_channel();
  auto [update_tx, update_rx] = app::update::update_channel();
  app.ui.emplace(app::state::UiState{
      .status_rx = std::move(status_rx),
      .pin_request_rx = std::move(request_rx),
      .pin_requests = app::state::PinRequests(sign_lib::hand_off::PinHandOff::create()),
      .update_rx = std::move(update_rx),
      .certificates = three_certificates(),
      .tokens = three_tokens(),
      .page = app::state::Page::certificates});
  app.gl_window->set_visible(true);
  window_fakes::FakeLoop loop;
  for (int i = 0; i < 3; ++i) app.frame(loop);
  std::uint32_t pixel = 0;
  for (auto _ : state) {
    app.gui->force_next_paint();
    app.gui->paint(*app.gl_window, *gl);
    // Reading a pixel back waits until the frame has been drawn.
    gl->read_pixels(512, 384, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, &pixel);
    benchmark::DoNotOptimize(pixel);
  }
  app.gui->free_gl_objects();
}
BENCHMARK(BM_PaintCertificatesPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
