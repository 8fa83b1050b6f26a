#include <algorithm>

#include "app/ui/widgets/widgets.hpp"
#include "sign_lib/common/text.hpp"

namespace app::ui {
namespace {

std::string_view trimmed(std::string_view text) { return sign_lib::text::trim_unicode(text); }

std::string_view without_nuls(std::string_view text) {
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string certificate_slot_label(const sign_lib::protocol::TokenSlotInfo& token) {
  std::string name(trimmed(token.owner_cn));
  if (name.empty()) name = trimmed(token.label);
  if (name.empty()) name = "Slot " + token.slot_id;
  const std::string_view number = trimmed(without_nuls(token.id_number));
  const bool has_digit = std::ranges::any_of(number, [](char c) { return c >= '0' && c <= '9'; });
  if (number.empty() || !has_digit) return name;
  return name + " - " + std::string(number);
}

}  // namespace app::ui
