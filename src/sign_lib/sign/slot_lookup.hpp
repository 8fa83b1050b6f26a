#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sign_lib/common/operation_result.hpp"
#include "sign_lib/common/result.hpp"
#include "sign_lib/pkcs11/driver_scan.hpp"

namespace sign_lib::sign {

// Unsigned 64-bit decimal: digits only, one optional leading "+", no blanks. Errors are the
// integer parser's texts ("cannot parse integer from empty string", "invalid digit found in
// string", "number too large to fit in target type").
Result<std::uint64_t> parse_slot_number(std::string_view text);

// A slot and the module holding it; `module` points into the list given to the lookup.
struct FoundSlot {
  std::uint64_t slot = 0;
  const pkcs11::LoadedModule* module = nullptr;
};
using SlotLookup = OperationResult<FoundSlot>;

// The first module (in list order) whose token-present slot list holds the slot.
SlotLookup find_module_for_slot(std::span<const pkcs11::LoadedModule> modules,
                                std::string_view slot_id);

}  // namespace sign_lib::sign
