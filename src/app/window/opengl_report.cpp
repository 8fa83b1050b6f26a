/*
 * Builds the Turkish text shown when no usable OpenGL driver exists and reports it two ways: an
 * error-level log entry carrying the detail in an "error" field, and the full text on standard
 * error after a "[GRAFİK]" prefix.
 */
#include "app/window/opengl_report.hpp"

#include <fmt/format.h>

#include "sign_lib/log/log.hpp"

namespace app::window {

std::string opengl_unavailable_report(std::string_view detail) {
  // The detail goes unchanged at the very end, after the fixed requirement and list of common
  // causes.
  return fmt::format(
      "Uygulama başlatılamadı: bu bilgisayarda desteklenen bir OpenGL grafik sürücüsü bulunamadı "
      "(OpenGL 2.0 veya üzeri gerekir).\n"
      "\n"
      "Sık görülen nedenler:\n"
      "• Uzak Masaüstü (RDP) oturumu üzerinden çalıştırma\n"
      "• Ekran kartı sürücüsünün eksik/güncel olmaması\n"
      "• \"Microsoft Basic Display Adapter\" ile açılmış sistem\n"
      "• Grafik hızlandırması olmayan bir sanal makine\n"
      "\n"
      "Çözüm için ekran kartı sürücüsünü güncelleyin ya da uygulamayı doğrudan (RDP olmadan) "
      "makine başında çalıştırın.\n"
      "\n"
      "Teknik ayrıntı: {}",
      detail);
}

void report_opengl_unavailable(std::string_view detail) {
  IW_LOG_FIELDS(
      sign_lib::log::Level::error, "Inkwarden::app",
      (std::initializer_list<sign_lib::log::Field>{sign_lib::log::display("error", detail)}),
      "OpenGL başlatılamadı: desteklenen bir GL sürücüsü yok; uygulama güvenli şekilde "
      "kapatılıyor.");
  sign_lib::log::write_stderr_line("[GRAFİK] " + opengl_unavailable_report(detail));
}

}  // namespace app::window
