/*
 * Holds the window's fixed texts as constexpr string views, with several brought in from
 * app::state::texts through using-declarations. kAll gathers all of them, plus the ellipsis that
 * marks a cut text, into one array.
 */
#pragma once

#include <array>
#include <string_view>

#include "app/state/pin_request_texts.hpp"
#include "sign_lib/common/text.hpp"

// The fixed texts of the window.
namespace app::ui::texts {

// Hover text of the close button in title_buttons; kTheme is the theme button's.
inline constexpr std::string_view kClose = "Küçült";
inline constexpr std::string_view kTheme = "Temayı Değiştir";
// Labels of the two navigation tabs.
inline constexpr std::string_view kCertificatesTab = "Sertifikalar";
inline constexpr std::string_view kPinChangeTab = "Pin Değiştirme";
inline constexpr std::string_view kLandingTitle = "Hızlı ve güvenli e-imza deneyimi";
inline constexpr std::string_view kLandingLine =
    "Inkwarden ile belgelerinizi saniyeler içinde, zahmetsizce imzalayın!";
inline constexpr std::string_view kVersionPrefix = "Inkwarden - Version";

inline constexpr std::string_view kRefresh = "Sertifikaları Yenile";
inline constexpr std::string_view kNoCardOnPage = "-Takılı kart bulunamadı!";
inline constexpr std::string_view kDriverStatus = "Sürücü durumu:";
inline constexpr std::string_view kInstalled = "Kurulu";
inline constexpr std::string_view kCertificateType = "Sertifika Türü:";
inline constexpr std::string_view kCertificateHolder = "Sertifika Sahibi:";
inline constexpr std::string_view kIssuer = "Üretici:";
inline constexpr std::string_view kNotAfter = "Sertifika Bitiş Tarihi:";
// Ends with a space so text can follow it directly.
inline constexpr std::string_view kOrganisationPrefix = "(Kurum) ";

inline constexpr std::string_view kOldPin = "Eski Pin";
inline constexpr std::string_view kNewPin = "Yeni Pin";
inline constexpr std::string_view kConfirmPin = "Yeni Pin Onayla";
inline constexpr std::string_view kChangePinButton = "Pin Değiştir";
inline constexpr std::string_view kPinMismatch = "Yeni PIN ve Onayı eşleşmiyor!";
inline constexpr std::string_view kPinUnchanged = "Yeni PIN, eski PIN ile aynı olamaz.";
inline constexpr std::string_view kInsertToken = "Lütfen bir e-imza cihazı takın.";
inline constexpr std::string_view kPinChanged = "PIN başarıyla değiştirildi.";
inline constexpr std::string_view kConfirmTitle = "PIN Değişikliğini Onaylıyor musunuz?";
inline constexpr std::string_view kConfirmText =
    "E-Rure kartınızın PIN kodunu değiştirmek üzeresiniz. Devam etmek istediğinize emin misiniz?";
inline constexpr std::string_view kChooseHolder =
    "PIN'i değiştirilecek sertifika sahibini seçiniz:";
inline constexpr std::string_view kChoose = "Seçiniz";
// Ends with " : " so text can follow it directly.
inline constexpr std::string_view kOneHolderPrefix = "Sertifika Sahibi : ";
inline constexpr std::string_view kApplyButton = "Değiştir";
inline constexpr std::string_view kDismissButton = "Vazgeç";

// The titles result_look chooses from: info when there is no status, then success and failure.
inline constexpr std::string_view kInfoTitle = "Bilgi";
inline constexpr std::string_view kSuccessTitle = "İşlem Başarılı";
inline constexpr std::string_view kFailureTitle = "İşlem Başarısız";
// Label of the button that closes both message dialogs.
inline constexpr std::string_view kOk = "Tamam";
using state::texts::kNoCardTitle;
// Message of the no-card warning. Its title, kNoCardTitle, is shared with the PIN entry dialog,
// which shows it in place of a holder when no certificate is known.
inline constexpr std::string_view kNoCardText =
    "Lütfen e-imza kartınızın takılı olduğundan emin olun ve sertifikalar sayfasından "
    "yenileyin.";
// Label of the PIN field in the PIN entry dialog.
inline constexpr std::string_view kEnterPin = "Pin Girin";
// Ends with a space because the PIN entry dialog appends the requesting origin right after it.
inline constexpr std::string_view kRequestingPage = "İsteyen sayfa: ";
// Heading above the signing certificate block.
inline constexpr std::string_view kSigningCertificate = "İmzalayacak sertifika:";
// The PIN entry dialog's buttons. The using-declarations after them bring request texts from
// app::state::texts into this namespace, so kAll can list them with the rest.
inline constexpr std::string_view kConfirm = "Onayla";
inline constexpr std::string_view kCancel = "İptal";
using state::texts::kCancelledByUser;
using state::texts::kCertificateNotListed;
using state::texts::kSlotNotListed;

// Title of the update dialog.
inline constexpr std::string_view kUpdateTitle = "Yeni Bir Sürüm Bulundu!";
// Both end with "v" because version_lines appends the version numbers right after them, one per
// line.
inline constexpr std::string_view kCurrentVersionPrefix = "Mevcut Sürüm: v";
inline constexpr std::string_view kNewVersionPrefix = "Yeni Sürüm: v";
// Shown only for a package-manager action, above the command; kUpdateUnsupported is shown only
// when nothing is offered.
inline constexpr std::string_view kPackageManagerHint =
    "Güncelleme paket yöneticisi ile yapılır. Aşağıdaki komutu bir terminalde çalıştırın:";
inline constexpr std::string_view kUpdateUnsupported =
    "Bu platformda otomatik güncelleme desteklenmiyor. Lütfen sistem yöneticinizle görüşün.";
// The update dialog's buttons: the first for an installer, the next two for a command, the last
// always.
inline constexpr std::string_view kUpdateNow = "Şimdi Güncelle";
inline constexpr std::string_view kCopyCommand = "Komutu Kopyala";
inline constexpr std::string_view kOpenPage = "Sayfayı Aç";
inline constexpr std::string_view kLater = "Daha Sonra";
// Shown under the buttons in the call that copied the command. A text added above also needs
// adding to kAll; the array deduces its size from the list, so no count needs changing.
inline constexpr std::string_view kCommandCopied = "Komut panoya kopyalandı.";

// Every text above and the mark of a cut text, for the fonts' glyphs.
inline constexpr std::array kAll = {kClose,
                                    kTheme,
                                    kCertificatesTab,
                                    kPinChangeTab,
                                    kLandingTitle,
                                    kLandingLine,
                                    kVersionPrefix,
                                    kRefresh,
                                    kNoCardOnPage,
                                    kDriverStatus,
                                    kInstalled,
                                    kCertificateType,
                                    kCertificateHolder,
                                    kIssuer,
                                    kNotAfter,
                                    kOrganisationPrefix,
                                    sign_lib::text::kEllipsis,
                                    kOldPin,
                                    kNewPin,
                                    kConfirmPin,
                                    kChangePinButton,
                                    kPinMismatch,
                                    kPinUnchanged,
                                    kInsertToken,
                                    kPinChanged,
                                    kConfirmTitle,
                                    kConfirmText,
                                    kChooseHolder,
                                    kChoose,
                                    kOneHolderPrefix,
                                    kApplyButton,
                                    kDismissButton,
                                    kInfoTitle,
                                    kSuccessTitle,
                                    kFailureTitle,
                                    kOk,
                                    kNoCardTitle,
                                    kNoCardText,
                                    kEnterPin,
                                    kRequestingPage,
                                    kSigningCertificate,
                                    kConfirm,
                                    kCancel,
                                    kCancelledByUser,
                                    kSlotNotListed,
                                    kCertificateNotListed,
                                    kUpdateTitle,
                                    kCurrentVersionPrefix,
                                    kNewVersionPrefix,
                                    kPackageManagerHint,
                                    kUpdateUnsupported,
                                    kUpdateNow,
                                    kCopyCommand,
                                    kOpenPage,
                                    kLater,
                                    kCommandCopied};

}  // namespace app::ui::texts
