/*
 * Resolves a slot id text to the first loaded module whose token-present slots include it. The
 * text is parsed by parse_slot_number, then each module is asked in list order. Failures to read a
 * module's slots are collected, and they are reported only when no module holds the slot.
 */
#include "sign_lib/sign/slot_lookup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace sign_lib::sign {

// Hand-written because the accepted form and the three error texts are fixed, and strtoull
// accepts blanks and a minus sign.
Result<std::uint64_t> parse_slot_number(std::string_view text) {
  using R = Result<std::uint64_t>;
  if (text.empty()) return R::fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    // A lone "+" is reported as an invalid digit, not as an empty string.
    if (digits.empty()) return R::fail("invalid digit found in string");
  }
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return R::fail("invalid digit found in string");
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The bound is checked before multiplying. With kMax 18446744073709551615 and value
    // 1844674407370955161, digit 5 passes because (kMax-5)/10 equals the value. Digit 6 fails
    // because (kMax-6)/10 is 1844674407370955160.
    if (value > (kMax - digit) / 10) return R::fail("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

SlotLookup find_module_for_slot(std::span<const pkcs11::LoadedModule> modules,
                                std::string_view slot_id) {
  auto number = parse_slot_number(slot_id);
  if (!number) {
    return SlotLookup::failure({}, {fmt::format("Slot ID parse edilemedi: {}", number.error())});
  }
  const std::uint64_t slot = number.value();
  std::vector<std::string> errors;
  for (const auto& module : modules) {
    auto slots = module.context->slots_with_token();
    if (!slots) {
      errors.push_back(
          fmt::format("{} için slot okunamadı: {}", module.path, slots.error().text()));
      continue;
    }
    if (std::find(slots->begin(), slots->end(), slot) != slots->end()) {
      // On success the errors collected from earlier modules are dropped.
      return SlotLookup::success(FoundSlot{slot, &module},
                                 {fmt::format("Slot {} {} içinde bulundu", slot, module.path)});
    }
  }
  errors.push_back("E-imza ile uyumlu herhangi bir kütüphane bulunamadı");
  return SlotLookup::failure({}, std::move(errors));
}

}  // namespace sign_lib::sign
