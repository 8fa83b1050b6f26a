#pragma once

#include <string_view>

// What a waiting page is told when the window ends its request unsigned.
namespace app::state::texts {

inline constexpr std::string_view kNoCardTitle = "Takılı E-imza Bulunamadı";
inline constexpr std::string_view kCancelledByUser = "Kullanıcı PIN girişini iptal etti.";
inline constexpr std::string_view kSlotNotListed = "İstenen slot listede bulunamadı.";
inline constexpr std::string_view kCertificateNotListed = "İstenen sertifika listede bulunamadı.";

}  // namespace app::state::texts
