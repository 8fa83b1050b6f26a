// Texts the window derives from tokens and certificates: the token label, the card name, the
// token line and the holder.
#include <gtest/gtest.h>

#include "app/ui/certificate_texts.hpp"
#include "app/ui/widgets/widgets.hpp"
#include "sign_lib/common/text.hpp"

namespace {

using app::ui::certificate_slot_label;
using app::ui::common_name_of;
using app::ui::holder_text;
using app::ui::token_line;
using sign_lib::protocol::CertificateInfo;
using sign_lib::protocol::TokenSlotInfo;

// Owner name and id number are trimmed and joined with " - ". The id "yok" is left out, while the
// NULs and spaces around 42 are cut away. When label and owner are both blank, the text becomes
// "Slot" plus the slot id.
TEST(WindowTexts, TokenLabel) {
  struct Case {
    TokenSlotInfo token;
    std::string label;
  };
  const Case cases[] = {
      {{.slot_id = "3", .owner_cn = "  Ayşe Yılmaz ", .id_number = "12345678901"},
       "Ayşe Yılmaz - 12345678901"},
      {{.slot_id = "3", .owner_cn = "Ayşe Yılmaz", .id_number = "yok"}, "Ayşe Yılmaz"},
      {{.slot_id = "3", .label = " Imza RSA ", .id_number = std::string("\0 42 \0", 6)},
       "Imza RSA - 42"},
      {{.slot_id = "3", .label = "   ", .owner_cn = " "}, "Slot 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(certificate_slot_label(c.token), c.label) << c.label;
}

// The first CN wins. A CN counts only at the start or after ", ", so "C=TR,CN=Bitişik" with no
// space shows whole.
TEST(WindowTexts, CardNameIsTheFirstCommonName) {
  EXPECT_EQ(common_name_of("C=TR, CN=Birinci, CN=İkinci"), "Birinci");
  EXPECT_EQ(common_name_of("CN=Tek"), "Tek");
  // Without a common name the whole text shows.
  EXPECT_EQ(common_name_of("C=TR, O=Kurum"), "C=TR, O=Kurum");
  EXPECT_EQ(common_name_of("C=TR,CN=Bitişik"), "C=TR,CN=Bitişik");
}

// The token is matched by slot id, so slot 4 is ignored. A label is trimmed, including a trailing
// NUL. A blank label falls back to manufacturer and model, joined by a space, and an all-blank
// token falls back to "Slot 5".
TEST(WindowTexts, TokenLine) {
  const CertificateInfo certificate{.slot_id = "5"};
  struct Case {
    std::vector<TokenSlotInfo> tokens;
    std::string line;
  };
  const Case cases[] = {
      {{}, "Slot 5"},
      {{{.slot_id = "4", .label = "Başka"}}, "Slot 5"},
      {{{.slot_id = "5", .label = std::string(" Imza\0", 6)}}, "Imza"},
      {{{.slot_id = "5", .label = " ", .manufacturer = " SoftHSM ", .model = " v2 "}},
       "SoftHSM v2"},
      {{{.slot_id = "5", .label = "", .manufacturer = "", .model = " "}}, "Slot 5"},
      {{{.slot_id = "5", .label = "", .manufacturer = "", .model = "Model"}}, "Model"},
  };
  for (const Case& c : cases) EXPECT_EQ(token_line(certificate, c.tokens), c.line) << c.line;
}

// With serialNumber, the holder is "TR", the number, a line break and the CN. The last CN wins
// here, unlike common_name_of. O alone gives "(O) O". Texts over 40 bytes are cut to 40 plus
// "...", but never inside a multi-byte character.
TEST(WindowTexts, Holder) {
  struct Case {
    std::string subject;
    std::string holder;
  };
  const std::string long_subject = "C=TR, L=Ankara, OU=Birim, OU=Alt Birim, ST=X";  // 44 bytes
  const Case cases[] = {
      {"C=TR, serialNumber=12345678901, CN=Ayşe Yılmaz", "TR 12345678901\nAyşe Yılmaz"},
      {"CN=Birinci, C=TR, CN=İkinci", "İkinci"},
      {"C=TR, O=Kurum A.Ş.", "(Kurum) Kurum A.Ş."},
      {"C=TR, L=Ankara", "C=TR, L=Ankara"},
      {long_subject, long_subject.substr(0, 40) + "..."},
      // 41 bytes: cut at 40.
      {std::string(41, 'x'), std::string(40, 'x') + "..."},
      // Byte 40 falls inside "ş" (two bytes at 39 and 40): the cut keeps whole characters.
      {std::string(39, 'a') + "şbbb", std::string(39, 'a') + "..."},
  };
  // Whatever the input, the holder text must stay valid UTF-8.
  for (const Case& c : cases) {
    const std::string holder = holder_text(c.subject);
    EXPECT_EQ(holder, c.holder) << c.subject;
    EXPECT_TRUE(sign_lib::text::is_valid_utf8(holder)) << c.subject;
  }
}

// What a card or the chooser shows of a certificate or token leaves out control and
// bidirectional-control characters, wherever they stand.
TEST(WindowTexts, OutsideTextsLoseControlCharacters) {
  const std::string rlo = "\xE2\x80\xAE";  // U+202E, right-to-left override
  const std::string nel = "\xC2\x85";      // U+0085, a C1 control
  // Controls are removed while the printable rest is kept: ESC goes but "[2J" stays, and
  // "1\r\n2\t3" becomes 123.
  EXPECT_EQ(holder_text("C=TR, serialNumber=1\r\n2\t3, CN=Ay\x1B[2Jşe" + rlo + "Yılmaz"),
            "TR 123\nAy[2JşeYılmaz");
  EXPECT_EQ(holder_text("O=Kurum\n" + nel + "A.Ş."), "(Kurum) KurumA.Ş.");
  // The input is 38 + 2 + 3 + 2 = 45 bytes, yet the output is 40 bytes with no "...", so removal
  // happens before the 40-byte cut.
  EXPECT_EQ(holder_text(std::string(38, 'a') + "\t\t" + rlo + "bc"), std::string(38, 'a') + "bc");
  EXPECT_EQ(common_name_of("C=TR, CN=" + rlo + "lanif\n.exe"), "lanif.exe");
  EXPECT_EQ(common_name_of("C=TR\r\n, CN=Ali"), "Ali");
  const CertificateInfo certificate{.slot_id = "5"};
  EXPECT_EQ(token_line(certificate, {{.slot_id = "5", .label = "\tİmza\x07 " + rlo}}), "İmza");
  EXPECT_EQ(
      token_line(certificate, {{.slot_id = "5", .label = "\r\n", .model = std::string("M\0X", 3)}}),
      "MX");
  // The id "1", NUL, "2", ESC keeps only 12. A line break in the owner name joins the two words.
  EXPECT_EQ(certificate_slot_label({.slot_id = "3",
                                    .owner_cn = "Ayşe\nYılmaz" + rlo,
                                    .id_number = std::string("1\0"
                                                             "2\x1B",
                                                             4)}),
            "AyşeYılmaz - 12");
  // A slot id with a line break still gives "Slot 3", and a label that is only ESC counts as
  // blank.
  EXPECT_EQ(certificate_slot_label({.slot_id = "3\n", .label = "\x1B"}), "Slot 3");
  // Invalid bytes become U+FFFD.
  EXPECT_EQ(common_name_of("CN=a\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
