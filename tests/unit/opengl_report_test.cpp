// The report shown when no usable OpenGL driver is present.
#include <gtest/gtest.h>

#include "app/window/opengl_report.hpp"

namespace {

// The report is fixed explanatory text with the given detail appended unchanged after its final
// label, so the driver's own message appears verbatim at the very end.
TEST(OpenGlReport, TextWithTheDetail) {
  // Only the detail varies; any change to the fixed text must be mirrored in this expected string.
  EXPECT_EQ(app::window::opengl_unavailable_report("GLX: GLX extension not found"),
            "Uygulama başlatılamadı: bu bilgisayarda desteklenen bir OpenGL grafik sürücüsü "
            "bulunamadı (OpenGL 2.0 veya üzeri gerekir).\n"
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
            "Teknik ayrıntı: GLX: GLX extension not found");
}

}  // namespace
