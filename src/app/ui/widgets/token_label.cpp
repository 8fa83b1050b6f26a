/*
 * Names a token by the first non-empty of the holder's name, the label, or "Slot " with the slot
 * id. It then appends " - " and the id number only when the trimmed number holds at least one
 * ASCII digit.
 */
#include <algorithm>

#include "app/ui/widgets/widgets.hpp"
#include "sign_lib/common/text.hpp"

namespace app::ui {

std::string certificate_slot_label(const sign_lib::protocol::TokenSlotInfo& token) {
  std::string name = shown_trimmed(token.owner_cn);
  if (name.empty()) name = shown_trimmed(token.label);
  if (name.empty()) name = "Slot " + sign_lib::text::shown_text(token.slot_id);
  const std::string number = shown_trimmed(token.id_number);
  const bool has_digit = std::ranges::any_of(number, [](char c) { return c >= '0' && c <= '9'; });
  if (number.empty() || !has_digit) return name;
  return name + " - " + number;
}

}  // namespace app::ui
